/*
 * Sends the global new and delete operators to malloc and free, counting allocations while a flag
 * is armed. The array form of new goes through the scalar form, so each request counts once. The
 * flag and the count are atomic because any thread may allocate.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_armed{false};
std::atomic<long> g_count{0};
} // namespace

namespace finertest {

void armAllocationCounter(bool on)
{
    g_armed.store(on);
}

long allocationCount()
{
    return g_count.load();
}

void clearAllocationCount()
{
    g_count.store(0);
}

} // namespace finertest

void *operator new(std::size_t size)
{
    if (g_armed.load(std::memory_order_relaxed)) {
        g_count.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc may return null for zero bytes, which would look like a failure here.
    if (void *p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete[](void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
