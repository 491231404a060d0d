#include "dsp/FFT.h"

#include "common/Allocators.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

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

// One block of a radix-2 stage: the m butterflies pairing j = t with k = t + m.
template<bool Inverse>
inline void butterflies(double *__restrict rj, double *__restrict ij, double *__restrict rk,
                        double *__restrict ik, const double *__restrict twr,
                        const double *__restrict twi, int m)
{
    for (int t = 0; t < m; ++t) {
        const double wr = twr[t];
        const double wi = Inverse ? -twi[t] : twi[t];
        const double tr = wr * rk[t] - wi * ik[t];
        const double ti = wr * ik[t] + wi * rk[t];
        rk[t] = rj[t] - tr;
        ik[t] = ij[t] - ti;
        rj[t] = rj[t] + tr;
        ij[t] = ij[t] + ti;
    }
}

// Two consecutive radix-2 stages (block sizes 2m and 4m) over one block of 4m points, with
// each point loaded and stored once instead of twice. The butterflies and their order of
// operations are exactly those of the two stages run one after the other: quarter a pairs
// with b and c with d using the first stage's twiddles tw1, then a with c and b with d using
// the second stage's tw2 (indices t and t + m).
template<bool Inverse>
inline void butterflyPairs(double *__restrict ra, double *__restrict ia, double *__restrict rb,
                           double *__restrict ib, double *__restrict rc, double *__restrict ic,
                           double *__restrict rd, double *__restrict id,
                           const double *__restrict w1r, const double *__restrict w1i,
                           const double *__restrict w2r, const double *__restrict w2i,
                           const double *__restrict x2r, const double *__restrict x2i, int m)
{
    for (int t = 0; t < m; ++t) {
        const double ur = w1r[t];
        const double ui = Inverse ? -w1i[t] : w1i[t];
        // first stage: (a, b) and (c, d), same twiddle
        const double tbr = ur * rb[t] - ui * ib[t];
        const double tbi = ur * ib[t] + ui * rb[t];
        const double tdr = ur * rd[t] - ui * id[t];
        const double tdi = ur * id[t] + ui * rd[t];
        const double br = ra[t] - tbr, bi = ia[t] - tbi;
        const double ar = ra[t] + tbr, ai = ia[t] + tbi;
        const double dr = rc[t] - tdr, di = ic[t] - tdi;
        const double cr = rc[t] + tdr, ci = ic[t] + tdi;
        // second stage: (a, c) with twiddle t, (b, d) with twiddle t + m
        const double vr = w2r[t];
        const double vi = Inverse ? -w2i[t] : w2i[t];
        const double xr = x2r[t];
        const double xi = Inverse ? -x2i[t] : x2i[t];
        const double tcr = vr * cr - vi * ci;
        const double tci = vr * ci + vi * cr;
        const double ter = xr * dr - xi * di;
        const double tei = xr * di + xi * dr;
        rc[t] = ar - tcr;
        ic[t] = ai - tci;
        ra[t] = ar + tcr;
        ia[t] = ai + tci;
        rd[t] = br - ter;
        id[t] = bi - tei;
        rb[t] = br + ter;
        ib[t] = bi + tei;
    }
}

template<bool Inverse>
inline void stagesFrom8(double *ro, double *io, int h, const double *twRe, const double *twIm)
{
    int block = 8;
    // An odd number of stages above block size 4 leaves one to run on its own.
    int stages = 0;
    for (int b = 8; b <= h; b <<= 1) {
        ++stages;
    }
    if (stages % 2 == 1) {
        const int m = block / 2;
        for (int p = 0; p < h; p += block) {
            butterflies<Inverse>(ro + p, io + p, ro + p + m, io + p + m, twRe + (m - 1),
                                 twIm + (m - 1), m);
        }
        block <<= 1;
    }
    for (; block * 2 <= h; block <<= 2) {
        const int m = block / 2;
        const double *const w1r = twRe + (m - 1);
        const double *const w1i = twIm + (m - 1);
        const double *const w2r = twRe + (2 * m - 1);
        const double *const w2i = twIm + (2 * m - 1);
        for (int p = 0; p < h; p += 2 * block) {
            double *const r = ro + p;
            double *const i = io + p;
            butterflyPairs<Inverse>(r, i, r + m, i + m, r + 2 * m, i + 2 * m, r + 3 * m, i + 3 * m,
                                    w1r, w1i, w2r, w2i, w2r + m, w2i + m, m);
        }
    }
}

// Every stage from block size 8 up to h, in place. Built twice where the compiler can: for AVX2
// (four butterflies per instruction) and for the baseline; the loader picks one for the machine.
// No instruction set changes the arithmetic of a butterfly, so both give identical results.
// ThreadSanitizer builds keep the baseline only: the loader runs the clone resolver before the
// sanitizer's runtime is up, and the instrumented resolver crashes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void laterStages(double *ro, double *io, int h, const double *twRe, const double *twIm,
                 bool inverse)
{
    if (inverse) {
        stagesFrom8<true>(ro, io, h, twRe, twIm);
    } else {
        stagesFrom8<false>(ro, io, h, twRe, twIm);
    }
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

D_Builtin::D_Builtin(int size)
    : m_size(size)
    , m_half(size / 2)
    , m_blockTableSize(16)
    , m_maxTabledBlock(1 << 16)
    , m_table(nullptr)
    , m_sincos(nullptr)
    , m_sincosSplit(nullptr)
    , m_twiddleRe(nullptr)
    , m_twiddleIm(nullptr)
    , m_workRe(nullptr)
    , m_workIm(nullptr)
    , m_inRe(nullptr)
    , m_inIm(nullptr)
    , m_specRe(nullptr)
    , m_specIm(nullptr)
{
    const size_t h = size_t(m_half);
    try {
        m_table = allocateZeroed<int>(h);
        m_sincos = allocateZeroed<double>(size_t(m_blockTableSize) * 4);
        m_sincosSplit = allocateZeroed<double>(h);
        m_twiddleRe = allocateZeroed<double>(h);
        m_twiddleIm = allocateZeroed<double>(h);
        m_workRe = allocateZeroed<double>(h);
        m_workIm = allocateZeroed<double>(h);
        m_inRe = allocateZeroed<double>(h + 1);
        m_inIm = allocateZeroed<double>(h + 1);
        m_specRe = allocateZeroed<double>(h + 1);
        m_specIm = allocateZeroed<double>(h + 1);
    } catch (...) {
        release();
        throw;
    }
    makeTables();
}

D_Builtin::~D_Builtin()
{
    release();
}

void D_Builtin::release()
{
    for (void *p :
         {static_cast<void *>(m_table), static_cast<void *>(m_sincos),
          static_cast<void *>(m_sincosSplit), static_cast<void *>(m_twiddleRe),
          static_cast<void *>(m_twiddleIm), static_cast<void *>(m_workRe),
          static_cast<void *>(m_workIm), static_cast<void *>(m_inRe), static_cast<void *>(m_inIm),
          static_cast<void *>(m_specRe), static_cast<void *>(m_specIm)}) {
        std::free(p);
    }
    m_table = nullptr;
    m_sincos = m_sincosSplit = m_twiddleRe = m_twiddleIm = nullptr;
    m_workRe = m_workIm = m_inRe = m_inIm = m_specRe = m_specIm = nullptr;
}

void D_Builtin::makeTables()
{
    const int h = m_half;

    int bits = 0;
    while ((1 << bits) < h) {
        ++bits;
    }
    for (int j = 0; j < h; ++j) {
        int rev = 0;
        for (int b = 0; b < bits; ++b) {
            if (j & (1 << b)) {
                rev |= 1 << (bits - 1 - b);
            }
        }
        m_table[j] = rev;
    }

    for (int i = 0; i < m_blockTableSize; ++i) {
        const double a = 2.0 * kPi / double(2 << i);
        m_sincos[i * 4] = std::sin(a);
        m_sincos[i * 4 + 1] = std::sin(2.0 * a);
        m_sincos[i * 4 + 2] = std::cos(a);
        m_sincos[i * 4 + 3] = std::cos(2.0 * a);
    }

    for (int j = 1; j <= h / 2; ++j) {
        const double theta = kPi * (double(j) / double(h) + 0.5);
        m_sincosSplit[2 * (j - 1)] = std::sin(theta);
        m_sincosSplit[2 * (j - 1) + 1] = std::cos(theta);
    }

    // The twiddles of every butterfly of a stage come from the three-term recurrence seeded by
    // the stage's trigonometry. They are the same for every block of the stage, so they are run
    // once here rather than once per block in the transform. The inverse direction uses the same
    // values with the imaginary parts negated, which is exactly what the recurrence gives there.
    int offset = 0;
    int stage = 0;
    for (int block = 2; block <= h; block <<= 1, ++stage) {
        double sm1, sm2, cm1, cm2;
        if (block <= m_maxTabledBlock) {
            sm1 = m_sincos[stage * 4];
            sm2 = m_sincos[stage * 4 + 1];
            cm1 = m_sincos[stage * 4 + 2];
            cm2 = m_sincos[stage * 4 + 3];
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
            m_twiddleRe[offset + t] = ar0;
            m_twiddleIm[offset + t] = ai0;
        }
        offset += m;
    }
}

template<bool Inverse, typename Load>
void D_Builtin::transformComplex(Load load, double *const realOut, double *const imagOut)
{
    const int h = m_half;
    const int *const rev = m_table;
    double *const __restrict ro = realOut;
    double *const __restrict io = imagOut;

    if (h < 4) {
        // A single stage of block size 2, whose twiddle is exactly 1.
        double r0, i0, r1, i1;
        load(rev[0], r0, i0);
        load(rev[1], r1, i1);
        ro[0] = r0 + r1;
        io[0] = i0 + i1;
        ro[1] = r0 - r1;
        io[1] = i0 - i1;
        return;
    }

    // Bit-reversed gather fused with the first two stages (block sizes 2 and 4), whose twiddles
    // are 1 and -i (+i for the inverse).
    for (int p = 0; p < h; p += 4) {
        double r0, i0, r1, i1, r2, i2, r3, i3;
        load(rev[p], r0, i0);
        load(rev[p + 1], r1, i1);
        load(rev[p + 2], r2, i2);
        load(rev[p + 3], r3, i3);
        const double a0r = r0 + r1, a0i = i0 + i1;
        const double a1r = r0 - r1, a1i = i0 - i1;
        const double a2r = r2 + r3, a2i = i2 + i3;
        const double a3r = r2 - r3, a3i = i2 - i3;
        const double tr = Inverse ? -a3i : a3i;
        const double ti = Inverse ? a3r : -a3r;
        ro[p] = a0r + a2r;
        io[p] = a0i + a2i;
        ro[p + 2] = a0r - a2r;
        io[p + 2] = a0i - a2i;
        ro[p + 1] = a1r + tr;
        io[p + 1] = a1i + ti;
        ro[p + 3] = a1r - tr;
        io[p + 3] = a1i - ti;
    }

    laterStages(ro, io, h, m_twiddleRe, m_twiddleIm, Inverse);
}

template<typename T, typename U>
void D_Builtin::transformF(const T *const realIn, U *const realOut, U *const imagOut)
{
    const int h = m_half;
    // The real input is read as h complex points (even samples real, odd imaginary) straight
    // into the bit-reversed gather.
    transformComplex<false>(
            [realIn](int i, double &re, double &im) {
                re = double(realIn[2 * i]);
                im = double(realIn[2 * i + 1]);
            },
            m_workRe, m_workIm);

    const double *const zr = m_workRe;
    const double *const zi = m_workIm;
    realOut[0] = U(zr[0] + zi[0]);
    realOut[h] = U(zr[0] - zi[0]);
    imagOut[0] = U(0.0);
    imagOut[h] = U(0.0);
    const double *const sc = m_sincosSplit;
    for (int j = 1; j <= h / 2; ++j) {
        const int k = h - j;
        const double sn = sc[2 * (j - 1)];
        const double cs = sc[2 * (j - 1) + 1];
        const double zrj = zr[j], zrk = zr[k], zij = zi[j], zik = zi[k];
        const double p = zrj - zrk;
        const double q = zik + zij;
        const double a = p * cs + q * sn;
        const double b = q * cs - p * sn;
        realOut[j] = U((zrk + zrj + a) * 0.5);
        realOut[k] = U((zrk + zrj - a) * 0.5);
        imagOut[j] = U((zij - zik + b) * 0.5);
        imagOut[k] = U((b - zij + zik) * 0.5);
    }
}

template<typename U, typename T>
void D_Builtin::transformI(const U *const realIn, const U *const imagIn, T *const realOut)
{
    const int h = m_half;
    double *const r = m_workRe;
    double *const q = m_workIm;
    r[0] = double(realIn[0]) + double(realIn[h]);
    q[0] = double(realIn[0]) - double(realIn[h]);
    const double *const sc = m_sincosSplit;
    for (int i = 1; i <= h / 2; ++i) {
        const int k = h - i;
        const double sn = sc[2 * (i - 1)];
        const double cs = sc[2 * (i - 1) + 1];
        const double xri = double(realIn[i]), xrk = double(realIn[k]);
        const double xii = double(imagIn[i]), xik = double(imagIn[k]);
        const double p = xri - xrk;
        const double qq = xii + xik;
        const double ii = cs * p - sn * qq;
        const double dd = sn * p + cs * qq;
        r[i] = xri + xrk + ii;
        r[k] = xri + xrk - ii;
        q[i] = xii - xik + dd;
        q[k] = xik + dd - xii;
    }

    transformComplex<true>(
            [r, q](int i, double &re, double &im) {
                re = r[i];
                im = q[i];
            },
            m_specRe, m_specIm);

    const double *const sr = m_specRe;
    const double *const si = m_specIm;
    for (int i = 0; i < h; ++i) {
        realOut[2 * i] = T(sr[i]);
        realOut[2 * i + 1] = T(si[i]);
    }
}

void D_Builtin::forward(const double *realIn, double *realOut, double *imagOut)
{
    transformF(realIn, realOut, imagOut);
}

void D_Builtin::forwardInterleaved(const double *realIn, double *complexOut)
{
    transformF(realIn, m_specRe, m_specIm);
    for (int i = 0; i <= m_half; ++i) {
        complexOut[i * 2] = m_specRe[i];
        complexOut[i * 2 + 1] = m_specIm[i];
    }
}

void D_Builtin::forwardPolar(const double *realIn, double *magOut, double *phaseOut)
{
    transformF(realIn, m_specRe, m_specIm);
    for (int i = 0; i <= m_half; ++i) {
        magOut[i] = std::sqrt(m_specRe[i] * m_specRe[i] + m_specIm[i] * m_specIm[i]);
        phaseOut[i] = std::atan2(m_specIm[i], m_specRe[i]);
    }
}

void D_Builtin::forwardMagnitude(const double *realIn, double *magOut)
{
    transformF(realIn, m_specRe, m_specIm);
    for (int i = 0; i <= m_half; ++i) {
        magOut[i] = std::sqrt(m_specRe[i] * m_specRe[i] + m_specIm[i] * m_specIm[i]);
    }
}

void D_Builtin::forward(const float *realIn, float *realOut, float *imagOut)
{
    transformF(realIn, realOut, imagOut);
}

void D_Builtin::forwardInterleaved(const float *realIn, float *complexOut)
{
    transformF(realIn, m_specRe, m_specIm);
    for (int i = 0; i <= m_half; ++i) {
        complexOut[i * 2] = float(m_specRe[i]);
        complexOut[i * 2 + 1] = float(m_specIm[i]);
    }
}

void D_Builtin::forwardPolar(const float *realIn, float *magOut, float *phaseOut)
{
    transformF(realIn, m_specRe, m_specIm);
    for (int i = 0; i <= m_half; ++i) {
        const float re = float(m_specRe[i]);
        const float im = float(m_specIm[i]);
        magOut[i] = std::sqrt(re * re + im * im);
        phaseOut[i] = std::atan2(im, re);
    }
}

void D_Builtin::forwardMagnitude(const float *realIn, float *magOut)
{
    transformF(realIn, m_specRe, m_specIm);
    for (int i = 0; i <= m_half; ++i) {
        magOut[i] = float(std::sqrt(m_specRe[i] * m_specRe[i] + m_specIm[i] * m_specIm[i]));
    }
}

void D_Builtin::inverse(const double *realIn, const double *imagIn, double *realOut)
{
    transformI(realIn, imagIn, realOut);
}

void D_Builtin::inverseInterleaved(const double *complexIn, double *realOut)
{
    for (int i = 0; i <= m_half; ++i) {
        m_inRe[i] = complexIn[i * 2];
        m_inIm[i] = complexIn[i * 2 + 1];
    }
    transformI(m_inRe, m_inIm, realOut);
}

void D_Builtin::inversePolar(const double *magIn, const double *phaseIn, double *realOut)
{
    for (int i = 0; i <= m_half; ++i) {
        double s, c;
        sinCos(phaseIn[i], s, c);
        m_inRe[i] = magIn[i] * c;
        m_inIm[i] = magIn[i] * s;
    }
    transformI(m_inRe, m_inIm, realOut);
}

void D_Builtin::inverseCepstral(const double *magIn, double *cepOut)
{
    for (int i = 0; i <= m_half; ++i) {
        m_inRe[i] = std::log(magIn[i] + kCepstralOffset);
        m_inIm[i] = 0.0;
    }
    transformI(m_inRe, m_inIm, cepOut);
}

void D_Builtin::inverse(const float *realIn, const float *imagIn, float *realOut)
{
    transformI(realIn, imagIn, realOut);
}

void D_Builtin::inverseInterleaved(const float *complexIn, float *realOut)
{
    for (int i = 0; i <= m_half; ++i) {
        m_inRe[i] = complexIn[i * 2];
        m_inIm[i] = complexIn[i * 2 + 1];
    }
    transformI(m_inRe, m_inIm, realOut);
}

void D_Builtin::inversePolar(const float *magIn, const float *phaseIn, float *realOut)
{
    for (int i = 0; i <= m_half; ++i) {
        const double mag = magIn[i];
        double s, c;
        sinCos(double(phaseIn[i]), s, c);
        m_inRe[i] = mag * c;
        m_inIm[i] = mag * s;
    }
    transformI(m_inRe, m_inIm, realOut);
}

void D_Builtin::inverseCepstral(const float *magIn, float *cepOut)
{
    for (int i = 0; i <= m_half; ++i) {
        m_inRe[i] = std::log(float(double(magIn[i]) + kCepstralOffset));
        m_inIm[i] = 0.0;
    }
    transformI(m_inRe, m_inIm, cepOut);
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
