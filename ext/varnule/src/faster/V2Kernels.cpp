// Built with floating-point contraction off (see the engine's CMakeLists.txt), so that the vector
// forms round every product and sum exactly as the portable forms do; the few fused multiply-adds
// of the polynomials are written out.
#include "faster/V2Kernels.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define V2KERNELS_X86 1
#include <immintrin.h>
#else
#define V2KERNELS_X86 0
#endif

namespace Varnule {
namespace V2Kernels {

namespace {

constexpr double kPi = 3.14159265358979323846;

inline double princarg(double a)
{
    // Wraps into (-pi, pi]: floor, not fmod, so that the remainder keeps the divisor's sign.
    const double b = a + kPi;
    return (b - std::floor(b / (-2.0 * kPi)) * (-2.0 * kPi)) + kPi;
}

void toPolarPortable(const double *re, const double *im, double *mag, double *phase, int count)
{
    for (int i = 0; i < count; ++i) {
        mag[i] = std::sqrt(re[i] * re[i] + im[i] * im[i]);
        phase[i] = std::atan2(im[i], re[i]);
    }
}

void fromPolarPortable(double *mag, const double *phase, double scale, double *re, double *im,
                       int count)
{
    for (int i = 0; i < count; ++i) {
        const double m = mag[i] * scale;
        mag[i] = m;
        double s, c;
        ::sincos(phase[i], &s, &c);
        re[i] = m * c;
        im[i] = m * s;
    }
}

void phaseDeviationPortable(const double *phase, const double *prevPhase, int size, int hop,
                            int increment, double *err, double *advance, int first, int end)
{
    const double omegaPerBin = 2.0 * kPi * double(hop);
    for (int i = first; i < end; ++i) {
        const double omega = omegaPerBin * double(i) / double(size);
        const double e = princarg(phase[i] - prevPhase[i] - omega);
        err[i] = e;
        advance[i] = ((omega + e) / double(hop)) * double(increment);
    }
}

// The first half of inheritanceCues for bins `first` to end - 1.
void instabilityPortable(const double *err, double *prevError, double *instability,
                         unsigned char *cues, int first, int end)
{
    for (int i = first; i < end; ++i) {
        instability[i] = std::fabs(err[i] - prevError[i]);
        cues[i] = (unsigned char)(err[i] > prevError[i]);
        prevError[i] = err[i];
    }
}

// The second half: bins `from` to end - 1 of a range that ends at `end`.
void risingPortable(const double *instability, unsigned char *cues, int from, int end)
{
    for (int i = from; i < end; ++i) {
        const double above = i + 1 < end ? instability[i + 1] : 0.0;
        cues[i] = (unsigned char)(cues[i] | (int(instability[i] > above) << 1));
    }
}

#if V2KERNELS_X86

#define V2_VECTOR __attribute__((target("avx2,fma")))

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
V2_VECTOR inline __m256d polynomial(__m256d u, const double (&c)[N])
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
V2_VECTOR inline __m256d atan2Vector(__m256d y, __m256d x)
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

// Sine and cosine. The angle less the nearest multiple k of pi/2 (pi/2 in two parts: the first
// product is exact within the fused multiply-add, so the reduction holds for every angle the
// engine reaches) goes through polynomials on [-pi/4, pi/4]; k mod 4 picks and signs the results.
// Returns false, with nothing written, when an angle is too large or not finite for this; the
// caller then takes the C library's.
V2_VECTOR inline bool sinCosVector(__m256d x, __m256d &sinOut, __m256d &cosOut)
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

V2_VECTOR void toPolarBlock(const double *re, const double *im, double *mag, double *phase)
{
    const __m256d r = _mm256_loadu_pd(re);
    const __m256d i = _mm256_loadu_pd(im);
    _mm256_storeu_pd(mag, _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(r, r), _mm256_mul_pd(i, i))));
    _mm256_storeu_pd(phase, atan2Vector(i, r));
}

V2_VECTOR void toPolarVector(const double *re, const double *im, double *mag, double *phase,
                             int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        toPolarBlock(re + i, im + i, mag + i, phase + i);
    }
    if (i < count) {
        // The last few bins (the Nyquist bin of a power-of-two transform) through the same
        // arithmetic, padded with zeros.
        double r[4] = {}, m[4] = {}, mo[4], po[4];
        for (int j = 0; i + j < count; ++j) {
            r[j] = re[i + j];
            m[j] = im[i + j];
        }
        toPolarBlock(r, m, mo, po);
        for (int j = 0; i + j < count; ++j) {
            mag[i + j] = mo[j];
            phase[i + j] = po[j];
        }
    }
}

V2_VECTOR void fromPolarBlock(double *mag, const double *phase, double scale, double *re,
                              double *im)
{
    const __m256d x = _mm256_loadu_pd(phase);
    __m256d s, c;
    if (!sinCosVector(x, s, c)) {
        fromPolarPortable(mag, phase, scale, re, im, 4);
        return;
    }
    const __m256d m = _mm256_mul_pd(_mm256_loadu_pd(mag), _mm256_set1_pd(scale));
    _mm256_storeu_pd(mag, m);
    _mm256_storeu_pd(re, _mm256_mul_pd(m, c));
    _mm256_storeu_pd(im, _mm256_mul_pd(m, s));
}

V2_VECTOR void fromPolarVector(double *mag, const double *phase, double scale, double *re,
                               double *im, int count)
{
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        fromPolarBlock(mag + i, phase + i, scale, re + i, im + i);
    }
    if (i < count) {
        double m[4] = {}, p[4] = {}, ro[4], io[4];
        for (int j = 0; i + j < count; ++j) {
            m[j] = mag[i + j];
            p[j] = phase[i + j];
        }
        fromPolarBlock(m, p, scale, ro, io);
        for (int j = 0; i + j < count; ++j) {
            mag[i + j] = m[j];
            re[i + j] = ro[j];
            im[i + j] = io[j];
        }
    }
}

V2_VECTOR void phaseDeviationVector(const double *phase, const double *prevPhase, int size, int hop,
                                    int increment, double *err, double *advance, int first, int end)
{
    const __m256d omegaPerBin = _mm256_set1_pd(2.0 * kPi * double(hop));
    const __m256d sizeV = _mm256_set1_pd(double(size));
    const __m256d hopV = _mm256_set1_pd(double(hop));
    const __m256d incrementV = _mm256_set1_pd(double(increment));
    const __m256d pi = _mm256_set1_pd(kPi);
    const __m256d minusTwoPi = _mm256_set1_pd(-2.0 * kPi);
    const __m256d four = _mm256_set1_pd(4.0);
    __m256d bin = _mm256_add_pd(_mm256_set1_pd(double(first)), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
    int i = first;
    for (; i + 4 <= end; i += 4) {
        const __m256d omega = _mm256_div_pd(_mm256_mul_pd(omegaPerBin, bin), sizeV);
        const __m256d a = _mm256_sub_pd(
                _mm256_sub_pd(_mm256_loadu_pd(phase + i), _mm256_loadu_pd(prevPhase + i)), omega);
        const __m256d b = _mm256_add_pd(a, pi);
        const __m256d turns = _mm256_floor_pd(_mm256_div_pd(b, minusTwoPi));
        const __m256d e = _mm256_add_pd(_mm256_sub_pd(b, _mm256_mul_pd(turns, minusTwoPi)), pi);
        _mm256_storeu_pd(err + i, e);
        _mm256_storeu_pd(advance + i,
                         _mm256_mul_pd(_mm256_div_pd(_mm256_add_pd(omega, e), hopV), incrementV));
        bin = _mm256_add_pd(bin, four);
    }
    phaseDeviationPortable(phase, prevPhase, size, hop, increment, err, advance, i, end);
}

// Four bytes, one per bit of a four-bit mask, each 0 or 1.
uint32_t spreadBits(int mask)
{
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
        v |= uint32_t((mask >> k) & 1) << (8 * k);
    }
    return v;
}

V2_VECTOR void inheritanceCuesVector(const double *err, double *prevError, double *instability,
                                     unsigned char *cues, int first, int end)
{
    const __m256d signBit = _mm256_set1_pd(-0.0);
    int i = first;
    for (; i + 4 <= end; i += 4) {
        const __m256d e = _mm256_loadu_pd(err + i);
        const __m256d previous = _mm256_loadu_pd(prevError + i);
        _mm256_storeu_pd(instability + i, _mm256_andnot_pd(signBit, _mm256_sub_pd(e, previous)));
        const uint32_t grew
                = spreadBits(_mm256_movemask_pd(_mm256_cmp_pd(e, previous, _CMP_GT_OQ)));
        std::memcpy(cues + i, &grew, sizeof grew);
        _mm256_storeu_pd(prevError + i, e);
    }
    instabilityPortable(err, prevError, instability, cues, i, end);

    i = first;
    for (; i + 5 <= end; i += 4) {
        const int mask = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(instability + i),
                                                          _mm256_loadu_pd(instability + i + 1),
                                                          _CMP_GT_OQ));
        uint32_t bytes;
        std::memcpy(&bytes, cues + i, sizeof bytes);
        bytes |= spreadBits(mask) << 1;
        std::memcpy(cues + i, &bytes, sizeof bytes);
    }
    risingPortable(instability, cues, i, end);
}

bool detectVectorForm()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

#else

bool detectVectorForm()
{
    return false;
}

#endif

// Decided when the program loads, so that the audio thread never meets a first-use guard.
const bool g_available = detectVectorForm();
std::atomic<bool> g_enabled{g_available};

} // namespace

bool vectorFormAvailable()
{
    return g_available;
}

bool vectorFormEnabled()
{
    return g_enabled.load(std::memory_order_relaxed);
}

void setVectorFormEnabled(bool enabled)
{
    g_enabled.store(enabled && g_available, std::memory_order_relaxed);
}

void toPolar(const double *re, const double *im, double *mag, double *phase, int count)
{
#if V2KERNELS_X86
    if (vectorFormEnabled()) {
        toPolarVector(re, im, mag, phase, count);
        return;
    }
#endif
    toPolarPortable(re, im, mag, phase, count);
}

void fromPolar(double *mag, const double *phase, double scale, double *re, double *im, int count)
{
#if V2KERNELS_X86
    if (vectorFormEnabled()) {
        fromPolarVector(mag, phase, scale, re, im, count);
        return;
    }
#endif
    fromPolarPortable(mag, phase, scale, re, im, count);
}

void phaseDeviation(const double *phase, const double *prevPhase, int size, int hop, int increment,
                    double *err, double *advance, int first, int end)
{
#if V2KERNELS_X86
    if (vectorFormEnabled()) {
        phaseDeviationVector(phase, prevPhase, size, hop, increment, err, advance, first, end);
        return;
    }
#endif
    phaseDeviationPortable(phase, prevPhase, size, hop, increment, err, advance, first, end);
}

void inheritanceCues(const double *err, double *prevError, double *instability, unsigned char *cues,
                     int first, int end)
{
#if V2KERNELS_X86
    if (vectorFormEnabled()) {
        inheritanceCuesVector(err, prevError, instability, cues, first, end);
        return;
    }
#endif
    instabilityPortable(err, prevError, instability, cues, first, end);
    risingPortable(instability, cues, first, end);
}

} // namespace V2Kernels
} // namespace Varnule
