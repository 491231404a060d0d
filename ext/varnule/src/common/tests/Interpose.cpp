/*
 * Replaces posix_memalign, the pthread mutex lock calls and the global operator new and delete for
 * the whole test binary, so that tests can count them or make an aligned allocation fail. A test
 * zeroes the counters, sets g_counting around the code under test and clears it before asserting.
 * The C hooks forward through dlsym, while new and delete sit directly on malloc and free.
 */
#include "Interpose.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include <dlfcn.h>
#include <pthread.h>

namespace vnatest {
int g_failAlignedAfter = -1;
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
std::atomic<int> g_locks{0};
} // namespace vnatest

using namespace vnatest;

// Each hook forwards to the next definition: the C library's, or a sanitizer's interceptor.
extern "C" int posix_memalign(void **ptr, size_t alignment, size_t size)
{
    using Fn = int (*)(void **, size_t, size_t);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "posix_memalign"));
    if (g_counting) {
        ++g_allocations;
    }
    // With a count of 1, the first call lowers it to 0 and succeeds, and the second returns ENOMEM
    // and disarms.
    if (g_failAlignedAfter == 0) {
        g_failAlignedAfter = -1;
        return ENOMEM;
    }
    if (g_failAlignedAfter > 0) {
        --g_failAlignedAfter;
    }
    return next(ptr, alignment, size);
}

extern "C" int pthread_mutex_lock(pthread_mutex_t *mutex)
{
    using Fn = int (*)(pthread_mutex_t *);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (g_counting) {
        ++g_locks;
    }
    return next(mutex);
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t *mutex)
{
    using Fn = int (*)(pthread_mutex_t *);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    if (g_counting) {
        ++g_locks;
    }
    return next(mutex);
}

void *operator new(size_t size)
{
    if (g_counting) {
        ++g_allocations;
    }
    // malloc(0) may return null, but operator new must return a non-null pointer, so an empty
    // request becomes one byte.
    if (void *p = malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void *operator new[](size_t size)
{
    return operator new(size);
}

void operator delete(void *p) noexcept
{
    free(p);
}

void operator delete[](void *p) noexcept
{
    free(p);
}

void operator delete(void *p, size_t) noexcept
{
    free(p);
}

void operator delete[](void *p, size_t) noexcept
{
    free(p);
}
