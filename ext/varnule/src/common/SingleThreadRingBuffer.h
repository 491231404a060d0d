// The ring arithmetic of RingBuffer for use inside one thread: no fences, no warnings. Not to be
// shared between threads.
#pragma once

#include <vector>

namespace Varnule {

template<typename T>
class SingleThreadRingBuffer
{
public:
    explicit SingleThreadRingBuffer(int n)
        : m_buffer(size_t(n) + 1, T())
        , m_size(n + 1)
    { }
    virtual ~SingleThreadRingBuffer() = default;

    int getSize() const { return m_size - 1; }

    int getReadSpace() const
    {
        if (m_writer > m_reader) {
            return m_writer - m_reader;
        }
        if (m_writer < m_reader) {
            return m_writer + m_size - m_reader;
        }
        return 0;
    }

    int getWriteSpace() const
    {
        int space = m_reader + m_size - m_writer - 1;
        if (space >= m_size) {
            space -= m_size;
        }
        return space;
    }

    // The oldest element, consumed; T() if empty.
    T readOne()
    {
        if (m_writer == m_reader) {
            return T();
        }
        const T value = m_buffer[m_reader];
        if (++m_reader == m_size) {
            m_reader = 0;
        }
        return value;
    }

    // Appends one element; a full ring drops it.
    void appendOne(const T &value)
    {
        if (getWriteSpace() == 0) {
            return;
        }
        m_buffer[m_writer] = value;
        if (++m_writer == m_size) {
            m_writer = 0;
        }
    }

    void reset() { m_reader = m_writer; }

private:
    std::vector<T> m_buffer;
    int m_writer = 0;
    int m_reader = 0;
    int m_size; // capacity + 1
};

} // namespace Varnule
