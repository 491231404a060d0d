// A sinc-shaped window of a given length, with the sinc's zero crossings every `period` samples
// from the centre. Read-only after construction.
#pragma once

#include "common/Allocators.h"

#include <cmath>
#include <cstdlib>

namespace Varnule {

template<typename T>
class SincWindow
{
public:
    SincWindow(int length, int period)
        : m_length(length)
        , m_period(period)
        , m_cache(nullptr)
        , m_area(0)
    {
        encache();
    }

    virtual ~SincWindow() { std::free(m_cache); }

    SincWindow(const SincWindow &) = delete;
    SincWindow &operator=(const SincWindow &) = delete;

    int getLength() const { return m_length; }
    int getPeriod() const { return m_period; }
    // The mean value of the window.
    T getArea() const { return m_area; }
    T getValue(int i) const { return m_cache[i]; }
    const T *getCache() const { return m_cache; }

private:
    static T sinc(int i, int p)
    {
        const T x = T(2.0 * M_PI) * T(i) / T(p);
        return std::sin(x) / x;
    }

    void encache()
    {
        const int n = m_length > 0 ? m_length : 0;
        m_cache = allocate<T>(size_t(n > 0 ? n : 1));
        if (n == 0) {
            return;
        }
        const int h = n / 2;
        m_cache[h] = T(1);
        // The upper half runs to the last sample, which for an odd length lies one beyond the
        // mirror of the first.
        for (int i = 1; i < n - h; ++i) {
            m_cache[h + i] = sinc(i, m_period);
        }
        for (int i = 1; i < h; ++i) {
            m_cache[h - i] = m_cache[h + i];
        }
        if (h > 0) {
            m_cache[0] = sinc(h, m_period);
        }
        T sum = T(0);
        for (int i = 0; i < n; ++i) {
            sum += m_cache[i];
        }
        m_area = sum / T(n);
    }

    const int m_length;
    const int m_period;
    T *m_cache;
    T m_area;
};

} // namespace Varnule
