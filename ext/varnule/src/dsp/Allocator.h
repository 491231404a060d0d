// A standard-library allocator over the engine's 64-byte-aligned sample memory, so that
// std::vector<double, StlAllocator<double>> can hold spectra that vector loops read aligned.
#pragma once

#include "common/Allocators.h"

#include <cstddef>
#include <cstdlib>
#include <stdexcept>

namespace Varnule {

template<typename T>
class StlAllocator
{
public:
    typedef T value_type;
    typedef std::size_t size_type;
    typedef std::ptrdiff_t difference_type;

    StlAllocator() noexcept { }
    template<typename U>
    StlAllocator(const StlAllocator<U> &) noexcept
    { }

    // The largest element count that may be asked for: 2^61 - 1.
    static constexpr size_type maxElements() { return (size_type(1) << 61) - 1; }
    size_type max_size() const noexcept { return maxElements(); }

    T *allocate(size_type n)
    {
        if (n > maxElements()) {
            throw std::length_error("Size overflow in StlAllocator::allocate()");
        }
        return Varnule::allocate<T>(n);
    }

    void deallocate(T *p, size_type) noexcept { std::free(p); }

    template<typename U>
    bool operator==(const StlAllocator<U> &) const noexcept
    {
        return true;
    }
    template<typename U>
    bool operator!=(const StlAllocator<U> &) const noexcept
    {
        return false;
    }
};

} // namespace Varnule
