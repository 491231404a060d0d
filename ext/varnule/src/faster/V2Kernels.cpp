// Built with floating-point contraction off (see the engine's CMakeLists.txt), so that the vector
// forms round every product and sum exactly as the portable forms do; the few fused multiply-adds
// of the polynomials are written out.
#include "faster/V2Kernels.h"

#include "common/InstructionSet.h"
#include "common/VectorMath.h"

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

#endif

// The vector forms give the portable forms' values bit for bit; they run where the kernels' one
// choice of instruction set has AVX2 and FMA.
bool vectorForm()
{
    return V2KERNELS_X86 && instructionSetAtLeast(InstructionSet::Avx2Fma);
}

} // namespace

void toPolar(const double *re, const double *im, double *mag, double *phase, int count)
{
    v_to_polar(Accuracy::Fast, re, im, mag, phase, count);
}

void fromPolar(double *mag, const double *phase, double scale, double *re, double *im, int count)
{
    // v_from_polar's values, with the scaling in the same pass as the products.
    v_sincos(Accuracy::Fast, phase, im, re, count);
    for (int i = 0; i < count; ++i) {
        const double m = mag[i] * scale;
        mag[i] = m;
        re[i] *= m;
        im[i] *= m;
    }
}

void phaseDeviation(const double *phase, const double *prevPhase, int size, int hop, int increment,
                    double *err, double *advance, int first, int end)
{
#if V2KERNELS_X86
    if (vectorForm()) {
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
    if (vectorForm()) {
        inheritanceCuesVector(err, prevError, instability, cues, first, end);
        return;
    }
#endif
    instabilityPortable(err, prevError, instability, cues, first, end);
    risingPortable(instability, cues, first, end);
}

} // namespace V2Kernels
} // namespace Varnule
