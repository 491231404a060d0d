// Real-input FFT of one fixed size, in single and double precision.
//
// An FFT object is built for one size n and picks its implementation once: the built-in
// transform for every power of two from 4 upwards, the direct DFT (slow, O(n^2)) for any other
// size. Transforms are unnormalised: inverse(forward(x)) == n * x, and callers scale.
//
// Spectra hold the n/2 + 1 bins of the half spectrum, either as separate real and imaginary
// arrays, as interleaved pairs (n + 2 values), as magnitude and phase (radians, -pi..pi) or as
// magnitude alone. Array lengths are not checked; null pointers are (FFT::NullArgument).
//
// Threads: an object writes its scratch arrays on every call, so it serves one thread at a time.
// The built-in transforms allocate nothing after construction and may run on the audio thread.
#pragma once

#include "common/VectorOps.h"

#include <map>
#include <string>

namespace Varnule {

// Sizes an implementation accepts; the bits combine.
enum SizeConstraint { SizeAny = 0x0, SizeEven = 0x1, SizePowerOfTwo = 0x2 };

// Every implementation that can be built, by name, with the sizes it accepts.
std::map<std::string, SizeConstraint> getImplementationDetails();

class FFTImpl
{
public:
    virtual ~FFTImpl();

    virtual int getSupportedPrecisions() const = 0;
    virtual int getSize() const = 0;

    virtual void initFloat() = 0;
    virtual void initDouble() = 0;

    virtual void forward(const double *realIn, double *realOut, double *imagOut) = 0;
    virtual void forwardInterleaved(const double *realIn, double *complexOut) = 0;
    virtual void forwardPolar(const double *realIn, double *magOut, double *phaseOut) = 0;
    virtual void forwardMagnitude(const double *realIn, double *magOut) = 0;

    virtual void forward(const float *realIn, float *realOut, float *imagOut) = 0;
    virtual void forwardInterleaved(const float *realIn, float *complexOut) = 0;
    virtual void forwardPolar(const float *realIn, float *magOut, float *phaseOut) = 0;
    virtual void forwardMagnitude(const float *realIn, float *magOut) = 0;

    virtual void inverse(const double *realIn, const double *imagIn, double *realOut) = 0;
    virtual void inverseInterleaved(const double *complexIn, double *realOut) = 0;
    virtual void inversePolar(const double *magIn, const double *phaseIn, double *realOut) = 0;
    virtual void inverseCepstral(const double *magIn, double *cepOut) = 0;

    virtual void inverse(const float *realIn, const float *imagIn, float *realOut) = 0;
    virtual void inverseInterleaved(const float *complexIn, float *realOut) = 0;
    virtual void inversePolar(const float *magIn, const float *phaseIn, float *realOut) = 0;
    virtual void inverseCepstral(const float *magIn, float *cepOut) = 0;
};

namespace FFTs {

// Real transform: one complex transform of n/2 points plus a linear split, computed in the
// precision of the arrays. The complex transform runs radix-4 passes (and one radix-2 pass when
// log2(n/2) is odd) in self-sorting order over separate real and imaginary arrays, with the
// twiddles of every pass tabled at construction from the stage recurrence. Every table and
// scratch array is built at construction; the transforms allocate nothing.
//
// The passes are built for the x86-64 baseline and, where the compiler can, for AVX2; an object
// takes the AVX2 build when the processor has it. Both builds do the same arithmetic in the same
// order (no fused multiply-add), so they give identical results.
class D_Builtin : public FFTImpl
{
public:
    explicit D_Builtin(int size);
    ~D_Builtin() override;

    D_Builtin(const D_Builtin &) = delete;
    D_Builtin &operator=(const D_Builtin &) = delete;

    // The instruction sets an object may use, taken by objects built afterwards: the widest the
    // processor has (the default) or the baseline alone. For tests and benchmarks.
    static void setBaselineOnly(bool baselineOnly);
    // "avx2" or "baseline": what this object runs.
    const char *instructionSet() const;

    int getSupportedPrecisions() const override { return 2; }
    int getSize() const override { return m_size; }

    void initFloat() override { }
    void initDouble() override { }

    void forward(const double *realIn, double *realOut, double *imagOut) override;
    void forwardInterleaved(const double *realIn, double *complexOut) override;
    void forwardPolar(const double *realIn, double *magOut, double *phaseOut) override;
    void forwardMagnitude(const double *realIn, double *magOut) override;

    void forward(const float *realIn, float *realOut, float *imagOut) override;
    void forwardInterleaved(const float *realIn, float *complexOut) override;
    void forwardPolar(const float *realIn, float *magOut, float *phaseOut) override;
    void forwardMagnitude(const float *realIn, float *magOut) override;

    void inverse(const double *realIn, const double *imagIn, double *realOut) override;
    void inverseInterleaved(const double *complexIn, double *realOut) override;
    void inversePolar(const double *magIn, const double *phaseIn, double *realOut) override;
    void inverseCepstral(const double *magIn, double *cepOut) override;

    void inverse(const float *realIn, const float *imagIn, float *realOut) override;
    void inverseInterleaved(const float *complexIn, float *realOut) override;
    void inversePolar(const float *magIn, const float *phaseIn, float *realOut) override;
    void inverseCepstral(const float *magIn, float *cepOut) override;

    // Tables, scratch arrays and transform entry points of one precision (defined in FFT.cpp).
    template<typename T>
    struct Precision;

private:
    const int m_size; // n, samples
    const int m_half; // n/2, points of the complex transform
    bool m_wide;      // runs the AVX2 build
    Precision<double> *m_double;
    Precision<float> *m_float;
};

// Direct DFT of any size. Its sine and cosine tables (n x n doubles per precision) are built on
// initFloat/initDouble or on first use; the polar and cepstral inverses allocate on every call.
class D_DFT : public FFTImpl
{
public:
    explicit D_DFT(int size);
    ~D_DFT() override;

    D_DFT(const D_DFT &) = delete;
    D_DFT &operator=(const D_DFT &) = delete;

    int getSupportedPrecisions() const override { return 2; }
    int getSize() const override { return m_size; }

    void initFloat() override;
    void initDouble() override;

    void forward(const double *realIn, double *realOut, double *imagOut) override;
    void forwardInterleaved(const double *realIn, double *complexOut) override;
    void forwardPolar(const double *realIn, double *magOut, double *phaseOut) override;
    void forwardMagnitude(const double *realIn, double *magOut) override;

    void forward(const float *realIn, float *realOut, float *imagOut) override;
    void forwardInterleaved(const float *realIn, float *complexOut) override;
    void forwardPolar(const float *realIn, float *magOut, float *phaseOut) override;
    void forwardMagnitude(const float *realIn, float *magOut) override;

    void inverse(const double *realIn, const double *imagIn, double *realOut) override;
    void inverseInterleaved(const double *complexIn, double *realOut) override;
    void inversePolar(const double *magIn, const double *phaseIn, double *realOut) override;
    void inverseCepstral(const double *magIn, double *cepOut) override;

    void inverse(const float *realIn, const float *imagIn, float *realOut) override;
    void inverseInterleaved(const float *complexIn, float *realOut) override;
    void inversePolar(const float *magIn, const float *phaseIn, float *realOut) override;
    void inverseCepstral(const float *magIn, float *cepOut) override;

    // Tables and scratch rows of one precision.
    struct DFT
    {
        explicit DFT(int size);
        ~DFT();
        DFT(const DFT &) = delete;
        DFT &operator=(const DFT &) = delete;
        void release();

        int n;
        int bins;     // n/2 + 1
        double **sin; // sin[i][j] = sin(2 pi i j / n), n rows of n
        double **cos; // cos[i][j] = cos(2 pi i j / n)
        double **tmp; // two scratch rows of n: the whole spectrum for an inverse
    };

private:
    template<typename T>
    void doForward(DFT *d, const T *realIn, double *re, double *im);
    template<typename T>
    void doInverse(DFT *d, const T *realIn, const T *imagIn, T *realOut);
    template<typename T>
    void doInverseInterleaved(DFT *d, const T *complexIn, T *realOut);

    const int m_size;
    DFT *m_double;
    DFT *m_float;
};

} // namespace FFTs

// The facade: checks its pointer arguments and forwards to the chosen implementation.
class FFT
{
public:
    // Thrown by value.
    enum Exception { NullArgument = 0, UnknownImplementation = 2 };

    explicit FFT(int size);
    ~FFT();

    FFT(const FFT &) = delete;
    FFT &operator=(const FFT &) = delete;

    void initFloat();
    void initDouble();

    void forward(const double *realIn, double *realOut, double *imagOut);
    void forwardInterleaved(const double *realIn, double *complexOut);
    void forwardPolar(const double *realIn, double *magOut, double *phaseOut);
    void forwardMagnitude(const double *realIn, double *magOut);

    void forward(const float *realIn, float *realOut, float *imagOut);
    void forwardInterleaved(const float *realIn, float *complexOut);
    void forwardPolar(const float *realIn, float *magOut, float *phaseOut);
    void forwardMagnitude(const float *realIn, float *magOut);

    void inverse(const double *realIn, const double *imagIn, double *realOut);
    void inverseInterleaved(const double *complexIn, double *realOut);
    void inversePolar(const double *magIn, const double *phaseIn, double *realOut);
    void inverseCepstral(const double *magIn, double *cepOut);

    void inverse(const float *realIn, const float *imagIn, float *realOut);
    void inverseInterleaved(const float *complexIn, float *realOut);
    void inversePolar(const float *magIn, const float *phaseIn, float *realOut);
    void inverseCepstral(const float *magIn, float *cepOut);

private:
    FFTImpl *d;
};

} // namespace Varnule
