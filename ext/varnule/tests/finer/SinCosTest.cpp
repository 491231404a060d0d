// The array sine and cosine against the long double library functions, on every path this CPU
// can run.

#include "finer/SinCos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Input angles, sines out, cosines out, count.
typedef void (*Path)(const double *, double *, double *, int);

struct NamedPath
{
    std::string name;
    Path run;
};

// The dispatched entry is what callers of sinCos get; the others are named directly so that the
// portable code is tested even on a CPU with AVX2. The AVX2 path is listed only where the CPU can
// execute it.
std::vector<NamedPath> paths()
{
    std::vector<NamedPath> p{{"dispatched", &Varnule::sinCos},
                             {"portable", &Varnule::SinCosPaths::portable}};
    if (Varnule::SinCosPaths::hasAvx2()) {
        p.push_back({"avx2", &Varnule::SinCosPaths::avx2});
    }
    return p;
}

// Distance from the exact value in units in the last place of the double nearest to it.
double ulps(double got, long double exact)
{
    const double nearest = double(exact);
    // The gap from the nearest double up to the next one. For a result near 1.0 it is about
    // 2.2e-16, so an error of 1.1e-16 there counts as half a unit.
    const double ulp = std::nextafter(std::fabs(nearest), std::numeric_limits<double>::infinity())
            - std::fabs(nearest);
    // An exact value that rounds to zero is measured in the smallest denormal instead.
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
        // Covers -4 to 4 in steps of 0.0001, slightly more than one full turn.
        x.push_back(double(i) * 1.0e-4);
    }
    // the quadrant edges and the multiples of pi / 2 themselves
    for (int k = -12; k <= 12; ++k) {
        // Multiples of pi / 4 up to 3 pi either way. The odd ones are the quadrant edges, where
        // rounding to a quadrant can go either way, so the doubles just below and above each are
        // added.
        const double e = double(k) * 0.78539816339744830962;
        x.push_back(e);
        x.push_back(std::nextafter(e, 100.0));
        x.push_back(std::nextafter(e, -100.0));
    }
    // A fixed seed repeats the same angles on each run, so a failure can be reproduced.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> wide(-1.0e6, 1.0e6);
    for (int i = 0; i < 20000; ++i) {
        x.push_back(wide(rng));
    }
    // These must stay last and in this order: the accuracy test finds -0.0 as the fifth element
    // from the end.
    for (double tiny : {0.0, -0.0, 1e-300, -1e-300, 1e-9, 4.9e-324}) {
        x.push_back(tiny);
    }
    return x;
}

TEST(SinCos, WithinTwoUlpsOnEveryPath)
{
    const std::vector<double> x = testAngles();
    for (const NamedPath &path : paths()) {
        SCOPED_TRACE(path.name);
        std::vector<double> s(x.size()), c(x.size());
        path.run(x.data(), s.data(), c.data(), int(x.size()));
        double worstSin = 0.0, worstCos = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            // Widening a double is exact, so the reference is computed for the very angle the path
            // was given.
            const long double xl = x[i];
            const double es = ulps(s[i], std::sin(xl)), ec = ulps(c[i], std::cos(xl));
            ASSERT_LE(es, 2.0) << "sin " << x[i];
            ASSERT_LE(ec, 2.0) << "cos " << x[i];
            worstSin = std::max(worstSin, es);
            worstCos = std::max(worstCos, ec);
        }
        std::printf("[ %s ] worst sin %.2f ulp, cos %.2f ulp\n", path.name.c_str(), worstSin,
                    worstCos);
        // -0.0 compares equal to 0.0, so only the sign bit can tell them apart.
        EXPECT_TRUE(std::signbit(s[x.size() - 5])); // sin(-0) = -0
    }
}

// Every length, so that the values left over after the last full vector go through the same
// arithmetic; in place; and the values the reduction does not cover.
TEST(SinCos, LengthsInPlaceAndSpecialValues)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Ordinary values sit among the huge and non-finite ones, so a path that handles several at
    // once must not let one spoil its neighbours.
    const std::vector<double> special{0.5, 1.0e7, -3.0e12, 1.0e300, inf, -inf, nan, 2.0, -1.25};
    for (const NamedPath &path : paths()) {
        SCOPED_TRACE(path.name);
        std::vector<double> s(special.size()), c(special.size());
        path.run(special.data(), s.data(), c.data(), int(special.size()));
        for (size_t i = 0; i < special.size(); ++i) {
            // The library decides what is expected: sine is NaN for both infinities and for NaN,
            // and the cosine must then be NaN as well.
            if (std::isnan(std::sin(special[i]))) {
                EXPECT_TRUE(std::isnan(s[i]) && std::isnan(c[i])) << special[i];
            } else {
                EXPECT_NEAR(s[i], std::sin(special[i]), 1e-15) << special[i];
                EXPECT_NEAR(c[i], std::cos(special[i]), 1e-15) << special[i];
            }
        }

        // Thirteen values make three full vectors of four doubles and one left over, and the
        // shorter lengths below leave every other remainder.
        std::vector<double> x(13);
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = 0.37 * double(i) - 2.0;
        }
        std::vector<double> whole(x.size()), wholeC(x.size());
        path.run(x.data(), whole.data(), wholeC.data(), int(x.size()));
        for (int n = 0; n <= int(x.size()); ++n) {
            // -7 is no possible cosine, so an element that still holds it was not written. The
            // sines overwrite their own input, so there the original angle serves as the marker.
            std::vector<double> s2(x.begin(), x.end()), c2(x.size(), -7.0);
            path.run(s2.data(), s2.data(), c2.data(), n); // sines over the input
            for (int i = 0; i < int(x.size()); ++i) {
                if (i < n) {
                    // Exact equality: a value's result may not depend on whether it was computed
                    // in a full vector or as a leftover.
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

TEST(SinCos, PathsAgree)
{
    if (!Varnule::SinCosPaths::hasAvx2()) {
        GTEST_SKIP() << "no AVX2 on this CPU";
    }
    const std::vector<double> x = testAngles();
    std::vector<double> s1(x.size()), c1(x.size()), s2(x.size()), c2(x.size());
    Varnule::SinCosPaths::portable(x.data(), s1.data(), c1.data(), int(x.size()));
    Varnule::SinCosPaths::avx2(x.data(), s2.data(), c2.data(), int(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        // Neighbouring normal doubles differ by at most about 2.22e-16 of their size, so the paths
        // may be one step apart. Where the portable result is zero the bound is zero too, and both
        // must agree exactly.
        ASSERT_LE(std::fabs(s1[i] - s2[i]), 2.3e-16 * std::fabs(s1[i])) << x[i];
        ASSERT_LE(std::fabs(c1[i] - c2[i]), 2.3e-16 * std::fabs(c1[i])) << x[i];
    }
}

} // namespace
