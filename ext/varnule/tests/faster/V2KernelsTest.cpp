// The faster engine's per-bin loops: both forms against the C library, and against each other.
#include "V2Harness.h"

#include "common/InstructionSet.h"
#include "faster/V2Kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace K = Varnule::V2Kernels;
using V = Varnule::VarnuleStretcher;

namespace {

bool vectorFormAvailable()
{
    return Varnule::detectedInstructionSet() >= Varnule::InstructionSet::Avx2Fma;
}

// The portable forms (false) or this processor's widest (true), until the object goes.
class FormChoice
{
public:
    explicit FormChoice(bool vector)
    {
        Varnule::limitInstructionSet(vector ? Varnule::InstructionSet::Avx512
                                            : Varnule::InstructionSet::Portable);
    }
    ~FormChoice() { Varnule::limitInstructionSet(Varnule::InstructionSet::Avx512); }
    FormChoice(const FormChoice &) = delete;
    FormChoice &operator=(const FormChoice &) = delete;
};

// One form of the kernels: the portable one (false) or the vector one (true), which a processor
// without AVX2 and FMA cannot run: reported as skipped there.
class V2KernelForms : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam() && !vectorFormAvailable()) {
            GTEST_SKIP() << "this processor has no AVX2 with FMA: the vector form is not checked";
        }
    }
};

int64_t ordered(double x)
{
    int64_t i;
    std::memcpy(&i, &x, sizeof i);
    return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
}

// Units in the last place between two doubles (0 for equal values, including both NaN).
int64_t ulps(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b) ? 0 : std::numeric_limits<int64_t>::max();
    }
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST_P(V2KernelForms, ToPolarFollowsTheCLibrary)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    std::vector<double> re = {0.0,  -0.0, 0.0, -0.0, 1.0, -1.0, 0.0, 0.0,   1.0,    -1.0, inf,
                              -inf, 3.0,  3.0, 1.0,  1.0, tiny, 1.0, 1e300, 1e-300, nan,  1.0};
    std::vector<double> im = {0.0,
                              0.0,
                              -0.0,
                              -0.0,
                              0.0,
                              0.0,
                              1.0,
                              -1.0,
                              1.0,
                              -1.0,
                              2.0,
                              -2.0,
                              inf,
                              -inf,
                              0.41421356237309503,
                              2.4142135623730951,
                              1.0,
                              tiny,
                              1e-300,
                              1e300,
                              1.0,
                              nan};
    // Typical spectra (scaled Gaussian values) and values spread over the whole exponent range.
    std::mt19937 rng(7);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> exponent(-300.0, 300.0);
    for (int i = 0; i < 20000; ++i) {
        re.push_back(gauss(rng) * 100.0);
        im.push_back(gauss(rng) * 100.0);
        re.push_back(gauss(rng) * std::pow(10.0, exponent(rng)));
        im.push_back(gauss(rng) * std::pow(10.0, exponent(rng)));
    }
    re.push_back(0.5); // an odd count, so that the last values take the tail path
    im.push_back(-0.25);

    {
        const bool vector = GetParam();
        FormChoice choice(vector);
        std::vector<double> mag(re.size()), phase(re.size());
        K::toPolar(re.data(), im.data(), mag.data(), phase.data(), int(re.size()));
        int64_t worst = 0;
        for (size_t i = 0; i < re.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "re " << re[i] << " im " << im[i]);
            // Each product rounded on its own, as the kernels do, wherever the compiler would fuse.
            volatile double re2 = re[i] * re[i];
            volatile double im2 = im[i] * im[i];
            EXPECT_TRUE(sameBits(mag[i], std::sqrt(re2 + im2)));
            const double expected = std::atan2(im[i], re[i]);
            if (std::isinf(re[i]) && std::isinf(im[i])) {
                continue;
            }
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(phase[i]));
                continue;
            }
            // Signs of zeros and of pi count: the phase of a bin decides its advance.
            ASSERT_EQ(std::signbit(phase[i]), std::signbit(expected));
            worst = std::max(worst, ulps(phase[i], expected));
        }
        EXPECT_LE(worst, 2);
        RecordProperty(vector ? "vector form ulps" : "portable form ulps", int(worst));
    }
}

TEST_P(V2KernelForms, FromPolarFollowsTheCLibrary)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double halfPi = 1.5707963267948966;
    std::vector<double> phase
            = {0.0,  -0.0,  halfPi, -halfPi, 2 * halfPi, 3 * halfPi, 1e-300, 0.7853981633974483,
               1e12, -3e13, 1e300,  nan,     inf};
    // Output phases grow without bound while a tone plays: angles up to 10^9 radians and more,
    // and some next to multiples of pi/2, where the reduction has most to lose.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        phase.push_back(unit(rng) * 4.0);
        phase.push_back(unit(rng) * 1e4);
        phase.push_back(unit(rng) * 1e9);
        phase.push_back(std::round(unit(rng) * 1e6) * halfPi);
    }
    std::vector<double> mag(phase.size());
    for (size_t i = 0; i < mag.size(); ++i) {
        mag[i] = 1.0 + 0.5 * unit(rng);
    }
    const double scale = 1.0 / 2048.0;

    {
        const bool vector = GetParam();
        FormChoice choice(vector);
        std::vector<double> m = mag, re(phase.size()), im(phase.size());
        K::fromPolar(m.data(), phase.data(), scale, re.data(), im.data(), int(phase.size()));
        double worst = 0.0;
        for (size_t i = 0; i < phase.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "phase " << phase[i]);
            EXPECT_TRUE(sameBits(m[i], mag[i] * scale));
            double s, c;
            ::sincos(phase[i], &s, &c);
            if (!std::isfinite(phase[i])) {
                EXPECT_TRUE(std::isnan(re[i]) && std::isnan(im[i]));
                continue;
            }
            worst = std::max({worst, std::fabs(re[i] - m[i] * c) / m[i],
                              std::fabs(im[i] - m[i] * s) / m[i]});
        }
        // Within a unit in the last place of a value of magnitude one.
        EXPECT_LE(worst, 2.3e-16);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, V2KernelForms, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) {
                             return std::string(p.param ? "vector" : "portable");
                         });

TEST(V2Kernels, PhaseDeviationAndInheritanceCuesAreTheSameInBothForms)
{
    if (!vectorFormAvailable()) {
        GTEST_SKIP() << "this processor has no AVX2 with FMA: one form only";
    }
    struct Case
    {
        int size, hop, increment, first, end;
    };
    const Case cases[] = {
            {2048, 512, 512, 0, 1025}, {2048, 341, 170, 0, 1025}, {2048, 128, 256, 7, 1025},
            {4096, 896, 112, 0, 2049}, {1024, 256, 256, 3, 6},    {2048, 512, 512, 743, 1025},
            {2048, 128, 256, 5, 5},
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> angle(-3.14159265358979, 3.14159265358979);
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "size " << k.size << " hop " << k.hop << " bins "
                                        << k.first << " to " << k.end);
        const size_t bins = size_t(k.size / 2 + 1);
        std::vector<double> phase(bins), prev(bins);
        for (size_t i = 0; i < bins; ++i) {
            phase[i] = angle(rng);
            prev[i] = angle(rng);
        }
        // The last chunk's errors: mostly random, some equal to this chunk's.
        std::vector<double> prevError(bins);
        std::vector<double> err[2], advance[2], newPrevError[2], instability[2];
        std::vector<unsigned char> cues[2];
        for (int vector = 0; vector < 2; ++vector) {
            FormChoice choice(vector != 0);
            err[vector].assign(bins, -7.0);
            advance[vector].assign(bins, -7.0);
            K::phaseDeviation(phase.data(), prev.data(), k.size, k.hop, k.increment,
                              err[vector].data(), advance[vector].data(), k.first, k.end);
            if (vector == 0) {
                for (size_t i = 0; i < bins; ++i) {
                    prevError[i] = (i % 7 == 3) ? err[0][i] : angle(rng);
                }
            }
            newPrevError[vector] = prevError;
            instability[vector].assign(bins, -7.0);
            cues[vector].assign(bins, 9);
            K::inheritanceCues(err[vector].data(), newPrevError[vector].data(),
                               instability[vector].data(), cues[vector].data(), k.first, k.end);
        }
        for (size_t i = 0; i < bins; ++i) {
            SCOPED_TRACE(testing::Message() << "bin " << i);
            const bool inside = int(i) >= k.first && int(i) < k.end;
            ASSERT_TRUE(sameBits(err[0][i], err[1][i]));
            ASSERT_TRUE(sameBits(advance[0][i], advance[1][i]));
            ASSERT_TRUE(sameBits(newPrevError[0][i], newPrevError[1][i]));
            ASSERT_TRUE(sameBits(instability[0][i], instability[1][i]));
            ASSERT_EQ(cues[0][i], cues[1][i]);
            // Bins outside the range are left alone; inside, the deviation is a principal value
            // and the cues say what they stand for.
            EXPECT_EQ(err[0][i] == -7.0, !inside);
            if (!inside) {
                EXPECT_EQ(cues[0][i], 9);
                EXPECT_EQ(newPrevError[0][i], prevError[i]);
                continue;
            }
            EXPECT_GT(err[0][i], -3.1415926535897933);
            EXPECT_LE(err[0][i], 3.1415926535897933);
            EXPECT_EQ(newPrevError[0][i], err[0][i]);
            const double change = std::fabs(err[0][i] - prevError[i]);
            const double above
                    = int(i) + 1 < k.end ? std::fabs(err[0][i + 1] - prevError[i + 1]) : 0.0;
            EXPECT_EQ(cues[0][i], int(err[0][i] > prevError[i]) | (int(change > above) << 1));
        }
    }
}

// The whole engine through either form: the same sound to within rounding, with the formant
// path, pitch resampling, stereo focus and a ratio that keeps every bin advancing.
TEST(V2Kernels, BothFormsSoundTheSame)
{
    if (!vectorFormAvailable()) {
        GTEST_SKIP() << "this processor has no AVX2 with FMA: one form only";
    }
    const double rate = 44100.0;
    v2test::Channels in(2);
    in[0] = v2test::multiTone(size_t(rate * 3), rate, 5, 30, 100.0, 9000.0, 0.3);
    in[1] = v2test::multiTone(size_t(rate * 3), rate, 6, 30, 100.0, 9000.0, 0.3);
    const int options
            = v2test::presetOptions(5) | V::OptionFormantPreserving | V::OptionStereoCenterFocus;
    struct Setting
    {
        double ratio, pitch;
    };
    for (const Setting &k : {Setting{1.5, std::pow(2.0, 5.0 / 12.0)}, Setting{0.5, 1.0}}) {
        SCOPED_TRACE(testing::Message() << "ratio " << k.ratio << " pitch " << k.pitch);
        v2test::Channels out[2];
        for (int vector = 0; vector < 2; ++vector) {
            FormChoice choice(vector != 0);
            V s(size_t(rate), 2, nullptr, options, k.ratio, k.pitch);
            out[vector] = v2test::pullThrough(s, in, size_t(rate * 2)).out;
        }
        ASSERT_EQ(out[0][0].size(), out[1][0].size());
        ASSERT_GT(out[0][0].size(), size_t(rate));
        double worst = 0.0;
        for (size_t c = 0; c < 2; ++c) {
            for (size_t i = 0; i < out[0][c].size(); ++i) {
                worst = std::max(worst, double(std::fabs(out[0][c][i] - out[1][c][i])));
            }
        }
        EXPECT_LT(worst, 1e-5);
        RecordProperty("worst difference", testing::PrintToString(worst));
        std::printf("ratio %g pitch %g: worst difference %g\n", k.ratio, k.pitch, worst);
    }
}
