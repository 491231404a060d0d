// The faster engine checked by ear-free measures: length, pitch, level, clicks, stereo and
// robustness, driven through the stretcher the way the playback processor drives it.
#include "V2Harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace v2test;
using V = Varnule::VarnuleStretcher;

namespace {

constexpr double kRate = 44100.0;

std::unique_ptr<V> makeStretcher(int presetNumber, size_t channels, double ratio, double pitch,
                                 std::shared_ptr<CapturingLogger> sink = {}, int extra = 0)
{
    if (!sink) {
        sink = std::make_shared<CapturingLogger>();
    }
    auto s = std::make_unique<V>(size_t(kRate), channels, sink, presetOptions(presetNumber) | extra,
                                 ratio, pitch);
    s->setMaxProcessSize(256);
    s->reset();
    return s;
}

std::function<void(V &, size_t)> presetEveryPull(int n)
{
    return [n](V &s, size_t) {
        applyPreset(s, n);
    };
}

// Largest step a clean sine of this frequency and amplitude can take, with the margin of two.
double jumpBound(double hz, double amplitude)
{
    return 2.0 * 2.0 * vnatest::kPi * hz * amplitude / kRate;
}

// Lowest 50 ms level of the output from `from` on, relative to the input's level.
double worstDipDb(const std::vector<float> &out, size_t from, const std::vector<float> &input)
{
    const size_t win = size_t(kRate * 0.05);
    const double level = vnatest::rmsDb(input.data(), win);
    double worst = 0.0;
    for (size_t i = from; i + win < out.size(); i += win) {
        worst = std::min(worst, rmsDb(out, i, win) - level);
    }
    return worst;
}

} // namespace

TEST(V2Audio, LengthFollowsTheTimeRatio)
{
    struct Case
    {
        double ratio, semitones;
    };
    const Case cases[] = {{0.5, 0}, {1.0, 0}, {1.5, 0}, {2.0, 0}, {1.0, -12}, {1.0, 12}, {0.75, 7}};
    const auto input = vnatest::noise(size_t(kRate * 6), 7, 0.3f);
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << k.ratio << " semitones " << k.semitones);
        auto s = makeStretcher(5, 1, k.ratio, std::pow(2.0, k.semitones / 12.0));
        const auto r = pullThrough(*s, {input}, size_t(1e9), 1024, presetEveryPull(5));
        EXPECT_NEAR(slope(r, size_t(kRate * k.ratio)), k.ratio, k.ratio * 0.001);
        EXPECT_TRUE(allFinite(r.out[0]));
    }
}

TEST(V2Audio, PitchAndLevelOfSteadyTones)
{
    struct Case
    {
        double hz, ratio, semitones;
    };
    const Case cases[] = {
            {220, 1.0, -12}, {220, 1.0, 0},  {220, 1.0, 7},  {220, 1.0, 12},   {1000, 1.0, -5},
            {1000, 1.0, 12}, {3000, 1.0, 0}, {3000, 1.0, 7}, {6000, 1.0, -12}, {6000, 1.0, 0},
            {440, 0.5, 0},   {440, 2.0, 0},  {440, 1.5, 12}, {440, 0.75, -5},
    };
    const double amplitude = 0.5;
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.hz << " Hz, ratio " << k.ratio << ", " << k.semitones << " semitones");
        const double pitch = std::pow(2.0, k.semitones / 12.0);
        const auto input = vnatest::sine(k.hz, kRate, size_t(kRate * 2.5), amplitude);
        auto s = makeStretcher(2, 1, k.ratio, pitch);
        const auto r
                = pullThrough(*s, {input}, size_t(kRate * 2.0 * k.ratio), 1024, presetEveryPull(2));
        const auto &out = r.out[0];
        ASSERT_GE(out.size(), size_t(kRate * 1.0 * k.ratio) + 8192);
        const size_t from = size_t(kRate * 0.5 * k.ratio);
        const double expected = k.hz * pitch;
        const double measured
                = vnatest::estimateFrequency(out.data() + from, 8192, kRate, expected, 50.0);
        const double centsOff = vnatest::cents(measured, expected);
        EXPECT_LT(std::fabs(centsOff), k.semitones == 0 ? 2.0 : 5.0);
        EXPECT_NEAR(rmsDb(out, from, 8192), vnatest::rmsDb(input.data(), 8192), 1.0);
        const double spurious = spuriousPeakDb(out, from, 4096, kRate, expected, 60.0);
        printf("%.0f Hz ratio %.2f %+.0f st: %.2f cents, level %+.2f dB, spurious %.1f dB\n", k.hz,
               k.ratio, k.semitones, centsOff,
               rmsDb(out, from, 8192) - vnatest::rmsDb(input.data(), 8192), spurious);
        EXPECT_LT(spurious, -25.0);
    }
}

TEST(V2Audio, EveryPresetStaysCleanOnPitchAndOnRatio)
{
    // A 200 Hz tone raised 3 semitones at ratio 1.5: every preset, with its onset resets and its
    // phase lamination, keeps it clean.
    struct Case
    {
        int preset;
        double maxCents, maxJumpRatio, minLevelDb;
    };
    const Case cases[] = {{0, 5, 1, -1}, {1, 5, 1, -1}, {2, 5, 1, -1}, {3, 5, 1, -1},
                          {4, 5, 1, -1}, {5, 5, 1, -1}, {6, 5, 1, -1}};
    const double hz = 200.0, amplitude = 0.5, ratio = 1.5, semitones = 3.0;
    const double pitch = std::pow(2.0, semitones / 12.0);
    const auto input = vnatest::sine(hz, kRate, size_t(kRate * 3), amplitude);
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "preset " << k.preset);
        auto s = makeStretcher(k.preset, 1, ratio, pitch);
        const auto r = pullThrough(*s, {input}, size_t(1e9), 1024, presetEveryPull(k.preset));
        const auto &out = r.out[0];
        ASSERT_TRUE(allFinite(out));
        const size_t from = size_t(kRate * 0.5);
        const double jump = vnatest::maxJump(out.data() + from, out.size() - from - 8192)
                / jumpBound(hz * pitch, amplitude);
        const double measured
                = vnatest::estimateFrequency(out.data() + from, 8192, kRate, hz * pitch, 80.0);
        const double centsOff = std::fabs(vnatest::cents(measured, hz * pitch));
        const double level = rmsDb(out, from, 8192) - vnatest::rmsDb(input.data(), 8192);
        printf("preset %d: cents %.2f jump %.2f level %.2f\n", k.preset, centsOff, jump, level);
        EXPECT_LT(jump, k.maxJumpRatio);
        EXPECT_LT(centsOff, k.maxCents);
        EXPECT_GT(level, k.minLevelDb);
        EXPECT_LT(level, 1.0);
        EXPECT_NEAR(slope(r, from), ratio, ratio * 0.001);
    }
}

TEST(V2Audio, LiveOptionAndRatioChangesDoNotClick)
{
    const double hz = 150.0, amplitude = 0.5;
    const auto input = vnatest::sine(hz, kRate, size_t(kRate * 8), amplitude);
    auto s = makeStretcher(5, 1, 1.0, 1.0);
    // Presets 2 to 5 share the standard window, so the application switches them live.
    auto changes = [](V &st, size_t outPos) {
        const int step = int(outPos / size_t(kRate * 0.2));
        applyPreset(st, 2 + step % 4);
        const double ratios[] = {1.0, 0.5, 2.0, 1.25};
        st.setTimeRatio(ratios[(outPos / size_t(kRate * 0.5)) % 4]);
    };
    const auto r = pullThrough(*s, {input}, size_t(kRate * 8), 1024, changes);
    const auto &out = r.out[0];
    ASSERT_TRUE(allFinite(out));
    const size_t from = 4096;
    EXPECT_LT(vnatest::maxJump(out.data() + from, out.size() - from), jumpBound(hz, amplitude));
    // No dropout: a phase reset at a (spurious) onset of the pure tone crossfades against the
    // running phases for one window, which costs up to about 6 dB for 50 ms; a dropout is silence.
    const double dip = worstDipDb(out, from, input);
    printf("live changes: worst 50 ms dip %.2f dB\n", dip);
    EXPECT_GT(dip, -7.0);
}

TEST(V2Audio, PitchStepsStayClean)
{
    const double hz = 200.0, amplitude = 0.5;
    const auto input = vnatest::sine(hz, kRate, size_t(kRate * 8), amplitude);
    auto s = makeStretcher(5, 1, 1.0, 1.0);
    auto changes = [](V &st, size_t outPos) {
        applyPreset(st, 5);
        const int step = int(outPos / size_t(kRate * 0.2)) % 25;
        st.setPitchScale(std::pow(2.0, (step - 12) / 12.0));
    };
    const auto r = pullThrough(*s, {input}, size_t(kRate * 5), 1024, changes);
    const auto &out = r.out[0];
    ASSERT_TRUE(allFinite(out));
    // at most 2 x 2^(12/12): the highest pitch bounds the slope
    EXPECT_LT(vnatest::maxJump(out.data() + 4096, out.size() - 4096),
              jumpBound(hz * 2.0, amplitude));
}

TEST(V2Audio, WindowSizeChangeKeepsTheOverlapTail)
{
    // At pitch 0.5 the combined ratio crosses about 0.14 between these time ratios, where the
    // window doubles and halves again while the sound goes on.
    const double hz = 100.0, amplitude = 0.5, pitch = 0.5;
    const auto input = vnatest::sine(hz, kRate, size_t(kRate * 12), amplitude);
    auto s = makeStretcher(5, 1, 0.3, pitch);
    auto changes = [](V &st, size_t outPos) {
        applyPreset(st, 5);
        st.setTimeRatio((outPos / size_t(kRate * 0.3)) % 2 ? 0.25 : 0.3);
    };
    const auto r = pullThrough(*s, {input}, size_t(kRate * 2.5), 1024, changes);
    const auto &out = r.out[0];
    ASSERT_TRUE(allFinite(out));
    const size_t from = 8192;
    EXPECT_LT(vnatest::maxJump(out.data() + from, out.size() - from),
              jumpBound(hz * pitch, amplitude) * 1.5);
    // The new window starts from the analysis phases while the old tail fades out, a crossfade
    // of one window that dips but never drops out.
    const double dip = worstDipDb(out, from, input);
    printf("window size changes: worst 50 ms dip %.2f dB\n", dip);
    EXPECT_GT(dip, -9.0);
    EXPECT_LT(rmsDb(out, from, out.size() - from), vnatest::rmsDb(input.data(), 8192) + 0.5);
}

TEST(V2Audio, UnityIsTransparent)
{
    const auto input = multiTone(size_t(kRate * 5), kRate, 11);
    // With the steady-pitch bit (as the application runs it) the resampler is in the path.
    for (const int options : {presetOptions(5), int(V::OptionRealTimeMode)}) {
        SCOPED_TRACE(testing::Message() << "options " << std::hex << options);
        auto sink = std::make_shared<CapturingLogger>();
        auto s = std::make_unique<V>(size_t(kRate), 1, sink, options, 1.0, 1.0);
        const auto r = pullThrough(*s, {input}, size_t(kRate * 4));
        // the output after its start delay, as a player hears it
        const size_t delay = s->getStartDelay();
        const auto &out = r.out[0];
        const size_t from = 2048 * 50, n = 44100;
        ASSERT_GE(out.size(), delay + from + n);
        double signal = 0.0, error = 0.0;
        for (size_t i = from; i < from + n; ++i) {
            const double e = double(out[delay + i]) - input[i];
            signal += double(input[i]) * input[i];
            error += e * e;
        }
        const double snr = 10.0 * std::log10(signal / std::max(error, 1e-30));
        printf("unity, options %x: SNR %.1f dB\n", unsigned(options), snr);
        EXPECT_GT(snr, 50.0);
    }
}

// At pitch 1 the resampler is left out until the pitch changes. A pitch a hair away from 1 (with
// the time ratio that brings the stretch back to exactly 1) keeps it in the path throughout, so
// the two runs must agree to rounding: frame for frame while the pitch is 1 (the same frames held
// back, none lost or moved) and across the changes, where the resampler takes over from the stream
// it would have had.
TEST(V2Audio, PitchOneWithoutTheResamplerMatchesItWithIt)
{
    // It fades in: a step at the start would reach the resampler's filter above the audio band,
    // which the run without it does not have.
    auto input = multiTone(size_t(kRate * 6), kRate, 5);
    const size_t fade = size_t(kRate * 0.01);
    for (size_t i = 0; i < fade; ++i) {
        input[i] *= float(0.5 - 0.5 * std::cos(vnatest::kPi * double(i) / double(fade)));
    }
    const double hair = 1.0 + std::ldexp(1.0, -30);
    const double pitches[] = {1.0, std::pow(2.0, 1.0 / 12.0), 1.0, 0.5, 1.0, 1.5};
    std::vector<float> out[2];
    for (int run = 0; run < 2; ++run) {
        auto s = makeStretcher(5, 2, run ? 1.0 / hair : 1.0, run ? hair : 1.0);
        auto changes = [&](V &st, size_t outPos) {
            applyPreset(st, 5);
            const double p = pitches[(outPos / size_t(kRate * 0.6)) % 6];
            st.setTimeRatio(p == 1.0 && run ? 1.0 / hair : 1.0);
            st.setPitchScale(p == 1.0 && run ? hair : p);
        };
        const auto r = pullThrough(*s, {input, input}, size_t(kRate * 4.5), 1024, changes);
        ASSERT_EQ(r.out[0], r.out[1]);
        out[run] = r.out[0];
    }
    ASSERT_EQ(out[0].size(), out[1].size());
    ASSERT_GT(out[0].size(), size_t(kRate * 4));
    const size_t win = 2048;
    double worst = 1e9;
    for (size_t i = 0; i + win <= out[0].size(); i += win) {
        double signal = 0.0, error = 0.0;
        for (size_t k = i; k < i + win; ++k) {
            signal += double(out[1][k]) * out[1][k];
            error += (double(out[0][k]) - out[1][k]) * (double(out[0][k]) - out[1][k]);
        }
        if (signal > 1e-6) {
            worst = std::min(worst, 10.0 * std::log10(signal / std::max(error, 1e-30)));
        }
    }
    printf("pitch 1 without the resampler: worst %zu-frame SNR against it %.1f dB\n", win, worst);
    EXPECT_GT(worst, 70.0);
}

TEST(V2Audio, StereoIdentities)
{
    const auto left = vnatest::noise(size_t(kRate * 2), 3, 0.3f);
    std::vector<float> negated(left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        negated[i] = -left[i];
    }
    for (const int focus : {0, int(V::OptionStereoCenterFocus)}) {
        SCOPED_TRACE(testing::Message() << "focus " << focus);
        auto s = makeStretcher(5, 2, 1.5, 1.2, {}, focus);
        const auto r = pullThrough(*s, {left, left}, size_t(1e9), 1024, presetEveryPull(5));
        ASSERT_GT(r.out[0].size(), size_t(kRate));
        EXPECT_EQ(r.out[0], r.out[1]);
    }
    auto s = makeStretcher(5, 2, 1.5, 1.2, {}, V::OptionStereoCenterFocus);
    const auto r = pullThrough(*s, {left, negated}, size_t(1e9), 1024, presetEveryPull(5));
    ASSERT_GT(r.out[0].size(), size_t(kRate));
    double worst = 0.0;
    for (size_t i = 0; i < r.out[0].size(); ++i) {
        worst = std::max(worst, double(std::fabs(r.out[0][i] + r.out[1][i])));
    }
    EXPECT_LE(worst, 1e-6);
}

// The channels of a stereo stream are resampled together, before or after the stretch: each must
// come out at its own pitch and level, and a silent one silent.
TEST(V2Audio, StereoChannelsKeepTheirOwnPitch)
{
    struct Case
    {
        double ratio, semitones;
        bool steady;       // resampling after the stretch (else before it, for a pitch above 1)
        double centsBound; // as measured where the tones of the two channels come out off pitch
    };
    const Case cases[] = {{1.0, 12, true, 5.0}, {0.5, 12, true, 5.0},   {2.0, -12, true, 5.0},
                          {1.5, 5, true, 12.0}, {1.0, 12, false, 25.0}, {0.75, 7, false, 5.0}};
    const double hz[] = {440.0, 660.0};
    const double amplitude = 0.4;
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "ratio " << k.ratio << ", " << k.semitones
                                        << " semitones, steady " << k.steady);
        const double pitch = std::pow(2.0, k.semitones / 12.0);
        auto pull = [&](V &s, size_t) {
            applyPreset(s, 5);
            if (!k.steady) {
                s.setPitchOption(0);
            }
        };
        const size_t frames = size_t(kRate * 2.5);
        for (const bool silentRight : {false, true}) {
            const Channels input{vnatest::sine(hz[0], kRate, frames, amplitude),
                                 silentRight ? std::vector<float>(frames, 0.f)
                                             : vnatest::sine(hz[1], kRate, frames, amplitude)};
            auto s = makeStretcher(5, 2, k.ratio, pitch);
            const auto r = pullThrough(*s, input, size_t(kRate * 2.0 * k.ratio), 1024, pull);
            ASSERT_GE(r.out[1].size(), size_t(kRate * 1.0 * k.ratio) + 8192);
            const size_t from = size_t(kRate * 0.5 * k.ratio);
            if (silentRight) {
                EXPECT_TRUE(std::all_of(r.out[1].begin(), r.out[1].end(),
                                        [](float x) { return x == 0.f; }));
                continue;
            }
            for (size_t c = 0; c < 2; ++c) {
                const double expected = hz[c] * pitch;
                const double measured = vnatest::estimateFrequency(r.out[c].data() + from, 8192,
                                                                   kRate, expected, 50.0);
                const double centsOff = vnatest::cents(measured, expected);
                printf("ratio %.2f %+.0f st %s, channel %zu: %.2f cents\n", k.ratio, k.semitones,
                       k.steady ? "after" : "before", c, centsOff);
                EXPECT_LT(std::fabs(centsOff), k.centsBound) << "channel " << c;
                EXPECT_NEAR(rmsDb(r.out[c], from, 8192), vnatest::rmsDb(input[c].data(), 8192), 1.0)
                        << "channel " << c;
            }
        }
    }
}

TEST(V2Audio, SilenceStaysSilentAndResetsPhases)
{
    Varnule::VarnuleStretcher::setDefaultDebugLevel(2);
    auto sink = std::make_shared<CapturingLogger>();
    auto s = makeStretcher(5, 2, 1.5, 0.8, sink);
    Varnule::VarnuleStretcher::setDefaultDebugLevel(0);
    const std::vector<float> silence(size_t(kRate), 0.f);
    const auto r = pullThrough(*s, {silence, silence}, size_t(1e9), 1024, presetEveryPull(5));
    ASSERT_GT(r.out[0].size(), size_t(kRate / 2));
    for (const auto &ch : r.out) {
        EXPECT_TRUE(std::all_of(ch.begin(), ch.end(), [](float x) { return x == 0.f; }));
    }
    EXPECT_GT(sink->count("calculateIncrements: phase reset on silence: silent history"), 10);
}

TEST(V2Audio, ExtremeRatiosStayBounded)
{
    const auto input = vnatest::sine(300, kRate, size_t(kRate * 2), 0.5);
    for (const double ratio : {5000.0, 100.0, 0.25, 0.01, 1e-4}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        auto sink = std::make_shared<CapturingLogger>();
        auto s = makeStretcher(5, 1, ratio, 1.0, sink);
        const auto r = pullThrough(*s, {input}, size_t(kRate * 3), 1024, presetEveryPull(5));
        EXPECT_TRUE(allFinite(r.out[0]));
        double peak = 0.0;
        for (float x : r.out[0]) {
            peak = std::max(peak, double(std::fabs(x)));
        }
        EXPECT_LE(peak, 0.5 * 1.2);
        EXPECT_EQ(sink->count("WARNING: V2Stretcher: ratio beyond the supported range"),
                  (ratio > 1000 || ratio < 0.09) ? 1 : 0);
    }
}

TEST(V2Audio, FinalBlockDrainsToTheRatio)
{
    const auto input = vnatest::noise(size_t(kRate * 2) + 123, 5, 0.3f);
    for (const double ratio : {0.5, 1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        auto sink = std::make_shared<CapturingLogger>();
        auto s = makeStretcher(5, 1, ratio, 1.0, sink);
        std::vector<float> out, buf(1024);
        size_t fed = 0;
        while (fed < input.size()) {
            const size_t n = std::min<size_t>(256, input.size() - fed);
            const float *in = input.data() + fed;
            fed += n;
            s->process(&in, n, fed == input.size());
            if (fed < input.size()) {
                EXPECT_GE(s->available(), 0);
            }
            int a;
            while ((a = s->available()) > 0) {
                float *o = buf.data();
                const size_t got = s->retrieve(&o, std::min<size_t>(size_t(a), buf.size()));
                out.insert(out.end(), buf.begin(), buf.begin() + long(got));
            }
        }
        EXPECT_EQ(s->available(), -1);
        EXPECT_EQ(out.size(),
                  size_t(std::lrint(double(input.size()) * ratio)) + s->getStartDelay());
        EXPECT_TRUE(allFinite(out));
        const float *in = input.data();
        s->process(&in, 256, false);
        EXPECT_EQ(sink->count("V2Stretcher::process: Cannot process again after final chunk"), 1);
    }
}

TEST(V2Audio, OutputRingGrowsForABigBlock)
{
    // One call with far more input than the output ring can take at this ratio.
    const auto input = vnatest::sine(500, kRate, size_t(kRate * 8), 0.5);
    Varnule::VarnuleStretcher::setDefaultDebugLevel(1);
    auto sink = std::make_shared<CapturingLogger>();
    auto s = std::make_unique<V>(size_t(kRate), 1, sink, presetOptions(5), 4.0, 1.0);
    Varnule::VarnuleStretcher::setDefaultDebugLevel(0);
    const float *in = input.data();
    s->process(&in, input.size(), false);
    EXPECT_GE(sink->count("Buffer overrun on output for channel"), 1);
    const int a = s->available();
    std::vector<float> out(size_t(std::max(a, 0)));
    float *o = out.data();
    EXPECT_EQ(s->retrieve(&o, out.size()), out.size());
    EXPECT_NEAR(double(out.size()), double(input.size()) * 4.0, 4.0 * 2048 * 2);
    EXPECT_TRUE(allFinite(out));
}

namespace {

// Start times (in frames) of the bursts in `v`: 1 ms windows whose energy jumps above 20 times
// that of the 30 ms before them, at most one per 100 ms.
std::vector<size_t> onsets(const std::vector<float> &v)
{
    const size_t win = size_t(kRate / 1000.0);
    std::vector<double> e;
    for (size_t i = 0; i + win <= v.size(); i += win) {
        double sum = 0.0;
        for (size_t j = 0; j < win; ++j) {
            sum += double(v[i + j]) * v[i + j];
        }
        e.push_back(sum / double(win));
    }
    std::vector<size_t> found;
    const size_t history = 30, refractory = 100;
    for (size_t k = history; k < e.size(); ++k) {
        double before = 0.0;
        for (size_t j = k - history; j < k; ++j) {
            before += e[j];
        }
        before /= double(history);
        if (e[k] > 20.0 * before + 1e-6
            && (found.empty() || k * win - found.back() > refractory * win)) {
            found.push_back(k * win);
        }
    }
    return found;
}

} // namespace

TEST(V2Audio, OnsetsKeepTheirNumberAndTiming)
{
    auto input = vnatest::clickTrack(120.0, kRate, size_t(kRate * 4.2), 3, 10.0, 0.8f);
    input.insert(input.begin(), size_t(kRate * 0.25), 0.f);
    const auto in = onsets(input);
    ASSERT_EQ(in.size(), 9u);
    for (const int n : {5, 6}) {
        for (const double ratio : {0.5, 2.0}) {
            SCOPED_TRACE(testing::Message() << "preset " << n << " ratio " << ratio);
            auto s = makeStretcher(n, 1, ratio, 1.0);
            const auto r = pullThrough(*s, {input}, size_t(1e9), 1024, presetEveryPull(n));
            const auto out = onsets(r.out[0]);
            // the last click may still sit in the engine when the input runs out
            ASSERT_GE(out.size(), in.size() - 1);
            ASSERT_LE(out.size(), in.size());
            double meanOffset = 0.0;
            for (size_t k = 0; k < out.size(); ++k) {
                meanOffset += double(out[k]) - ratio * double(in[k]);
            }
            meanOffset /= double(out.size());
            double worst = 0.0;
            for (size_t k = 0; k < out.size(); ++k) {
                worst = std::max(worst,
                                 std::fabs(double(out[k]) - ratio * double(in[k]) - meanOffset));
            }
            printf("preset %d ratio %.1f: worst onset jitter %.1f ms\n", n, ratio,
                   1000.0 * worst / kRate);
            // A click lies at a different place in each overlapping frame; when the ratio
            // stretches the hop, its copies spread over up to a quarter window (23 ms here) and
            // the audible start moves within that spread.
            EXPECT_LT(worst, kRate * (ratio > 1.0 ? 0.020 : 0.003));
        }
    }
}

TEST(V2Audio, StartDelayPlacesTheInputStart)
{
    // A short burst at input frame t comes out centred on ratio x t + the reported start delay.
    const size_t at = 40000, length = 2205;
    std::vector<float> input(size_t(kRate * 3), 0.f);
    const auto burst = vnatest::noise(length, 3, 0.5f);
    for (size_t i = 0; i < length; ++i) {
        input[at + i] = burst[i] * float(0.5 - 0.5 * std::cos(2.0 * vnatest::kPi * i / length));
    }
    auto centroid = [](const std::vector<float> &v) {
        double c = 0.0, e = 0.0;
        for (size_t i = 0; i < v.size(); ++i) {
            c += double(i) * v[i] * v[i];
            e += double(v[i]) * v[i];
        }
        return c / e;
    };
    const double inCentre = centroid(input);
    for (const double ratio : {0.5, 0.8, 1.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        auto s = makeStretcher(3, 1, ratio, 1.0);
        const double delay = double(s->getStartDelay());
        const auto r = pullThrough(*s, {input}, size_t(1e9), 1024, presetEveryPull(3));
        EXPECT_NEAR(centroid(r.out[0]), ratio * inCentre + delay, 64.0);
    }
}

TEST(V2Audio, RobustAcrossRatesChannelsAndBlockSizes)
{
    struct Case
    {
        size_t rate, channels, block;
        double ratio, pitch;
        int preset;
    };
    const Case cases[] = {
            {8000, 1, 1, 0.2, 2.0, 5},      {11025, 2, 7, 3.0, 0.5, 6},
            {22050, 2, 256, 0.125, 0.5, 1}, {48000, 6, 4096, 1.5, 1.0, 4},
            {96000, 2, 10000, 0.7, 1.3, 0}, {192000, 1, 333, 2.0, 0.8, 5},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message()
                     << k.rate << " Hz, " << k.channels << " channels, blocks of " << k.block);
        Channels in;
        for (size_t c = 0; c < k.channels; ++c) {
            in.push_back(vnatest::noise(k.rate * 2, uint32_t(c + 1), 0.4f));
        }
        auto render = [&]() {
            auto sink = std::make_shared<CapturingLogger>();
            V s(k.rate, k.channels, sink, presetOptions(k.preset), k.ratio, k.pitch);
            Channels out(k.channels);
            std::vector<std::vector<float>> buf(k.channels, std::vector<float>(4096));
            std::vector<const float *> ip(k.channels);
            std::vector<float *> op(k.channels);
            for (size_t fed = 0; fed < in[0].size();) {
                const size_t n = std::min(k.block, in[0].size() - fed);
                for (size_t c = 0; c < k.channels; ++c) {
                    ip[c] = in[c].data() + fed;
                }
                applyPreset(s, k.preset);
                s.process(ip.data(), n, false);
                fed += n;
                int a;
                while ((a = s.available()) > 0) {
                    for (size_t c = 0; c < k.channels; ++c) {
                        op[c] = buf[c].data();
                    }
                    const size_t got = s.retrieve(op.data(), std::min<size_t>(size_t(a), 4096));
                    for (size_t c = 0; c < k.channels; ++c) {
                        out[c].insert(out[c].end(), buf[c].begin(), buf[c].begin() + long(got));
                    }
                }
            }
            return out;
        };
        const auto first = render();
        const auto second = render();
        EXPECT_EQ(first, second);
        for (const auto &ch : first) {
            EXPECT_TRUE(allFinite(ch));
            // Output comes, and no more than the ratio allows; the start can hold back up to a
            // (large) window while the calculator lines the output up.
            EXPECT_GT(ch.size(), 0u);
            EXPECT_LT(double(ch.size()), double(in[0].size()) * k.ratio + 16384.0);
        }
    }
}

namespace {

// Castanet-like hits: bursts of seeded noise with an instant attack and a 5 ms decay, every
// 250 ms after one second of silence.
std::vector<float> castanets(size_t hits)
{
    const size_t period = size_t(kRate / 4), first = size_t(kRate);
    std::vector<float> out(first + hits * period, 0.f);
    const auto n = vnatest::noise(out.size(), 17, 0.8f);
    for (size_t h = 0; h < hits; ++h) {
        const size_t s = first + h * period;
        for (size_t i = 0; i < size_t(kRate * 0.04); ++i) {
            out[s + i] = n[s + i] * float(std::exp(-double(i) / (kRate * 0.005)));
        }
    }
    return out;
}

// Number of attacks (1 ms RMS envelope above a quarter of its top after 50 ms below) and the
// median of their 10-90 % rise times, in ms.
std::pair<size_t, double> attacks(const std::vector<float> &x)
{
    const size_t w = size_t(kRate / 1000.0);
    std::vector<double> sums(x.size() + 1, 0.0);
    for (size_t i = 0; i < x.size(); ++i) {
        sums[i + 1] = sums[i] + double(x[i]) * x[i];
    }
    std::vector<double> env(x.size() > w ? x.size() - w : 0);
    double top = 0.0;
    for (size_t i = 0; i < env.size(); ++i) {
        env[i] = std::sqrt((sums[i + w] - sums[i]) / double(w));
        top = std::max(top, env[i]);
    }
    std::vector<double> rises;
    size_t quiet = env.size();
    for (size_t i = 0; i < env.size(); ++i) {
        if (env[i] <= 0.25 * top) {
            ++quiet;
            continue;
        }
        if (quiet >= size_t(kRate * 0.05)) {
            rises.push_back(1000.0 * double(vnatest::riseSteps(env, i, size_t(kRate * 0.03)))
                            / kRate);
        }
        quiet = 0;
    }
    if (rises.empty()) {
        return {0, 0.0};
    }
    std::sort(rises.begin(), rises.end());
    return {rises.size(), rises[rises.size() / 2]};
}

} // namespace

namespace {

// A preset, a time ratio and a pitch shift, as the cases of the tests below give them.
struct Setting
{
    int preset;
    double ratio, semitones;
};

testing::Message describe(const Setting &k)
{
    return testing::Message() << "preset " << k.preset << " ratio " << k.ratio << " " << k.semitones
                              << " semitones";
}

} // namespace

// A steady tone keeps its pitch, its level and a clean spectrum through the crisp presets: the
// percussive curve does not hear the far-bin leakage of the tone as onsets, nor the compound
// curve's high-frequency rule the tone's tiny hop-to-hop changes, either of which would reset the
// phases of the held note every few tenths of a second.
TEST(V2Audio, SteadyToneStaysSteadyAtTheCrispPresets)
{
    const Setting cases[]
            = {{4, 0.5, 0}, {4, 0.8, 0}, {4, 2.0, 0}, {4, 1.0, -5}, {4, 1.0, 3}, {5, 0.5, 0},
               {5, 0.8, 0}, {5, 1.5, 0}, {5, 2.0, 0}, {5, 1.0, -5}, {5, 1.0, 3}, {6, 0.5, 0},
               {6, 0.8, 0}, {6, 1.5, 0}, {6, 2.0, 0}, {6, 1.0, -5}, {6, 1.0, 3}};
    const double hz = 440.0, amplitude = 0.5;
    const auto input = vnatest::sine(hz, kRate, size_t(kRate * 4), amplitude);
    const double inDb = vnatest::rmsDb(input.data(), 8192);
    for (const auto &k : cases) {
        SCOPED_TRACE(describe(k));
        const double pitch = std::pow(2.0, k.semitones / 12.0);
        auto s = makeStretcher(k.preset, 1, k.ratio, pitch);
        const auto r = pullThrough(*s, {input}, size_t(1e9), 1024, presetEveryPull(k.preset));
        const auto &out = r.out[0];
        const size_t from = size_t(kRate * 0.5);
        ASSERT_GT(out.size(), from + 16384 + 8192);
        const size_t len = out.size() - from - 16384;
        const double expected = hz * pitch;
        const double cents = vnatest::cents(
                vnatest::estimateFrequency(out.data() + from, 16384, kRate, expected, 50.0),
                expected);
        // the steadiness of the envelope: every 50 ms window against the input's level
        double lowest = 1e9, highest = -1e9;
        const size_t win = size_t(kRate * 0.05);
        for (size_t i = from; i + win <= from + len; i += win) {
            const double db = rmsDb(out, i, win) - inDb;
            lowest = std::min(lowest, db);
            highest = std::max(highest, db);
        }
        const double spurious = spuriousPeakDb(out, from, 8192, kRate, expected, 60.0);
        printf("preset %d ratio %.2f %+.0f st: %.3f cents, level %+.3f..%+.3f dB, "
               "spurious %.1f dB\n",
               k.preset, k.ratio, k.semitones, cents, lowest, highest, spurious);
        EXPECT_LT(std::fabs(cents), 1.0);
        EXPECT_GT(lowest, -0.1);
        EXPECT_LT(highest, 0.1);
        EXPECT_LT(spurious, -50.0);
    }
}

// A steady tone keeps its level through a ratio change soon after a reset, as when the player
// starts after a seek or an open and the speed moves at once: the first frame wholly after the
// silence laid before the input is the one it was, whatever hop the new ratio brings, and no frame
// after it has its phases restarted. Pulls of 512 frames (of 256 and 1024 for a quieter tone) at
// ratio 1, switched after a number of pulls, once the frames that start in that silence have been
// taken; the worst 50 ms from the first output on against the tone's own level. (Switches to a
// combined ratio of 1, or to one where the window grows, restart the phases whenever they come
// and are left to the tests of those.)
TEST(V2Audio, SteadyToneKeepsItsLevelThroughAnEarlyRatioChange)
{
    struct Case
    {
        int preset;
        double semitones, ratio;
        int after; // pulls at ratio 1 before the switch
        size_t pull;
        double amplitude;
    };
    std::vector<Case> cases;
    for (const double ratio : {0.2, 0.5, 2.0, 5.0, 10.0}) {
        for (const int after : {2, 4, 8, 16, 25, 60}) {
            cases.push_back({5, 0.0, ratio, after, 512, 0.5});
        }
        for (const int after : {4, 16}) {
            for (const int preset : {4, 6}) {
                if (preset == 6 && ratio < 0.3) {
                    continue; // the short window grows there
                }
                cases.push_back({preset, 0.0, ratio, after, 512, 0.5});
            }
        }
    }
    for (const double ratio : {0.2, 0.5, 2.0, 5.0, 10.0}) {
        for (const double semitones : {-12.0, 12.0}) {
            if (semitones < 0.0 && (ratio < 0.3 || ratio == 2.0)) {
                continue; // combined ratios of 0.1 and 1
            }
            for (const int after : {4, 16}) {
                cases.push_back({5, semitones, ratio, after, 512, 0.5});
            }
        }
    }
    const double quiet = 0.5 * std::pow(10.0, -9.0 / 20.0);
    for (const double ratio : {5.0, 10.0}) {
        cases.push_back({5, 0.0, ratio, 2, 256, quiet});
        cases.push_back({5, 0.0, ratio, 8, 256, quiet});
        cases.push_back({5, 0.0, ratio, 1, 1024, quiet});
        cases.push_back({5, 0.0, ratio, 8, 1024, quiet});
    }
    const double hz = 440.0;
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "preset " << k.preset << " ratio 1 to " << k.ratio << " " << k.semitones
                     << " semitones after " << k.after << " pulls of " << k.pull);
        // input for a second of output after the switch
        const size_t switchAt = size_t(k.after) * k.pull;
        const auto input
                = vnatest::sine(hz, kRate, switchAt + size_t(kRate / k.ratio) + 16384, k.amplitude);
        auto s = makeStretcher(k.preset, 1, 1.0, std::pow(2.0, k.semitones / 12.0));
        const size_t delay = s->getStartDelay();
        int pulls = 0;
        auto change = [&](V &st, size_t) {
            applyPreset(st, k.preset);
            if (pulls++ == k.after) {
                st.setTimeRatio(k.ratio);
            }
        };
        const auto r = pullThrough(*s, {input}, switchAt + size_t(kRate), k.pull, change);
        ASSERT_GT(r.out[0].size(), switchAt + size_t(kRate * 0.5));
        const double dip = worstDipDb(r.out[0], delay, input);
        printf("preset %d %+.0f st, ratio 1 to %.1f after %d pulls of %zu: worst 50 ms %+.2f dB\n",
               k.preset, k.semitones, k.ratio, k.after, k.pull, dip);
        // At the figure measured: -0.45 dB at worst (preset 5 an octave up, ratio 1 to 0.5) and
        // -0.43 dB at ratio 0.2, where the frames that straddle a switch to a faster speed come
        // out a little below the tone's level. The fault this guards against, phases restarted
        // after the switch, costs several dB (up to 15.7).
        EXPECT_GT(dip, -0.5);
    }
}

namespace {

// One second of digital silence, then `sound`.
std::vector<float> afterSilence(const std::vector<float> &sound)
{
    std::vector<float> out(size_t(kRate), 0.f);
    out.insert(out.end(), sound.begin(), sound.end());
    return out;
}

// Up to `outFrames` of `input` through a mono stretcher at `k`, pulled as the player pulls.
std::vector<float> stretched(const Setting &k, const std::vector<float> &input,
                             size_t outFrames = size_t(1e9))
{
    auto s = makeStretcher(k.preset, 1, k.ratio, std::pow(2.0, k.semitones / 12.0));
    return pullThrough(*s, {input}, outFrames, 512, presetEveryPull(k.preset)).out[0];
}

} // namespace

// Castanet-like attacks after a second of silence all come through, none doubled or lost, as
// sharp at the standard preset as at the percussive one: the phase reset at each attack lays it
// down once, and the frames after it must not spread it again. The band-limited preset keeps the
// middle band's phases running through the attack, so its attacks stay spread.
TEST(V2Audio, CastanetAttacksAtTheCrispPresets)
{
    struct Case
    {
        Setting setting;
        double maxRiseMs;
    };
    const Case cases[]
            = {{{5, 0.5, 0}, 2.0},  {{5, 0.8, 0}, 2.0},  {{5, 1.5, 0}, 2.0}, {{5, 2.0, 0}, 2.0},
               {{5, 1.0, 3}, 2.0},  {{5, 1.0, -5}, 2.0}, {{6, 0.5, 0}, 2.0}, {{6, 2.0, 0}, 2.0},
               {{4, 0.5, 0}, 32.0}, {{4, 2.0, 0}, 32.0}};
    const auto input = castanets(16);
    const auto in = attacks(input);
    ASSERT_EQ(in.first, 16u);
    printf("castanets in: median rise %.2f ms\n", in.second);
    // the whole input, then silence until its stretched end is out
    auto padded = input;
    padded.resize(input.size() + size_t(kRate), 0.f);
    for (const auto &c : cases) {
        const Setting &k = c.setting;
        SCOPED_TRACE(describe(k));
        const auto out = attacks(stretched(k, padded, size_t(double(padded.size()) * k.ratio)));
        printf("castanets preset %d ratio %.2f %+.0f st: %zu of 16, median rise %.2f ms\n",
               k.preset, k.ratio, k.semitones, out.first, out.second);
        EXPECT_EQ(out.first, 16u);
        EXPECT_LE(out.second, c.maxRiseMs);
    }
}

// A tone that begins after silence keeps its level, and (at the standard preset) a clean spectrum,
// however its onset falls among the analysis frames.
TEST(V2Audio, ToneAfterSilenceKeepsItsLevel)
{
    std::vector<Setting> cases;
    for (const int preset : {4, 5, 6}) {
        for (const double ratio : {0.2, 0.5, 0.8, 1.25, 2.0, 2.5, 4.0, 5.0}) {
            cases.push_back({preset, ratio, 0.0});
        }
    }
    cases.push_back({5, 1.0, 3.0});
    cases.push_back({5, 1.0, -5.0});
    const double hz = 440.0;
    const auto tone = vnatest::sine(hz, kRate, size_t(kRate * 2), 0.5);
    const auto input = afterSilence(tone);
    const double inDb = vnatest::rmsDb(tone.data(), tone.size());
    for (const auto &k : cases) {
        SCOPED_TRACE(describe(k));
        const auto out = stretched(k, input);
        // the steady part: from half a second into the tone to the end
        const size_t from = size_t(kRate * 1.5 * k.ratio), n = 8192;
        ASSERT_GT(out.size(), from + 2 * n - n / 2);
        const size_t to = out.size() - n / 2;
        const double level = rmsDb(out, from, to - from) - inDb;
        // at the standard preset, the strongest stray component in six windows across it
        const bool clean = k.preset == 5 && k.ratio >= 0.5 && k.ratio <= 2.0;
        const double toneHz = hz * std::pow(2.0, k.semitones / 12.0);
        double spurious = -1e9;
        for (int w = 0; clean && w < 6; ++w) {
            const size_t at = from + (to - from - n) * size_t(w) / 5;
            spurious = std::max(spurious, spuriousPeakDb(out, at, n, kRate, toneHz, 60.0));
        }
        printf("tone after silence, preset %d ratio %.2f %+.0f st: level %+.2f dB, spurious "
               "%.1f dB\n",
               k.preset, k.ratio, k.semitones, level, clean ? spurious : 0.0);
        EXPECT_NEAR(level, 0.0, 0.5);
        EXPECT_LT(spurious, -50.0);
    }
}

// A three-note chord after silence keeps its notes within what the phase resets allow. The onset
// curve takes the beating between the chord's close partials for onsets, and each full reset
// gives every note its analysis phase again; the band-limited preset, whose resets leave the notes'
// band running, shows what the phase advance alone does. Bounded at what each case measures;
// which frames the curve takes for onsets depends on where the chord falls among them (with the
// chord a quarter or half a window later the pitch-shifted cases measure from 0.03 to 52 cents).
TEST(V2Audio, ChordAfterSilenceKeepsItsNotes)
{
    struct Case
    {
        Setting setting;
        double maxCents;
    };
    const Case cases[] = {{{5, 0.5, 0}, 25}, {{5, 0.8, 0}, 25},  {{5, 2.0, 0}, 0.1},
                          {{5, 1.0, 3}, 21}, {{5, 1.0, -5}, 47}, {{4, 0.5, 0}, 0.2}};
    const double notes[] = {261.63, 329.63, 392.0};
    std::vector<float> chord(size_t(kRate * 2.5), 0.f);
    for (const double hz : notes) {
        const auto t = vnatest::sine(hz, kRate, chord.size(), 0.2);
        for (size_t i = 0; i < chord.size(); ++i) {
            chord[i] += t[i];
        }
    }
    const auto input = afterSilence(chord);
    for (const auto &c : cases) {
        const Setting &k = c.setting;
        SCOPED_TRACE(describe(k));
        const double pitch = std::pow(2.0, k.semitones / 12.0);
        const auto out = stretched(k, input);
        const size_t from = size_t(kRate * 1.5 * k.ratio), n = 8192;
        ASSERT_GT(out.size(), from + 2 * n);
        // the worst note in four windows across the chord
        const size_t span = out.size() - n - from;
        double worst = 0.0;
        for (int w = 0; w < 4; ++w) {
            const float *at = out.data() + from + span * size_t(w) / 3;
            for (const double hz : notes) {
                const double expected = hz * pitch;
                const double measured = vnatest::estimateFrequency(at, n, kRate, expected, 50.0);
                worst = std::max(worst, std::fabs(vnatest::cents(measured, expected)));
            }
        }
        printf("chord after silence, preset %d ratio %.2f %+.0f st: worst note %.2f cents\n",
               k.preset, k.ratio, k.semitones, worst);
        EXPECT_LT(worst, c.maxCents);
    }
}
