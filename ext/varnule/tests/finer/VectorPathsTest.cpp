// The finer engine's vector loops: the array sine and cosine against the long double library
// functions on every path this CPU can run, and the phase advance and the whole engine giving the
// same output two, four and eight lanes at a time.

#include "FinerTestSupport.h"
#include "TestSignals.h"
#include "common/InstructionSet.h"
#include "common/VectorMath.h"
#include "finer/GuidedPhaseAdvance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

typedef void (*Path)(const double *, double *, double *, int);

void dispatched(const double *x, double *s, double *c, int n)
{
    Varnule::v_sincos(Varnule::Accuracy::Reproducible, x, s, c, n);
}

// The reproducible sine and cosine on one instruction set.
template<Varnule::InstructionSet set>
void on(const double *x, double *s, double *c, int n)
{
    Varnule::limitInstructionSet(set);
    dispatched(x, s, c, n);
    Varnule::limitInstructionSet(Varnule::InstructionSet::Avx512);
}

void portable(const double *x, double *s, double *c, int n)
{
    on<Varnule::InstructionSet::Sse2>(x, s, c, n);
}

// Every path, with the instruction set it needs.
struct NamedPath
{
    const char *name;
    Path run;
    Varnule::InstructionSet needs;
};

void PrintTo(const NamedPath &path, std::ostream *os)
{
    *os << path.name;
}

const NamedPath allPaths[] = {
        {"dispatched", &dispatched, Varnule::InstructionSet::Portable},
        {"portable", &portable, Varnule::InstructionSet::Portable},
        {"avx2", &on<Varnule::InstructionSet::Avx2>, Varnule::InstructionSet::Avx2},
        {"avx512", &on<Varnule::InstructionSet::Avx512>, Varnule::InstructionSet::Avx512},
};

// A path that this processor cannot run is reported as skipped.
class SinCos : public ::testing::TestWithParam<NamedPath>
{
protected:
    void SetUp() override
    {
        if (Varnule::detectedInstructionSet() < GetParam().needs) {
            GTEST_SKIP() << "this processor has no "
                         << Varnule::instructionSetName(GetParam().needs) << ": the "
                         << GetParam().name << " path is not checked";
        }
    }
};

// Distance from the exact value in units in the last place of the double nearest to it.
double ulps(double got, long double exact)
{
    const double nearest = double(exact);
    const double ulp = std::nextafter(std::fabs(nearest), std::numeric_limits<double>::infinity())
            - std::fabs(nearest);
    if (nearest == 0.0) {
        return std::fabs(double(got - exact)) / std::numeric_limits<double>::denorm_min();
    }
    return double(std::fabs((long double)got - exact) / (long double)ulp);
}

std::vector<double> testAngles()
{
    std::vector<double> x;
    // dense over the phases the engine produces, and a little beyond
    for (int i = -40000; i <= 40000; ++i) {
        x.push_back(double(i) * 1.0e-4);
    }
    // the quadrant edges and the multiples of pi / 2 themselves
    for (int k = -12; k <= 12; ++k) {
        const double e = double(k) * 0.78539816339744830962;
        x.push_back(e);
        x.push_back(std::nextafter(e, 100.0));
        x.push_back(std::nextafter(e, -100.0));
    }
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> wide(-1.0e6, 1.0e6);
    for (int i = 0; i < 20000; ++i) {
        x.push_back(wide(rng));
    }
    for (double tiny : {0.0, -0.0, 1e-300, -1e-300, 1e-9, 4.9e-324}) {
        x.push_back(tiny);
    }
    return x;
}

TEST_P(SinCos, WithinTwoUlps)
{
    const std::vector<double> x = testAngles();
    {
        const NamedPath &path = GetParam();
        std::vector<double> s(x.size()), c(x.size());
        path.run(x.data(), s.data(), c.data(), int(x.size()));
        double worstSin = 0.0, worstCos = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            const long double xl = x[i];
            const double es = ulps(s[i], std::sin(xl)), ec = ulps(c[i], std::cos(xl));
            ASSERT_LE(es, 2.0) << "sin " << x[i];
            ASSERT_LE(ec, 2.0) << "cos " << x[i];
            worstSin = std::max(worstSin, es);
            worstCos = std::max(worstCos, ec);
        }
        std::printf("[ %s ] worst sin %.2f ulp, cos %.2f ulp\n", path.name, worstSin, worstCos);
        EXPECT_TRUE(std::signbit(s[x.size() - 5])); // sin(-0) = -0
    }
}

// Every length, so that the values left over after the last full vector go through the same
// arithmetic; in place; and the values the reduction does not cover.
TEST_P(SinCos, LengthsInPlaceAndSpecialValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> special{0.5, 1.0e7, -3.0e12, 1.0e300, inf, -inf, nan, 2.0, -1.25};
    {
        const NamedPath &path = GetParam();
        std::vector<double> s(special.size()), c(special.size());
        path.run(special.data(), s.data(), c.data(), int(special.size()));
        for (size_t i = 0; i < special.size(); ++i) {
            if (std::isnan(std::sin(special[i]))) {
                EXPECT_TRUE(std::isnan(s[i]) && std::isnan(c[i])) << special[i];
            } else {
                EXPECT_NEAR(s[i], std::sin(special[i]), 1e-15) << special[i];
                EXPECT_NEAR(c[i], std::cos(special[i]), 1e-15) << special[i];
            }
        }

        std::vector<double> x(13);
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = 0.37 * double(i) - 2.0;
        }
        std::vector<double> whole(x.size()), wholeC(x.size());
        path.run(x.data(), whole.data(), wholeC.data(), int(x.size()));
        for (int n = 0; n <= int(x.size()); ++n) {
            std::vector<double> s2(x.begin(), x.end()), c2(x.size(), -7.0);
            path.run(s2.data(), s2.data(), c2.data(), n); // sines over the input
            for (int i = 0; i < int(x.size()); ++i) {
                if (i < n) {
                    ASSERT_EQ(s2[size_t(i)], whole[size_t(i)]) << n << " " << i;
                    ASSERT_EQ(c2[size_t(i)], wholeC[size_t(i)]) << n << " " << i;
                } else {
                    ASSERT_EQ(s2[size_t(i)], x[size_t(i)]) << "written past " << n;
                    ASSERT_EQ(c2[size_t(i)], -7.0) << "written past " << n;
                }
            }
        }
    }
}

// The reproducible forms: the same bits on every path.
TEST_P(SinCos, AgreesWithThePortablePath)
{
    const std::vector<double> x = testAngles();
    std::vector<double> s1(x.size()), c1(x.size());
    portable(x.data(), s1.data(), c1.data(), int(x.size()));
    {
        const NamedPath &path = GetParam();
        std::vector<double> s2(x.size()), c2(x.size());
        path.run(x.data(), s2.data(), c2.data(), int(x.size()));
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(std::memcmp(&s1[i], &s2[i], sizeof(double)), 0) << x[i];
            ASSERT_EQ(std::memcmp(&c1[i], &c2[i], sizeof(double)), 0) << x[i];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, SinCos, ::testing::ValuesIn(allPaths),
                         [](const ::testing::TestParamInfo<NamedPath> &p) {
                             return std::string(p.param.name);
                         });

// The lanes compared with two lanes (SSE2): four (AVX2, with FMA for the kernels that have a
// fused form) and eight (AVX-512). Lanes that this processor lacks are reported as skipped.
class VectorPaths : public ::testing::TestWithParam<Varnule::InstructionSet>
{
protected:
    void SetUp() override
    {
        if (Varnule::detectedInstructionSet() < GetParam()) {
            GTEST_SKIP() << "this processor has no " << Varnule::instructionSetName(GetParam())
                         << ": its lanes are not compared with two lanes";
        }
    }

    // Runs `body(k)` on two lanes (k = 0), then on the lanes of the test's instruction set (1).
    template<typename Body>
    void onBothPaths(Body body)
    {
        const Varnule::InstructionSet sets[] = {Varnule::InstructionSet::Sse2, GetParam()};
        for (size_t k = 0; k < 2; ++k) {
            Varnule::limitInstructionSet(sets[k]);
            body(k);
        }
        Varnule::limitInstructionSet(Varnule::InstructionSet::Avx512);
    }
};

// Stereo frames of noisy spectra with plateaus, under guidance that changes every hop (resets,
// onsets, unlocked and channel-lock ranges, lock bands of every reach): every path gives the same
// output phases and peak maps to the bit.
TEST_P(VectorPaths, PhaseAdvanceIsTheSameAsOnTwoLanes)
{
    const int n = 2048, bins = n / 2 + 1, channels = 2;
    const double rate = 48000;
    std::vector<std::vector<std::vector<double>>> results(2);
    std::vector<std::vector<int>> peakMaps(2);
    onBothPaths([&](size_t path) {
        std::mt19937 rng(3);
        auto uniform = [&](double a, double b) {
            return std::uniform_real_distribution<double>(a, b)(rng);
        };
        Varnule::Guide guide(rate, false,
                             finertest::makeLog(std::make_shared<finertest::Messages>(), 0));
        Varnule::Guide::Layout layout = guide.getLayout();
        layout.ranges[0] = {n, 30.0, 20000.0, 1, 853};
        Varnule::GuidedPhaseAdvance pa(
                {n, rate, channels, false},
                finertest::makeLog(std::make_shared<finertest::Messages>(), 0));
        std::vector<Varnule::Guide::Guidance> g(channels);
        std::vector<std::vector<double>> mags(channels, std::vector<double>(bins)),
                prev = mags, ph = mags, out = mags;
        auto &result = results[path];
        for (int frame = 0; frame < 24; ++frame) {
            for (int c = 0; c < channels; ++c) {
                Varnule::Guide::Guidance &gg = g[size_t(c)];
                gg.scaleBands[0] = {n, 0.0, rate / 2};
                gg.scaleBandCount = 1;
                const double edges[] = {0.0, uniform(200, 1500), uniform(1500, 6000),
                                        uniform(6000, 12000), rate / 2};
                for (int k = 0; k < 4; ++k) {
                    gg.lockBands[k]
                            = {1 + (frame + k) % 5, uniform(0.5, 1.5), edges[k], edges[k + 1]};
                }
                auto range = [&](bool present) {
                    const double lo = uniform(0, 16000);
                    return Varnule::Guide::FreqRange{present, lo, lo + uniform(0, 8000)};
                };
                gg.resetRange = range(frame % 5 == 0);
                gg.kick = range(frame % 7 == 3);
                gg.unlockedAbove = {frame % 3 == 0, uniform(8000, 20000), rate};
                gg.channelLockRange = range(true);
                for (int i = 0; i < bins; ++i) {
                    prev[size_t(c)][size_t(i)] = mags[size_t(c)][size_t(i)];
                    mags[size_t(c)][size_t(i)] = (i % 11 == 0) ? 0.25 : uniform(0, 1);
                    ph[size_t(c)][size_t(i)] = uniform(-pi, pi);
                }
            }
            double *o[channels];
            const double *m[channels], *p[channels], *pm[channels];
            const Varnule::Guide::Guidance *gp[channels];
            for (int c = 0; c < channels; ++c) {
                o[c] = out[size_t(c)].data();
                m[c] = mags[size_t(c)].data();
                p[c] = ph[size_t(c)].data();
                pm[c] = prev[size_t(c)].data();
                gp[c] = &g[size_t(c)];
            }
            const int inhop = 256, outhop = frame % 4 == 0 ? 256 : 256 + 40 * (frame % 6);
            pa.advance(o, m, p, pm, layout, gp, inhop, outhop);
            result.push_back(out[0]);
            result.push_back(out[1]);
        }
        peakMaps[path] = pa.getPreviousPeaks(1);
    });
    {
        const size_t k = 1;
        ASSERT_EQ(results[0].size(), results[k].size());
        for (size_t f = 0; f < results[0].size(); ++f) {
            ASSERT_EQ(std::memcmp(results[0][f].data(), results[k][f].data(),
                                  results[0][f].size() * sizeof(double)),
                      0)
                    << "frame " << f / 2 << " channel " << f % 2;
        }
        EXPECT_EQ(peakMaps[0], peakMaps[k]);
    }
}

// The whole engine, stretching and shifting a chord with clicks, and stretching it at pitch 1
// (where its own filter stands in for the resampler): the same output on every path.
TEST_P(VectorPaths, EngineOutputIsTheSameAsOnTwoLanes)
{
    const double rate = 44100;
    std::vector<float> in(44100);
    const auto a = vnatest::sine(440.0, rate, in.size(), 0.3);
    const auto b = vnatest::sine(659.3, rate, in.size(), 0.2);
    const auto clicks = vnatest::clickTrack(120.0, rate, in.size(), 5, 10.0, 0.4f);
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = a[i] + b[i] + clicks[i];
    }
    const struct
    {
        double ratio, pitch;
    } settings[] = {{1.3, 1.2}, {0.8, 1.0}};
    for (const auto &setting : settings) {
        SCOPED_TRACE(setting.pitch);
        std::vector<std::vector<float>> outputs(2);
        onBothPaths([&](size_t path) {
            auto e = finertest::makeFacade(44100, 1, 0, setting.ratio, setting.pitch);
            std::vector<float> buf(4096);
            float *o[1] = {buf.data()};
            auto &out = outputs[path];
            for (size_t fed = 0; fed + 256 <= in.size(); fed += 256) {
                const float *p[1] = {in.data() + fed};
                e->process(p, 256, false);
                const size_t got = e->retrieve(o, buf.size());
                out.insert(out.end(), buf.begin(), buf.begin() + long(got));
            }
        });
        Varnule::limitInstructionSet(Varnule::InstructionSet::Avx512);
        ASSERT_GT(outputs[0].size(), size_t(rate * 0.7));
        EXPECT_EQ(outputs[0], outputs[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(Lanes, VectorPaths,
                         ::testing::Values(Varnule::InstructionSet::Avx2Fma,
                                           Varnule::InstructionSet::Avx512),
                         [](const ::testing::TestParamInfo<Varnule::InstructionSet> &p) {
                             std::string name = Varnule::instructionSetName(p.param);
                             std::replace(name.begin(), name.end(), '+', '_');
                             return name;
                         });

} // namespace
