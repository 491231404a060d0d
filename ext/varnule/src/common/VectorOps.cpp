#include "common/VectorOps.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VNA_X86_VECTORS 1
#endif

namespace Varnule {
namespace detail {

#if defined(VNA_X86_VECTORS)
namespace {

// 128-bit paths: four frames per step.
int interleave2Sse(float *dst, const float *l, const float *r, int frames)
{
    int f = 0;
    for (; f + 4 <= frames; f += 4) {
        const __m128 a = _mm_loadu_ps(l + f);
        const __m128 b = _mm_loadu_ps(r + f);
        _mm_storeu_ps(dst + 2 * f, _mm_unpacklo_ps(a, b));
        _mm_storeu_ps(dst + 2 * f + 4, _mm_unpackhi_ps(a, b));
    }
    return f;
}

int deinterleave2Sse(float *l, float *r, const float *src, int frames)
{
    int f = 0;
    for (; f + 4 <= frames; f += 4) {
        const __m128 a = _mm_loadu_ps(src + 2 * f);
        const __m128 b = _mm_loadu_ps(src + 2 * f + 4);
        _mm_storeu_ps(l + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(r + f, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return f;
}

// 256-bit paths: eight frames per step. The unpacks and shuffles work within 128-bit lanes, so
// the lane halves are exchanged with a permute.
__attribute__((target("avx"))) int interleave2Avx(float *dst, const float *l, const float *r,
                                                  int frames)
{
    int f = 0;
    for (; f + 8 <= frames; f += 8) {
        const __m256 a = _mm256_loadu_ps(l + f);
        const __m256 b = _mm256_loadu_ps(r + f);
        const __m256 lo = _mm256_unpacklo_ps(a, b); // l0 r0 l1 r1 | l4 r4 l5 r5
        const __m256 hi = _mm256_unpackhi_ps(a, b); // l2 r2 l3 r3 | l6 r6 l7 r7
        _mm256_storeu_ps(dst + 2 * f, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(dst + 2 * f + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    return f + interleave2Sse(dst + 2 * f, l + f, r + f, frames - f);
}

__attribute__((target("avx"))) int deinterleave2Avx(float *l, float *r, const float *src,
                                                    int frames)
{
    int f = 0;
    for (; f + 8 <= frames; f += 8) {
        const __m256 a = _mm256_loadu_ps(src + 2 * f);        // x0 .. x7
        const __m256 b = _mm256_loadu_ps(src + 2 * f + 8);    // x8 .. x15
        const __m256 t0 = _mm256_permute2f128_ps(a, b, 0x20); // x0..x3 | x8..x11
        const __m256 t1 = _mm256_permute2f128_ps(a, b, 0x31); // x4..x7 | x12..x15
        _mm256_storeu_ps(l + f, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm256_storeu_ps(r + f, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return f + deinterleave2Sse(l + f, r + f, src + 2 * f, frames - f);
}

bool hasAvx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

} // namespace

int interleave2(float *dst, const float *l, const float *r, int frames)
{
    return hasAvx() ? interleave2Avx(dst, l, r, frames) : interleave2Sse(dst, l, r, frames);
}

int deinterleave2(float *l, float *r, const float *src, int frames)
{
    return hasAvx() ? deinterleave2Avx(l, r, src, frames) : deinterleave2Sse(l, r, src, frames);
}

#else

int interleave2(float *, const float *, const float *, int)
{
    return 0;
}

int deinterleave2(float *, float *, const float *, int)
{
    return 0;
}

#endif

// ---- atan2 and magnitudes ---------------------------------------------------------------
//
// atan2 of finite values, |x| and |y| at most 1e300: the angle of (|x|, |y|) is brought into
// [-pi/8, pi/8] around 0, pi/4 or pi/2 by one division,
//   |y| <= |x| tan(pi/8):       u = |y| / |x|,               base 0
//   |y| >  |x| tan(3 pi/8):     u = -|x| / |y|,              base pi/2
//   otherwise:                  u = (|y| - |x|) / (|y| + |x|), base pi/4
// atan(u) = u + u z P(z) with z = u^2, P a polynomial of degree 10 fitted to [0, tan(pi/8)^2]
// (relative error about one unit in the last place), and the base is added in two parts so
// that its own rounding does not count. A negative x mirrors the angle about pi/2; the sign of
// y is copied last, which gives the library's signs of zero. Anything else (infinities, NaNs,
// huge values) goes to the library.

namespace {

constexpr double tanPi8 = 0.41421356237309503;
constexpr double tan3Pi8 = 2.414213562373095;
constexpr double atanLimit = 1.0e300;

constexpr double atanP[11]
        = {-0.01917688711906226, 0.03923165829558719, -0.0508544973794026,  0.0585814891280221,
           -0.06664511447381948, 0.07692183190826087, -0.09090904578123903, 0.11111111015256361,
           -0.14285714284666542, 0.1999999999999552,  -0.3333333333333333};

// base angles, high and low parts: 0, pi/4, pi/2, and mirrored pi, 3 pi/4, pi/2
constexpr double pio4Hi = 0.7853981633974483, pio4Lo = 3.061616997868383e-17;
constexpr double pio2Hi = 1.5707963267948966, pio2Lo = 6.123233995736766e-17;
constexpr double pi34Hi = 2.356194490192345, pi34Lo = 9.184850993605148e-17;
constexpr double piHi = 3.141592653589793, piLo = 1.2246467991473532e-16;

// exp of |x| <= 700: x = n ln2 + r with n the nearest integer to x / ln2 (found by adding and
// taking away 1.5 x 2^52, which rounds to the nearest), |r| <= ln2 / 2 computed in two parts
// (the high part of ln2 has room for every n without rounding), exp(r) a polynomial of degree
// 11 fitted to that range, and 2^n put into the exponent bits. Anything else goes to the
// library.
constexpr double expLimit = 700.0;
constexpr double invLn2 = 1.4426950408889634;
constexpr double ln2Hi = 0.6931471803691238;
constexpr double ln2Lo = 1.9082149292705877e-10;
constexpr double roundMagic = 6755399441055744.0; // 1.5 x 2^52
constexpr double expP[12] = {2.5110049204818658e-08,
                             2.763265472252779e-07,
                             2.755724088722987e-06,
                             2.4801485441561313e-05,
                             0.00019841269890076403,
                             0.0013888888952352863,
                             0.008333333333319589,
                             0.04166666666648795,
                             0.1666666666666668,
                             0.5000000000000019,
                             1.0,
                             1.0};

inline double expPortable(double x)
{
    if (!(std::fabs(x) <= expLimit)) {
        return std::exp(x);
    }
    const double t = x * invLn2 + roundMagic;
    const double n = t - roundMagic;
    const double r = (x - n * ln2Hi) - n * ln2Lo;
    double p = expP[0];
    for (int k = 1; k < 12; ++k) {
        p = p * r + expP[k];
    }
    int64_t bits;
    std::memcpy(&bits, &t, sizeof bits);
    const int64_t scaleBits = (bits - 0x4338000000000000LL + 1023) << 52;
    double scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return p * scale;
}

inline double atan2Portable(double y, double x)
{
    const double ax = std::fabs(x);
    const double ay = std::fabs(y);
    if (!(ax <= atanLimit && ay <= atanLimit)) {
        return std::atan2(y, x);
    }
    const bool negative = std::signbit(x);
    double u, hi, lo;
    if (ay <= ax * tanPi8) {
        u = ax == 0.0 ? 0.0 : ay / ax;
        hi = negative ? piHi : 0.0;
        lo = negative ? piLo : 0.0;
    } else if (ay > ax * tan3Pi8) {
        u = -ax / ay;
        hi = pio2Hi;
        lo = pio2Lo;
    } else {
        u = (ay - ax) / (ay + ax);
        hi = negative ? pi34Hi : pio4Hi;
        lo = negative ? pi34Lo : pio4Lo;
    }
    const double z = u * u;
    double p = atanP[0];
    for (int k = 1; k < 11; ++k) {
        p = p * z + atanP[k];
    }
    const double v = negative ? -u : u;
    return std::copysign(hi + (lo + (v + v * z * p)), y);
}

void atan2PortableLoop(double *phase, const double *im, const double *re, int count)
{
    for (int i = 0; i < count; ++i) {
        phase[i] = atan2Portable(im[i], re[i]);
    }
}

void magnitudesPortable(double *mag, const double *re, const double *im, int count)
{
    for (int i = 0; i < count; ++i) {
        mag[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
    }
}

#if defined(VNA_X86_VECTORS)

// The library's values for the lanes set in `lanes`.
inline void toLibrary(double *phase, const double *im, const double *re, int lanes)
{
    for (int k = 0; lanes != 0; ++k, lanes >>= 1) {
        if (lanes & 1) {
            phase[k] = std::atan2(im[k], re[k]);
        }
    }
}

int atan2Sse2(double *phase, const double *im, const double *re, int count)
{
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d limit = _mm_set1_pd(atanLimit);
    const __m128d zero = _mm_setzero_pd();
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128d y = _mm_loadu_pd(im + i);
        const __m128d x = _mm_loadu_pd(re + i);
        const __m128d ax = _mm_andnot_pd(signBit, x);
        const __m128d ay = _mm_andnot_pd(signBit, y);
        const __m128d ok = _mm_and_pd(_mm_cmple_pd(ax, limit), _mm_cmple_pd(ay, limit));
        // all ones where x has its sign bit set: the high words shifted arithmetically
        const __m128d negative = _mm_castsi128_pd(_mm_shuffle_epi32(
                _mm_srai_epi32(_mm_castpd_si128(x), 31), _MM_SHUFFLE(3, 3, 1, 1)));
        const __m128d small = _mm_cmple_pd(ay, _mm_mul_pd(ax, _mm_set1_pd(tanPi8)));
        const __m128d large
                = _mm_andnot_pd(small, _mm_cmpgt_pd(ay, _mm_mul_pd(ax, _mm_set1_pd(tan3Pi8))));
        const __m128d middle
                = _mm_andnot_pd(_mm_or_pd(small, large), _mm_castsi128_pd(_mm_set1_epi32(-1)));
        const __m128d num = _mm_or_pd(
                _mm_or_pd(_mm_and_pd(small, ay), _mm_and_pd(large, _mm_xor_pd(ax, signBit))),
                _mm_and_pd(middle, _mm_sub_pd(ay, ax)));
        const __m128d den = _mm_or_pd(_mm_or_pd(_mm_and_pd(small, ax), _mm_and_pd(large, ay)),
                                      _mm_and_pd(middle, _mm_add_pd(ay, ax)));
        // 0 / 0 only at the origin, where the angle is 0 (or pi)
        const __m128d u = _mm_andnot_pd(_mm_cmpeq_pd(den, zero), _mm_div_pd(num, den));
        const __m128d hiPos = _mm_or_pd(_mm_and_pd(large, _mm_set1_pd(pio2Hi)),
                                        _mm_and_pd(middle, _mm_set1_pd(pio4Hi)));
        const __m128d loPos = _mm_or_pd(_mm_and_pd(large, _mm_set1_pd(pio2Lo)),
                                        _mm_and_pd(middle, _mm_set1_pd(pio4Lo)));
        const __m128d hiNeg = _mm_or_pd(_mm_or_pd(_mm_and_pd(small, _mm_set1_pd(piHi)),
                                                  _mm_and_pd(large, _mm_set1_pd(pio2Hi))),
                                        _mm_and_pd(middle, _mm_set1_pd(pi34Hi)));
        const __m128d loNeg = _mm_or_pd(_mm_or_pd(_mm_and_pd(small, _mm_set1_pd(piLo)),
                                                  _mm_and_pd(large, _mm_set1_pd(pio2Lo))),
                                        _mm_and_pd(middle, _mm_set1_pd(pi34Lo)));
        const __m128d hi = _mm_or_pd(_mm_and_pd(negative, hiNeg), _mm_andnot_pd(negative, hiPos));
        const __m128d lo = _mm_or_pd(_mm_and_pd(negative, loNeg), _mm_andnot_pd(negative, loPos));
        const __m128d z = _mm_mul_pd(u, u);
        __m128d p = _mm_set1_pd(atanP[0]);
        for (int k = 1; k < 11; ++k) {
            p = _mm_add_pd(_mm_mul_pd(p, z), _mm_set1_pd(atanP[k]));
        }
        const __m128d v = _mm_xor_pd(u, _mm_and_pd(negative, signBit));
        const __m128d r
                = _mm_add_pd(hi, _mm_add_pd(lo, _mm_add_pd(v, _mm_mul_pd(_mm_mul_pd(v, z), p))));
        _mm_storeu_pd(phase + i, _mm_or_pd(r, _mm_and_pd(y, signBit)));
        toLibrary(phase + i, im + i, re + i, _mm_movemask_pd(ok) ^ 3);
    }
    return i;
}

__attribute__((target("avx2,fma"))) int atan2Avx2(double *phase, const double *im, const double *re,
                                                  int count)
{
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d limit = _mm256_set1_pd(atanLimit);
    const __m256d zero = _mm256_setzero_pd();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d y = _mm256_loadu_pd(im + i);
        const __m256d x = _mm256_loadu_pd(re + i);
        const __m256d ax = _mm256_andnot_pd(signBit, x);
        const __m256d ay = _mm256_andnot_pd(signBit, y);
        const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(ax, limit, _CMP_LE_OQ),
                                         _mm256_cmp_pd(ay, limit, _CMP_LE_OQ));
        const __m256d small
                = _mm256_cmp_pd(ay, _mm256_mul_pd(ax, _mm256_set1_pd(tanPi8)), _CMP_LE_OQ);
        const __m256d large
                = _mm256_cmp_pd(ay, _mm256_mul_pd(ax, _mm256_set1_pd(tan3Pi8)), _CMP_GT_OQ);
        // the middle case first, then the two ends over it (small wins where both hold)
        __m256d num = _mm256_sub_pd(ay, ax);
        __m256d den = _mm256_add_pd(ay, ax);
        __m256d hiPos = _mm256_set1_pd(pio4Hi);
        __m256d loPos = _mm256_set1_pd(pio4Lo);
        __m256d hiNeg = _mm256_set1_pd(pi34Hi);
        __m256d loNeg = _mm256_set1_pd(pi34Lo);
        num = _mm256_blendv_pd(num, _mm256_xor_pd(ax, signBit), large);
        den = _mm256_blendv_pd(den, ay, large);
        hiPos = _mm256_blendv_pd(hiPos, _mm256_set1_pd(pio2Hi), large);
        loPos = _mm256_blendv_pd(loPos, _mm256_set1_pd(pio2Lo), large);
        hiNeg = _mm256_blendv_pd(hiNeg, _mm256_set1_pd(pio2Hi), large);
        loNeg = _mm256_blendv_pd(loNeg, _mm256_set1_pd(pio2Lo), large);
        num = _mm256_blendv_pd(num, ay, small);
        den = _mm256_blendv_pd(den, ax, small);
        hiPos = _mm256_blendv_pd(hiPos, zero, small);
        loPos = _mm256_blendv_pd(loPos, zero, small);
        hiNeg = _mm256_blendv_pd(hiNeg, _mm256_set1_pd(piHi), small);
        loNeg = _mm256_blendv_pd(loNeg, _mm256_set1_pd(piLo), small);
        // 0 / 0 only at the origin, where the angle is 0 (or pi)
        const __m256d u
                = _mm256_andnot_pd(_mm256_cmp_pd(den, zero, _CMP_EQ_OQ), _mm256_div_pd(num, den));
        // blendv picks by the sign bit, so x itself says which side it is on (-0 included)
        const __m256d hi = _mm256_blendv_pd(hiPos, hiNeg, x);
        const __m256d lo = _mm256_blendv_pd(loPos, loNeg, x);
        const __m256d z = _mm256_mul_pd(u, u);
        __m256d p = _mm256_set1_pd(atanP[0]);
        for (int k = 1; k < 11; ++k) {
            p = _mm256_fmadd_pd(p, z, _mm256_set1_pd(atanP[k]));
        }
        const __m256d v = _mm256_xor_pd(u, _mm256_and_pd(x, signBit));
        const __m256d r
                = _mm256_add_pd(hi, _mm256_add_pd(lo, _mm256_fmadd_pd(_mm256_mul_pd(v, z), p, v)));
        _mm256_storeu_pd(phase + i, _mm256_or_pd(r, _mm256_and_pd(y, signBit)));
        toLibrary(phase + i, im + i, re + i, _mm256_movemask_pd(ok) ^ 15);
    }
    return i;
}

// The library's values for the lanes set in `lanes`.
inline void expToLibrary(double *dst, const double *x, int lanes)
{
    for (int k = 0; lanes != 0; ++k, lanes >>= 1) {
        if (lanes & 1) {
            dst[k] = std::exp(x[k]);
        }
    }
}

int expSse2(double *dst, int count)
{
    const __m128d limit = _mm_set1_pd(expLimit);
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d magic = _mm_set1_pd(roundMagic);
    const __m128i bias = _mm_set1_epi64x(1023 - 0x4338000000000000LL);
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128d x = _mm_loadu_pd(dst + i);
        const __m128d ok = _mm_cmple_pd(_mm_andnot_pd(signBit, x), limit);
        // lanes beyond the range are worked out on 0 and replaced afterwards
        const __m128d xs = _mm_and_pd(ok, x);
        const __m128d t = _mm_add_pd(_mm_mul_pd(xs, _mm_set1_pd(invLn2)), magic);
        const __m128d n = _mm_sub_pd(t, magic);
        const __m128d r = _mm_sub_pd(_mm_sub_pd(xs, _mm_mul_pd(n, _mm_set1_pd(ln2Hi))),
                                     _mm_mul_pd(n, _mm_set1_pd(ln2Lo)));
        __m128d p = _mm_set1_pd(expP[0]);
        for (int k = 1; k < 12; ++k) {
            p = _mm_add_pd(_mm_mul_pd(p, r), _mm_set1_pd(expP[k]));
        }
        const __m128d scale
                = _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(_mm_castpd_si128(t), bias), 52));
        double original[2];
        _mm_storeu_pd(original, x);
        _mm_storeu_pd(dst + i, _mm_mul_pd(p, scale));
        expToLibrary(dst + i, original, _mm_movemask_pd(ok) ^ 3);
    }
    return i;
}

__attribute__((target("avx2,fma"))) int expAvx2(double *dst, int count)
{
    const __m256d limit = _mm256_set1_pd(expLimit);
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d magic = _mm256_set1_pd(roundMagic);
    const __m256i bias = _mm256_set1_epi64x(1023 - 0x4338000000000000LL);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d x = _mm256_loadu_pd(dst + i);
        const __m256d ok = _mm256_cmp_pd(_mm256_andnot_pd(signBit, x), limit, _CMP_LE_OQ);
        const __m256d xs = _mm256_and_pd(ok, x);
        const __m256d t = _mm256_fmadd_pd(xs, _mm256_set1_pd(invLn2), magic);
        const __m256d n = _mm256_sub_pd(t, magic);
        const __m256d r = _mm256_fnmadd_pd(n, _mm256_set1_pd(ln2Lo),
                                           _mm256_fnmadd_pd(n, _mm256_set1_pd(ln2Hi), xs));
        __m256d p = _mm256_set1_pd(expP[0]);
        for (int k = 1; k < 12; ++k) {
            p = _mm256_fmadd_pd(p, r, _mm256_set1_pd(expP[k]));
        }
        const __m256d scale = _mm256_castsi256_pd(
                _mm256_slli_epi64(_mm256_add_epi64(_mm256_castpd_si256(t), bias), 52));
        double original[4];
        _mm256_storeu_pd(original, x);
        _mm256_storeu_pd(dst + i, _mm256_mul_pd(p, scale));
        expToLibrary(dst + i, original, _mm256_movemask_pd(ok) ^ 15);
    }
    return i;
}

bool hasAvx2Fma()
{
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

// The sum of squares rounded as the portable loop rounds it (no fused multiply-add), so that
// every path gives the same values.
int magnitudesSse2(double *mag, const double *re, const double *im, int count)
{
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128d x = _mm_loadu_pd(re + i);
        const __m128d y = _mm_loadu_pd(im + i);
        _mm_storeu_pd(mag + i, _mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y))));
    }
    return i;
}

__attribute__((target("avx"))) int magnitudesAvx(double *mag, const double *re, const double *im,
                                                 int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d x = _mm256_loadu_pd(re + i);
        const __m256d y = _mm256_loadu_pd(im + i);
        const __m256d xx = _mm256_mul_pd(x, x);
        const __m256d yy = _mm256_mul_pd(y, y);
        _mm256_storeu_pd(mag + i, _mm256_sqrt_pd(_mm256_add_pd(xx, yy)));
    }
    return i;
}

#endif

} // namespace

bool mathPathAvailable(MathPath path)
{
    switch (path) {
    case MathPath::Portable:
        return true;
#if defined(VNA_X86_VECTORS)
    case MathPath::Sse2:
        return true;
    case MathPath::Avx2Fma:
        return hasAvx2Fma();
#endif
    default:
        return false;
    }
}

void atan2With(MathPath path, double *phase, const double *im, const double *re, int count)
{
    int done = 0;
#if defined(VNA_X86_VECTORS)
    if (path == MathPath::Avx2Fma && hasAvx2Fma()) {
        done = atan2Avx2(phase, im, re, count);
    } else if (path != MathPath::Portable) {
        done = atan2Sse2(phase, im, re, count);
    }
#else
    (void)path;
#endif
    if (done < count) {
        atan2PortableLoop(phase + done, im + done, re + done, count - done);
    }
}

void expWith(MathPath path, double *dst, int count)
{
    int done = 0;
#if defined(VNA_X86_VECTORS)
    if (path == MathPath::Avx2Fma && hasAvx2Fma()) {
        done = expAvx2(dst, count);
    } else if (path != MathPath::Portable) {
        done = expSse2(dst, count);
    }
#else
    (void)path;
#endif
    for (int i = done; i < count; ++i) {
        dst[i] = expPortable(dst[i]);
    }
}

} // namespace detail

void v_exp(double *dst, int count)
{
#if defined(VNA_X86_VECTORS)
    detail::expWith(detail::hasAvx2Fma() ? detail::MathPath::Avx2Fma : detail::MathPath::Sse2, dst,
                    count);
#else
    detail::expWith(detail::MathPath::Portable, dst, count);
#endif
}

void v_atan2(double *phase, const double *im, const double *re, int count)
{
#if defined(VNA_X86_VECTORS)
    detail::atan2With(detail::hasAvx2Fma() ? detail::MathPath::Avx2Fma : detail::MathPath::Sse2,
                      phase, im, re, count);
#else
    detail::atan2With(detail::MathPath::Portable, phase, im, re, count);
#endif
}

void v_cartesian_to_magnitudes(double *mag, const double *re, const double *im, int count)
{
    int done = 0;
#if defined(VNA_X86_VECTORS)
    done = detail::hasAvx() ? detail::magnitudesAvx(mag, re, im, count)
                            : detail::magnitudesSse2(mag, re, im, count);
#endif
    if (done < count) {
        detail::magnitudesPortable(mag + done, re + done, im + done, count - done);
    }
}

} // namespace Varnule
