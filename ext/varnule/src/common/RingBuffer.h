// A fixed-capacity ring buffer for exactly one reader thread and one writer thread, without locks.
//
// The writer calls write(), zero() and reset(); the reader calls read(), peek(), skip() and
// readOne(); either may ask for the read or write space. None of these allocates, locks or waits,
// so both sides may be audio threads. Requests larger than the data or room available are
// clamped, reported on standard error, and the real count is returned. The owner creates the ring
// before both threads use it and destroys it after both have stopped.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "common/Allocators.h"
#include "common/VectorOps.h"

namespace Varnule {

namespace detail {
// ThreadSanitizer does not model stand-alone fences (and GCC warns about them there); the
// acquire/release pairs on the indices carry the ordering it checks.
inline void fullBarrier()
{
#if !defined(__SANITIZE_THREAD__)
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}
} // namespace detail

template<typename T>
class RingBuffer
{
public:
    // A ring that holds up to n elements (n + 1 slots: one always stays free, so that full and
    // empty differ).
    explicit RingBuffer(int n)
        : m_buffer(allocate<T>(uint64_t(n) + 1))
        , m_size(n + 1)
    {
        m_writer.store(0, std::memory_order_relaxed);
        m_reader.store(0, std::memory_order_relaxed);
    }
    virtual ~RingBuffer() { free(m_buffer); }

    RingBuffer(const RingBuffer &) = delete;
    RingBuffer &operator=(const RingBuffer &) = delete;

    int getSize() const { return m_size - 1; }

    // Elements available to read. Any thread.
    int getReadSpace() const
    {
        return readSpace(m_writer.load(std::memory_order_acquire),
                         m_reader.load(std::memory_order_acquire));
    }

    // Room available to write. Any thread.
    int getWriteSpace() const
    {
        return writeSpace(m_writer.load(std::memory_order_acquire),
                          m_reader.load(std::memory_order_acquire));
    }

    // Reader: copies up to n elements out and consumes them.
    int read(T *destination, int n)
    {
        const int r = m_reader.load(std::memory_order_relaxed);
        n = clampToReadable("read", r, n);
        if (n <= 0) {
            return 0;
        }
        copyOut(destination, r, n);
        publishReader(advance(r, n));
        return n;
    }

    // Reader: copies up to n elements without consuming them. A float ring can peek into a
    // double destination, converting each element.
    template<typename S>
    int peek(S *destination, int n) const
    {
        const int r = m_reader.load(std::memory_order_relaxed);
        n = clampToReadable("peek", r, n);
        if (n <= 0) {
            return 0;
        }
        copyOut(destination, r, n);
        return n;
    }

    // Reader: consumes up to n elements without copying them.
    int skip(int n)
    {
        const int r = m_reader.load(std::memory_order_relaxed);
        n = clampToReadable("skip", r, n);
        if (n <= 0) {
            return 0;
        }
        publishReader(advance(r, n));
        return n;
    }

    // Reader: one element, consumed; T() (0, or a null pointer) if the ring is empty.
    T readOne()
    {
        const int r = m_reader.load(std::memory_order_relaxed);
        if (m_writer.load(std::memory_order_acquire) == r) {
            std::cerr << "WARNING: RingBuffer::readOne: no sample available" << std::endl;
            return T();
        }
        const T value = m_buffer[r];
        publishReader(r + 1 == m_size ? 0 : r + 1);
        return value;
    }

    // Writer: appends up to n elements.
    int write(const T *source, int n)
    {
        const int w = m_writer.load(std::memory_order_relaxed);
        n = clampToWritable("write", w, n);
        if (n <= 0) {
            return 0;
        }
        const int here = std::min(n, m_size - w);
        std::memcpy(m_buffer + w, source, size_t(here) * sizeof(T));
        if (here < n) {
            std::memcpy(m_buffer, source + here, size_t(n - here) * sizeof(T));
        }
        publishWriter(advance(w, n));
        return n;
    }

    // Writer: appends up to n zero elements.
    int zero(int n)
    {
        const int w = m_writer.load(std::memory_order_relaxed);
        n = clampToWritable("zero", w, n);
        if (n <= 0) {
            return 0;
        }
        const int here = std::min(n, m_size - w);
        std::fill_n(m_buffer + w, here, T());
        if (here < n) {
            std::fill_n(m_buffer, n - here, T());
        }
        publishWriter(advance(w, n));
        return n;
    }

    // Writer (or anyone while the reader is known to be idle): empties the ring.
    void reset() { publishReader(m_writer.load(std::memory_order_acquire)); }

    // A new ring of the new capacity, owned by the caller, holding this ring's unread elements in
    // order; this ring is unchanged. Elements that do not fit are dropped, each with a write
    // warning. Called by the ring's reader, or while the writer is idle.
    RingBuffer<T> *resized(int newCapacity) const
    {
        auto *ring = new RingBuffer<T>(newCapacity);
        const int w = m_writer.load(std::memory_order_acquire);
        for (int r = m_reader.load(std::memory_order_acquire); r != w;
             r = (r + 1 == m_size ? 0 : r + 1)) {
            ring->write(m_buffer + r, 1);
        }
        return ring;
    }

private:
    // The other side's index is loaded with acquire: for the reader, the elements the writer
    // published are then visible before they are copied; for the writer, the reader has finished
    // with the slots it released before they are overwritten.
    int clampToReadable(const char *operation, int r, int n) const
    {
        const int available = readSpace(m_writer.load(std::memory_order_acquire), r);
        if (available < n) {
            std::cerr << "WARNING: RingBuffer::" << operation << ": " << n << " requested, only "
                      << available << " available" << std::endl;
            return available;
        }
        return n;
    }

    int clampToWritable(const char *operation, int w, int n) const
    {
        const int space = writeSpace(w, m_reader.load(std::memory_order_acquire));
        if (space < n) {
            std::cerr << "WARNING: RingBuffer::" << operation << ": " << n
                      << " requested, only room for " << space << std::endl;
            return space;
        }
        return n;
    }

    static_assert(std::is_trivially_copyable<T>::value, "ring elements are copied as bytes");

    int readSpace(int w, int r) const
    {
        if (w > r) {
            return w - r;
        }
        if (w < r) {
            return w + m_size - r;
        }
        return 0;
    }

    int writeSpace(int w, int r) const
    {
        int space = r + m_size - w - 1;
        if (space >= m_size) {
            space -= m_size;
        }
        return space;
    }

    int advance(int index, int n) const
    {
        index += n;
        while (index >= m_size) {
            index -= m_size;
        }
        return index;
    }

    template<typename S>
    void copyOut(S *destination, int r, int n) const
    {
        const int here = std::min(n, m_size - r);
        v_convert(destination, m_buffer + r, here);
        if (here < n) {
            v_convert(destination + here, m_buffer, n - here);
        }
    }

    // Element copies complete, full barrier, store, full barrier. The release store is what
    // makes the copies visible to the other side's acquire load; the fences keep the ordering
    // promise even for code that reads the indices through the space queries alone.
    void publishReader(int r)
    {
        detail::fullBarrier();
        m_reader.store(r, std::memory_order_release);
        detail::fullBarrier();
    }

    void publishWriter(int w)
    {
        detail::fullBarrier();
        m_writer.store(w, std::memory_order_release);
        detail::fullBarrier();
    }

    T *const m_buffer;         // m_size elements, 64-byte aligned
    std::atomic<int> m_writer; // next slot to write; stored by the writer only
    std::atomic<int> m_reader; // next slot to read; stored by the reader only (and by reset)
    const int m_size;          // capacity + 1 slots
};

} // namespace Varnule
