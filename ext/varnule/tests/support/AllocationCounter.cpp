/*
 * Puts counting versions of the allocation functions in front of the next ones in line, so that a
 * test can arm a counter, run some code and read how many allocations it made. An allocating call
 * first makes sure that the next definitions are looked up, then counts itself if a flag is set,
 * then forwards. Requests that arrive during the lookup come from a static arena, whose blocks are
 * recognised by address. Operators new and delete are built on these functions; frees are not
 * counted.
 */
#include "AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include <dlfcn.h>
#include <malloc.h>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_count{0};
// Constant-initialised, so reading it needs no call that could allocate.
thread_local bool t_armed = false;

// Either flag is enough, and a call counts once even when both are set.
void count()
{
    if (g_armed.load(std::memory_order_relaxed) || t_armed) {
        g_count.fetch_add(1, std::memory_order_relaxed);
    }
}

// Looking up the next definitions may itself allocate (dlsym uses calloc); those few early blocks
// come from a static arena and are never freed.
alignas(64) char g_arena[1 << 16];
std::atomic<size_t> g_arenaUsed{0};

[[maybe_unused]] bool inArena(const void *p)
{
    const char *c = static_cast<const char *>(p);
    return c >= g_arena && c < g_arena + sizeof(g_arena);
}

// Hands out the arena front to back and returns null once a request no longer fits. With 70 bytes
// used and an alignment of 64, start is (70 + 63) / 64 * 64 = 128. A failed exchange reloads
// offset, so the loop recomputes start from what another thread has taken.
void *arenaAllocate(size_t size, size_t alignment = 64)
{
    size_t offset = g_arenaUsed.load();
    size_t start;
    do {
        start = (offset + alignment - 1) / alignment * alignment;
        if (start + size > sizeof(g_arena)) {
            return nullptr;
        }
    } while (!g_arenaUsed.compare_exchange_weak(offset, start + size));
    return g_arena + start;
}

struct Next
{
    void *(*malloc)(size_t);
    void *(*calloc)(size_t, size_t);
    void *(*realloc)(void *, size_t);
    void (*free)(void *);
    int (*posix_memalign)(void **, size_t, size_t);
    void *(*aligned_alloc)(size_t, size_t);
    void *(*memalign)(size_t, size_t);
    void *(*valloc)(size_t);
};

Next g_next{};
std::atomic<int> g_resolved{0}; // 0 not yet, 1 resolving, 2 done

template<typename Fn>
void lookUp(Fn &fn, const char *name)
{
    // RTLD_NEXT skips this binary's own definition, which would otherwise be found and end up
    // forwarding to itself.
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// False while the lookup is under way (the caller then uses the arena).
bool resolve()
{
    int state = g_resolved.load(std::memory_order_acquire);
    if (state == 2) {
        return true;
    }
    // Only the caller that moves 0 to 1 does the lookup. Others, including dlsym allocating on
    // this very thread, get false instead of waiting, since a thread waiting for itself would
    // never go on.
    if (state == 1 || !g_resolved.compare_exchange_strong(state, 1)) {
        return g_resolved.load(std::memory_order_acquire) == 2;
    }
    Next n{};
    lookUp(n.malloc, "malloc");
    lookUp(n.calloc, "calloc");
    lookUp(n.realloc, "realloc");
    lookUp(n.free, "free");
    lookUp(n.posix_memalign, "posix_memalign");
    lookUp(n.aligned_alloc, "aligned_alloc");
    lookUp(n.memalign, "memalign");
    lookUp(n.valloc, "valloc");
    g_next = n;
    // Stored after g_next is filled: a thread that reads 2 with acquire order also sees the
    // pointers.
    g_resolved.store(2, std::memory_order_release);
    return true;
}

} // namespace

namespace enginetest {

void armAllocationCounter(bool on)
{
    g_armed.store(on);
}

void armAllocationCounterOnThisThread(bool on)
{
    t_armed = on;
}

long allocationCount()
{
    return g_count.load();
}

void clearAllocationCount()
{
    g_count.store(0);
}

} // namespace enginetest

// A sanitizer's runtime owns malloc, calloc, realloc and free (and calls them before anything of
// ours is set up), so under one only the aligned entry points and operator new are counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VNA_COUNT_MALLOC 0
#else
#define VNA_COUNT_MALLOC 1
#endif

namespace enginetest {
bool countsMalloc()
{
    return VNA_COUNT_MALLOC != 0;
}
} // namespace enginetest

extern "C" {

#if VNA_COUNT_MALLOC
void *malloc(size_t size)
{
    if (!resolve()) {
        return arenaAllocate(size);
    }
    count();
    return g_next.malloc(size);
}

void *calloc(size_t count_, size_t size)
{
    if (!resolve()) {
        if (size && count_ > SIZE_MAX / size) {
            return nullptr;
        }
        return arenaAllocate(count_ * size); // the arena starts zeroed
    }
    count();
    return g_next.calloc(count_, size);
}

void *realloc(void *p, size_t size)
{
    // The next realloc never issued an arena block and cannot resize it, so the data moves to a
    // fresh block and the old one is abandoned.
    if (!resolve() || inArena(p)) {
        void *q = malloc(size);
        if (q && p) {
            // The old block's length is not recorded, so the arena's end bounds the copy: for a
            // block 64 bytes before it, a request for 100 copies 64.
            const size_t room = size_t(g_arena + sizeof(g_arena) - static_cast<char *>(p));
            std::memcpy(q, p, size < room ? size : room);
        }
        return q;
    }
    count();
    return g_next.realloc(p, size);
}

void free(void *p)
{
    if (!p || inArena(p)) {
        return;
    }
    if (resolve()) {
        g_next.free(p);
    }
}

#endif // VNA_COUNT_MALLOC

int posix_memalign(void **p, size_t alignment, size_t size)
{
    if (!resolve()) {
        *p = arenaAllocate(size, alignment);
        return *p ? 0 : ENOMEM;
    }
    count();
    return g_next.posix_memalign(p, alignment, size);
}

void *aligned_alloc(size_t alignment, size_t size)
{
    if (!resolve()) {
        return arenaAllocate(size, alignment);
    }
    count();
    return g_next.aligned_alloc(alignment, size);
}

void *memalign(size_t alignment, size_t size)
{
    if (!resolve()) {
        return arenaAllocate(size, alignment);
    }
    count();
    return g_next.memalign(alignment, size);
}

void *valloc(size_t size)
{
    if (!resolve()) {
        return arenaAllocate(size, 4096);
    }
    count();
    return g_next.valloc(size);
}

} // extern "C"

// The global operator new goes through malloc above (a sanitizer would otherwise take it over and
// bypass the count).
void *operator new(std::size_t size)
{
    // With malloc counted, the call below already adds one; counting here as well would count
    // twice.
    if (!VNA_COUNT_MALLOC) {
        count();
    }
    // malloc may return null for 0 bytes, which would look like a failure, so at least 1 is asked
    // for.
    if (void *p = malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
    return operator new(size);
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    if (!VNA_COUNT_MALLOC) {
        count();
    }
    return malloc(size ? size : 1);
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
    return operator new(size, std::nothrow);
}

void *operator new(std::size_t size, std::align_val_t alignment)
{
    void *p = nullptr;
    // posix_memalign rejects an alignment smaller than a pointer: with 8-byte pointers, 4 is
    // raised to 8. It also does the counting, in both kinds of build.
    const size_t a = std::max(size_t(alignment), sizeof(void *));
    if (posix_memalign(&p, a, size ? size : 1) != 0) {
        throw std::bad_alloc();
    }
    return p;
}

void *operator new[](std::size_t size, std::align_val_t alignment)
{
    return operator new(size, alignment);
}

// Plain and aligned blocks alike go back through free, which accepts what posix_memalign returned,
// so the overloads below ignore their size and alignment.
void operator delete(void *p) noexcept
{
    free(p);
}

void operator delete[](void *p) noexcept
{
    free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
    free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
    free(p);
}

void operator delete(void *p, std::align_val_t) noexcept
{
    free(p);
}

void operator delete[](void *p, std::align_val_t) noexcept
{
    free(p);
}

void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    free(p);
}

void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    free(p);
}
