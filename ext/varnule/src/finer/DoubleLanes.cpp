/*
 * Adds the products of two arrays, element by element, to a third, four lanes at a time with AVX2
 * or two without. A CPU check made once at start-up and a switch that can change at run time
 * together decide the path, which addProducts() picks afresh on each call.
 */
#include "finer/DoubleLanes.h"

#include <atomic>

namespace Varnule {
namespace lanes {

namespace {

bool detectAvx2()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

const bool cpuHasAvx2 = detectAvx2();
std::atomic<bool> avx2Allowed{true};

// Forced inline so that the body is compiled with the instruction set of the function that calls
// it.
template<typename D>
inline __attribute__((always_inline)) void addProductsLanes(double *dst, const double *a,
                                                            const double *b, int n)
{
    constexpr int w = count<D>();
    int i = 0;
    for (; i + w <= n; i += w) {
        D x, y, z;
        load(x, a + i);
        load(y, b + i);
        load(z, dst + i);
        store(dst + i, z + x * y);
    }
    // The remainder goes one by one: n = 7 with four lanes leaves three.
    for (; i < n; ++i) {
        dst[i] += a[i] * b[i];
    }
}

VNA_TARGET_AVX2 void addProductsAvx2(double *dst, const double *a, const double *b, int n)
{
    addProductsLanes<D4>(dst, a, b, n);
}

} // namespace

bool hasAvx2()
{
    return cpuHasAvx2;
}

bool useAvx2()
{
    return cpuHasAvx2 && avx2Allowed.load(std::memory_order_relaxed);
}

void allowAvx2(bool allow)
{
    avx2Allowed.store(allow, std::memory_order_relaxed);
}

void addProducts(double *dst, const double *a, const double *b, int n)
{
    if (useAvx2()) {
        addProductsAvx2(dst, a, b, n);
    } else {
        addProductsLanes<D2>(dst, a, b, n);
    }
}

} // namespace lanes
} // namespace Varnule
