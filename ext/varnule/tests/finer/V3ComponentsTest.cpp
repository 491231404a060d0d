// The finer engine's parts on their own: classifier, segmenter, guide and phase advance.

#include "FinerTestSupport.h"
#include "TestSignals.h"
#include "dsp/MovingMedian.h"
#include "finer/BinClassifier.h"
#include "finer/BinSegmenter.h"
#include "finer/Guide.h"
#include "finer/GuidedPhaseAdvance.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace finertest;
using Varnule::BinClassifier;
using Varnule::BinSegmenter;
using Varnule::Guide;
using Varnule::GuidedPhaseAdvance;

namespace {

const double pi = 3.14159265358979323846;

// The two 2.0 values are the thresholds that the label rule in MediansAreMovingMedians compares
// against; the 9 is the length of the median over time and the 10 the length of the median across
// frequency.
BinClassifier::Parameters classifierParameters(int bins)
{
    return {bins, 9, 1, 10, 2.0, 2.0};
}

// The message sink is created here and no test keeps a handle to it, so logging is never checked
// through this helper.
Varnule::Log quietLog()
{
    return makeLog(std::make_shared<Messages>(), 0);
}

} // namespace

// A steady peak over time is harmonic; a frame that is loud everywhere at once after quiet ones
// is percussive; a flat steady spectrum is neither. The frequency medians lag one frame.
TEST(BinClassifier, HarmonicPercussiveResidual)
{
    const int n = 64;
    BinClassifier cls(classifierParameters(n));
    std::vector<BinClassifier::Classification> out(n);
    std::vector<double> tone(n, 0.01);
    tone[20] = 1.0;
    // Twelve frames more than fill the time window of 9. Bin 20 then has a time median of 1.0
    // against a frequency median of 0.01, far above the threshold of 2, while bin 40 has 0.01 for
    // both, a ratio near 1.
    for (int i = 0; i < 12; ++i) {
        cls.classify(tone.data(), out.data());
    }
    EXPECT_EQ(out[20], BinClassifier::Harmonic);
    EXPECT_EQ(out[40], BinClassifier::Residual);

    std::vector<double> click(n, 1.0);
    cls.classify(click.data(), out.data()); // frequency medians of the click arrive next frame
    // By now the time window of bin 40 holds one click among nine frames, so its median is still
    // 0.01. The delayed frequency median is the click's 1.0, which makes the ratio about 100 in
    // favour of percussive.
    cls.classify(tone.data(), out.data());
    EXPECT_EQ(out[40], BinClassifier::Percussive);
}

// The per-bin medians over time behave exactly as moving medians, and the labels are those that
// moving medians over time and across frequency give, through a reset too: window lengths with
// and without a fixed sorting sequence, bin counts odd and even and below the frequency window,
// values with many ties, and a NaN.
TEST(BinClassifier, MediansAreMovingMedians)
{
    struct Case
    {
        int bins, timeLength, freqLength;
    };
    for (const Case c : {Case{743, 9, 10}, Case{16, 9, 10}, Case{17, 7, 10}, Case{16, 5, 6},
                         Case{9, 9, 10}, Case{12, 9, 10}}) {
        const int n = c.bins;
        BinClassifier cls({n, c.timeLength, 1, c.freqLength, 2.0, 2.0});
        // Each bin needs a filter of its own because each has a separate history over time; the
        // filter across frequency below is shared, since it works on one whole frame at a time.
        std::vector<Varnule::MovingMedian<double>> reference(
                size_t(n), Varnule::MovingMedian<double>(c.timeLength));
        Varnule::MovingMedian<double> across(c.freqLength);
        // Starts at zero to stand for the frequency medians before any frame has arrived, so in
        // frame 0 a bin with a time median above 2e-7 is expected to be harmonic.
        std::vector<double> delayed(static_cast<size_t>(n), 0.0);
        std::vector<BinClassifier::Classification> out(static_cast<size_t>(n));
        const auto values = vnatest::noise(size_t(n) * 40, 21, 1.0f);
        for (int frame = 0; frame < 40; ++frame) {
            // Only the time histories of the reference are cleared. The delayed frequency medians
            // stay, so frame 25 is still expected to be labelled against those of frame 24.
            if (frame == 25) {
                cls.reset();
                for (auto &r : reference) {
                    r.reset();
                }
            }
            std::vector<double> mags(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                const double v = std::fabs(values[size_t(frame * n + i)]);
                // coarse values in every other frame: ties everywhere
                mags[size_t(i)] = frame % 2 ? std::round(v * 4.0) / 4.0 : v;
            }
            if (frame == 30) {
                mags[size_t(n / 2)] = std::nan("");
            }
            for (int i = 0; i < n; ++i) {
                // A NaN enters the reference as 0.0, so the classifier is held to the same
                // substitution: the bad value takes a place in the window as a zero instead of
                // spreading into later medians.
                reference[size_t(i)].push(std::isnan(mags[size_t(i)]) ? 0.0 : mags[size_t(i)]);
            }
            testing::internal::CaptureStderr(); // the frequency median reports the NaN
            cls.classify(mags.data(), out.data());
            testing::internal::GetCapturedStderr();
            // Work on a copy, because the filter overwrites its input and the result is kept as
            // the next frame's delayed medians.
            std::vector<double> freq = mags;
            for (double &x : freq) {
                x = std::isnan(x) ? 0.0 : x;
            }
            across.filter(freq.data(), n);
            for (int i = 0; i < n; ++i) {
                const double t = reference[size_t(i)].get();
                // The comparison is exact, with no tolerance: a median picks one of the stored
                // values, so both implementations must pick the same one.
                ASSERT_EQ(cls.getTimeMedians()[size_t(i)], t)
                        << "bins " << n << " frame " << frame << " bin " << i;
                const double f = delayed[size_t(i)];
                // Harmonic is tested first. The 1e-7 keeps the divisor above zero: with both
                // medians 0 each ratio is 0 and the bin is residual. With t = 0.5 and f = 0.2 the
                // first ratio is about 2.5, hence harmonic.
                const auto want = t / (f + 1e-7) > 2.0 ? BinClassifier::Harmonic
                        : f / (t + 1e-7) > 2.0         ? BinClassifier::Percussive
                                                       : BinClassifier::Residual;
                ASSERT_EQ(out[size_t(i)], want)
                        << "bins " << n << " frame " << frame << " bin " << i;
            }
            delayed = freq;
        }
    }
}

TEST(BinSegmenter, EdgesFromLabels)
{
    const int n = 743;
    const double rate = 44100;
    BinSegmenter seg({2048, n, rate, 18});
    std::vector<BinClassifier::Classification> classes(n, BinClassifier::Residual);

    // With no percussive bin at either end the edges fall back to their extremes: 0 for the low
    // one and half the sample rate for the other two.
    auto s = seg.segment(classes.data());
    EXPECT_EQ(s.lowPercussiveEdge, 0.0);
    EXPECT_EQ(s.highPercussiveEdge, rate / 2);
    EXPECT_EQ(s.residualEdge, rate / 2);

    // harmonic body, percussive from 11 kHz to the top classified bin
    const int split = int(11000.0 * 2048 / rate);
    for (int i = 0; i < n; ++i) {
        classes[size_t(i)] = i < split ? BinClassifier::Harmonic : BinClassifier::Percussive;
    }
    s = seg.segment(classes.data());
    // The split falls on bin 510 and a bin is about 21.5 Hz wide, so the tolerance of two bins is
    // about 43 Hz.
    EXPECT_NEAR(s.highPercussiveEdge, 11000.0, 2 * rate / 2048);
    // Percussion runs to the last classified bin, 742, so the residual edge must be that bin's
    // frequency, about 15977.6 Hz, and not half the sample rate.
    EXPECT_NEAR(s.residualEdge, (n - 1) * rate / 2048, 1e-9);

    // percussive from the bottom up to 200 Hz
    const int low = int(200.0 * 2048 / rate);
    for (int i = 0; i < n; ++i) {
        // low is 9, so bins 0 to 28 are labelled percussive, the last of them near 603 Hz. The
        // check below asks only for an edge above 40 Hz.
        classes[size_t(i)] = i < low + 20 ? BinClassifier::Percussive : BinClassifier::Harmonic;
    }
    s = seg.segment(classes.data());
    EXPECT_GT(s.lowPercussiveEdge, 40.0);
}

// Each test gets a fresh guide and guidance, which matters because the guide carries state from
// one hop to the next. The spectra have 1025 bins, those of a 2048-point transform, and start flat
// and equal so that no energy rise is seen unless a test writes one.
class GuideTest : public testing::Test
{
protected:
    GuideTest()
        : guide(44100, false, quietLog())
        , mags(1025, 0.01)
        , prev(1025, 0.01)
    { }

    // The current spectrum is passed in both magnitude places around prev, so a test has to edit
    // only mags and prev. The default mean is nonzero because a mean of zero is treated as
    // silence.
    void update(double ratio, const BinSegmenter::Segmentation &cur,
                const BinSegmenter::Segmentation &prv, const BinSegmenter::Segmentation &next,
                double mean = 0.01, int unity = 0)
    {
        guide.updateGuidance(ratio, 256, mags.data(), prev.data(), mags.data(), cur, prv, next,
                             mean, unity, true, false, g);
    }

    Guide guide;
    std::vector<double> mags;
    std::vector<double> prev;
    Guide::Guidance g;
};

TEST_F(GuideTest, FirstHopUsesDefaultSplits)
{
    BinSegmenter::Segmentation s{0.0, 22050.0, 22050.0};
    update(1.5, s, s, s);
    EXPECT_EQ(g.scaleBandCount, 3);
    EXPECT_EQ(g.scaleBands[0].fftSize, 4096);
    EXPECT_DOUBLE_EQ(g.scaleBands[0].highHz, 700.0);
    EXPECT_DOUBLE_EQ(g.scaleBands[1].highHz, 4800.0);
    EXPECT_FALSE(g.unlockedAbove.present);
    EXPECT_FALSE(g.resetRange.present);
    EXPECT_TRUE(g.channelLockRange.present);
    EXPECT_DOUBLE_EQ(g.channelLockRange.highHz, 600.0);
    // lock factors 1 + q x {0.03, 0.16, 0.48, 1}, q = (r + 2) / 3 - 1
    const double q = (1.5 + 2.0) / 3.0 - 1.0;
    // At ratio 1.5 q is about 0.1667, giving factors of about 1.005 for the lowest band and 1.1667
    // for the highest.
    EXPECT_DOUBLE_EQ(g.lockBands[0].lockFactor, 1.0 + q * 0.03);
    EXPECT_DOUBLE_EQ(g.lockBands[3].lockFactor, 1.0 + q);
}

TEST_F(GuideTest, LargeRatioNarrowsChannelLock)
{
    BinSegmenter::Segmentation s{0.0, 22050.0, 22050.0};
    update(3.0, s, s, s);
    EXPECT_DOUBLE_EQ(g.channelLockRange.highHz, 450.0);
    ASSERT_TRUE(g.unlockedAbove.present);
    EXPECT_DOUBLE_EQ(g.unlockedAbove.lowHz, 11600.0);
}

TEST_F(GuideTest, UnityWidensResetRangeHopByHop)
{
    BinSegmenter::Segmentation s{0.0, 22050.0, 22050.0};
    update(1.0, s, s, s, 0.01, 1);
    ASSERT_TRUE(g.resetRange.present);
    EXPECT_DOUBLE_EQ(g.resetRange.lowHz, 16000.0);
    double expected = 16000.0;
    // The edge shrinks by a tenth per hop: after 48 hops it is about 101.8 Hz, and the 49th would
    // give about 91.6, which is below 100 and snaps to 0. Sixty hops therefore also show that it
    // stays there.
    for (int hop = 0; hop < 60; ++hop) {
        update(1.0, s, s, s, 0.01, 1);
        expected *= 0.9;
        if (expected < 100.0) {
            expected = 0.0;
        }
        ASSERT_NEAR(g.resetRange.lowHz, expected, 1e-6);
        ASSERT_EQ(g.resetRange.highHz, 22050.0);
    }
    EXPECT_EQ(g.resetRange.lowHz, 0.0);
}

TEST_F(GuideTest, SilenceResetsEverythingOnTheClassificationSize)
{
    BinSegmenter::Segmentation s{0.0, 22050.0, 22050.0};
    update(2.0, s, s, s, 0.0);
    ASSERT_TRUE(g.resetRange.present);
    EXPECT_EQ(g.resetRange.lowHz, 0.0);
    EXPECT_EQ(g.resetRange.highHz, 22050.0);
    // The outer bands collapse onto the two ends of the spectrum, which leaves the middle band to
    // cover it.
    EXPECT_EQ(g.scaleBands[0].highHz, 0.0);
    EXPECT_EQ(g.scaleBands[1].highHz, 22050.0);
    EXPECT_EQ(g.scaleBands[2].lowHz, 22050.0);
}

TEST_F(GuideTest, KickWhenLowPercussionRisesWithEnergy)
{
    BinSegmenter::Segmentation before{0.0, 22050.0, 22050.0};
    BinSegmenter::Segmentation now{150.0, 22050.0, 22050.0};
    // Bins 1 to 9 reach about 194 Hz and so cover the 150 Hz percussive region; their magnitude is
    // ten times that of the previous frame.
    for (int i = 1; i <= 9; ++i) {
        mags[size_t(i)] = 1.0;
        prev[size_t(i)] = 0.1;
    }
    // The low edge rises from 0 to 150 between the previous and the current segmentation, which
    // makes a kick. The next one equals the current, so no further rise lies ahead and no pre-kick
    // is expected.
    update(1.5, now, before, now);
    ASSERT_TRUE(g.kick.present);
    EXPECT_EQ(g.kick.lowHz, 0.0);
    EXPECT_EQ(g.kick.highHz, 150.0);
    EXPECT_FALSE(g.preKick.present);
}

TEST_F(GuideTest, DescendToValleyMovesAtMostThreeBins)
{
    std::vector<double> slope(1025);
    for (size_t i = 0; i < slope.size(); ++i) {
        slope[i] = 1000.0 - double(i); // falling everywhere: always one bin up
    }
    const double f = 100 * 44100.0 / 2048;
    // The slope would lead on to the top bin, so the result of bin 103 shows the limit of three
    // steps from bin 100. The two ends of the spectrum must come back unchanged.
    EXPECT_NEAR(guide.descendToValley(f, slope.data()), 103 * 44100.0 / 2048, 1e-9);
    EXPECT_EQ(guide.descendToValley(0.0, slope.data()), 0.0);
    EXPECT_EQ(guide.descendToValley(22050.0, slope.data()), 22050.0);
}

TEST(GuidedPhaseAdvance, Princarg)
{
    // The result range excludes -pi and includes pi, so both ends of the circle map to pi.
    EXPECT_NEAR(GuidedPhaseAdvance::princarg(-pi), pi, 1e-12);
    EXPECT_NEAR(GuidedPhaseAdvance::princarg(pi), pi, 1e-12);
    EXPECT_NEAR(GuidedPhaseAdvance::princarg(3 * pi), pi, 1e-12);
    EXPECT_NEAR(GuidedPhaseAdvance::princarg(0.5), 0.5, 1e-12);
    EXPECT_NEAR(GuidedPhaseAdvance::princarg(-0.5 - 4 * pi), -0.5, 1e-12);
}

TEST(GuidedPhaseAdvance, NearestPeaks)
{
    struct Row
    {
        std::vector<double> mags;
        // How many bins on each side a peak must dominate. In the last row the 4 at bin 3 would be
        // a peak with reach 1, but reach 2 brings the 5 at bin 1 into view.
        int reach;
        std::vector<int> expected;
    };
    const Row rows[] = {
            // two peaks: ties go to the upper one
            {{0, 3, 1, 1, 1, 3, 0}, 1, {1, 1, 1, 5, 5, 5, 5}},
            // a plateau: the first of equal values is the peak
            {{0, 2, 2, 0, 0, 0, 0}, 1, {1, 1, 1, 1, 1, 1, 1}},
            // no peak at all (rising to the edge counts: the top bin is a peak)
            {{1, 1, 1, 1}, 1, {0, 0, 0, 0}},
            // a wider neighbourhood hides the smaller peak
            {{0, 5, 0, 4, 0, 0, 0}, 2, {1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Row &row : rows) {
        // The map starts at -1, which is no valid bin, so an entry left unwritten fails the
        // comparison.
        std::vector<int> map(row.mags.size(), -1), scratch(row.mags.size());
        GuidedPhaseAdvance::findNearestPeaks(row.mags.data(), 0, int(row.mags.size()) - 1,
                                             row.reach, map.data(), scratch.data());
        EXPECT_EQ(map, row.expected);
    }
}

// Equal hops: every bin continues its own trajectory, i.e. the analysis phase advanced by one
// hop; a full reset range gives the analysis phases themselves.
TEST(GuidedPhaseAdvance, UnityAndResetRange)
{
    const int n = 1024, bins = n / 2 + 1;
    const double rate = 44100;
    Guide guide(rate, true, quietLog());
    Guide::Layout layout = guide.getLayout();
    // One range over all 513 bins replaces the first default, matching the single scale band set
    // in the guidance below; the two have to describe the same span.
    layout.ranges[0] = {n, 0.0, rate / 2, 0, bins - 1};
    GuidedPhaseAdvance pa({n, rate, 1, true}, quietLog());
    Guide::Guidance g;
    g.scaleBands[0] = {n, 0.0, rate / 2};
    g.scaleBandCount = 1;
    g.lockBands[0] = {1, 1.0, 0.0, rate / 2};
    // The guidance is passed by pointer, so the reset range set later takes effect in the next
    // advance without rebuilding this array.
    const Guide::Guidance *gp[1] = {&g};

    std::vector<double> mags(bins, 1.0), prev(bins, 1.0), ph(bins), out(bins);
    const double *m[1] = {mags.data()}, *pm[1] = {prev.data()}, *p[1] = {ph.data()};
    double *o[1] = {out.data()};
    const int hop = 256;
    for (int frame = 0; frame < 3; ++frame) {
        for (int i = 0; i < bins; ++i) {
            // Each bin turns at exactly its centre frequency: with a hop of 256 in 1024 samples,
            // bin 1 gains a quarter turn per frame. The offset of 0.3 per bin gives neighbours
            // different phases.
            ph[size_t(i)] = GuidedPhaseAdvance::princarg(0.3 * i + 2 * pi * i * hop * frame / n);
        }
        pa.advance(o, m, p, pm, layout, gp, hop, hop);
    }
    for (int i = 0; i < bins; ++i) {
        // Cosines are compared because the output may differ from the analysis phase by whole
        // turns.
        ASSERT_NEAR(std::cos(out[size_t(i)]), std::cos(ph[size_t(i)]), 1e-9);
    }

    // The upper limit lies well above half the sample rate, so the top bin is certain to be inside
    // the range.
    g.resetRange = {true, 0.0, rate};
    for (int i = 0; i < bins; ++i) {
        ph[size_t(i)] = 0.01 * i;
    }
    // The output hop is now twice the input hop, so an ordinary advance would scale the phase
    // step; only the reset makes the output equal the analysis phases. Those reach 5.12 at the top
    // bin, past pi, hence the wrapping in the check.
    pa.advance(o, m, p, pm, layout, gp, hop, 2 * hop);
    for (int i = 0; i < bins; ++i) {
        ASSERT_NEAR(out[size_t(i)], GuidedPhaseAdvance::princarg(ph[size_t(i)]), 1e-12);
    }
    EXPECT_EQ(pa.getLoudestChannels()[10], 0);
}
