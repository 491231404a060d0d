// Test-binary hooks on the C library's allocation and locking entry points, for failure
// injection and for checking that real-time paths neither allocate nor lock.
#pragma once

#include <atomic>

namespace vnatest {

// Aligned allocations (posix_memalign) still allowed to succeed before one fails with ENOMEM;
// -1 leaves them all alone. Disarms itself after the failure.
extern int g_failAlignedAfter;

// While g_counting is set, every call of operator new, malloc-family aligned allocation and
// pthread_mutex_lock/trylock in the process adds one to the matching counter.
extern std::atomic<bool> g_counting;
extern std::atomic<int> g_allocations;
extern std::atomic<int> g_locks;

} // namespace vnatest
