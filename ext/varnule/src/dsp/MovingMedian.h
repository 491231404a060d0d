// Moving percentile filter over the last N values pushed.
//
// Not locked: each filter belongs to one owner and is used on that owner's thread. push, get,
// drop and filter allocate nothing.
#pragma once

#include <cstddef> // before the ring, which uses size_t

#include "common/SingleThreadRingBuffer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace Varnule {

template<typename T>
class SampleFilter
{
public:
    virtual ~SampleFilter() { }

    virtual int getSize() const = 0;
    virtual void push(T value) = 0;
    virtual T get() const = 0;
    virtual void reset() = 0;
};

template<typename T>
class MovingMedian : public SampleFilter<T>
{
public:
    // percentile 50 is the median; an even count then gives the lower middle value.
    explicit MovingMedian(int size, float percentile = 50.f)
        : m_history(size)
        , m_sorted(size_t(size > 0 ? size : 0), T(0))
        , m_fill(0)
        , m_percentile(percentile)
    { }

    ~MovingMedian() override { }

    int getSize() const override { return m_history.getSize(); }

    // Adds a value, dropping the oldest when the filter is full. A NaN counts as 0.
    void push(T value) override { add(value); }

    // The current percentile of the values held; 0 when the filter is empty.
    T get() const override { return current(); }

    void reset() override
    {
        m_history.reset();
        std::fill(m_sorted.begin(), m_sorted.end(), T(0));
        m_fill = 0;
    }

    // Removes the oldest value held, if any.
    void drop()
    {
        if (m_fill == 0) {
            return;
        }
        const T oldest = m_history.readOne();
        T *const s = m_sorted.data();
        int at = position(oldest);
        if (at == m_fill) {
            --at;
        }
        for (; at + 1 < m_fill; ++at) {
            s[at] = s[at + 1];
        }
        --m_fill;
        s[m_fill] = T(0);
    }

    // Replaces each of the n values by the percentile of its neighbourhood: value j becomes the
    // percentile of values j - (N - 1 - N/2) .. j + N/2, the window cut at both ends of the
    // array. Resets the filter first and leaves it holding the last values.
    void filter(T *const values, const int n)
    {
        reset();
        const int size = getSize();
        const int h = size / 2;
        for (int k = 0; k - h < n; ++k) {
            if (k < n) {
                add(values[k]);
            } else if (k >= size && m_fill > 0) {
                drop();
            }
            if (k - h >= 0) {
                values[k - h] = current();
            }
        }
    }

private:
    // The filters are short (up to a few tens of values), so plain scans beat binary searches
    // here, and the positions they find are the ones a search for the first value not below
    // the one sought would give.
    int position(const T x) const
    {
        const T *const s = m_sorted.data();
        int i = 0;
        while (i < m_fill && s[i] < x) {
            ++i;
        }
        return i;
    }

    void add(T value)
    {
        if (std::isnan(value)) {
            std::cerr << "WARNING: MovingMedian: NaN encountered" << std::endl;
            value = T(0);
        }
        const int n = m_history.getSize();
        if (n < 1) {
            return;
        }
        if (m_fill == n) {
            replace(m_history.readOne(), value);
        } else {
            // before the first value not below the new one
            T *const s = m_sorted.data();
            int at = m_fill;
            while (at > 0 && s[at - 1] >= value) {
                s[at] = s[at - 1];
                --at;
            }
            s[at] = value;
            ++m_fill;
        }
        m_history.appendOne(value);
    }

    T current() const
    {
        if (m_fill == 0) {
            return T(0);
        }
        if (m_percentile == 50.f) {
            return m_sorted[size_t((m_fill - 1) / 2)];
        }
        int index = int(std::floor(float(m_fill - 1) * m_percentile / 100.f));
        index = std::max(0, std::min(index, m_fill - 1));
        return m_sorted[size_t(index)];
    }

    // Takes `oldest` out of the full sorted array and puts `value` in, moving only the values
    // between the two places.
    void replace(const T oldest, const T value)
    {
        T *const s = m_sorted.data();
        int i = position(oldest);
        if (i == m_fill) {
            i = m_fill - 1;
        }
        if (value > oldest) {
            while (i + 1 < m_fill && s[i + 1] <= value) {
                s[i] = s[i + 1];
                ++i;
            }
        } else if (value < oldest) {
            while (i > 0 && s[i - 1] >= value) {
                s[i] = s[i - 1];
                --i;
            }
        }
        s[i] = value;
    }

    SingleThreadRingBuffer<T> m_history; // the values held, oldest first
    std::vector<T> m_sorted;             // the first m_fill entries: the values held, ascending
    int m_fill;                          // values held, 0..N
    float m_percentile;                  // 50 for the median
};

} // namespace Varnule
