#include "finer/SinCos.h"

#include "finer/DoubleLanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Varnule {

namespace {

using lanes::D2;
using lanes::D4;

// Adding 1.5 x 2^52 rounds any |v| < 2^51 to the nearest integer, which then sits in the low
// bits of the sum's mantissa.
constexpr double shifter = 0x1.8p52;
constexpr double twoOverPi = 0x1.45f306dc9c883p-1;
// pi / 2 in three parts; the first two have 33 significant bits, so that q times either is
// exact for |q| < 2^20
constexpr double halfPiHigh = 0x1.921fb544p+0;
constexpr double halfPiMid = 0x1.0b4611a6p-34;
constexpr double halfPiLow = 0x1.3198a2e037073p-69;
// largest |x| the reduction above handles (q stays below 2^20)
constexpr double reductionLimit = 1.0e6;

// sin r = r + r^3 (s0 + s1 r^2 + ... + s5 r^10) and cos r = 1 - r^2 / 2 + r^4 (c0 + ... + c5 r^10)
// for |r| <= pi / 4: Chebyshev fits of the two bracketed series, each within 2e-17 of it there.
constexpr double s0 = -0.16666666666666666;
constexpr double s1 = 0.008333333333330948;
constexpr double s2 = -0.00019841269836758574;
constexpr double s3 = 2.755731610255244e-06;
constexpr double s4 = -2.5051131845003624e-08;
constexpr double s5 = 1.5918129294866608e-10;
constexpr double c0 = 0.041666666666666664;
constexpr double c1 = -0.0013888888888887398;
constexpr double c2 = 2.480158729876569e-05;
constexpr double c3 = -2.7557317271729793e-07;
constexpr double c4 = 2.08761462684032e-09;
constexpr double c5 = -1.1382632425521717e-11;

// One vector of x at x, its sines and cosines at s and c (which may be x).
template<typename D>
inline __attribute__((always_inline)) void sinCosLanes(const double *x, double *s, double *c)
{
    typedef typename lanes::BitsOf<D>::type U;
    constexpr int width = lanes::count<D>();

    D v;
    lanes::load(v, x);

    // the nearest multiple q of pi / 2, and what is left over, within pi / 4
    const D t = v * twoOverPi + shifter;
    const D q = t - shifter;
    // v - q halfPiHigh and both products are exact; the rounding error of the second
    // subtraction is carried into the last, which keeps r within about half an ulp
    const D high = v - q * halfPiHigh;
    const D mid = q * halfPiMid;
    const D rh = high - mid;
    const D carried = (high - rh) - mid;
    const D r = rh - (q * halfPiLow - carried);

    const D z = r * r;
    const D ps = ((((s5 * z + s4) * z + s3) * z + s2) * z + s1) * z + s0;
    const D sr = r + (r * z) * ps;
    const D pc = ((((c5 * z + c4) * z + c3) * z + c2) * z + c1) * z + c0;
    const D cr = (1.0 - 0.5 * z) + (z * z) * pc;

    // quadrant q mod 4: 0 (sin r, cos r), 1 (cos r, -sin r), 2 (-sin r, -cos r), 3 (-cos r, sin r)
    const U quadrant = (U)t;
    const U swap = -(quadrant & 1);
    const U sinSign = (quadrant & 2) << 62;
    const U cosSign = ((quadrant + 1) & 2) << 62;
    const U sb = (U)sr;
    const U cb = (U)cr;
    // sin(-0) is -0, which the sums above turn into +0
    const U zero = (U)(v == 0.0);
    D so = (D)(((((cb & swap) | (sb & ~swap)) ^ sinSign) & ~zero) | ((U)v & zero));
    D co = (D)(((sb & swap) | (cb & ~swap)) ^ cosSign);

    // out of the reduction's range, infinite or NaN (the comparison fails for NaN)
    const U magnitude = (U)v & 0x7fffffffffffffffULL;
    const auto inRange = (D)magnitude <= reductionLimit;
    bool all = true;
    for (int k = 0; k < width; ++k) {
        all = all && inRange[k];
    }
    if (!all) {
        for (int k = 0; k < width; ++k) {
            if (!inRange[k]) {
                so[k] = std::sin(v[k]);
                co[k] = std::cos(v[k]);
            }
        }
    }

    lanes::store(s, so);
    lanes::store(c, co);
}

template<typename D>
inline __attribute__((always_inline)) void sinCosArray(const double *x, double *s, double *c, int n)
{
    constexpr int width = lanes::count<D>();
    int i = 0;
    for (; i + width <= n; i += width) {
        sinCosLanes<D>(x + i, s + i, c + i);
    }
    if (i < n) {
        // the last few values through the same lanes, so that they come out the same as if
        // they stood anywhere else
        double xt[width] = {}, st[width], ct[width];
        const int rest = n - i;
        std::memcpy(xt, x + i, sizeof(double) * size_t(rest));
        sinCosLanes<D>(xt, st, ct);
        std::memcpy(s + i, st, sizeof(double) * size_t(rest));
        std::memcpy(c + i, ct, sizeof(double) * size_t(rest));
    }
}

} // namespace

namespace SinCosPaths {

void portable(const double *x, double *sines, double *cosines, int n)
{
    sinCosArray<D2>(x, sines, cosines, n);
}

bool hasAvx2()
{
    return lanes::hasAvx2();
}

VNA_TARGET_AVX2 void avx2(const double *x, double *sines, double *cosines, int n)
{
    sinCosArray<D4>(x, sines, cosines, n);
}

} // namespace SinCosPaths

void sinCos(const double *x, double *sines, double *cosines, int n)
{
    if (lanes::useAvx2()) {
        SinCosPaths::avx2(x, sines, cosines, n);
    } else {
        SinCosPaths::portable(x, sines, cosines, n);
    }
}

} // namespace Varnule
