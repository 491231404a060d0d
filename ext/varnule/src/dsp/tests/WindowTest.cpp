/*
 * Compares window shapes with values worked out from their formulas: exact small windows, the
 * cosine sums, the Parzen and asymmetric shapes, and a sinc. Symmetry, peak and mean are checked
 * at larger sizes, and the double version then serves as the reference for both single-precision
 * classes. The last test covers the aligned allocator and its size limit.
 */
#include "dsp/Window.h"
#include "dsp/Allocator.h"
#include "dsp/HalvornWindow.h"
#include "dsp/SincWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace Varnule;

namespace {

// Works for any type with getSize() and getValue(), and widens to double so that one tolerance
// suits all.
template<typename W>
std::vector<double> values(const W &w)
{
    std::vector<double> v;
    for (int i = 0; i < w.getSize(); ++i) {
        v.push_back(double(w.getValue(i)));
    }
    return v;
}

// The window size comes from the length of the expected list, so the two cannot disagree.
void expectValues(WindowType type, const std::vector<double> &expected)
{
    Window<double> w(type, int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(w.getValue(int(i)), expected[i], 1e-12) << "type " << type << " index " << i;
    }
}

} // namespace

TEST(Window, SmallWindowsHoldTheirExactShapes)
{
    expectValues(HannWindow, {0.0, 0.5, 1.0, 0.5});
    expectValues(RectangularWindow, {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
    expectValues(BartlettWindow, {0.0, 0.25, 0.5, 0.75, 1.0, 0.75, 0.5, 0.25});
    expectValues(HammingWindow, {0.08, 0.54, 1.0, 0.54});
    // At index 1 of 4 the cosine terms are 0 and -1, which gives 0.42 - 0.08 = 0.34.
    expectValues(BlackmanWindow, {0.0, 0.34, 1.0, 0.34});
    // Gaussian: three standard deviations' worth (2^-9) at the ends, 1 at the centre.
    expectValues(GaussianWindow,
                 {std::pow(2.0, -9.0), std::pow(2.0, -2.25), 1.0, std::pow(2.0, -2.25),
                  std::pow(2.0, -9.0)});
    // A number that names no window type gives all ones and not an error.
    expectValues(WindowType(42), {1.0, 1.0, 1.0});

    // The area is the mean of the values, not their sum: (0 + 0.5 + 1 + 0.5) / 4 = 0.5.
    EXPECT_DOUBLE_EQ(Window<double>(HannWindow, 4).getArea(), 0.5);
    EXPECT_DOUBLE_EQ(Window<double>(RectangularWindow, 16).getArea(), 0.5);
    EXPECT_DOUBLE_EQ(Window<double>(WindowType(42), 16).getArea(), 1.0);
}

TEST(Window, PeriodicCosineSumsPeakAtOneAndAverageTheirFirstCoefficient)
{
    struct Case
    {
        WindowType type;
        double a0, a1, a2, a3;
    };
    for (const Case &c : {Case{HammingWindow, 0.54, 0.46, 0, 0}, Case{HannWindow, 0.5, 0.5, 0, 0},
                          Case{BlackmanWindow, 0.42, 0.5, 0.08, 0},
                          Case{NuttallWindow, 0.3635819, 0.4891775, 0.1365995, 0.0106411},
                          Case{BlackmanHarrisWindow, 0.35875, 0.48829, 0.14128, 0.01168}}) {
        for (int n : {8, 2048}) {
            Window<double> w(c.type, n);
            SCOPED_TRACE(testing::Message() << "type " << c.type << " n " << n);
            // All cosines are 1 at index 0, so the signs alternate. At n / 2 the odd cosines turn
            // to -1 and every coefficient adds up, to 1 in each row.
            EXPECT_NEAR(w.getValue(0), c.a0 - c.a1 + c.a2 - c.a3, 1e-12);
            EXPECT_NEAR(w.getValue(n / 2), c.a0 + c.a1 + c.a2 + c.a3, 1e-12);
            // Over a full period each cosine averages to zero, leaving a0.
            EXPECT_NEAR(w.getArea(), c.a0, 1e-12);
            // Starts at 1 because a periodic window has its zero-phase sample only at the front;
            // index 0 has no partner at n.
            for (int i = 1; i < n; ++i) {
                ASSERT_NEAR(w.getValue(i), w.getValue(n - i), 1e-12) << i;
            }
        }
    }
}

TEST(Window, ParzenIsSymmetricWithAUnitCentre)
{
    for (int n : {9, 2048}) {
        Window<double> w(ParzenWindow, n);
        const std::vector<double> v = values(w);
        for (int i = 0; i < n; ++i) {
            // Here the mirror of i is n - 1 - i, not n - i as in the cosine windows, so both end
            // samples match.
            EXPECT_NEAR(v[size_t(i)], v[size_t(n - 1 - i)], 1e-12) << i;
            EXPECT_GE(v[size_t(i)], 0.0) << i;
        }
    }
    Window<double> w(ParzenWindow, 9); // N = 8: centre 4, m = 4
    EXPECT_DOUBLE_EQ(w.getValue(4), 1.0);
    EXPECT_DOUBLE_EQ(w.getValue(0), 0.0);
    // Index 1 is 3 from the centre, a relative distance of 3/4, so the outer branch gives 2 * (1 -
    // 0.75)^3 = 0.03125. Index 3 lies at 1/4 and uses the inner cubic, 0.71875.
    EXPECT_DOUBLE_EQ(w.getValue(1), 2.0 * std::pow(0.25, 3));
    EXPECT_DOUBLE_EQ(w.getValue(3), 1.0 - 6.0 * 0.0625 * 0.75);
}

TEST(Window, AsymmetricWindowAndItsReverse)
{
    const int n = 2048;
    Window<double> w(AsymmetricWindow, n);
    EXPECT_NEAR(w.getValue(0), 6.95e-7, 0.05e-7);
    EXPECT_NEAR(w.getValue(1024), 0.999999, 1e-6);
    EXPECT_NEAR(w.getArea(), 0.32223, 0.5e-5);
    for (int i = 0; i < n; ++i) {
        ASSERT_GE(w.getValue(i), 0.0) << i;
        // For n = 2048 the last 512 values, from 1536 on, must be exactly zero.
        if (i >= n - n / 4) {
            ASSERT_EQ(w.getValue(i), 0.0) << i;
        }
    }
    Window<double> r(AsymmetricReversedWindow, n);
    for (int i = 0; i < n; ++i) {
        // Exact equality: the reversed window has to hold the same numbers mirrored, not a second
        // evaluation with its own rounding.
        ASSERT_EQ(r.getValue(i), w.getValue(n - 1 - i)) << i;
    }
    EXPECT_NEAR(r.getArea(), w.getArea(), 1e-12);
}

TEST(Window, SinglePrecisionInstancesAgreeWithDouble)
{
    // Walks the enumerators as consecutive numbers, so a new type placed between these two is
    // tested without further change. The tolerance below relies on the asymmetric types coming
    // last.
    for (int t = RectangularWindow; t <= AsymmetricReversedWindow; ++t) {
        const WindowType type = WindowType(t);
        Window<double> d(type, 2048);
        Window<float> f(type, 2048);
        Halvorn::Window<float> h(type, 2048);
        // The asymmetric shapes take their position in single precision, which their
        // reciprocal tail amplifies to just over 1e-6.
        const double tolerance = t >= AsymmetricWindow ? 2e-6 : 1e-6;
        for (int i = 0; i < 2048; ++i) {
            ASSERT_NEAR(f.getValue(i), d.getValue(i), tolerance) << "type " << t << " at " << i;
            ASSERT_NEAR(h.getValue(i), d.getValue(i), tolerance) << "type " << t << " at " << i;
        }
        EXPECT_NEAR(f.getArea(), d.getArea(), 1e-6) << t;
    }
}

TEST(Window, CutMultipliesInPlaceOrIntoADestination)
{
    Window<float> w(HannWindow, 4);
    float block[4] = {2.f, 2.f, 2.f, 2.f};
    w.cut(block);
    // Each 2 is multiplied by 0, 0.5, 1 and 0.5. These products are exact in floats, so equality
    // is a fair test.
    EXPECT_EQ(std::vector<float>(block, block + 4), (std::vector<float>{0.f, 1.f, 2.f, 1.f}));
    const float src[4] = {1.f, -1.f, 3.f, 4.f};
    float dst[4] = {};
    w.cut(src, dst);
    EXPECT_EQ(std::vector<float>(dst, dst + 4), (std::vector<float>{0.f, -0.5f, 3.f, 2.f}));
    // The cached values must start on a 64-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w.getCache()) % 64, 0u);
}

TEST(SincWindow, CentredSincWithZerosEveryHalfPeriod)
{
    SincWindow<float> s(16, 16);
    EXPECT_EQ(s.getLength(), 16);
    EXPECT_EQ(s.getPeriod(), 16);
    EXPECT_EQ(s.getValue(8), 1.f);
    for (int i = 1; i < 8; ++i) {
        EXPECT_EQ(s.getValue(8 - i), s.getValue(8 + i)) << i;
        // Sample i from the centre is sin(x) / x with x = 2 * pi * i / period, which first reaches
        // zero at half a period, i = 8 here.
        const double x = 2.0 * M_PI * i / 16.0;
        EXPECT_NEAR(s.getValue(8 + i), std::sin(x) / x, 1e-6) << i;
    }
    EXPECT_NEAR(s.getValue(0), 0.0, 1e-6); // sin(pi) / pi
    double sum = 0;
    for (int i = 0; i < 16; ++i) {
        sum += s.getValue(i);
    }
    EXPECT_NEAR(s.getArea(), sum / 16.0, 1e-6);

    SincWindow<float> shorter(16, 8); // zero crossings 4 samples either side of the centre
    EXPECT_NEAR(shorter.getValue(12), 0.0, 1e-6);
    EXPECT_NEAR(shorter.getValue(4), 0.0, 1e-6);
}

TEST(SincWindow, OddLengthsAreDefinedToTheLastSample)
{
    // The centre is index 3, so offsets 1 to 3 on both sides reach every other sample from 0 to 6.
    SincWindow<float> s(7, 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_TRUE(std::isfinite(s.getValue(i))) << i;
    }
    for (int i = 1; i <= 3; ++i) {
        const double x = 2.0 * M_PI * i / 7.0;
        EXPECT_NEAR(s.getValue(3 + i), std::sin(x) / x, 1e-6) << i;
        EXPECT_NEAR(s.getValue(3 - i), std::sin(x) / x, 1e-6) << i;
    }
}

TEST(StlAllocator, AlignedStorageAndASizeLimit)
{
    std::vector<double, StlAllocator<double>> v(1000, 0.25);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % 64, 0u);
    EXPECT_EQ(v[999], 0.25);
    StlAllocator<double> a;
    try {
        // 2^61 doubles of 8 bytes are 2^64 bytes, which wraps to 0 in a 64-bit size. Without a
        // check before the multiplication the request would look tiny and succeed.
        a.allocate(size_t(1) << 61);
        FAIL() << "no exception";
    } catch (const std::length_error &e) {
        EXPECT_STREQ(e.what(), "Size overflow in StlAllocator::allocate()");
    }
}
