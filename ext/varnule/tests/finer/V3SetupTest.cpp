// Construction of the finer engine: layouts, sizes, windows, hop choice, resampler direction,
// input-ring sizing and reset.

#include "FinerTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace finertest;
using Varnule::V3Stretcher;
using Varnule::VarnuleStretcher;

namespace {

// Returns the smallest power of two not below x, and 1 for x up to 1. An exact power comes back
// unchanged, so 256 gives 256. The tests pass rate / 32 rounded up: 44100 gives 1379 and hence
// 2048, 8000 gives 250 and hence 256.
int nextPowerOfTwo(double x)
{
    int c = 1;
    while (double(c) < x) {
        c *= 2;
    }
    return c;
}

} // namespace

// Layout, sizes and classifier parameters follow from the rate alone, in both window modes.
TEST(V3Setup, LayoutAndSizesAtEveryRate)
{
    for (double rate : {8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0,
                        96000.0, 192000.0}) {
        for (bool shortWindow : {false, true}) {
            SCOPED_TRACE(testing::Message() << rate << (shortWindow ? " short" : " standard"));
            // The engine is built afresh for each rate and window mode, so no case inherits state
            // from the one before.
            auto e = makeEngine(rate, 2, shortWindow ? VarnuleStretcher::OptionWindowShort : 0);
            const auto &l = e->getLayout();
            const int c = nextPowerOfTwo(std::ceil(rate / 32.0));
            const double nyq = rate / 2.0;
            EXPECT_EQ(l.classifyFft, c);
            const auto &limits = e->getHopLimits();
            if (shortWindow) {
                EXPECT_EQ(l.longFft, c);
                EXPECT_EQ(l.shortFft, c);
                // ASSERT rather than EXPECT: the checks below index ranges by this count. A
                // failure ends the whole test, so the remaining rates are not tried.
                ASSERT_EQ(l.rangeCount, 1);
                EXPECT_EQ(l.ranges[0].lowBin, 0);
                EXPECT_EQ(l.ranges[0].highBin, c / 2);
                EXPECT_EQ(limits.outhopLow, 256);
                EXPECT_EQ(limits.outhopHigh, 640);
                EXPECT_EQ(limits.inhopHighReadahead, 512);
                EXPECT_EQ(limits.inhopHigh, 1560);
                EXPECT_EQ(e->getClassifierParameters().timeMedianLength, 7);
            } else {
                EXPECT_EQ(l.longFft, 2 * c);
                EXPECT_EQ(l.shortFft, c / 2);
                ASSERT_EQ(l.rangeCount, 3);
                // The ranges overlap on purpose: the longest FFT covers only the bottom 1100 Hz,
                // the middle one the full band, and the shortest everything from 4000 Hz up.
                const double lows[3] = {0.0, 0.0, 4000.0};
                const double highs[3] = {1100.0, nyq, nyq};
                const int sizes[3] = {2 * c, c, c / 2};
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(l.ranges[i].fftSize, sizes[i]);
                    // Low edges round down and high edges round up, so a range never loses part of
                    // its band. At 44100 the short FFT of 1024 starts at 4000 Hz, bin 92.88, kept
                    // as 92; the long one of 4096 ends at 1100 Hz, bin 102.2, kept as 103.
                    EXPECT_EQ(l.ranges[i].lowBin, int(std::floor(sizes[i] * lows[i] / rate)));
                    EXPECT_EQ(l.ranges[i].highBin, int(std::ceil(sizes[i] * highs[i] / rate)));
                }
                EXPECT_EQ(limits.outhopLow, 128);
                EXPECT_EQ(limits.outhopHigh, 512);
                EXPECT_EQ(limits.inhopHighReadahead, 1024);
                EXPECT_EQ(limits.inhopHigh, 1024);
                EXPECT_EQ(e->getClassifierParameters().timeMedianLength, 9);
            }
            // A frame must hold either the long FFT or the classification FFT moved on by the
            // largest readahead hop, whichever is longer. In standard mode at 44100 the long FFT
            // wins, 4096 against 2048 + 1024; at 8000 the readahead wins, 256 + 1024 = 1280
            // against 512.
            const int span = std::max(l.longFft, c + limits.inhopHighReadahead);
            EXPECT_EQ(e->getFrameSpan(), span);
            EXPECT_EQ(e->getInputRingCapacity(), 2 * span);
            EXPECT_EQ(e->getOutputRingCapacity(), 16 * span);
            // The classifier sees nothing above 16 kHz, nor above Nyquist when that is lower,
            // which is the case for rates under 32000. The bin count rounds down: 2048 * 16000 /
            // 44100 = 743.04 gives 743.
            EXPECT_EQ(e->getClassifierParameters().binCount,
                      int(std::floor(c * std::min(nyq, 16000.0) / rate)));
        }
    }
}

// The figures a reader can check by hand.
TEST(V3Setup, KnownLayouts)
{
    auto a = makeEngine(44100, 2);
    EXPECT_EQ(a->getLayout().ranges[0].highBin, 103);
    EXPECT_EQ(a->getLayout().ranges[1].highBin, 1024);
    EXPECT_EQ(a->getLayout().ranges[2].lowBin, 92);
    EXPECT_EQ(a->getLayout().ranges[2].highBin, 512);
    EXPECT_EQ(a->getFrameSpan(), 4096);
    EXPECT_EQ(a->getInputRingCapacity(), 8192);
    EXPECT_EQ(a->getOutputRingCapacity(), 65536);
    EXPECT_EQ(a->getClassifierParameters().binCount, 743);

    auto b = makeEngine(48000, 2);
    EXPECT_EQ(b->getLayout().ranges[0].highBin, 94);
    EXPECT_EQ(b->getLayout().ranges[2].lowBin, 85);
    EXPECT_EQ(b->getClassifierParameters().binCount, 682);

    auto s = makeEngine(48000, 2, VarnuleStretcher::OptionWindowShort);
    // With the short window the long FFT is only 2048, so readahead sets the span: 2048 + 512.
    EXPECT_EQ(s->getFrameSpan(), 2560);
    EXPECT_EQ(s->getLayout().classifyFft, 2048);

    auto low = makeEngine(8000, 1);
    EXPECT_EQ(low->getLayout().classifyFft, 256);
    EXPECT_EQ(low->getFrameSpan(), 1280);
    // At 8000 Hz the top range starts exactly at Nyquist: 128 * 4000 / 8000 = 64 for both edges,
    // so low and high bin coincide.
    EXPECT_EQ(low->getLayout().ranges[2].lowBin, 64);
    EXPECT_EQ(low->getLayout().ranges[2].highBin, 64);
    EXPECT_EQ(low->getClassifierParameters().binCount, 128);
}

// Window gains: the asymmetric pair overlaps to a quarter of its length; the long Hann pair to
// the sum of their product.
TEST(V3Setup, WindowGains)
{
    auto e = makeEngine(44100, 1);
    EXPECT_NEAR(e->getWindowGain(2048), 512.0, 0.5);
    EXPECT_NEAR(e->getWindowGain(1024), 256.0, 0.5);
    // The quarter rule would give 1024 here; this length has its own window pair and needs its own
    // figure.
    EXPECT_NEAR(e->getWindowGain(4096), 946.6, 0.5);
}

// Input hops for the ratios a user reaches, with the readahead switch.
TEST(V3Setup, HopChoice)
{
    struct Row
    {
        double ratio;
        int inhop;
        bool readahead;
    };
    // The output hop is roughly inhop times ratio, and the extremes meet its limits: 512 * 0.25 =
    // 128 is the lowest, 64 * 8 = 512 the highest. At 0.1 the lowest output hop would need an
    // input hop of 1280, so the input hop stops at its maximum of 1024 and readahead goes off.
    const Row rows[] = {{1.0, 256, true},  {1.5, 170, true}, {2.0, 163, true},  {0.5, 337, true},
                        {0.25, 512, true}, {8.0, 64, true},  {0.1, 1024, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.ratio);
        auto e = makeEngine(44100, 2, 0, row.ratio);
        EXPECT_EQ(e->getInhop(), row.inhop);
        EXPECT_EQ(e->isReadaheadOn(), row.readahead);
    }
    // time ratio and pitch scale act through their product
    auto p = makeEngine(48000, 2, 0, 1.0, 2.0);
    // Matches the row for ratio 2.0 above, although the rate differs: standard mode has the same
    // hop limits at both rates.
    EXPECT_EQ(p->getInhop(), 163);

    auto sink = std::make_shared<Messages>();
    auto w = makeEngine(44100, 2, 0, 0.1, 1.0, sink, 1);
    EXPECT_TRUE(sink->contains("WARNING: Ratio yields ideal inhop > maximum"));
    EXPECT_TRUE(sink->contains("calculateHop: not using readahead"));
}

// Below 32 kHz the readahead frame would leave its window source at short input hops: readahead
// goes off there, and stays on where it fits.
TEST(V3Setup, ReadaheadOnlyWhereItFits)
{
    auto a = makeEngine(22050, 2, 0, 0.1);
    // The hop is still under the readahead limit, which shows that readahead is off because of the
    // fit and not because the hop grew too long, as it does at 44100 with ratio 0.1.
    EXPECT_LT(a->getInhop(), a->getHopLimits().inhopHighReadahead);
    EXPECT_FALSE(a->isReadaheadOn());
    auto b = makeEngine(8000, 2, 0, 0.017);
    EXPECT_LT(b->getInhop(), b->getHopLimits().inhopHighReadahead);
    EXPECT_FALSE(b->isReadaheadOn());
    EXPECT_TRUE(makeEngine(22050, 2, 0, 0.2)->isReadaheadOn());
    EXPECT_TRUE(makeEngine(44100, 2, 0, 0.2)->isReadaheadOn());
}

// Ratios beyond what the buffers allow are clamped, once logged.
TEST(V3Setup, ExtremeRatiosClampedAndLoggedOnce)
{
    auto sink = std::make_shared<Messages>();
    auto e = makeEngine(44100, 2, 0, 5000.0, 1.0, sink, 0);
    // Even the highest output hop, 512, divided by 5000 is well below one sample; the input hop
    // must stay at least 1 for the engine to advance.
    EXPECT_EQ(e->getInhop(), 1);
    e->setTimeRatio(20000.0);
    e->setTimeRatio(0.00001);
    EXPECT_EQ(e->getInhop(), 1024);
    // Three ratios were out of range, one at construction and two set later, at both ends of the
    // range, yet the message appears once per engine.
    EXPECT_EQ(sink->count("ratio outside the supported range"), 1u);
    // The clamp affects the hop only; the getter still returns the ratio that was asked for.
    EXPECT_DOUBLE_EQ(e->getTimeRatio(), 0.00001);
}

// Without a pitch option the direction follows the pitch: up resamples before the stretch, down
// after it, and 1.0 logs no direction. The steady option resamples after the stretch even at pitch
// 1.0, and the quality option moves upward shifts to after it.
TEST(V3Setup, ResamplerDirection)
{
    struct Row
    {
        int options;
        double pitch;
        const char *expected; // nullptr: no direction logged
        bool after;
    };
    const int steady = VarnuleStretcher::OptionPitchSteady;
    const int quality = VarnuleStretcher::OptionPitchFavourQuality;
    const Row rows[] = {{steady, 1.0, "createResampler: resampling after", true},
                        {steady, 2.0, "createResampler: resampling after", true},
                        {0, 1.0, nullptr, false},
                        {0, 2.0, "createResampler: resampling before", false},
                        {quality, 2.0, "createResampler: resampling after", true},
                        {0, 0.5, "createResampler: resampling after", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.options << " " << row.pitch);
        auto sink = std::make_shared<Messages>();
        const int options = VarnuleStretcher::OptionRealTimeMode | row.options;
        V3Stretcher e(V3Stretcher::Parameters(44100, 2, options), 1.0, row.pitch, makeLog(sink, 1));
        if (row.expected) {
            // The count is exactly one although the engine has two channels.
            EXPECT_EQ(sink->count(row.expected), 1u);
        } else {
            // The prefix leaves out the direction, so it rules out both "before" and "after".
            EXPECT_FALSE(sink->contains("createResampler: resampling"));
        }
        EXPECT_EQ(e.resamplesAfterStretch(), row.after);
    }
}

// The needed size is the frame span plus the process size. With a span of 4096, a process size of
// 1024 needs 5120 and fits the existing 8192, while 8192 needs 12288 and forces a resize. The
// small size has to come first, since the second call changes the capacity.
TEST(V3Setup, MaxProcessSizeWidensInputRingsOnly)
{
    auto sink = std::make_shared<Messages>();
    auto e = makeEngine(48000, 2, 0, 1.0, 1.0, sink, 1);
    e->setMaxProcessSize(1024);
    // This message lists the new size first; the resizing message below lists the old one first.
    EXPECT_TRUE(sink->contains(
            "setMaxProcessSize: nothing to be done, newSize <= oldSize: (5120, 8192)"));
    EXPECT_EQ(e->getInputRingCapacity(), 8192);
    e->setMaxProcessSize(8192);
    EXPECT_TRUE(sink->contains("setMaxProcessSize: resizing from and to: (8192, 12288)"));
    EXPECT_EQ(e->getInputRingCapacity(), 12288);
    EXPECT_EQ(e->getOutputRingCapacity(), 65536);
}

TEST(V3Setup, ResetForgetsPhaseTrajectories)
{
    auto e = makeEngine(44100, 2);
    // This pointer is read again after reset(), so reset() has to clear the phase advance in place
    // and not replace it.
    const auto *pa = e->getPhaseAdvance(2048);
    ASSERT_NE(pa, nullptr);
    for (int c = 0; c < 2; ++c) {
        const auto &prev = pa->getPreviousPeaks(c);
        for (size_t i = 0; i < prev.size(); ++i) {
            // A new engine maps each bin to itself. Checking this first proves that the zeros
            // found later come from reset().
            ASSERT_EQ(prev[i], int(i));
        }
    }
    e->reset();
    for (int c = 0; c < 2; ++c) {
        for (int v : pa->getPreviousPeaks(c)) {
            ASSERT_EQ(v, 0);
        }
    }
    EXPECT_EQ(e->getMode(), V3Stretcher::Created);
}

TEST(V3Setup, ConstructionLog)
{
    auto sink = std::make_shared<Messages>();
    // The engine is a temporary and is gone after this statement; the messages remain because the
    // test holds its own share of the sink.
    makeEngine(48000, 2, VarnuleStretcher::OptionWindowShort, 1.0, 1.0, sink, 1);
    EXPECT_TRUE(sink->contains("Guide: classification FFT size: 2048"));
    EXPECT_TRUE(sink->contains("V3Stretcher::V3Stretcher: real-time mode"));
    EXPECT_TRUE(
            sink->contains("V3Stretcher::V3Stretcher: intermediate shorter-window mode requested"));
    EXPECT_TRUE(sink->contains("calculateHop: inhop and mean outhop"));
}

TEST(V3Setup, LiveSettings)
{
    auto sink = std::make_shared<Messages>();
    auto e = makeEngine(44100, 2, 0, 1.0, 1.0, sink, 1);
    // Construction may already have logged a hop calculation, so the test compares with this count
    // and not with zero.
    const size_t before = sink->count("calculateHop: ratio and proposed outhop");
    e->setTimeRatio(1.0);
    e->setPitchScale(1.0);
    // Setting a value that is already in force must not recalculate the hop.
    EXPECT_EQ(sink->count("calculateHop: ratio and proposed outhop"), before);
    e->setTimeRatio(2.0);
    EXPECT_EQ(e->getInhop(), 163);
    e->setPitchOption(VarnuleStretcher::OptionPitchFavourQuality);
    EXPECT_TRUE(sink->contains("V3Stretcher::setPitchOption: Option change after construction is "
                               "not supported in V3 engine"));
    // The refused option must leave the stored flags alone as well as log the message. Formant
    // preservation, in contrast, can be switched both ways on a live engine.
    EXPECT_EQ(e->getOptions() & VarnuleStretcher::OptionPitchFavourQuality, 0);
    e->setFormantPreserving(true);
    EXPECT_NE(e->getOptions() & VarnuleStretcher::OptionFormantPreserving, 0);
    e->setFormantPreserving(false);
    EXPECT_EQ(e->getOptions() & VarnuleStretcher::OptionFormantPreserving, 0);
}
