/*
 * Checks the FFT class by comparing its transforms with a slow direct DFT in long double, and by
 * feeding forward results back through the inverses, which return the signal multiplied by its
 * length. The error helpers reduce a whole spectrum or signal to one relative figure, so a single
 * tolerance serves for each sample type. Further tests cover the warning for sizes that fall back
 * to the slow DFT, signals with known spectra, null arguments and a very long transform. The last
 * suite drives the built-in implementation directly, once per instruction set, and holds the wide
 * builds against the baseline build computed just before them.
 */
#include "dsp/FFT.h"
#include "zvfft/FFT.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <iostream>
#include <string>
#include <type_traits>
#include <vector>

using Varnule::FFT;

// Both headers must name one and the same type; otherwise the tests below, which go through
// Varnule::FFT, would say nothing about code that uses zelvane::FFT.
static_assert(std::is_same<zelvane::FFT, Varnule::FFT>::value, "one FFT serves both namespaces");
static_assert(std::is_same<zelvane::FFTs::D_Builtin, Varnule::FFTs::D_Builtin>::value, "");

namespace {

using LComplex = std::complex<long double>;

// The half spectrum of x by a direct DFT in long double: the reference for every transform.
std::vector<LComplex> referenceDft(const std::vector<double> &x)
{
    const int n = int(x.size());
    // The L suffix keeps pi in long double. A double constant such as M_PI would limit the
    // reference to double accuracy wherever long double is wider.
    const long double pi = 3.141592653589793238462643383279502884L;
    // One period of cosine and sine, indexed by k * t mod n, so the trigonometric functions are
    // called n times each rather than once per term of the sum.
    std::vector<long double> c(static_cast<size_t>(n)), s(static_cast<size_t>(n));
    for (int m = 0; m < n; ++m) {
        c[size_t(m)] = std::cos(2.0L * pi * m / n);
        s[size_t(m)] = std::sin(2.0L * pi * m / n);
    }
    std::vector<LComplex> out(size_t(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k) {
        long double re = 0, im = 0;
        // idx holds k * t mod n without a multiplication or a division. As idx < n and k < n, one
        // subtraction brings it back into range. For n = 8 and k = 3 it runs 0, 3, 6, 1, 4, 7, 2,
        // 5. The double loop still takes about 134 million steps at n = 16384.
        long long idx = 0;
        for (int t = 0; t < n; ++t) {
            re += x[size_t(t)] * c[size_t(idx)];
            // The minus sign fixes the forward convention, exp(-2 pi i k t / n): a sine in the
            // input gives a negative imaginary part.
            im -= x[size_t(t)] * s[size_t(idx)];
            idx += k;
            if (idx >= n) {
                idx -= n;
            }
        }
        out[size_t(k)] = LComplex(re, im);
    }
    return out;
}

// Largest error of a spectrum against the reference, relative to the reference's largest bin.
template<typename T>
double spectrumError(const std::vector<LComplex> &ref, const T *re, const T *im)
{
    // Both maxima are taken over the whole spectrum, so a tiny bin is judged against the largest
    // one and not against itself. The reference needs at least one nonzero bin, since peak is the
    // divisor.
    long double peak = 0, err = 0;
    for (size_t k = 0; k < ref.size(); ++k) {
        peak = std::max(peak, std::abs(ref[k]));
        err = std::max(err, std::abs(ref[k] - LComplex(re[k], im[k])));
    }
    return double(err / peak);
}

// Largest error of y against n * x, relative to the largest |n * x|.
template<typename T>
double roundTripError(const std::vector<double> &x, const std::vector<T> &y)
{
    // The inverses do not divide by n, so the expected value is n * x: for n = 8, a sample of 0.5
    // must come back as 4. y must hold at least as many samples as x, and x must not be all zeros.
    const double n = double(x.size());
    double peak = 0, err = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        peak = std::max(peak, std::fabs(n * x[i]));
        err = std::max(err, std::fabs(double(y[i]) - n * x[i]));
    }
    return err / peak;
}

// Runs each forward and inverse form for one size and one sample type. Only the split forward
// transform is measured against the reference; the interleaved, polar and magnitude forms are then
// compared with its result, and the inverses are fed from those same outputs. A fault in forward()
// therefore tends to show up in several later checks too, and the first failure is the one to
// read.
template<typename T>
void checkEveryForm(int n, const std::vector<double> &xd, const std::vector<LComplex> &ref,
                    double tolerance)
{
    SCOPED_TRACE(std::string(std::is_same<T, float>::value ? "float" : "double")
                 + " n=" + std::to_string(n));
    // Sizes that fall back to the slow DFT print a warning on construction. It is captured and
    // dropped here, because its wording has a test of its own.
    testing::internal::CaptureStderr();
    FFT fft(n);
    testing::internal::GetCapturedStderr();

    // A real signal of n samples has n / 2 + 1 distinct bins, with integer division: 7 for n = 12,
    // 4 for n = 7, 1 for n = 1.
    const int bins = n / 2 + 1;
    std::vector<T> x(xd.begin(), xd.end());
    std::vector<T> re(static_cast<size_t>(bins)), im(static_cast<size_t>(bins)),
            ci(size_t(bins) * 2);
    std::vector<T> mag(static_cast<size_t>(bins)), phase(static_cast<size_t>(bins)),
            mag2(static_cast<size_t>(bins));

    fft.forward(x.data(), re.data(), im.data());
    EXPECT_LT(spectrumError(ref, re.data(), im.data()), tolerance);

    fft.forwardInterleaved(x.data(), ci.data());
    fft.forwardPolar(x.data(), mag.data(), phase.data());
    fft.forwardMagnitude(x.data(), mag2.data());
    // The allowance scales with the size of bin 0, which is the sum of the samples. With a
    // tolerance of 1e-4 and a sum of 20 it is 0.002. The small added term keeps it above zero if
    // the sum vanishes.
    const T eps = T(tolerance) * std::abs(T(ref[0].real())) + T(1e-30);
    for (int k = 0; k < bins; ++k) {
        EXPECT_NEAR(ci[size_t(k) * 2], re[size_t(k)], eps) << k;
        EXPECT_NEAR(ci[size_t(k) * 2 + 1], im[size_t(k)], eps) << k;
        const double m = std::hypot(double(re[size_t(k)]), double(im[size_t(k)]));
        // The allowance is absolute for magnitudes below 1 and relative above. At a tolerance of
        // 1e-9, m = 0.2 allows 4e-9 and m = 50 allows 2e-7.
        EXPECT_NEAR(mag[size_t(k)], m, 4 * double(tolerance) * std::max(1.0, m)) << k;
        EXPECT_NEAR(mag2[size_t(k)], m, 4 * double(tolerance) * std::max(1.0, m)) << k;
        // Comparing mag * cos(phase) with the real part avoids comparing angles, where pi and -pi
        // mean the same direction. The cosine does not see the sign of the phase; the polar round
        // trip below depends on it.
        const double back = double(mag[size_t(k)]) * std::cos(double(phase[size_t(k)]));
        EXPECT_NEAR(back, double(re[size_t(k)]), 4 * double(tolerance) * std::max(1.0, m)) << k;
    }

    // Every inverse form returns n * x, scaled by nothing.
    std::vector<T> y(static_cast<size_t>(n));
    fft.inverse(re.data(), im.data(), y.data());
    EXPECT_LT(roundTripError(xd, y), tolerance);
    fft.inverseInterleaved(ci.data(), y.data());
    EXPECT_LT(roundTripError(xd, y), tolerance);
    fft.inversePolar(mag.data(), phase.data(), y.data());
    // The polar route passes through a magnitude, an angle and back, each adding rounding, hence
    // the tenfold tolerance.
    EXPECT_LT(roundTripError(xd, y), tolerance * 10);

    // The cepstral inverse is the inverse of ln(mag + 1e-6) with no imaginary part.
    std::vector<T> logmag(static_cast<size_t>(bins)), zeros(static_cast<size_t>(bins), T(0)),
            cep(static_cast<size_t>(n));
    for (int k = 0; k < bins; ++k) {
        // The added 1e-6 keeps the logarithm finite for an empty bin, which becomes ln(1e-6),
        // about -13.8. It has to match the offset inside inverseCepstral or the two results drift
        // apart at small magnitudes.
        logmag[size_t(k)] = T(std::log(double(mag[size_t(k)]) + 0.000001));
    }
    // From here y holds the expected cepstrum and no longer the round trip signal.
    fft.inverse(logmag.data(), zeros.data(), y.data());
    fft.inverseCepstral(mag.data(), cep.data());
    // The cepstrum can be near zero at many positions, so the allowance comes from its largest
    // sample rather than from each sample.
    double peak = 0;
    for (T v : y) {
        peak = std::max(peak, std::fabs(double(v)));
    }
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(cep[size_t(i)], y[size_t(i)], 10 * tolerance * peak) << i;
    }
}

// The noise is drawn as float and then widened, so each value is exactly representable in both
// types. Narrowing it again for the float transforms loses nothing, and one double signal with one
// reference serves both.
std::vector<double> randomSignal(int n, uint32_t seed)
{
    const std::vector<float> v = vnatest::noise(static_cast<size_t>(n), seed, 1.f);
    return std::vector<double>(v.begin(), v.end());
}

} // namespace

TEST(FFT, EveryFormMatchesALongDoubleDftAtEverySize)
{
    // These sizes are not taken by the built-in transform, 1 and 2 included, and exercise the slow
    // DFT with odd, even and composite lengths. The loop below adds the powers of two from 4 to
    // 16384.
    std::vector<int> sizes{1, 2, 3, 5, 6, 7, 12, 100};
    for (int n = 4; n <= 16384; n *= 2) {
        sizes.push_back(n);
    }
    for (int n : sizes) {
        const std::vector<double> x = randomSignal(n, uint32_t(n));
        // The reference is by far the slowest part at large n, so it is computed once and shared
        // by the double and float runs.
        const std::vector<LComplex> ref = referenceDft(x);
        checkEveryForm<double>(n, x, ref, 1e-9);
        checkEveryForm<float>(n, x, ref, 1e-4);
    }
}

TEST(FFT, SizeChoiceWarnsForEverySizeTheBuiltinCannotTake)
{
    // 1 and 2 are powers of two but still fall back, so the built-in transform begins at 4.
    for (int n : {1, 2, 6, 7, 1000}) {
        testing::internal::CaptureStderr();
        FFT fft(n);
        // Comparing the whole text means that each construction must warn exactly once; a warning
        // given only for the first object in the process would fail on the second size.
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "WARNING: zvfft: No compiled-in implementation supports size " + std::to_string(n)
                          + ", falling back to slow DFT\n");
    }
    for (int n : {4, 2048}) {
        testing::internal::CaptureStderr();
        FFT fft(n);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    const auto impls = Varnule::getImplementationDetails();
    // An assertion rather than an expectation, so a wrong number of entries stops the test before
    // the lookups by name.
    ASSERT_EQ(impls.size(), 2u);
    EXPECT_EQ(impls.at("builtin"), Varnule::SizeEven | Varnule::SizePowerOfTwo);
    EXPECT_EQ(impls.at("dft"), Varnule::SizeAny);
}

TEST(FFT, ExactSignals)
{
    for (int n : {8, 6}) { // built-in, then direct DFT
        SCOPED_TRACE(n);
        testing::internal::CaptureStderr();
        FFT fft(n);
        testing::internal::GetCapturedStderr();
        const int bins = n / 2 + 1;
        std::vector<double> x(static_cast<size_t>(n), 0.0), re(static_cast<size_t>(bins)),
                im(static_cast<size_t>(bins));

        // A unit impulse at t = 0 has the spectrum 1 in each bin with no imaginary part, because
        // only the term with exp(0) is left in the sum.
        x[0] = 1.0;
        fft.forward(x.data(), re.data(), im.data());
        for (int k = 0; k < bins; ++k) {
            EXPECT_NEAR(re[size_t(k)], 1.0, 1e-15);
            EXPECT_NEAR(im[size_t(k)], 0.0, 1e-15);
        }

        // A constant signal puts its whole sum, n, in bin 0, and the other bins cancel to rounding
        // error.
        std::fill(x.begin(), x.end(), 1.0);
        fft.forward(x.data(), re.data(), im.data());
        EXPECT_DOUBLE_EQ(re[0], double(n));
        for (int k = 1; k < bins; ++k) {
            EXPECT_NEAR(re[size_t(k)], 0.0, 1e-14);
            EXPECT_NEAR(im[size_t(k)], 0.0, 1e-14);
        }
        EXPECT_EQ(im[0], 0.0);
        // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign needs its own check. It matters for
        // the phase: atan2 of -0.0 and a negative real part gives -pi instead of pi.
        EXPECT_FALSE(std::signbit(im[0]));
        if (n == 8) { // the built-in transform writes both edge bins' imaginary parts as +0
            EXPECT_EQ(im[size_t(bins - 1)], 0.0);
            EXPECT_FALSE(std::signbit(im[size_t(bins - 1)]));
        }

        std::vector<double> mag(static_cast<size_t>(bins)), phase(static_cast<size_t>(bins));
        // A negative constant makes bin 0 real and negative, -4 for n = 8, so its phase must be
        // +pi. The positive constant further down must give exactly 0.
        std::fill(x.begin(), x.end(), -0.5);
        fft.forwardPolar(x.data(), mag.data(), phase.data());
        EXPECT_DOUBLE_EQ(phase[0], M_PI);
        std::vector<float> xf(static_cast<size_t>(n), -0.5f), magf(static_cast<size_t>(bins)),
                phasef(static_cast<size_t>(bins));
        fft.forwardPolar(xf.data(), magf.data(), phasef.data());
        EXPECT_FLOAT_EQ(phasef[0], float(M_PI));
        std::fill(x.begin(), x.end(), 0.5);
        fft.forwardPolar(x.data(), mag.data(), phase.data());
        EXPECT_EQ(phase[0], 0.0);

        // The cepstrum of silence: n ln(1e-6) at t = 0, nothing elsewhere.
        std::fill(mag.begin(), mag.end(), 0.0);
        std::vector<double> cep(static_cast<size_t>(n));
        fft.inverseCepstral(mag.data(), cep.data());
        // With zero magnitudes the log spectrum is the same constant in each bin. The unscaled
        // inverse adds it n times at t = 0, about -110.5 for n = 8, and cancels it at the other
        // positions.
        EXPECT_NEAR(cep[0], n * std::log(0.000001), 1e-9);
        for (int i = 1; i < n; ++i) {
            EXPECT_NEAR(cep[size_t(i)], 0.0, 1e-9);
        }
    }
}

TEST(FFT, InverseIgnoresImaginaryPartsOfTheEdgeBins)
{
    // Two sizes for the built-in transform and two for the slow DFT. They must be even: only then
    // is the last bin the Nyquist bin, whose imaginary part is zero for a real signal. With an odd
    // length the last bin is an ordinary complex one.
    for (int n : {4, 1024, 6, 12}) {
        SCOPED_TRACE(n);
        testing::internal::CaptureStderr();
        FFT fft(n);
        testing::internal::GetCapturedStderr();
        // Clearing the lowest set bit leaves zero only for a power of two: 1024 & 1023 is 0, while
        // 6 & 5 is 4.
        const bool builtin = (n & (n - 1)) == 0;
        const int bins = n / 2 + 1;
        const std::vector<double> x = randomSignal(n, 7);
        std::vector<double> re(static_cast<size_t>(bins)), im(static_cast<size_t>(bins)),
                a(static_cast<size_t>(n)), b(static_cast<size_t>(n));
        fft.forward(x.data(), re.data(), im.data());
        fft.inverse(re.data(), im.data(), a.data());
        // Values far from zero, so that an inverse which did use them would miss the tolerances by
        // a wide margin.
        im[0] = 3.25;
        im[size_t(bins - 1)] = -7.5;
        fft.inverse(re.data(), im.data(), b.data());
        for (int i = 0; i < n; ++i) {
            if (builtin) {
                // The built-in inverse must give identical samples, whereas the slow DFT is
                // allowed a difference at rounding level.
                EXPECT_EQ(a[size_t(i)], b[size_t(i)]) << i;
            } else {
                EXPECT_NEAR(a[size_t(i)], b[size_t(i)], 1e-12) << i;
            }
        }
        std::vector<float> ci(size_t(bins) * 2), fa(static_cast<size_t>(n)),
                fb(static_cast<size_t>(n));
        std::vector<float> xf(x.begin(), x.end());
        fft.forwardInterleaved(xf.data(), ci.data());
        fft.inverseInterleaved(ci.data(), fa.data());
        ci[1] = 3.25f;
        // In interleaved order the imaginary part of bin k sits at 2k + 1, so the last one is at 2
        // * bins - 1: index 13 for n = 12.
        ci[size_t(bins) * 2 - 1] = -7.5f;
        fft.inverseInterleaved(ci.data(), fb.data());
        for (int i = 0; i < n; ++i) {
            if (builtin) {
                EXPECT_EQ(fa[size_t(i)], fb[size_t(i)]) << i;
            } else {
                EXPECT_NEAR(fa[size_t(i)], fb[size_t(i)], 1e-4) << i;
            }
        }
    }
}

TEST(FFT, NullArgumentsAreNamedAndTheObjectStaysUsable)
{
    FFT fft(16);
    // 18 values hold the largest buffer that a size of 16 needs, the 9 interleaved complex bins.
    // One buffer can stand for inputs and outputs alike, because each call in the table is
    // expected to throw before it transforms anything.
    std::vector<double> d(18, 1.0);
    std::vector<float> f(18, 1.f);
    double *D = d.data();
    float *F = f.data();
    // Typed null pointers select the double or the float overload. A bare nullptr would fit both
    // in the cases where each argument is null.
    double *dn = nullptr;
    float *fn = nullptr;

    // name is the argument that the error message must mention, and call makes the one call with
    // that argument null.
    struct Case
    {
        const char *name;
        std::function<void()> call;
    };
    // The lambdas capture by reference, so they must run while fft and the pointers are in scope,
    // as they do below. A new transform form needs a case per pointer argument, in both sample
    // types.
    const std::vector<Case> cases{
            {"realIn",
             [&] {
                 fft.forward(dn, D, D);
             }},
            {"realOut",
             [&] {
                 fft.forward(D, dn, D);
             }},
            {"imagOut",
             [&] {
                 fft.forward(D, D, dn);
             }},
            {"realIn",
             [&] {
                 fft.forwardInterleaved(dn, D);
             }},
            {"complexOut",
             [&] {
                 fft.forwardInterleaved(D, dn);
             }},
            {"realIn",
             [&] {
                 fft.forwardPolar(dn, D, D);
             }},
            {"magOut",
             [&] {
                 fft.forwardPolar(D, dn, D);
             }},
            {"phaseOut",
             [&] {
                 fft.forwardPolar(D, D, dn);
             }},
            {"realIn",
             [&] {
                 fft.forwardMagnitude(dn, D);
             }},
            {"magOut",
             [&] {
                 fft.forwardMagnitude(D, dn);
             }},
            {"realIn",
             [&] {
                 fft.forward(fn, F, F);
             }},
            {"realOut",
             [&] {
                 fft.forward(F, fn, F);
             }},
            {"imagOut",
             [&] {
                 fft.forward(F, F, fn);
             }},
            {"realIn",
             [&] {
                 fft.forwardInterleaved(fn, F);
             }},
            {"complexOut",
             [&] {
                 fft.forwardInterleaved(F, fn);
             }},
            {"realIn",
             [&] {
                 fft.forwardPolar(fn, F, F);
             }},
            {"magOut",
             [&] {
                 fft.forwardPolar(F, fn, F);
             }},
            {"phaseOut",
             [&] {
                 fft.forwardPolar(F, F, fn);
             }},
            {"realIn",
             [&] {
                 fft.forwardMagnitude(fn, F);
             }},
            {"magOut",
             [&] {
                 fft.forwardMagnitude(F, fn);
             }},
            {"realIn",
             [&] {
                 fft.inverse(dn, D, D);
             }},
            {"imagIn",
             [&] {
                 fft.inverse(D, dn, D);
             }},
            {"realOut",
             [&] {
                 fft.inverse(D, D, dn);
             }},
            {"complexIn",
             [&] {
                 fft.inverseInterleaved(dn, D);
             }},
            {"realOut",
             [&] {
                 fft.inverseInterleaved(D, dn);
             }},
            {"magIn",
             [&] {
                 fft.inversePolar(dn, D, D);
             }},
            {"phaseIn",
             [&] {
                 fft.inversePolar(D, dn, D);
             }},
            {"realOut",
             [&] {
                 fft.inversePolar(D, D, dn);
             }},
            {"magIn",
             [&] {
                 fft.inverseCepstral(dn, D);
             }},
            {"cepOut",
             [&] {
                 fft.inverseCepstral(D, dn);
             }},
            {"realIn",
             [&] {
                 fft.inverse(fn, F, F);
             }},
            {"imagIn",
             [&] {
                 fft.inverse(F, fn, F);
             }},
            {"realOut",
             [&] {
                 fft.inverse(F, F, fn);
             }},
            {"complexIn",
             [&] {
                 fft.inverseInterleaved(fn, F);
             }},
            {"realOut",
             [&] {
                 fft.inverseInterleaved(F, fn);
             }},
            {"magIn",
             [&] {
                 fft.inversePolar(fn, F, F);
             }},
            {"phaseIn",
             [&] {
                 fft.inversePolar(F, fn, F);
             }},
            {"realOut",
             [&] {
                 fft.inversePolar(F, F, fn);
             }},
            {"magIn",
             [&] {
                 fft.inverseCepstral(fn, F);
             }},
            {"cepOut",
             [&] {
                 fft.inverseCepstral(F, fn);
             }},
            // The first null argument in order is the one named.
            {"realIn",
             [&] {
                 fft.forward(dn, dn, dn);
             }},
            {"magIn",
             [&] {
                 fft.inversePolar(fn, fn, fn);
             }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // Captured anew for each case, so that the text compared below belongs to this call alone.
        testing::internal::CaptureStderr();
        bool thrown = false;
        try {
            cases[i].call();
        } catch (FFT::Exception e) {
            thrown = true;
            EXPECT_EQ(e, FFT::NullArgument);
        }
        // Without this flag a call that accepted the null and returned normally would get past the
        // catch block unnoticed.
        EXPECT_TRUE(thrown);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("FFT: ERROR: Null argument ") + cases[i].name + "\n");
    }

    // Nothing was half done: the object still transforms.
    std::vector<double> x(16, 1.0), re(9), im(9);
    fft.forward(x.data(), re.data(), im.data());
    EXPECT_DOUBLE_EQ(re[0], 16.0);
}

TEST(FFT, BlocksBeyondTheStageTableComputeTheirOwnTrigonometry)
{
    // n = 2^18: the complex transform's last stage has blocks of 131072 points, past the table.
    const int n = 1 << 18;
    const int bin = 1000;
    FFT fft(n);
    std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
    std::vector<double> re(static_cast<size_t>(n / 2 + 1)), im(static_cast<size_t>(n / 2 + 1));
    // Both tones make a whole number of periods in n samples, so each falls in a single bin and
    // the others should be empty.
    for (int t = 0; t < n; ++t) {
        x[size_t(t)]
                = std::cos(2.0 * M_PI * bin * t / n) + 0.25 * std::sin(2.0 * M_PI * 77 * t / n);
    }
    fft.forward(x.data(), re.data(), im.data());
    // A cosine of amplitude 1 gives n / 2 = 131072 in the real part of its bin. The sine of
    // amplitude 0.25 gives -0.25 * n / 2 = -32768 in the imaginary part of bin 77, negative by the
    // forward sign convention. The allowance of 1e-6 * n is about 0.26.
    EXPECT_NEAR(re[bin], n / 2.0, 1e-6 * n);
    EXPECT_NEAR(im[77], -0.125 * n, 1e-6 * n);
    double leak = 0;
    for (int k = 0; k <= n / 2; ++k) {
        if (k != bin && k != 77) {
            leak = std::max(leak, std::hypot(re[size_t(k)], im[size_t(k)]));
        }
    }
    EXPECT_LT(leak, 1e-6 * n);
    // The twiddle recurrence runs 65536 steps in the last stage here; its drift leaves a round
    // trip good to about 4e-8 of full scale.
    fft.inverse(re.data(), im.data(), y.data());
    EXPECT_LT(roundTripError(x, y), 1e-7);
}

// Largest difference of b from a, relative to the largest |a|.
template<typename T>
double relativeDifference(const std::vector<T> &a, const std::vector<T> &b)
{
    // The first argument sets the scale, so the baseline result goes there. It must not be all
    // zeros, and b must be at least as long as a.
    double peak = 0, err = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        peak = std::max(peak, std::fabs(double(a[i])));
        err = std::max(err, std::fabs(double(a[i]) - double(b[i])));
    }
    return err / peak;
}

// Each instruction-set build of the built-in transform, against the DFT and against the baseline
// build; a build this processor cannot run is reported as skipped.
class FFTBuilds : public ::testing::TestWithParam<Varnule::FFTs::D_Builtin::InstructionSet>
{
protected:
    void SetUp() override
    {
        using Varnule::FFTs::D_Builtin;
        // Relies on the InstructionSet values increasing with width. Skipping in SetUp keeps the
        // test body from running, so an unsupported build is never selected there.
        if (GetParam() > D_Builtin::processorInstructionSet()) {
            GTEST_SKIP() << "this processor cannot run the "
                         << (GetParam() == D_Builtin::Avx2 ? "avx2" : "avx512")
                         << " build: it is not checked";
        }
    }
};

TEST_P(FFTBuilds, MatchesTheDftAndTheBaseline)
{
    using Varnule::FFTs::D_Builtin;
    // 4 is the smallest size the built-in transform takes, which makes this a cheap way to ask for
    // the name of the build it picks.
    std::cout << "[          ] widest build on this processor: "
              << D_Builtin(4).instructionSetName() << "\n";
    // The baseline must come first, because its results are stored on the first pass and the wide
    // build is compared with them on the second. For the baseline parameter only the checks
    // against the DFT apply.
    std::vector<D_Builtin::InstructionSet> sets{D_Builtin::Baseline};
    if (GetParam() != D_Builtin::Baseline) {
        sets.push_back(GetParam());
    }
    // Sizes with and without the fused radix-2 pass, and the smallest ones with no radix-4
    // pass or no split rows.
    for (int n : {4, 8, 16, 32, 64, 128, 512, 2048, 4096}) {
        const int bins = n / 2 + 1;
        const std::vector<double> x = randomSignal(n, uint32_t(n) + 1);
        const std::vector<float> xf(x.begin(), x.end());
        const std::vector<LComplex> ref = referenceDft(x);
        std::vector<double> baseRe, baseIm, baseY;
        std::vector<float> baseC, baseYf;
        for (D_Builtin::InstructionSet set : sets) {
            // The limit is a static setting, not part of one object. It takes effect when the
            // transform is constructed and is raised to the widest straight afterwards, so that
            // transforms made later are not held to this choice.
            D_Builtin::setInstructionSetLimit(set);
            D_Builtin fft(n);
            D_Builtin::setInstructionSetLimit(D_Builtin::Avx512);
            SCOPED_TRACE(std::string(fft.instructionSetName()) + " n=" + std::to_string(n));
            // Without this check, a limit that had no effect could leave the baseline being
            // compared with itself, and the test would pass without touching the wide build.
            EXPECT_STREQ(fft.instructionSetName(),
                         set == D_Builtin::Baseline       ? "baseline"
                                 : set == D_Builtin::Avx2 ? "avx2"
                                                          : "avx512");

            std::vector<double> re(static_cast<size_t>(bins)), im(static_cast<size_t>(bins)),
                    y(static_cast<size_t>(n));
            // The float run uses the interleaved calls and the double run the split ones, so both
            // layouts and both precisions are covered without running each combination.
            std::vector<float> cf(size_t(bins) * 2), yf(static_cast<size_t>(n));
            fft.forward(x.data(), re.data(), im.data());
            EXPECT_LT(spectrumError(ref, re.data(), im.data()), 1e-9);
            fft.inverse(re.data(), im.data(), y.data());
            EXPECT_LT(roundTripError(x, y), 1e-9);
            fft.forwardInterleaved(xf.data(), cf.data());
            std::vector<float> cre(static_cast<size_t>(bins)), cim(static_cast<size_t>(bins));
            for (int k = 0; k < bins; ++k) {
                // spectrumError takes separate real and imaginary arrays, so the interleaved bins
                // are split first.
                cre[size_t(k)] = cf[size_t(k) * 2];
                cim[size_t(k)] = cf[size_t(k) * 2 + 1];
            }
            EXPECT_LT(spectrumError(ref, cre.data(), cim.data()), 1e-4);
            fft.inverseInterleaved(cf.data(), yf.data());
            EXPECT_LT(roundTripError(x, yf), 1e-4);

            if (set == D_Builtin::Baseline) {
                baseRe = re;
                baseIm = im;
                baseY = y;
                baseC = cf;
                baseYf = yf;
            } else {
                // The wide builds differ from the baseline by rounding alone.
                EXPECT_LT(relativeDifference(baseRe, re), 1e-13);
                EXPECT_LT(relativeDifference(baseIm, im), 1e-13);
                EXPECT_LT(relativeDifference(baseY, y), 1e-13);
                EXPECT_LT(relativeDifference(baseC, cf), 1e-5);
                EXPECT_LT(relativeDifference(baseYf, yf), 1e-5);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
        Builds, FFTBuilds,
        ::testing::Values(Varnule::FFTs::D_Builtin::Baseline, Varnule::FFTs::D_Builtin::Avx2,
                          Varnule::FFTs::D_Builtin::Avx512),
        [](const ::testing::TestParamInfo<Varnule::FFTs::D_Builtin::InstructionSet> &p) {
            // The returned text becomes the last part of the test's name, as in
            // Builds/FFTBuilds.MatchesTheDftAndTheBaseline/avx2. GoogleTest requires these names
            // to be unique and made of letters, digits and underscores.
            return std::string(p.param == Varnule::FFTs::D_Builtin::Baseline       ? "baseline"
                                       : p.param == Varnule::FFTs::D_Builtin::Avx2 ? "avx2"
                                                                                   : "avx512");
        });
