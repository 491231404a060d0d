/*
 * Adds elementwise products into dst with one loop template, instantiated for two, four or eight
 * lanes; addProducts picks the width on each call.
 */
#include "common/Lanes.h"

namespace Varnule {
namespace lanes {

namespace {

// Forced inlining compiles this body for the instruction set of whichever wrapper calls it.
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
    // Finishes what does not fill a vector: with n = 11 and four lanes, elements 8 to 10.
    for (; i < n; ++i) {
        dst[i] += a[i] * b[i];
    }
}

VNA_TARGET_AVX2 void addProductsAvx2(double *dst, const double *a, const double *b, int n)
{
    addProductsLanes<D4>(dst, a, b, n);
}

VNA_TARGET_AVX512 void addProductsAvx512(double *dst, const double *a, const double *b, int n)
{
    addProductsLanes<D8>(dst, a, b, n);
}

} // namespace

void addProducts(double *dst, const double *a, const double *b, int n)
{
    // Widest first, because an AVX-512 level also satisfies useAvx2().
    if (useAvx512()) {
        addProductsAvx512(dst, a, b, n);
    } else if (useAvx2()) {
        addProductsAvx2(dst, a, b, n);
    } else {
        addProductsLanes<D2>(dst, a, b, n);
    }
}

} // namespace lanes
} // namespace Varnule
