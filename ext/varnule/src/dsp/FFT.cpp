#include "dsp/FFT.h"

#include "common/Allocators.h"
#include "common/InstructionSet.h"
#include "common/VectorMath.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace Varnule {

namespace {

constexpr double kPi = 3.14159265358979323846;

// The cepstral inverse takes the logarithm of (magnitude + this), so that silence stays finite.
constexpr double kCepstralOffset = 0.000001;

// Sine and cosine of one angle in one call: the C library reduces the angle once for both, and
// gives the same values as its separate sin and cos.
inline void sinCos(double a, double &s, double &c)
{
    ::sincos(a, &s, &c);
}

template<typename T>
T *allocateZeroed(size_t count)
{
    T *p = allocate<T>(count);
    std::memset(static_cast<void *>(p), 0, count * sizeof(T));
    return p;
}

struct FreeDeleter
{
    void operator()(void *p) const { std::free(p); }
};

// The passes, the split and their entry points are written as plain loops over separate real and
// imaginary arrays, for the compiler to vectorise. They are inlined into each entry point, which
// is built once for the baseline and once for AVX2 (where the compiler can target it).
#define VNA_FFT_INLINE inline __attribute__((always_inline))

// The inner loops read one scratch pair and write the other (or the caller's arrays, which never
// overlap the scratch arrays): no iteration depends on another, so the compiler need not test
// for overlap at run time.
#if defined(__clang__)
#define VNA_FFT_INDEPENDENT _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define VNA_FFT_INDEPENDENT _Pragma("GCC ivdep")
#else
#define VNA_FFT_INDEPENDENT
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define VNA_FFT_WIDE 1
#define VNA_FFT_TARGET_AVX2 __attribute__((target("avx2,fma")))
#if defined(__clang__)
#define VNA_FFT_TARGET_AVX512 __attribute__((target("avx512f")))
#else
#define VNA_FFT_TARGET_AVX512 __attribute__((target("avx512f,prefer-vector-width=512")))
#endif
#else
#define VNA_FFT_WIDE 0
#endif

// Tables and scratch arrays of one precision, for a complex transform of h points.
template<typename T>
struct Tables
{
    int h = 0;
    int radix4Passes = 0;    // log2(h) / 2, with s = 1, 4, 16, ...
    bool radix2Pass = false; // log2(h) odd: one radix-2 pass after the radix-4 ones
    T *twiddles = nullptr;   // per radix-4 pass of 4m points: w^p, w^2p, w^3p (re, im), m each
    T *splitSin = nullptr;   // index j = 1 .. h/2: sin(pi (j/h + 0.5))
    T *splitCos = nullptr;   // and its cosine
    T *ar = nullptr, *ai = nullptr; // scratch pair of h values: the complex transform's result
                                    // in the forward direction, its input in the inverse
    T *br = nullptr, *bi = nullptr; // the other scratch pair of h values
    T *specRe = nullptr, *specIm = nullptr; // h + 1 values: spectra of the forms that convert
};

// Complex element i of an array pair: separate real and imaginary arrays (Stride 1), or pairs
// interleaved in the first array (Stride 2; the second pointer is then not used).
template<int Stride, typename T>
VNA_FFT_INLINE T &reAt(T *r, T *, int i)
{
    return r[Stride * i];
}

template<int Stride, typename T>
VNA_FFT_INLINE T &imAt(T *r, T *q, int i)
{
    if constexpr (Stride == 1) {
        return q[i];
    } else {
        return r[2 * i + 1];
    }
}

// The radix-4 butterfly: from a, b, c, d it forms a + b + c + d and the three other sums with
// powers of -i (+i for the inverse), the last three multiplied by the twiddles u1, u2, u3.
template<bool Inverse, typename T>
VNA_FFT_INLINE void butterfly4(T ar, T ai, T br, T bi, T cr, T ci, T dr, T di, T u1r, T u1i, T u2r,
                               T u2i, T u3r, T u3i, T &y0r, T &y0i, T &y1r, T &y1i, T &y2r, T &y2i,
                               T &y3r, T &y3i)
{
    const T apcr = ar + cr, apci = ai + ci;
    const T amcr = ar - cr, amci = ai - ci;
    const T bpdr = br + dr, bpdi = bi + di;
    const T bmdr = br - dr, bmdi = bi - di;
    const T e1r = Inverse ? amcr - bmdi : amcr + bmdi;
    const T e1i = Inverse ? amci + bmdr : amci - bmdr;
    const T e3r = Inverse ? amcr + bmdi : amcr - bmdi;
    const T e3i = Inverse ? amci - bmdr : amci + bmdr;
    const T e2r = apcr - bpdr, e2i = apci - bpdi;
    y0r = apcr + bpdr;
    y0i = apci + bpdi;
    y1r = u1r * e1r - u1i * e1i;
    y1i = u1r * e1i + u1i * e1r;
    y2r = u2r * e2r - u2i * e2i;
    y2i = u2r * e2i + u2i * e2r;
    y3r = u3r * e3r - u3i * e3i;
    y3i = u3r * e3i + u3i * e3r;
}

// A radix-4 pass over one sequence (s = 1) of 4m points: point p + c m of x (c = 0..3) feeds
// points 4p + c of y. The loop runs along p, with the twiddles loaded from their tables.
template<bool Inverse, int InStride, int OutStride, typename T>
VNA_FFT_INLINE void radix4First(const T *__restrict xr, const T *__restrict xi, T *__restrict yr,
                                T *__restrict yi, int m, const T *__restrict w)
{
    const T *const w1r = w;
    const T *const w1i = w + m;
    const T *const w2r = w + 2 * m;
    const T *const w2i = w + 3 * m;
    const T *const w3r = w + 4 * m;
    const T *const w3i = w + 5 * m;
    VNA_FFT_INDEPENDENT
    for (int p = 0; p < m; ++p) {
        butterfly4<Inverse>(reAt<InStride>(xr, xi, p), imAt<InStride>(xr, xi, p),
                            reAt<InStride>(xr, xi, p + m), imAt<InStride>(xr, xi, p + m),
                            reAt<InStride>(xr, xi, p + 2 * m), imAt<InStride>(xr, xi, p + 2 * m),
                            reAt<InStride>(xr, xi, p + 3 * m), imAt<InStride>(xr, xi, p + 3 * m),
                            w1r[p], Inverse ? -w1i[p] : w1i[p], w2r[p], Inverse ? -w2i[p] : w2i[p],
                            w3r[p], Inverse ? -w3i[p] : w3i[p], reAt<OutStride>(yr, yi, 4 * p),
                            imAt<OutStride>(yr, yi, 4 * p), reAt<OutStride>(yr, yi, 4 * p + 1),
                            imAt<OutStride>(yr, yi, 4 * p + 1), reAt<OutStride>(yr, yi, 4 * p + 2),
                            imAt<OutStride>(yr, yi, 4 * p + 2), reAt<OutStride>(yr, yi, 4 * p + 3),
                            imAt<OutStride>(yr, yi, 4 * p + 3));
    }
}

// The s butterflies of one twiddle in a pass over s interleaved sequences: x points a + q,
// b + q, c + q, d + q feed y points o + q, o + s + q, o + 2s + q, o + 3s + q, for q < s. The
// loop runs in chunks of Width (which divides s), each the length of a vector or two, so that
// short rows carry no loop set-up beyond the chunk's.
template<bool Inverse, int InStride, int OutStride, int Width, typename T>
VNA_FFT_INLINE void radix4Row(const T *__restrict xr, const T *__restrict xi, T *__restrict yr,
                              T *__restrict yi, int a, int b, int c, int d, int o, int s, T u1r,
                              T u1i, T u2r, T u2i, T u3r, T u3i)
{
    for (int q0 = 0; q0 < s; q0 += Width) {
        VNA_FFT_INDEPENDENT
        for (int q = q0; q < q0 + Width; ++q) {
            butterfly4<Inverse>(
                    reAt<InStride>(xr, xi, a + q), imAt<InStride>(xr, xi, a + q),
                    reAt<InStride>(xr, xi, b + q), imAt<InStride>(xr, xi, b + q),
                    reAt<InStride>(xr, xi, c + q), imAt<InStride>(xr, xi, c + q),
                    reAt<InStride>(xr, xi, d + q), imAt<InStride>(xr, xi, d + q), u1r, u1i, u2r,
                    u2i, u3r, u3i, reAt<OutStride>(yr, yi, o + q), imAt<OutStride>(yr, yi, o + q),
                    reAt<OutStride>(yr, yi, o + s + q), imAt<OutStride>(yr, yi, o + s + q),
                    reAt<OutStride>(yr, yi, o + 2 * s + q), imAt<OutStride>(yr, yi, o + 2 * s + q),
                    reAt<OutStride>(yr, yi, o + 3 * s + q), imAt<OutStride>(yr, yi, o + 3 * s + q));
        }
    }
}

// The rows of a pass with s > 1 sequences (s is then 4 or a multiple of 16).
template<bool Inverse, int InStride, int OutStride, int Width, typename T>
VNA_FFT_INLINE void radix4Rows(const T *xr, const T *xi, T *yr, T *yi, int s, int m, const T *w)
{
    for (int p = 0; p < m; ++p) {
        const T u1i = Inverse ? -w[m + p] : w[m + p];
        const T u2i = Inverse ? -w[3 * m + p] : w[3 * m + p];
        const T u3i = Inverse ? -w[5 * m + p] : w[5 * m + p];
        radix4Row<Inverse, InStride, OutStride, Width>(
                xr, xi, yr, yi, s * p, s * (p + m), s * (p + 2 * m), s * (p + 3 * m), 4 * s * p, s,
                w[p], u1i, w[2 * m + p], u2i, w[4 * m + p], u3i);
    }
}

// One radix-4 pass of the self-sorting transform over s interleaved sequences of 4m points:
// point q + s (p + c m) of x feeds points q + s (4p + c) of y, c = 0..3.
template<bool Inverse, int InStride, int OutStride, typename T>
VNA_FFT_INLINE void radix4Pass(const T *xr, const T *xi, T *yr, T *yi, int s, int m, const T *w)
{
    if (s == 1) {
        radix4First<Inverse, InStride, OutStride>(xr, xi, yr, yi, m, w);
        return;
    }
    if (s == 4) {
        radix4Rows<Inverse, InStride, OutStride, 4>(xr, xi, yr, yi, s, m, w);
    } else {
        radix4Rows<Inverse, InStride, OutStride, int(64 / sizeof(T))>(xr, xi, yr, yi, s, m, w);
    }
}

// The radix-2 pass of two points per sequence over s sequences, whose twiddle is 1; s is 1, 4
// or a multiple of 16, and the loop runs in chunks of Width as in the radix-4 rows.
template<int InStride, int OutStride, int Width, typename T>
VNA_FFT_INLINE void radix2Chunks(const T *__restrict xr, const T *__restrict xi, T *__restrict yr,
                                 T *__restrict yi, int s)
{
    for (int q0 = 0; q0 < s; q0 += Width) {
        VNA_FFT_INDEPENDENT
        for (int q = q0; q < q0 + Width; ++q) {
            const T ar = reAt<InStride>(xr, xi, q), ai = imAt<InStride>(xr, xi, q);
            const T br = reAt<InStride>(xr, xi, q + s), bi = imAt<InStride>(xr, xi, q + s);
            reAt<OutStride>(yr, yi, q) = ar + br;
            imAt<OutStride>(yr, yi, q) = ai + bi;
            reAt<OutStride>(yr, yi, q + s) = ar - br;
            imAt<OutStride>(yr, yi, q + s) = ai - bi;
        }
    }
}

template<int InStride, int OutStride, typename T>
VNA_FFT_INLINE void radix2Pass(const T *xr, const T *xi, T *yr, T *yi, int s)
{
    radix2Chunks<InStride, OutStride, 1>(xr, xi, yr, yi, s);
}

// The last radix-4 pass (sequences of 8 points, s = h/8) and the radix-2 pass after it, in one
// sweep: for each q, points q + k s (k = 0..7) go through the radix-4 butterflies of both rows
// of that pass and then through the radix-2 butterflies that pair their results. The arithmetic
// is that of the two passes run one after the other.
template<bool Inverse, int InStride, int OutStride, typename T>
VNA_FFT_INLINE void radix8Last(const T *__restrict xr, const T *__restrict xi, T *__restrict yr,
                               T *__restrict yi, int s, const T *__restrict w)
{
    // The pass's table holds two entries (p = 0, 1) of each of w^p, w^2p, w^3p.
    const T v1r = w[0], v1i = Inverse ? -w[2] : w[2];
    const T v2r = w[4], v2i = Inverse ? -w[6] : w[6];
    const T v3r = w[8], v3i = Inverse ? -w[10] : w[10];
    const T u1r = w[1], u1i = Inverse ? -w[3] : w[3];
    const T u2r = w[5], u2i = Inverse ? -w[7] : w[7];
    const T u3r = w[9], u3i = Inverse ? -w[11] : w[11];
    VNA_FFT_INDEPENDENT
    for (int q = 0; q < s; ++q) {
        T e0r, e0i, e1r, e1i, e2r, e2i, e3r, e3i;
        T f0r, f0i, f1r, f1i, f2r, f2i, f3r, f3i;
        butterfly4<Inverse>(reAt<InStride>(xr, xi, q), imAt<InStride>(xr, xi, q),
                            reAt<InStride>(xr, xi, q + 2 * s), imAt<InStride>(xr, xi, q + 2 * s),
                            reAt<InStride>(xr, xi, q + 4 * s), imAt<InStride>(xr, xi, q + 4 * s),
                            reAt<InStride>(xr, xi, q + 6 * s), imAt<InStride>(xr, xi, q + 6 * s),
                            v1r, v1i, v2r, v2i, v3r, v3i, e0r, e0i, e1r, e1i, e2r, e2i, e3r, e3i);
        butterfly4<Inverse>(reAt<InStride>(xr, xi, q + s), imAt<InStride>(xr, xi, q + s),
                            reAt<InStride>(xr, xi, q + 3 * s), imAt<InStride>(xr, xi, q + 3 * s),
                            reAt<InStride>(xr, xi, q + 5 * s), imAt<InStride>(xr, xi, q + 5 * s),
                            reAt<InStride>(xr, xi, q + 7 * s), imAt<InStride>(xr, xi, q + 7 * s),
                            u1r, u1i, u2r, u2i, u3r, u3i, f0r, f0i, f1r, f1i, f2r, f2i, f3r, f3i);
        reAt<OutStride>(yr, yi, q) = e0r + f0r;
        imAt<OutStride>(yr, yi, q) = e0i + f0i;
        reAt<OutStride>(yr, yi, q + s) = e1r + f1r;
        imAt<OutStride>(yr, yi, q + s) = e1i + f1i;
        reAt<OutStride>(yr, yi, q + 2 * s) = e2r + f2r;
        imAt<OutStride>(yr, yi, q + 2 * s) = e2i + f2i;
        reAt<OutStride>(yr, yi, q + 3 * s) = e3r + f3r;
        imAt<OutStride>(yr, yi, q + 3 * s) = e3i + f3i;
        reAt<OutStride>(yr, yi, q + 4 * s) = e0r - f0r;
        imAt<OutStride>(yr, yi, q + 4 * s) = e0i - f0i;
        reAt<OutStride>(yr, yi, q + 5 * s) = e1r - f1r;
        imAt<OutStride>(yr, yi, q + 5 * s) = e1i - f1i;
        reAt<OutStride>(yr, yi, q + 6 * s) = e2r - f2r;
        imAt<OutStride>(yr, yi, q + 6 * s) = e2i - f2i;
        reAt<OutStride>(yr, yi, q + 7 * s) = e3r - f3r;
        imAt<OutStride>(yr, yi, q + 7 * s) = e3i - f3i;
    }
}

// Sweeps of the complex transform: every radix-4 pass, the radix-2 pass fused into the last of
// them (or on its own when there is none, h = 2).
template<typename T>
VNA_FFT_INLINE int sweepCount(const Tables<T> &t)
{
    return t.radix4Passes > 0 ? t.radix4Passes : 1;
}

// Sweep i of the complex transform over s sequences, with the pass's twiddle table w.
template<bool Inverse, int InStride, int OutStride, typename T>
VNA_FFT_INLINE void sweep(const Tables<T> &t, int i, int s, const T *w, const T *xr, const T *xi,
                          T *yr, T *yi)
{
    if (t.radix4Passes == 0) {
        radix2Pass<InStride, OutStride>(xr, xi, yr, yi, s);
    } else if (t.radix2Pass && i == t.radix4Passes - 1) {
        radix8Last<Inverse, InStride, OutStride>(xr, xi, yr, yi, s, w);
    } else {
        radix4Pass<Inverse, InStride, OutStride>(xr, xi, yr, yi, s, t.h / (4 * s), w);
    }
}

// Bins j and h - j of the real spectrum from points j and h - j of the complex transform Z of
// the packed input, for j = 1 .. count; lo arrays are indexed by j, hi arrays by -j.
template<int OutStride, typename T>
VNA_FFT_INLINE void splitRows(const T *__restrict zr, const T *__restrict zi,
                              const T *__restrict zrHi, const T *__restrict ziHi, T *__restrict loR,
                              T *__restrict loI, T *__restrict hiR, T *__restrict hiI,
                              const T *__restrict sn, const T *__restrict cs, int count)
{
    const T half = T(0.5);
    VNA_FFT_INDEPENDENT
    for (int j = 1; j <= count; ++j) {
        const T zrj = zr[j], zrk = zrHi[-j], zij = zi[j], zik = ziHi[-j];
        const T p = zrj - zrk;
        const T q = zik + zij;
        const T a = p * cs[j] + q * sn[j];
        const T b = q * cs[j] - p * sn[j];
        reAt<OutStride>(loR, loI, j) = (zrk + zrj + a) * half;
        reAt<OutStride>(hiR, hiI, -j) = (zrk + zrj - a) * half;
        imAt<OutStride>(loR, loI, j) = (zij - zik + b) * half;
        imAt<OutStride>(hiR, hiI, -j) = (b - zij + zik) * half;
    }
}

// The real spectrum X[0..h] from the complex transform Z of the packed input (in t.ar, t.ai).
template<int OutStride, typename T>
VNA_FFT_INLINE void split(const Tables<T> &t, T *realOut, T *imagOut)
{
    const int h = t.h;
    const T *const zr = t.ar;
    const T *const zi = t.ai;
    reAt<OutStride>(realOut, imagOut, 0) = zr[0] + zi[0];
    reAt<OutStride>(realOut, imagOut, h) = zr[0] - zi[0];
    imAt<OutStride>(realOut, imagOut, 0) = T(0);
    imAt<OutStride>(realOut, imagOut, h) = T(0);
    const int mid = h / 2;
    splitRows<OutStride>(zr, zi, zr + h, zi + h, realOut, imagOut, realOut + OutStride * h,
                         imagOut + h, t.splitSin, t.splitCos, mid - 1);
    // The middle bin pairs with itself.
    const T zrj = zr[mid], zij = zi[mid];
    const T q = zij + zij;
    const T a = T(0) * t.splitCos[mid] + q * t.splitSin[mid];
    const T b = q * t.splitCos[mid] - T(0) * t.splitSin[mid];
    reAt<OutStride>(realOut, imagOut, mid) = (zrj + zrj - a) * T(0.5);
    imAt<OutStride>(realOut, imagOut, mid) = (b - zij + zij) * T(0.5);
}

// Points i and h - i of the complex transform's packed input from bins i and h - i of the
// spectrum, for i = 1 .. count; lo arrays are indexed by i, hi arrays by -i.
template<int InStride, typename T>
VNA_FFT_INLINE void unsplitRows(const T *__restrict loR, const T *__restrict loI,
                                const T *__restrict hiR, const T *__restrict hiI, T *__restrict r,
                                T *__restrict q, T *__restrict rHi, T *__restrict qHi,
                                const T *__restrict sn, const T *__restrict cs, int count)
{
    VNA_FFT_INDEPENDENT
    for (int i = 1; i <= count; ++i) {
        const T xri = reAt<InStride>(loR, loI, i), xrk = reAt<InStride>(hiR, hiI, -i);
        const T xii = imAt<InStride>(loR, loI, i), xik = imAt<InStride>(hiR, hiI, -i);
        const T p = xri - xrk;
        const T qq = xii + xik;
        const T ii = cs[i] * p - sn[i] * qq;
        const T dd = sn[i] * p + cs[i] * qq;
        r[i] = xri + xrk + ii;
        rHi[-i] = xri + xrk - ii;
        q[i] = xii - xik + dd;
        qHi[-i] = xik + dd - xii;
    }
}

// The packed input of the inverse complex transform (into t.ar, t.ai) from the spectrum X[0..h].
// The imaginary parts of bins 0 and h are not read.
template<int InStride, typename T>
VNA_FFT_INLINE void unsplit(const Tables<T> &t, const T *realIn, const T *imagIn)
{
    const int h = t.h;
    T *const r = t.ar;
    T *const q = t.ai;
    const T x0 = reAt<InStride>(realIn, imagIn, 0), xh = reAt<InStride>(realIn, imagIn, h);
    r[0] = x0 + xh;
    q[0] = x0 - xh;
    const int mid = h / 2;
    unsplitRows<InStride>(realIn, imagIn, realIn + InStride * h, imagIn + h, r, q, r + h, q + h,
                          t.splitSin, t.splitCos, mid - 1);
    const T xr = reAt<InStride>(realIn, imagIn, mid), xi = imAt<InStride>(realIn, imagIn, mid);
    const T qq = xi + xi;
    const T ii = t.splitCos[mid] * T(0) - t.splitSin[mid] * qq;
    const T dd = t.splitSin[mid] * T(0) + t.splitCos[mid] * qq;
    r[mid] = xr + xr - ii;
    q[mid] = xi + dd - xi;
}

// Forward real transform: the n samples, read as h complex points (even samples real, odd
// imaginary), go through the complex transform into t.ar, t.ai and are split into the spectrum.
template<int OutStride, typename T>
VNA_FFT_INLINE void realForward(const Tables<T> &t, const T *realIn, T *realOut, T *imagOut)
{
    const int sweeps = sweepCount(t);
    const T *xr = realIn;
    const T *xi = realIn;
    const T *w = t.twiddles;
    for (int i = 0, s = 1; i < sweeps; ++i, s *= 4) {
        // Sweeps alternate between the scratch pairs so that the last one writes t.ar, t.ai.
        const bool toA = (sweeps - 1 - i) % 2 == 0;
        T *const yr = toA ? t.ar : t.br;
        T *const yi = toA ? t.ai : t.bi;
        if (i == 0) {
            sweep<false, 2, 1>(t, i, s, w, xr, xi, yr, yi);
        } else {
            sweep<false, 1, 1>(t, i, s, w, xr, xi, yr, yi);
        }
        w += 6 * (t.h / (4 * s));
        xr = yr;
        xi = yi;
    }
    split<OutStride>(t, realOut, imagOut);
}

// Inverse real transform: the spectrum is unsplit into t.ar, t.ai, and the inverse complex
// transform writes its h points straight into the n samples (real parts even, imaginary odd).
template<int InStride, typename T>
VNA_FFT_INLINE void realInverse(const Tables<T> &t, const T *realIn, const T *imagIn, T *realOut)
{
    unsplit<InStride>(t, realIn, imagIn);
    const int sweeps = sweepCount(t);
    const T *xr = t.ar;
    const T *xi = t.ai;
    const T *w = t.twiddles;
    for (int i = 0, s = 1; i < sweeps; ++i, s *= 4) {
        if (i == sweeps - 1) {
            sweep<true, 1, 2>(t, i, s, w, xr, xi, realOut, realOut);
            break;
        }
        T *const yr = i % 2 == 0 ? t.br : t.ar;
        T *const yi = i % 2 == 0 ? t.bi : t.ai;
        sweep<true, 1, 1>(t, i, s, w, xr, xi, yr, yi);
        w += 6 * (t.h / (4 * s));
        xr = yr;
        xi = yi;
    }
}

// The four entry points of one precision, built for one instruction set.
template<typename T>
struct Transforms
{
    void (*forward)(const Tables<T> &, const T *, T *, T *);
    void (*forwardInterleaved)(const Tables<T> &, const T *, T *);
    void (*inverse)(const Tables<T> &, const T *, const T *, T *);
    void (*inverseInterleaved)(const Tables<T> &, const T *, T *);
};

// The entry points of one build: the kernels inlined into functions compiled for one
// instruction set (Attributes empty for the baseline).
#define VNA_FFT_BUILD(Name, Attributes) \
    template<typename T> \
    struct Name \
    { \
        Attributes static void forward(const Tables<T> &t, const T *in, T *re, T *im) \
        { \
            realForward<1>(t, in, re, im); \
        } \
        Attributes static void forwardInterleaved(const Tables<T> &t, const T *in, T *c) \
        { \
            realForward<2>(t, in, c, c); \
        } \
        Attributes static void inverse(const Tables<T> &t, const T *re, const T *im, T *out) \
        { \
            realInverse<1>(t, re, im, out); \
        } \
        Attributes static void inverseInterleaved(const Tables<T> &t, const T *c, T *out) \
        { \
            realInverse<2>(t, c, c, out); \
        } \
        static constexpr Transforms<T> transforms{forward, forwardInterleaved, inverse, \
                                                  inverseInterleaved}; \
    };

VNA_FFT_BUILD(BaselineBuild, )
#if VNA_FFT_WIDE
VNA_FFT_BUILD(Avx2Build, VNA_FFT_TARGET_AVX2)
VNA_FFT_BUILD(Avx512Build, VNA_FFT_TARGET_AVX512)
#endif

using InstructionSet = FFTs::D_Builtin::InstructionSet;

std::atomic<int> instructionSetLimit{FFTs::D_Builtin::Avx512};

// The widest build the processor runs, as the kernels detected it when the program loaded. Each
// transform keeps the build it was made with (setInstructionSetLimit caps it for tests).
InstructionSet detectInstructionSet()
{
#if VNA_FFT_WIDE
    const Varnule::InstructionSet detected = Varnule::detectedInstructionSet();
    if (detected >= Varnule::InstructionSet::Avx512) {
        return FFTs::D_Builtin::Avx512;
    }
    if (detected >= Varnule::InstructionSet::Avx2Fma) {
        return FFTs::D_Builtin::Avx2;
    }
#endif
    return FFTs::D_Builtin::Baseline;
}

} // namespace

std::map<std::string, SizeConstraint> getImplementationDetails()
{
    std::map<std::string, SizeConstraint> impls;
    impls["builtin"] = SizeConstraint(SizeEven | SizePowerOfTwo);
    impls["dft"] = SizeAny;
    return impls;
}

FFTImpl::~FFTImpl() = default;

namespace FFTs {

//
// D_Builtin
//

template<typename T>
struct D_Builtin::Precision
{
    Precision(int h, const double *stageRe, const double *stageIm, InstructionSet set);
    ~Precision() { std::free(block); }
    Precision(const Precision &) = delete;
    Precision &operator=(const Precision &) = delete;

    Tables<T> t;
    Transforms<T> run;
    T *block; // every array of t, in one allocation
};

template<typename T>
D_Builtin::Precision<T>::Precision(int h, const double *const stageRe, const double *const stageIm,
                                   const InstructionSet set)
    : run(BaselineBuild<T>::transforms)
    , block(nullptr)
{
#if VNA_FFT_WIDE
    if (set == Avx512) {
        run = Avx512Build<T>::transforms;
    } else if (set == Avx2) {
        run = Avx2Build<T>::transforms;
    }
#else
    (void)set;
#endif
    t.h = h;
    int bits = 0;
    while ((1 << bits) < h) {
        ++bits;
    }
    t.radix4Passes = bits / 2;
    t.radix2Pass = bits % 2 == 1;

    size_t twiddleCount = 0;
    for (int i = 0, length = h; i < t.radix4Passes; ++i, length /= 4) {
        twiddleCount += 6 * size_t(length / 4);
    }
    // Every array starts on a 64-byte boundary.
    const auto rounded = [](size_t count) {
        return (count + 15) / 16 * 16;
    };
    const size_t hh = size_t(h);
    const size_t splitCount = rounded(hh / 2 + 1);
    const size_t total
            = rounded(twiddleCount) + 2 * splitCount + 4 * rounded(hh) + 2 * rounded(hh + 1);
    block = allocateZeroed<T>(total);
    T *next = block;
    const auto carve = [&next, &rounded](size_t count) {
        T *const p = next;
        next += rounded(count);
        return p;
    };
    t.twiddles = carve(twiddleCount);
    t.splitSin = carve(hh / 2 + 1);
    t.splitCos = carve(hh / 2 + 1);
    t.ar = carve(hh);
    t.ai = carve(hh);
    t.br = carve(hh);
    t.bi = carve(hh);
    t.specRe = carve(hh + 1);
    t.specIm = carve(hh + 1);

    for (int j = 1; j <= h / 2; ++j) {
        const double theta = kPi * (double(j) / double(h) + 0.5);
        t.splitSin[j] = T(std::sin(theta));
        t.splitCos[j] = T(std::cos(theta));
    }

    // A radix-4 pass over sequences of L points uses w^p, w^2p and w^3p, w = e^(-2 pi i / L),
    // for p < L/4: entries p, 2p and 3p of the stage table of block size L, where entries past
    // L/2 are the negated entries L/2 before them.
    T *w = t.twiddles;
    for (int i = 0, length = h; i < t.radix4Passes; ++i, length /= 4) {
        const int m = length / 4;
        const double *const re = stageRe + (length / 2 - 1);
        const double *const im = stageIm + (length / 2 - 1);
        for (int p = 0; p < m; ++p) {
            const int p3 = 3 * p;
            const bool wrapped = p3 >= length / 2;
            const int k3 = wrapped ? p3 - length / 2 : p3;
            w[p] = T(re[p]);
            w[m + p] = T(im[p]);
            w[2 * m + p] = T(re[2 * p]);
            w[3 * m + p] = T(im[2 * p]);
            w[4 * m + p] = T(wrapped ? -re[k3] : re[k3]);
            w[5 * m + p] = T(wrapped ? -im[k3] : im[k3]);
        }
        w += 6 * m;
    }
}

void D_Builtin::setInstructionSetLimit(InstructionSet widest)
{
    instructionSetLimit.store(widest);
}

D_Builtin::InstructionSet D_Builtin::processorInstructionSet()
{
    return detectInstructionSet();
}

const char *D_Builtin::instructionSetName() const
{
    switch (m_set) {
    case Avx512:
        return "avx512";
    case Avx2:
        return "avx2";
    case Baseline:
        break;
    }
    return "baseline";
}

D_Builtin::D_Builtin(int size)
    : m_size(size)
    , m_half(size / 2)
    , m_set(InstructionSet(std::min(int(detectInstructionSet()), instructionSetLimit.load())))
    , m_double(nullptr)
    , m_float(nullptr)
{
    const int h = m_half;
    const int blockTableSize = 16;
    const int maxTabledBlock = 1 << 16;

    // Stage trigonometry: sin(a), sin(2a), cos(a), cos(2a) with a = 2 pi / block, for the
    // blocks 2 .. 65536.
    std::vector<double> sincos(size_t(blockTableSize) * 4);
    for (int i = 0; i < blockTableSize; ++i) {
        const double a = 2.0 * kPi / double(2 << i);
        sincos[size_t(i) * 4] = std::sin(a);
        sincos[size_t(i) * 4 + 1] = std::sin(2.0 * a);
        sincos[size_t(i) * 4 + 2] = std::cos(a);
        sincos[size_t(i) * 4 + 3] = std::cos(2.0 * a);
    }

    // The twiddles of every block size up to h, t < block/2, from the three-term recurrence
    // seeded by the stage's trigonometry (larger blocks than the table's compute their own):
    // real part cos(t a), imaginary part -sin(t a), the forward direction. The inverse uses the
    // same values with the imaginary parts negated, which is what the recurrence gives there.
    std::vector<double> stageRe(size_t(std::max(h, 1))), stageIm(size_t(std::max(h, 1)));
    int offset = 0;
    int stage = 0;
    for (int block = 2; block <= h; block <<= 1, ++stage) {
        double sm1, sm2, cm1, cm2;
        if (block <= maxTabledBlock) {
            sm1 = sincos[size_t(stage) * 4];
            sm2 = sincos[size_t(stage) * 4 + 1];
            cm1 = sincos[size_t(stage) * 4 + 2];
            cm2 = sincos[size_t(stage) * 4 + 3];
        } else {
            const double a = 2.0 * kPi / double(block);
            sm1 = std::sin(a);
            sm2 = std::sin(2.0 * a);
            cm1 = std::cos(a);
            cm2 = std::cos(2.0 * a);
        }
        const double w = 2.0 * cm1;
        double ar1 = cm1, ar2 = cm2, ai1 = sm1, ai2 = sm2;
        const int m = block / 2;
        for (int t = 0; t < m; ++t) {
            const double ar0 = w * ar1 - ar2;
            const double ai0 = w * ai1 - ai2;
            ar2 = ar1;
            ar1 = ar0;
            ai2 = ai1;
            ai1 = ai0;
            stageRe[size_t(offset + t)] = ar0;
            stageIm[size_t(offset + t)] = ai0;
        }
        offset += m;
    }

    m_double = new Precision<double>(h, stageRe.data(), stageIm.data(), m_set);
    try {
        m_float = new Precision<float>(h, stageRe.data(), stageIm.data(), m_set);
    } catch (...) {
        delete m_double;
        throw;
    }
}

D_Builtin::~D_Builtin()
{
    delete m_double;
    delete m_float;
}

void D_Builtin::forward(const double *realIn, double *realOut, double *imagOut)
{
    m_double->run.forward(m_double->t, realIn, realOut, imagOut);
}

void D_Builtin::forwardInterleaved(const double *realIn, double *complexOut)
{
    m_double->run.forwardInterleaved(m_double->t, realIn, complexOut);
}

void D_Builtin::forwardPolar(const double *realIn, double *magOut, double *phaseOut)
{
    const Tables<double> &t = m_double->t;
    m_double->run.forward(t, realIn, t.specRe, t.specIm);
    v_to_polar(Accuracy::Fast, t.specRe, t.specIm, magOut, phaseOut, m_half + 1);
}

void D_Builtin::forwardMagnitude(const double *realIn, double *magOut)
{
    const Tables<double> &t = m_double->t;
    m_double->run.forward(t, realIn, t.specRe, t.specIm);
    for (int i = 0; i <= m_half; ++i) {
        magOut[i] = std::sqrt(t.specRe[i] * t.specRe[i] + t.specIm[i] * t.specIm[i]);
    }
}

void D_Builtin::forward(const float *realIn, float *realOut, float *imagOut)
{
    m_float->run.forward(m_float->t, realIn, realOut, imagOut);
}

void D_Builtin::forwardInterleaved(const float *realIn, float *complexOut)
{
    m_float->run.forwardInterleaved(m_float->t, realIn, complexOut);
}

void D_Builtin::forwardPolar(const float *realIn, float *magOut, float *phaseOut)
{
    const Tables<float> &t = m_float->t;
    m_float->run.forward(t, realIn, t.specRe, t.specIm);
    for (int i = 0; i <= m_half; ++i) {
        magOut[i] = std::sqrt(t.specRe[i] * t.specRe[i] + t.specIm[i] * t.specIm[i]);
    }
    for (int i = 0; i <= m_half; ++i) {
        phaseOut[i] = std::atan2(t.specIm[i], t.specRe[i]);
    }
}

void D_Builtin::forwardMagnitude(const float *realIn, float *magOut)
{
    const Tables<float> &t = m_float->t;
    m_float->run.forward(t, realIn, t.specRe, t.specIm);
    for (int i = 0; i <= m_half; ++i) {
        const double re = t.specRe[i], im = t.specIm[i];
        magOut[i] = float(std::sqrt(re * re + im * im));
    }
}

void D_Builtin::inverse(const double *realIn, const double *imagIn, double *realOut)
{
    m_double->run.inverse(m_double->t, realIn, imagIn, realOut);
}

void D_Builtin::inverseInterleaved(const double *complexIn, double *realOut)
{
    m_double->run.inverseInterleaved(m_double->t, complexIn, realOut);
}

void D_Builtin::inversePolar(const double *magIn, const double *phaseIn, double *realOut)
{
    const Tables<double> &t = m_double->t;
    v_from_polar(Accuracy::Fast, magIn, phaseIn, t.specRe, t.specIm, m_half + 1);
    m_double->run.inverse(t, t.specRe, t.specIm, realOut);
}

void D_Builtin::inverseCepstral(const double *magIn, double *cepOut)
{
    const Tables<double> &t = m_double->t;
    for (int i = 0; i <= m_half; ++i) {
        t.specRe[i] = std::log(magIn[i] + kCepstralOffset);
        t.specIm[i] = 0.0;
    }
    m_double->run.inverse(t, t.specRe, t.specIm, cepOut);
}

void D_Builtin::inverse(const float *realIn, const float *imagIn, float *realOut)
{
    m_float->run.inverse(m_float->t, realIn, imagIn, realOut);
}

void D_Builtin::inverseInterleaved(const float *complexIn, float *realOut)
{
    m_float->run.inverseInterleaved(m_float->t, complexIn, realOut);
}

void D_Builtin::inversePolar(const float *magIn, const float *phaseIn, float *realOut)
{
    const Tables<float> &t = m_float->t;
    for (int i = 0; i <= m_half; ++i) {
        const double mag = magIn[i];
        double s, c;
        sinCos(double(phaseIn[i]), s, c);
        t.specRe[i] = float(mag * c);
        t.specIm[i] = float(mag * s);
    }
    m_float->run.inverse(t, t.specRe, t.specIm, realOut);
}

void D_Builtin::inverseCepstral(const float *magIn, float *cepOut)
{
    const Tables<float> &t = m_float->t;
    for (int i = 0; i <= m_half; ++i) {
        t.specRe[i] = std::log(float(double(magIn[i]) + kCepstralOffset));
        t.specIm[i] = 0.0f;
    }
    m_float->run.inverse(t, t.specRe, t.specIm, cepOut);
}

//
// D_DFT
//

D_DFT::DFT::DFT(int size)
    : n(size)
    , bins(size / 2 + 1)
    , sin(nullptr)
    , cos(nullptr)
    , tmp(nullptr)
{
    const size_t rows = size_t(n);
    try {
        sin = allocateZeroed<double *>(rows);
        cos = allocateZeroed<double *>(rows);
        tmp = allocateZeroed<double *>(2);
        for (size_t i = 0; i < rows; ++i) {
            sin[i] = allocate<double>(rows);
            cos[i] = allocate<double>(rows);
        }
        tmp[0] = allocateZeroed<double>(rows);
        tmp[1] = allocateZeroed<double>(rows);
    } catch (...) {
        release();
        throw;
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const double arg = 2.0 * kPi * double(i) * double(j) / double(n);
            sin[i][j] = std::sin(arg);
            cos[i][j] = std::cos(arg);
        }
    }
}

D_DFT::DFT::~DFT()
{
    release();
}

void D_DFT::DFT::release()
{
    for (int i = 0; i < n; ++i) {
        if (sin) {
            std::free(sin[i]);
        }
        if (cos) {
            std::free(cos[i]);
        }
    }
    if (tmp) {
        std::free(tmp[0]);
        std::free(tmp[1]);
    }
    std::free(sin);
    std::free(cos);
    std::free(tmp);
    sin = cos = tmp = nullptr;
}

D_DFT::D_DFT(int size)
    : m_size(size > 0 ? size : 0)
    , m_double(nullptr)
    , m_float(nullptr)
{ }

D_DFT::~D_DFT()
{
    delete m_double;
    delete m_float;
}

void D_DFT::initFloat()
{
    if (!m_float) {
        m_float = new DFT(m_size);
    }
}

void D_DFT::initDouble()
{
    if (!m_double) {
        m_double = new DFT(m_size);
    }
}

template<typename T>
void D_DFT::doForward(DFT *const d, const T *const realIn, double *const re, double *const im)
{
    const int n = d->n;
    for (int k = 0; k < d->bins; ++k) {
        double sre = 0.0, sim = 0.0;
        const double *const c = d->cos[k];
        const double *const s = d->sin[k];
        for (int t = 0; t < n; ++t) {
            sre += double(realIn[t]) * c[t];
            sim += double(realIn[t]) * s[t];
        }
        re[k] = sre;
        // Subtracting from +0 keeps a zero imaginary part positive, so that a negative constant
        // has phase +pi as in the built-in transform.
        im[k] = 0.0 - sim;
    }
}

template<typename T>
void D_DFT::doInverse(DFT *const d, const T *const realIn, const T *const imagIn, T *const realOut)
{
    const int n = d->n;
    double *const re = d->tmp[0];
    double *const im = d->tmp[1];
    for (int k = 0; k < d->bins; ++k) {
        re[k] = double(realIn[k]);
        im[k] = double(imagIn[k]);
    }
    for (int k = d->bins; k < n; ++k) {
        re[k] = double(realIn[n - k]);
        im[k] = -double(imagIn[n - k]);
    }
    for (int t = 0; t < n; ++t) {
        const double *const c = d->cos[t];
        const double *const s = d->sin[t];
        double sre = 0.0, sim = 0.0;
        for (int k = 0; k < n; ++k) {
            sre += re[k] * c[k];
            sim += im[k] * s[k];
        }
        realOut[t] = T(sre - sim);
    }
}

template<typename T>
void D_DFT::doInverseInterleaved(DFT *const d, const T *const complexIn, T *const realOut)
{
    const int n = d->n;
    double *const re = d->tmp[0];
    double *const im = d->tmp[1];
    for (int k = 0; k < d->bins; ++k) {
        re[k] = double(complexIn[k * 2]);
        im[k] = double(complexIn[k * 2 + 1]);
    }
    for (int k = d->bins; k < n; ++k) {
        re[k] = re[n - k];
        im[k] = -im[n - k];
    }
    for (int t = 0; t < n; ++t) {
        const double *const c = d->cos[t];
        const double *const s = d->sin[t];
        double sre = 0.0, sim = 0.0;
        for (int k = 0; k < n; ++k) {
            sre += re[k] * c[k];
            sim += im[k] * s[k];
        }
        realOut[t] = T(sre - sim);
    }
}

// Forward forms that do not write the caller's arrays directly sum into the scratch rows first.
void D_DFT::forward(const double *realIn, double *realOut, double *imagOut)
{
    initDouble();
    doForward(m_double, realIn, realOut, imagOut);
}

void D_DFT::forwardInterleaved(const double *realIn, double *complexOut)
{
    initDouble();
    double *const re = m_double->tmp[0];
    double *const im = m_double->tmp[1];
    doForward(m_double, realIn, re, im);
    for (int k = 0; k < m_double->bins; ++k) {
        complexOut[k * 2] = re[k];
        complexOut[k * 2 + 1] = im[k];
    }
}

void D_DFT::forwardPolar(const double *realIn, double *magOut, double *phaseOut)
{
    initDouble();
    double *const re = m_double->tmp[0];
    double *const im = m_double->tmp[1];
    doForward(m_double, realIn, re, im);
    for (int k = 0; k < m_double->bins; ++k) {
        magOut[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
        phaseOut[k] = std::atan2(im[k], re[k]);
    }
}

void D_DFT::forwardMagnitude(const double *realIn, double *magOut)
{
    initDouble();
    double *const re = m_double->tmp[0];
    double *const im = m_double->tmp[1];
    doForward(m_double, realIn, re, im);
    for (int k = 0; k < m_double->bins; ++k) {
        magOut[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]);
    }
}

void D_DFT::forward(const float *realIn, float *realOut, float *imagOut)
{
    initFloat();
    double *const re = m_float->tmp[0];
    double *const im = m_float->tmp[1];
    doForward(m_float, realIn, re, im);
    for (int k = 0; k < m_float->bins; ++k) {
        realOut[k] = float(re[k]);
        imagOut[k] = float(im[k]);
    }
}

void D_DFT::forwardInterleaved(const float *realIn, float *complexOut)
{
    initFloat();
    double *const re = m_float->tmp[0];
    double *const im = m_float->tmp[1];
    doForward(m_float, realIn, re, im);
    for (int k = 0; k < m_float->bins; ++k) {
        complexOut[k * 2] = float(re[k]);
        complexOut[k * 2 + 1] = float(im[k]);
    }
}

void D_DFT::forwardPolar(const float *realIn, float *magOut, float *phaseOut)
{
    initFloat();
    double *const re = m_float->tmp[0];
    double *const im = m_float->tmp[1];
    doForward(m_float, realIn, re, im);
    for (int k = 0; k < m_float->bins; ++k) {
        const float fr = float(re[k]);
        const float fi = float(im[k]);
        magOut[k] = std::sqrt(fr * fr + fi * fi);
        phaseOut[k] = std::atan2(fi, fr);
    }
}

void D_DFT::forwardMagnitude(const float *realIn, float *magOut)
{
    initFloat();
    double *const re = m_float->tmp[0];
    double *const im = m_float->tmp[1];
    doForward(m_float, realIn, re, im);
    for (int k = 0; k < m_float->bins; ++k) {
        magOut[k] = float(std::sqrt(re[k] * re[k] + im[k] * im[k]));
    }
}

void D_DFT::inverse(const double *realIn, const double *imagIn, double *realOut)
{
    initDouble();
    doInverse(m_double, realIn, imagIn, realOut);
}

void D_DFT::inverseInterleaved(const double *complexIn, double *realOut)
{
    initDouble();
    doInverseInterleaved(m_double, complexIn, realOut);
}

void D_DFT::inversePolar(const double *magIn, const double *phaseIn, double *realOut)
{
    initDouble();
    const int bins = m_double->bins;
    std::unique_ptr<double, FreeDeleter> buf(allocateZeroed<double>(size_t(bins) * 2));
    double *const c = buf.get();
    for (int k = 0; k < bins; ++k) {
        c[k * 2] = magIn[k] * std::cos(phaseIn[k]);
        c[k * 2 + 1] = magIn[k] * std::sin(phaseIn[k]);
    }
    doInverseInterleaved(m_double, c, realOut);
}

void D_DFT::inverseCepstral(const double *magIn, double *cepOut)
{
    initDouble();
    const int bins = m_double->bins;
    std::unique_ptr<double, FreeDeleter> buf(allocateZeroed<double>(size_t(bins) * 2));
    double *const c = buf.get();
    for (int k = 0; k < bins; ++k) {
        c[k * 2] = std::log(magIn[k] + kCepstralOffset);
    }
    doInverseInterleaved(m_double, c, cepOut);
}

void D_DFT::inverse(const float *realIn, const float *imagIn, float *realOut)
{
    initFloat();
    doInverse(m_float, realIn, imagIn, realOut);
}

void D_DFT::inverseInterleaved(const float *complexIn, float *realOut)
{
    initFloat();
    doInverseInterleaved(m_float, complexIn, realOut);
}

void D_DFT::inversePolar(const float *magIn, const float *phaseIn, float *realOut)
{
    initFloat();
    const int bins = m_float->bins;
    std::unique_ptr<float, FreeDeleter> buf(allocateZeroed<float>(size_t(bins) * 2));
    float *const c = buf.get();
    for (int k = 0; k < bins; ++k) {
        c[k * 2] = magIn[k] * std::cos(phaseIn[k]);
        c[k * 2 + 1] = magIn[k] * std::sin(phaseIn[k]);
    }
    doInverseInterleaved(m_float, c, realOut);
}

void D_DFT::inverseCepstral(const float *magIn, float *cepOut)
{
    initFloat();
    const int bins = m_float->bins;
    std::unique_ptr<float, FreeDeleter> buf(allocateZeroed<float>(size_t(bins) * 2));
    float *const c = buf.get();
    for (int k = 0; k < bins; ++k) {
        c[k * 2] = float(std::log(double(magIn[k]) + kCepstralOffset));
    }
    doInverseInterleaved(m_float, c, cepOut);
}

} // namespace FFTs

//
// FFT facade
//

namespace {

void checkArgument(const void *p, const char *name)
{
    if (!p) {
        std::cerr << "FFT: ERROR: Null argument " << name << std::endl;
        throw FFT::NullArgument;
    }
}

} // namespace

FFT::FFT(int size)
    : d(nullptr)
{
    const std::map<std::string, SizeConstraint> impls = getImplementationDetails();
    const bool isPowerOfTwo = (size & (size - 1)) == 0;

    static const char *const preference[] = {"ipp", "vdsp", "sleef", "fftw", "builtin", "kissfft"};
    std::string chosen;
    for (const char *name : preference) {
        const auto it = impls.find(name);
        if (it == impls.end()) {
            continue;
        }
        if ((!isPowerOfTwo || size < 4) && (it->second & SizePowerOfTwo)) {
            continue;
        }
        if ((size % 2 != 0) && (it->second & SizeEven)) {
            continue;
        }
        chosen = name;
        break;
    }

    if (chosen.empty()) {
        std::cerr << "WARNING: zvfft: No compiled-in implementation supports size " << size
                  << ", falling back to slow DFT" << std::endl;
        chosen = "dft";
    }

    if (chosen == "builtin") {
        d = new FFTs::D_Builtin(size);
    } else if (chosen == "dft") {
        d = new FFTs::D_DFT(size);
    } else {
        std::cerr << "FFT::FFT(" << size << "): ERROR: implementation " << chosen
                  << " is not compiled in" << std::endl;
        throw UnknownImplementation;
    }
}

FFT::~FFT()
{
    delete d;
}

void FFT::initFloat()
{
    d->initFloat();
}

void FFT::initDouble()
{
    d->initDouble();
}

void FFT::forward(const double *realIn, double *realOut, double *imagOut)
{
    checkArgument(realIn, "realIn");
    checkArgument(realOut, "realOut");
    checkArgument(imagOut, "imagOut");
    d->forward(realIn, realOut, imagOut);
}

void FFT::forwardInterleaved(const double *realIn, double *complexOut)
{
    checkArgument(realIn, "realIn");
    checkArgument(complexOut, "complexOut");
    d->forwardInterleaved(realIn, complexOut);
}

void FFT::forwardPolar(const double *realIn, double *magOut, double *phaseOut)
{
    checkArgument(realIn, "realIn");
    checkArgument(magOut, "magOut");
    checkArgument(phaseOut, "phaseOut");
    d->forwardPolar(realIn, magOut, phaseOut);
}

void FFT::forwardMagnitude(const double *realIn, double *magOut)
{
    checkArgument(realIn, "realIn");
    checkArgument(magOut, "magOut");
    d->forwardMagnitude(realIn, magOut);
}

void FFT::forward(const float *realIn, float *realOut, float *imagOut)
{
    checkArgument(realIn, "realIn");
    checkArgument(realOut, "realOut");
    checkArgument(imagOut, "imagOut");
    d->forward(realIn, realOut, imagOut);
}

void FFT::forwardInterleaved(const float *realIn, float *complexOut)
{
    checkArgument(realIn, "realIn");
    checkArgument(complexOut, "complexOut");
    d->forwardInterleaved(realIn, complexOut);
}

void FFT::forwardPolar(const float *realIn, float *magOut, float *phaseOut)
{
    checkArgument(realIn, "realIn");
    checkArgument(magOut, "magOut");
    checkArgument(phaseOut, "phaseOut");
    d->forwardPolar(realIn, magOut, phaseOut);
}

void FFT::forwardMagnitude(const float *realIn, float *magOut)
{
    checkArgument(realIn, "realIn");
    checkArgument(magOut, "magOut");
    d->forwardMagnitude(realIn, magOut);
}

void FFT::inverse(const double *realIn, const double *imagIn, double *realOut)
{
    checkArgument(realIn, "realIn");
    checkArgument(imagIn, "imagIn");
    checkArgument(realOut, "realOut");
    d->inverse(realIn, imagIn, realOut);
}

void FFT::inverseInterleaved(const double *complexIn, double *realOut)
{
    checkArgument(complexIn, "complexIn");
    checkArgument(realOut, "realOut");
    d->inverseInterleaved(complexIn, realOut);
}

void FFT::inversePolar(const double *magIn, const double *phaseIn, double *realOut)
{
    checkArgument(magIn, "magIn");
    checkArgument(phaseIn, "phaseIn");
    checkArgument(realOut, "realOut");
    d->inversePolar(magIn, phaseIn, realOut);
}

void FFT::inverseCepstral(const double *magIn, double *cepOut)
{
    checkArgument(magIn, "magIn");
    checkArgument(cepOut, "cepOut");
    d->inverseCepstral(magIn, cepOut);
}

void FFT::inverse(const float *realIn, const float *imagIn, float *realOut)
{
    checkArgument(realIn, "realIn");
    checkArgument(imagIn, "imagIn");
    checkArgument(realOut, "realOut");
    d->inverse(realIn, imagIn, realOut);
}

void FFT::inverseInterleaved(const float *complexIn, float *realOut)
{
    checkArgument(complexIn, "complexIn");
    checkArgument(realOut, "realOut");
    d->inverseInterleaved(complexIn, realOut);
}

void FFT::inversePolar(const float *magIn, const float *phaseIn, float *realOut)
{
    checkArgument(magIn, "magIn");
    checkArgument(phaseIn, "phaseIn");
    checkArgument(realOut, "realOut");
    d->inversePolar(magIn, phaseIn, realOut);
}

void FFT::inverseCepstral(const float *magIn, float *cepOut)
{
    checkArgument(magIn, "magIn");
    checkArgument(cepOut, "cepOut");
    d->inverseCepstral(magIn, cepOut);
}

} // namespace Varnule
