// Built with floating-point contraction off (see this library's CMakeLists.txt): the Reproducible
// forms round every product and sum as written, whatever the compiler could fuse, and the fused
// multiply-adds of the Fast forms are written out as intrinsics.
#include "common/VectorMath.h"

#include "common/InstructionSet.h"
#include "common/Lanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// GCC 12's AVX-512 intrinsics start from a self-initialised "undefined" register, which its
// uninitialised-use warning takes for a fault of the caller's.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#define VNA_X86_VECTORS 1
#define VNA_FMA __attribute__((target("avx2,fma")))
#define VNA_AVX512 __attribute__((target("avx512f")))
#endif

namespace Varnule {

namespace {

// ---- Reproducible arctangent and exponential ---------------------------------------------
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
// huge values) goes to the library. The portable, SSE2 and AVX forms do the same operations in
// the same order.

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

// c[0] x^(N-1) + c[1] x^(N-2) + ... + c[N-1] by Horner's rule, for a double or an SSE2 vector
// of them: each product and sum rounded as written, in the order that the portable and the
// vector forms of a kernel share.
template<typename V, size_t N>
inline V horner(V x, const double (&c)[N])
{
    V p = V{} + c[0]; // exact: no first coefficient is zero
    for (size_t k = 1; k < N; ++k) {
        p = p * x + c[k];
    }
    return p;
}

inline double expPortable(double x)
{
    if (!(std::fabs(x) <= expLimit)) {
        return std::exp(x);
    }
    const double t = x * invLn2 + roundMagic;
    const double n = t - roundMagic;
    const double r = (x - n * ln2Hi) - n * ln2Lo;
    const double p = horner(r, expP);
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
    const double p = horner(z, atanP);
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

void atan2Library(double *phase, const double *im, const double *re, int count)
{
    for (int i = 0; i < count; ++i) {
        phase[i] = std::atan2(im[i], re[i]);
    }
}

void sinCosLibrary(const double *x, double *s, double *c, int count)
{
    for (int i = 0; i < count; ++i) {
        double si, co;
        ::sincos(x[i], &si, &co);
        s[i] = si;
        c[i] = co;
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
        const __m128d p = horner(z, atanP);
        const __m128d v = _mm_xor_pd(u, _mm_and_pd(negative, signBit));
        const __m128d r
                = _mm_add_pd(hi, _mm_add_pd(lo, _mm_add_pd(v, _mm_mul_pd(_mm_mul_pd(v, z), p))));
        _mm_storeu_pd(phase + i, _mm_or_pd(r, _mm_and_pd(y, signBit)));
        toLibrary(phase + i, im + i, re + i, _mm_movemask_pd(ok) ^ 3);
    }
    return i;
}

// Two vectors of four values per step, their polynomials evaluated side by side: without fused
// multiply-adds each step of a polynomial waits for a multiply and an add, and two chains keep
// the processor busy while the other waits. Each lane does the SSE2 form's operations in its
// order.
__attribute__((target("avx"))) int atan2Avx(double *phase, const double *im, const double *re,
                                            int count)
{
    constexpr int w = 2;
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d limit = _mm256_set1_pd(atanLimit);
    const __m256d zero = _mm256_setzero_pd();
    int i = 0;
    for (; i + 4 * w <= count; i += 4 * w) {
        __m256d y[w], x[w], ok[w], u[w], hi[w], lo[w], z[w], p[w];
        for (int h = 0; h < w; ++h) {
            y[h] = _mm256_loadu_pd(im + i + 4 * h);
            x[h] = _mm256_loadu_pd(re + i + 4 * h);
            const __m256d ax = _mm256_andnot_pd(signBit, x[h]);
            const __m256d ay = _mm256_andnot_pd(signBit, y[h]);
            ok[h] = _mm256_and_pd(_mm256_cmp_pd(ax, limit, _CMP_LE_OQ),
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
            u[h] = _mm256_andnot_pd(_mm256_cmp_pd(den, zero, _CMP_EQ_OQ), _mm256_div_pd(num, den));
            // blendv picks by the sign bit, so x itself says which side it is on (-0 included)
            hi[h] = _mm256_blendv_pd(hiPos, hiNeg, x[h]);
            lo[h] = _mm256_blendv_pd(loPos, loNeg, x[h]);
            z[h] = _mm256_mul_pd(u[h], u[h]);
            p[h] = _mm256_set1_pd(atanP[0]);
        }
        for (int k = 1; k < 11; ++k) {
            for (int h = 0; h < w; ++h) {
                p[h] = _mm256_add_pd(_mm256_mul_pd(p[h], z[h]), _mm256_set1_pd(atanP[k]));
            }
        }
        for (int h = 0; h < w; ++h) {
            const __m256d v = _mm256_xor_pd(u[h], _mm256_and_pd(x[h], signBit));
            const __m256d r = _mm256_add_pd(
                    hi[h],
                    _mm256_add_pd(lo[h],
                                  _mm256_add_pd(v, _mm256_mul_pd(_mm256_mul_pd(v, z[h]), p[h]))));
            _mm256_storeu_pd(phase + i + 4 * h, _mm256_or_pd(r, _mm256_and_pd(y[h], signBit)));
        }
        for (int h = 0; h < w; ++h) {
            toLibrary(phase + i + 4 * h, im + i + 4 * h, re + i + 4 * h,
                      _mm256_movemask_pd(ok[h]) ^ 15);
        }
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
        const __m128d p = horner(r, expP);
        const __m128d scale
                = _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(_mm_castpd_si128(t), bias), 52));
        double original[2];
        _mm_storeu_pd(original, x);
        _mm_storeu_pd(dst + i, _mm_mul_pd(p, scale));
        expToLibrary(dst + i, original, _mm_movemask_pd(ok) ^ 3);
    }
    return i;
}

// Two vectors per step, as atan2Avx does.
__attribute__((target("avx2"))) int expAvx2(double *dst, int count)
{
    constexpr int w = 2;
    const __m256d limit = _mm256_set1_pd(expLimit);
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d magic = _mm256_set1_pd(roundMagic);
    const __m256i bias = _mm256_set1_epi64x(1023 - 0x4338000000000000LL);
    int i = 0;
    for (; i + 4 * w <= count; i += 4 * w) {
        __m256d x[w], ok[w], t[w], r[w], p[w];
        for (int h = 0; h < w; ++h) {
            x[h] = _mm256_loadu_pd(dst + i + 4 * h);
            ok[h] = _mm256_cmp_pd(_mm256_andnot_pd(signBit, x[h]), limit, _CMP_LE_OQ);
            // lanes beyond the range are worked out on 0 and replaced afterwards
            const __m256d xs = _mm256_and_pd(ok[h], x[h]);
            t[h] = _mm256_add_pd(_mm256_mul_pd(xs, _mm256_set1_pd(invLn2)), magic);
            const __m256d n = _mm256_sub_pd(t[h], magic);
            r[h] = _mm256_sub_pd(_mm256_sub_pd(xs, _mm256_mul_pd(n, _mm256_set1_pd(ln2Hi))),
                                 _mm256_mul_pd(n, _mm256_set1_pd(ln2Lo)));
            p[h] = _mm256_set1_pd(expP[0]);
        }
        for (int k = 1; k < 12; ++k) {
            for (int h = 0; h < w; ++h) {
                p[h] = _mm256_add_pd(_mm256_mul_pd(p[h], r[h]), _mm256_set1_pd(expP[k]));
            }
        }
        for (int h = 0; h < w; ++h) {
            const __m256d scale = _mm256_castsi256_pd(
                    _mm256_slli_epi64(_mm256_add_epi64(_mm256_castpd_si256(t[h]), bias), 52));
            double original[4];
            _mm256_storeu_pd(original, x[h]);
            _mm256_storeu_pd(dst + i + 4 * h, _mm256_mul_pd(p[h], scale));
            expToLibrary(dst + i + 4 * h, original, _mm256_movemask_pd(ok[h]) ^ 15);
        }
    }
    return i;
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

VNA_AVX512 int magnitudesAvx512(double *mag, const double *re, const double *im, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m512d x = _mm512_loadu_pd(re + i);
        const __m512d y = _mm512_loadu_pd(im + i);
        const __m512d xx = _mm512_mul_pd(x, x);
        const __m512d yy = _mm512_mul_pd(y, y);
        _mm512_storeu_pd(mag + i, _mm512_sqrt_pd(_mm512_add_pd(xx, yy)));
    }
    return i;
}

// ---- Fast arctangent, sine and cosine (AVX2 and FMA) -------------------------------------

// Near-minimax polynomials in u = x^2, highest power first: atan(t) = t + t u A(u) for
// |t| <= tan(pi/8); sin(r) = r + r u S(u) and cos(r) = 1 - u/2 + u^2 C(u) for |r| <= pi/4.
constexpr double kAtanCoefficients[]
        = {-0.019162068915902573, 0.03921955253255129, -0.05085030492810941, 0.058580687568615106,
           -0.06664502215671447,  0.07692182535116648, -0.09090904549884611, 0.11111111014561013,
           -0.14285714284657894,  0.1999999999999548,  -0.3333333333333333};
constexpr double kSinCoefficients[]
        = {-7.586576588171073e-13, 1.6058529572267877e-10,  -2.5052106219521895e-08,
           2.755731921930192e-06,  -0.00019841269841265017, 0.008333333333333331,
           -0.16666666666666666};
constexpr double kCosCoefficients[]
        = {-1.1382456778061306e-11, 2.0876143827993133e-09, -2.7557317260008837e-07,
           2.480158729874307e-05,   -0.0013888888888887382, 0.041666666666666664};

template<size_t N>
VNA_FMA inline __m256d polynomial(__m256d u, const double (&c)[N])
{
    __m256d p = _mm256_set1_pd(c[0]);
    for (size_t k = 1; k < N; ++k) {
        p = _mm256_fmadd_pd(p, u, _mm256_set1_pd(c[k]));
    }
    return p;
}

// Arctangent. The quotient of the smaller and the larger of |x| and |y| lies in [0, 1]; above
// tan(pi/8) it is carried to (t - 1) / (t + 1), a quarter turn lower, so that a polynomial on
// [-tan(pi/8), tan(pi/8)] gives atan to well below half a unit in the last place. The result is
// K x pi/4 plus or minus that arctangent, with pi/4 in two parts so that the sum rounds once.
// Zeros, infinities and NaN give the C library's results, except that both infinite gives NaN.
VNA_FMA inline __m256d atan2Vector(__m256d y, __m256d x)
{
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d ax = _mm256_andnot_pd(signBit, x);
    const __m256d ay = _mm256_andnot_pd(signBit, y);
    const __m256d swap = _mm256_cmp_pd(ay, ax, _CMP_GT_OQ);
    const __m256d mn = _mm256_min_pd(ax, ay);
    const __m256d mx = _mm256_max_pd(ax, ay);
    const __m256d big
            = _mm256_cmp_pd(mn, _mm256_mul_pd(mx, _mm256_set1_pd(0.41421356237309503)), _CMP_GT_OQ);
    const __m256d num = _mm256_blendv_pd(mn, _mm256_sub_pd(mn, mx), big);
    const __m256d den = _mm256_blendv_pd(mx, _mm256_add_pd(mn, mx), big);
    const __m256d t
            = _mm256_andnot_pd(_mm256_cmp_pd(mx, zero, _CMP_EQ_OQ), _mm256_div_pd(num, den));
    const __m256d u = _mm256_mul_pd(t, t);

    const __m256d p = polynomial(u, kAtanCoefficients);
    const __m256d a = _mm256_fmadd_pd(_mm256_mul_pd(t, u), p, t);

    // Quarter turns: 1 above tan(pi/8); 2 - K when |y| > |x|; 4 - K when x is negative (its sign
    // bit, so that -0 counts as negative, as in the C library). The arctangent is subtracted in
    // exactly one of the last two cases.
    const __m256d k1 = _mm256_and_pd(big, one);
    const __m256d k2 = _mm256_blendv_pd(k1, _mm256_sub_pd(_mm256_set1_pd(2.0), k1), swap);
    const __m256d k = _mm256_blendv_pd(k2, _mm256_sub_pd(_mm256_set1_pd(4.0), k2), x);
    const __m256d flip = _mm256_and_pd(_mm256_xor_pd(swap, x), signBit);
    const __m256d sa = _mm256_xor_pd(a, flip);
    const __m256d r = _mm256_add_pd(_mm256_mul_pd(k, _mm256_set1_pd(0.78539816339744828)),
                                    _mm256_fmadd_pd(k, _mm256_set1_pd(3.061616997868383e-17), sa));
    // NaN in, NaN out (the minimum and maximum above would drop it).
    const __m256d unordered = _mm256_cmp_pd(x, y, _CMP_UNORD_Q);
    return _mm256_or_pd(_mm256_or_pd(r, _mm256_and_pd(y, signBit)), unordered);
}

// The same arithmetic eight lanes at a time, with AVX-512's masks in place of the blends.
template<size_t N>
VNA_AVX512 inline __m512d polynomial(__m512d u, const double (&c)[N])
{
    __m512d p = _mm512_set1_pd(c[0]);
    for (size_t k = 1; k < N; ++k) {
        p = _mm512_fmadd_pd(p, u, _mm512_set1_pd(c[k]));
    }
    return p;
}

VNA_AVX512 inline __m512d atan2Vector(__m512d y, __m512d x)
{
    const __m512i signBit = _mm512_set1_epi64(int64_t(0x8000000000000000ULL));
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512i xBits = _mm512_castpd_si512(x);
    const __m512i yBits = _mm512_castpd_si512(y);
    const __m512d ax = _mm512_castsi512_pd(_mm512_andnot_epi64(signBit, xBits));
    const __m512d ay = _mm512_castsi512_pd(_mm512_andnot_epi64(signBit, yBits));
    const __mmask8 swap = _mm512_cmp_pd_mask(ay, ax, _CMP_GT_OQ);
    const __m512d mn = _mm512_min_pd(ax, ay);
    const __m512d mx = _mm512_max_pd(ax, ay);
    const __mmask8 big = _mm512_cmp_pd_mask(
            mn, _mm512_mul_pd(mx, _mm512_set1_pd(0.41421356237309503)), _CMP_GT_OQ);
    const __m512d num = _mm512_mask_blend_pd(big, mn, _mm512_sub_pd(mn, mx));
    const __m512d den = _mm512_mask_blend_pd(big, mx, _mm512_add_pd(mn, mx));
    const __mmask8 nonzero = _mm512_cmp_pd_mask(mx, zero, _CMP_NEQ_UQ);
    const __m512d t = _mm512_maskz_mov_pd(nonzero, _mm512_div_pd(num, den));
    const __m512d u = _mm512_mul_pd(t, t);

    const __m512d p = polynomial(u, kAtanCoefficients);
    const __m512d a = _mm512_fmadd_pd(_mm512_mul_pd(t, u), p, t);

    const __mmask8 negative = _mm512_test_epi64_mask(xBits, signBit);
    const __m512d k1 = _mm512_maskz_mov_pd(big, one);
    const __m512d k2 = _mm512_mask_blend_pd(swap, k1, _mm512_sub_pd(_mm512_set1_pd(2.0), k1));
    const __m512d k = _mm512_mask_blend_pd(negative, k2, _mm512_sub_pd(_mm512_set1_pd(4.0), k2));
    const __m512i flip = _mm512_maskz_mov_epi64(__mmask8(swap ^ negative), signBit);
    const __m512d sa = _mm512_castsi512_pd(_mm512_xor_epi64(_mm512_castpd_si512(a), flip));
    const __m512d r = _mm512_add_pd(_mm512_mul_pd(k, _mm512_set1_pd(0.78539816339744828)),
                                    _mm512_fmadd_pd(k, _mm512_set1_pd(3.061616997868383e-17), sa));
    const __mmask8 unordered = _mm512_cmp_pd_mask(x, y, _CMP_UNORD_Q);
    const __m512i signed_
            = _mm512_or_epi64(_mm512_castpd_si512(r), _mm512_and_epi64(yBits, signBit));
    return _mm512_castsi512_pd(_mm512_mask_mov_epi64(signed_, unordered, _mm512_set1_epi64(-1)));
}

// Sine and cosine. The angle less the nearest multiple k of pi/2 (pi/2 in two parts: the first
// product is exact within the fused multiply-add, so the reduction holds for every angle the
// engine reaches) goes through polynomials on [-pi/4, pi/4]; k mod 4 picks and signs the results.
// Returns false, with nothing written, when an angle is too large or not finite for this; the
// caller then takes the C library's.
VNA_FMA inline bool sinCosVector(__m256d x, __m256d &sinOut, __m256d &cosOut)
{
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d limit = _mm256_set1_pd(1.0e12);
    if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_andnot_pd(signBit, x), limit, _CMP_NLE_UQ))) {
        return false;
    }
    const __m256d k = _mm256_round_pd(_mm256_mul_pd(x, _mm256_set1_pd(0.6366197723675814)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256d r = _mm256_fnmadd_pd(k, _mm256_set1_pd(1.5707963267948966), x);
    r = _mm256_fnmadd_pd(k, _mm256_set1_pd(6.123233995736766e-17), r);
    const __m256d u = _mm256_mul_pd(r, r);

    const __m256d s = polynomial(u, kSinCoefficients);
    const __m256d sinR = _mm256_fmadd_pd(_mm256_mul_pd(r, u), s, r);

    const __m256d c = polynomial(u, kCosCoefficients);
    // 1 - u/2 rounded, with its rounding error carried into the small terms.
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d hz = _mm256_mul_pd(u, _mm256_set1_pd(0.5));
    const __m256d w = _mm256_sub_pd(one, hz);
    const __m256d tail = _mm256_sub_pd(_mm256_sub_pd(one, w), hz);
    const __m256d cosR = _mm256_add_pd(w, _mm256_fmadd_pd(_mm256_mul_pd(u, u), c, tail));

    // The low bits of k as an integer: adding 1.5 x 2^52 leaves them in the mantissa.
    const __m256i q = _mm256_castpd_si256(_mm256_add_pd(k, _mm256_set1_pd(6755399441055744.0)));
    const __m256i oneI = _mm256_set1_epi64x(1);
    const __m256i twoI = _mm256_set1_epi64x(2);
    const __m256d odd = _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_and_si256(q, oneI), oneI));
    const __m256d sinFlip = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_and_si256(q, twoI), 62));
    const __m256d cosFlip = _mm256_castsi256_pd(
            _mm256_slli_epi64(_mm256_and_si256(_mm256_add_epi64(q, oneI), twoI), 62));
    sinOut = _mm256_xor_pd(_mm256_blendv_pd(sinR, cosR, odd), sinFlip);
    cosOut = _mm256_xor_pd(_mm256_blendv_pd(cosR, sinR, odd), cosFlip);
    return true;
}

// Four values at a time; the last few through the same arithmetic, padded with zeros.
VNA_FMA void atan2Fast(double *phase, const double *im, const double *re, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        _mm256_storeu_pd(phase + i, atan2Vector(_mm256_loadu_pd(im + i), _mm256_loadu_pd(re + i)));
    }
    if (i < count) {
        double y[4] = {}, x[4] = {}, out[4];
        for (int j = 0; i + j < count; ++j) {
            y[j] = im[i + j];
            x[j] = re[i + j];
        }
        _mm256_storeu_pd(out, atan2Vector(_mm256_loadu_pd(y), _mm256_loadu_pd(x)));
        for (int j = 0; i + j < count; ++j) {
            phase[i + j] = out[j];
        }
    }
}

// Eight values at a time where the processor has AVX-512, the last few four at a time: the same
// bits as the four-lane form throughout.
VNA_AVX512 void atan2Fast512(double *phase, const double *im, const double *re, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        _mm512_storeu_pd(phase + i, atan2Vector(_mm512_loadu_pd(im + i), _mm512_loadu_pd(re + i)));
    }
    if (i < count) {
        atan2Fast(phase + i, im + i, re + i, count - i);
    }
}

VNA_FMA void sinCosFastBlock(const double *x, double *s, double *c)
{
    __m256d sv, cv;
    if (!sinCosVector(_mm256_loadu_pd(x), sv, cv)) {
        sinCosLibrary(x, s, c, 4);
        return;
    }
    _mm256_storeu_pd(s, sv);
    _mm256_storeu_pd(c, cv);
}

VNA_FMA void sinCosFast(const double *x, double *s, double *c, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        sinCosFastBlock(x + i, s + i, c + i);
    }
    if (i < count) {
        double xt[4] = {}, st[4], ct[4];
        for (int j = 0; i + j < count; ++j) {
            xt[j] = x[i + j];
        }
        sinCosFastBlock(xt, st, ct);
        for (int j = 0; i + j < count; ++j) {
            s[i + j] = st[j];
            c[i + j] = ct[j];
        }
    }
}

#endif

// ---- Reproducible sine and cosine ----------------------------------------------------------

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

VNA_TARGET_AVX2 void sinCosAvx2(const double *x, double *s, double *c, int n)
{
    sinCosArray<D4>(x, s, c, n);
}

VNA_TARGET_AVX512 void sinCosAvx512(const double *x, double *s, double *c, int n)
{
    sinCosArray<lanes::D8>(x, s, c, n);
}

void sinCosReproducible(const double *x, double *s, double *c, int n)
{
    if (lanes::useAvx512()) {
        sinCosAvx512(x, s, c, n);
    } else if (lanes::useAvx2()) {
        sinCosAvx2(x, s, c, n);
    } else {
        sinCosArray<D2>(x, s, c, n);
    }
}

bool fastForms()
{
#if defined(VNA_X86_VECTORS)
    return instructionSetAtLeast(InstructionSet::Avx2Fma);
#else
    return false;
#endif
}

} // namespace

void v_atan2(Accuracy accuracy, double *phase, const double *im, const double *re, int count)
{
    if (count <= 0) {
        return;
    }
    if (accuracy == Accuracy::Library) {
        atan2Library(phase, im, re, count);
        return;
    }
#if defined(VNA_X86_VECTORS)
    if (accuracy == Accuracy::Fast) {
        if (instructionSetAtLeast(InstructionSet::Avx512)) {
            atan2Fast512(phase, im, re, count);
        } else if (fastForms()) {
            atan2Fast(phase, im, re, count);
        } else {
            atan2Library(phase, im, re, count);
        }
        return;
    }
    int done = 0;
    const InstructionSet set = instructionSet();
    if (set >= InstructionSet::Avx) {
        done = atan2Avx(phase, im, re, count);
    } else if (set >= InstructionSet::Sse2) {
        done = atan2Sse2(phase, im, re, count);
    }
    atan2PortableLoop(phase + done, im + done, re + done, count - done);
#else
    if (accuracy == Accuracy::Fast) {
        atan2Library(phase, im, re, count);
    } else {
        atan2PortableLoop(phase, im, re, count);
    }
#endif
}

void v_exp(Accuracy accuracy, double *x, int count)
{
    if (count <= 0) {
        return;
    }
    if (accuracy == Accuracy::Library) {
        for (int i = 0; i < count; ++i) {
            x[i] = std::exp(x[i]);
        }
        return;
    }
    int done = 0;
#if defined(VNA_X86_VECTORS)
    const InstructionSet set = instructionSet();
    if (set >= InstructionSet::Avx2) {
        done = expAvx2(x, count);
    } else if (set >= InstructionSet::Sse2) {
        done = expSse2(x, count);
    }
#endif
    for (int i = done; i < count; ++i) {
        x[i] = expPortable(x[i]);
    }
}

void v_sincos(Accuracy accuracy, const double *x, double *sines, double *cosines, int count)
{
    if (count <= 0) {
        return;
    }
    if (accuracy == Accuracy::Reproducible) {
        sinCosReproducible(x, sines, cosines, count);
        return;
    }
#if defined(VNA_X86_VECTORS)
    if (accuracy == Accuracy::Fast && fastForms()) {
        sinCosFast(x, sines, cosines, count);
        return;
    }
#endif
    sinCosLibrary(x, sines, cosines, count);
}

void v_magnitudes(double *mag, const double *re, const double *im, int count)
{
    int done = 0;
#if defined(VNA_X86_VECTORS)
    const InstructionSet set = instructionSet();
    if (set >= InstructionSet::Avx512) {
        done = magnitudesAvx512(mag, re, im, count);
    } else if (set >= InstructionSet::Avx) {
        done = magnitudesAvx(mag, re, im, count);
    } else if (set >= InstructionSet::Sse2) {
        done = magnitudesSse2(mag, re, im, count);
    }
#endif
    if (done < count) {
        magnitudesPortable(mag + done, re + done, im + done, count - done);
    }
}

void v_to_polar(Accuracy accuracy, const double *re, const double *im, double *mag, double *phase,
                int count)
{
    v_magnitudes(mag, re, im, count);
    v_atan2(accuracy, phase, im, re, count);
}

void v_from_polar(Accuracy accuracy, const double *mag, const double *phase, double *re, double *im,
                  int count)
{
    // The sines and cosines straight into the outputs, then scaled by the magnitudes.
    v_sincos(accuracy, phase, im, re, count);
    for (int i = 0; i < count; ++i) {
        re[i] *= mag[i];
        im[i] *= mag[i];
    }
}

} // namespace Varnule
