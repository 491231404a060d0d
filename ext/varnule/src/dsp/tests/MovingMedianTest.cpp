/*
 * Checks a running percentile filter against a slow reference that sorts a copy of the window for
 * each answer. The random test pushes values one at a time and keeps its own deque beside the
 * filter, so both see the same window at each step. The other tests pin small worked sequences,
 * the empty state, NaN input, removal of old values and the in-place filter over a whole array.
 */
#include "dsp/MovingMedian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

using Varnule::MovingMedian;

namespace {

// The percentile as the filter defines it, from a sorted copy of the values.
double bruteForce(std::vector<double> v, float percentile)
{
    // An empty window reads as 0, which is also what the tests expect from the filter before its
    // first push and after a reset.
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const int fill = int(v.size());
    // With 10 values the 50th percentile takes index (10 - 1) / 2 = 4, the fifth smallest, so an
    // even count gives the lower middle value and no average. The 90th takes floor(9 * 90 / 100) =
    // 8.
    int index = percentile == 50.f ? (fill - 1) / 2
                                   : int(std::floor(float(fill - 1) * percentile / 100.f));
    return v[size_t(std::min(index, fill - 1))];
}

} // namespace

TEST(MovingMedian, MatchesBruteForceOverRandomValuesWithTies)
{
    std::mt19937 rng(1234);
    // Few distinct values, so that ties and equal replacements happen all the time.
    std::uniform_int_distribution<int> coarse(-6, 6);
    for (int n : {1, 3, 7, 9, 10, 19}) {
        for (float p : {50.f, 85.f, 90.f}) {
            MovingMedian<double> mm(n, p);
            EXPECT_EQ(mm.getSize(), n);
            std::deque<double> window;
            for (int i = 0; i < 20000; ++i) {
                // Every value is a multiple of 1/8, which a double holds exactly, so the results
                // can be compared for equality.
                const double x = (i % 3 == 0) ? std::ldexp(double(coarse(rng)), -1)
                                              : double(coarse(rng)) + (i % 5) * 0.125;
                mm.push(x);
                window.push_back(x);
                if (int(window.size()) > n) {
                    window.pop_front();
                }
                ASSERT_EQ(mm.get(), bruteForce({window.begin(), window.end()}, p))
                        << "n " << n << " p " << p << " push " << i;
            }
        }
    }
}

TEST(MovingMedian, WorkedSequenceAndEvenCounts)
{
    MovingMedian<double> mm(3);
    std::vector<double> got;
    for (double x : {5.0, 1.0, 4.0, 2.0}) {
        mm.push(x);
        got.push_back(mm.get());
    }
    // The windows are {5}, {5, 1}, {5, 1, 4} and {1, 4, 2}. The second gives the lower value, 1,
    // and the fourth has already lost the 5.
    EXPECT_EQ(got, (std::vector<double>{5.0, 1.0, 4.0, 2.0}));

    MovingMedian<double> ten(10);
    for (int i = 10; i >= 1; --i) {
        ten.push(double(i));
    }
    EXPECT_EQ(ten.get(), 5.0); // the fifth smallest of 1..10
}

TEST(MovingMedian, EmptyResetAndNaN)
{
    for (float p : {50.f, 85.f, 90.f}) {
        MovingMedian<double> mm(9, p);
        EXPECT_EQ(mm.get(), 0.0) << p;
        mm.push(3.0);
        mm.push(7.0);
        mm.reset();
        EXPECT_EQ(mm.get(), 0.0) << p;
        mm.push(-2.0);
        EXPECT_EQ(mm.get(), -2.0) << p;
    }

    MovingMedian<double> mm(5);
    testing::internal::CaptureStderr();
    mm.push(std::nan(""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: MovingMedian: NaN encountered\n");
    EXPECT_EQ(mm.get(), 0.0);
    mm.push(4.0);
    mm.push(5.0);
    EXPECT_EQ(mm.get(), 4.0); // {0, 4, 5}: the NaN counted as 0
}

TEST(MovingMedian, DropTakesTheOldestValueOut)
{
    MovingMedian<double> mm(4, 90.f);
    for (double x : {9.0, 1.0, 2.0}) {
        mm.push(x);
    }
    mm.drop(); // 9 goes
    // {1, 2} is left, and floor(1 * 90 / 100) = 0 picks the smaller.
    EXPECT_EQ(mm.get(), 1.0);
    mm.drop();
    mm.drop();
    EXPECT_EQ(mm.get(), 0.0);
    mm.drop(); // nothing left: no effect
    mm.push(6.0);
    EXPECT_EQ(mm.get(), 6.0);
}

TEST(MovingMedian, FilterInPlaceUsesAWindowCutAtBothEnds)
{
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> dist(0, 20);
    for (int n : {4, 7, 10}) {
        for (int length : {1, 3, n, n + 1, 40}) {
            std::vector<double> v(static_cast<size_t>(length));
            for (double &x : v) {
                x = double(dist(rng));
            }
            const std::vector<double> original = v;
            MovingMedian<double> mm(n);
            mm.filter(v.data(), length);
            const int h = n / 2;
            for (int j = 0; j < length; ++j) {
                // For n = 4, h is 2, so the window reaches one value back and two ahead. At the
                // ends it shrinks and is not padded.
                const int lo = std::max(0, j - (n - 1 - h));
                const int hi = std::min(length - 1, j + h);
                const std::vector<double> window(original.begin() + lo, original.begin() + hi + 1);
                ASSERT_EQ(v[size_t(j)], bruteForce(window, 50.f))
                        << "n " << n << " length " << length << " j " << j;
            }
        }
    }
}
