// Aligned sample memory. Every sample buffer in the engine, the audio libraries and the processor
// is a block aligned to 64 bytes (one cache line, and wide enough for any vector unit we target),
// obtained here and released with free(). A channel array is an aligned array of per-channel
// blocks.
//
// Thread safety: all functions are reentrant and keep no state. None of them belongs on an audio
// callback thread: they all allocate or free.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include <errno.h>

namespace Varnule {

constexpr size_t kAllocationAlignment = 64;

// A new aligned block of `count` elements, contents undefined. Throws std::bad_alloc when memory
// runs out or when count * sizeof(T) does not fit in a size_t.
template<typename T>
T *allocate(uint64_t count)
{
    static_assert(std::is_trivially_copyable<T>::value,
                  "aligned blocks hold plain values: they are copied and freed raw");
    if (count > uint64_t(SIZE_MAX / sizeof(T))) {
        throw std::bad_alloc();
    }
    void *ptr = nullptr;
    // posix_memalign may return null for a zero-byte request; ask for at least one byte so that a
    // successful call always yields a block that free() can release.
    const size_t bytes = count > 0 ? size_t(count) * sizeof(T) : 1;
    const int rv = posix_memalign(&ptr, kAllocationAlignment, bytes);
    if (rv == EINVAL) {
        throw std::logic_error("Internal error: invalid alignment");
    }
    if (rv != 0 || !ptr) {
        throw std::bad_alloc();
    }
    return static_cast<T *>(ptr);
}

// A new block of `newCount` elements holding the first min(oldCount, newCount) elements of `ptr`,
// which is freed (it may be null). If the new allocation fails, `ptr` is left untouched.
template<typename T>
T *reallocate(T *ptr, uint64_t oldCount, uint64_t newCount)
{
    T *fresh = allocate<T>(newCount);
    if (!ptr) {
        return fresh;
    }
    if (oldCount > 0) {
        const uint64_t n = oldCount < newCount ? oldCount : newCount;
        if (n > 0) {
            std::memcpy(fresh, ptr, size_t(n) * sizeof(T));
        }
    }
    free(ptr);
    return fresh;
}

// Frees every non-null channel block, then the pointer array. A null array is a no-op.
template<typename T>
void deallocate_channels(T **ptr, uint64_t channels)
{
    if (!ptr) {
        return;
    }
    for (uint64_t c = 0; c < channels; ++c) {
        free(ptr[c]);
    }
    free(ptr);
}

// A new channel array of `channels` blocks of `count` zeroed elements. On failure nothing leaks:
// whatever was already allocated is freed before the std::bad_alloc is rethrown.
template<typename T>
T **allocate_and_zero_channels(uint64_t channels, uint64_t count)
{
    T **ptr = allocate<T *>(channels);
    for (uint64_t c = 0; c < channels; ++c) {
        ptr[c] = nullptr;
    }
    try {
        for (uint64_t c = 0; c < channels; ++c) {
            ptr[c] = allocate<T>(count);
            if (count > 0) {
                std::memset(static_cast<void *>(ptr[c]), 0, size_t(count) * sizeof(T));
            }
        }
    } catch (...) {
        deallocate_channels(ptr, channels);
        throw;
    }
    return ptr;
}

// A new zeroed channel array of newChannels x newCount into which the region shared with the old
// array (channels below both counts, frames below both counts) is copied. The old array (which
// may be null) is released.
template<typename T>
T **reallocate_and_zero_extend_channels(T **ptr, uint64_t oldChannels, uint64_t oldCount,
                                        uint64_t newChannels, uint64_t newCount)
{
    T **fresh = allocate_and_zero_channels<T>(newChannels, newCount);
    if (!ptr) {
        return fresh;
    }
    if (oldChannels > 0 && oldCount > 0 && newChannels > 0 && newCount > 0) {
        const uint64_t channels = oldChannels < newChannels ? oldChannels : newChannels;
        const uint64_t count = oldCount < newCount ? oldCount : newCount;
        for (uint64_t c = 0; c < channels; ++c) {
            std::memcpy(fresh[c], ptr[c], size_t(count) * sizeof(T));
        }
    }
    deallocate_channels(ptr, oldChannels);
    return fresh;
}

} // namespace Varnule
