/*
 * Converts two-channel float audio between separate left and right arrays and interleaved frames,
 * as the bulk step of v_interleave and v_deinterleave. On x86 each call picks the 256-bit or
 * 128-bit kernel from the detected instruction set, and the wider kernel hands its remainder to
 * the narrower one. The returned count is where the caller's scalar loop resumes, so it must match
 * exactly the frames written from the start.
 */
#include "common/VectorOps.h"

#include "common/InstructionSet.h"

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
    // Only whole blocks are touched: 7 frames give one step and a return of 4, leaving frames 4 to
    // 6 unwritten.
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
        // With a = l0 r0 l1 r1 and b = l2 r2 l3 r3, elements 0 and 2 of each give l0 l1 l2 l3;
        // elements 1 and 3 give the right channel.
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
        // 0x20 joins the two low lanes (frames 0 to 3), 0x31 the two high lanes (frames 4 to 7).
        _mm256_storeu_ps(dst + 2 * f, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(dst + 2 * f + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    // The inner count is relative to the shifted pointers, so f is added back: 15 frames give 8 +
    // 4 = 12.
    return f + interleave2Sse(dst + 2 * f, l + f, r + f, frames - f);
}

__attribute__((target("avx"))) int deinterleave2Avx(float *l, float *r, const float *src,
                                                    int frames)
{
    int f = 0;
    for (; f + 8 <= frames; f += 8) {
        const __m256 a = _mm256_loadu_ps(src + 2 * f);        // x0 .. x7
        const __m256 b = _mm256_loadu_ps(src + 2 * f + 8);    // x8 .. x15
        // Regrouping must precede the shuffles; shuffling a and b directly would yield l0 l1 l4 l5
        // l2 l3 l6 l7.
        const __m256 t0 = _mm256_permute2f128_ps(a, b, 0x20); // x0..x3 | x8..x11
        const __m256 t1 = _mm256_permute2f128_ps(a, b, 0x31); // x4..x7 | x12..x15
        _mm256_storeu_ps(l + f, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm256_storeu_ps(r + f, _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    return f + deinterleave2Sse(l + f, r + f, src + 2 * f, frames - f);
}

// Guards the functions built with the avx target, whose instructions would fault on a processor
// lacking them.
bool hasAvx()
{
    return instructionSetAtLeast(InstructionSet::Avx);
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

// Zero frames handled makes the caller's scalar loop convert everything from frame 0.
int interleave2(float *, const float *, const float *, int)
{
    return 0;
}

int deinterleave2(float *, float *, const float *, int)
{
    return 0;
}

#endif

} // namespace detail

} // namespace Varnule
