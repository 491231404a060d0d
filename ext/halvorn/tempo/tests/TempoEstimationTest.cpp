#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "TestSignals.h"
#include "tempo/TempoEstimation.h"

using Halvorn::TempoEstimate;
using Halvorn::TempoEstimationRun;

namespace {

// A kick / snare / hi-hat pattern: kick on beats 1 and 3, snare on 2 and 4, hats on eighths.
std::vector<float> drumTrack(double bpm, double rate, size_t frames, uint32_t seed)
{
    std::vector<float> out(frames, 0.f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    const double eighth = 30.0 * rate / bpm;
    for (int k = 0; double(k) * eighth < double(frames); ++k) {
        const size_t s = size_t(std::llround(double(k) * eighth));
        const bool onBeat = k % 2 == 0;
        const int beat = (k / 2) % 4;
        for (size_t i = 0; s + i < frames && i < size_t(0.25 * rate); ++i) {
            const double t = double(i) / rate;
            double v = 0.15 * std::exp(-t * 60.0) * dist(rng); // hat
            if (onBeat && (beat == 0 || beat == 2)) {
                v += 0.7 * std::exp(-t * 12.0)
                        * std::sin(2.0 * M_PI * (50.0 + 80.0 * std::exp(-t * 30.0)) * t);
            } else if (onBeat) {
                v += 0.4 * std::exp(-t * 25.0)
                        * (0.7 * dist(rng) + 0.3 * std::sin(2.0 * M_PI * 190.0 * t));
            }
            out[s + i] += float(v);
        }
    }
    return out;
}

std::vector<float> stereoTrack(bool drums, double bpm, double rate, size_t frames)
{
    if (drums) {
        return vnatest::interleave(
                {drumTrack(bpm, rate, frames, 11), drumTrack(bpm, rate, frames, 12)});
    }
    return vnatest::interleave({vnatest::clickTrack(bpm, rate, frames, 1),
                                vnatest::clickTrack(bpm, rate, frames, 2, 10.0, 0.5f)});
}

// What the main window does with a decoded file: take the excerpt, feed the 256-frame blocks
// from start/256 to end/256 that exist, stop early once the result is out, then finish.
struct WindowRun
{
    TempoEstimate estimate;
    size_t blocksFed = 0;
    bool resultDuringFeed = false;
};

WindowRun runLikeTheWindow(const std::vector<float> &file, int channels, float rate, bool complete)
{
    const size_t bs = 256, frames = file.size() / size_t(channels);
    const auto excerpt = Halvorn::getTempoExcerpt(complete ? frames : 0, frames, rate);
    TempoEstimationRun run(rate, channels);
    EXPECT_TRUE(run.isInitialised());
    WindowRun r;
    const size_t blocks = frames / bs; // whole blocks of the decoded file
    for (size_t b = excerpt.start / bs; b <= excerpt.end / bs && b < blocks; ++b) {
        ++r.blocksFed;
        const auto ts = Vamp::RealTime::frame2RealTime(long(b * bs), unsigned(rate));
        if (run.feed(file.data() + b * bs * size_t(channels), ts)) {
            r.resultDuringFeed = true;
            break;
        }
    }
    r.estimate = run.finish();
    return r;
}

} // namespace

TEST(TempoExcerpt, FollowsTheWindowsRules)
{
    const float r = 44100.f;
    struct Case
    {
        size_t duration, decoded, start, end;
    } cases[] = {
            {180 * 44100, 180 * 44100, 90 * 44100 - 220500, 90 * 44100 + 220500}, // the middle
            {5 * 44100, 5 * 44100, 0, 441000},        // shorter than ten seconds
            {20 * 44100, 20 * 44100, 220500, 661500}, // exactly: D/2 > len/2
            {0, 50 * 44100, 30 * 44100, 40 * 44100},  // loading, past 40 s
            {0, 25 * 44100, 15 * 44100, 25 * 44100},  // loading: the last ten seconds
            {0, 4 * 44100, 0, 441000},                // loading: the first ten
    };
    for (const Case &c : cases) {
        const auto e = Halvorn::getTempoExcerpt(c.duration, c.decoded, r);
        EXPECT_EQ(e.start, c.start) << c.duration << "/" << c.decoded;
        EXPECT_EQ(e.end, c.end) << c.duration << "/" << c.decoded;
    }
}

// Tracks long enough that the middle-ten-seconds excerpt starts either on a block boundary or
// 168 frames past one; at 44.1 kHz the first covers 1723 blocks (the estimator's result then
// comes only from the flush) and the second 1724.
TEST(TempoEstimation, FindsTheTempoOfClickAndDrumTracks)
{
    for (const bool drums : {false, true}) {
        for (const float rate : {44100.f, 48000.f}) {
            for (const size_t offset : {size_t(0), size_t(168)}) {
                for (const double bpm : {90.0, 120.0, 128.0, 174.0}) {
                    const size_t len = size_t(10 * rate);
                    const size_t start = 256 * 500 + offset; // about 3 s into the track
                    const size_t frames = 2 * (start + len / 2);
                    const auto file = stereoTrack(drums, bpm, rate, frames);
                    const WindowRun r = runLikeTheWindow(file, 2, rate, true);
                    const auto &e = r.estimate;
                    const std::string what = std::string(drums ? "drums " : "clicks ")
                            + std::to_string(int(bpm)) + " bpm at " + std::to_string(int(rate))
                            + " Hz, offset " + std::to_string(offset) + ", best "
                            + std::to_string(e.tempo);
                    if (rate == 44100.f) {
                        EXPECT_EQ(r.blocksFed >= 1724 || r.resultDuringFeed, offset != 0) << what;
                    }
                    ASSERT_FALSE(e.candidates.empty()) << what;
                    EXPECT_EQ(e.candidates[0], e.tempo) << what;
                    const bool exact = std::fabs(e.tempo - bpm) <= 1.0;
                    const bool octave = std::fabs(e.tempo - 2 * bpm) <= 1.0
                            || std::fabs(e.tempo - bpm / 2) <= 1.0;
                    EXPECT_TRUE(exact || (octave && vnatest::hasNear(e.candidates, bpm, 1.0)))
                            << what;
                }
            }
        }
    }
}

TEST(TempoEstimation, FlushOnlyResultIsNotLost)
{
    // 1723 blocks at 44.1 kHz give 6889 whole estimator frames: the result appears at the flush.
    const float rate = 44100.f;
    const auto file = stereoTrack(false, 120.0, rate, 1723 * 256);
    TempoEstimationRun run(rate, 2);
    ASSERT_TRUE(run.isInitialised());
    for (size_t b = 0; b < 1723; ++b) {
        EXPECT_FALSE(run.feed(file.data() + b * 512,
                              Vamp::RealTime::frame2RealTime(long(b * 256), 44100)));
    }
    const TempoEstimate e = run.finish();
    EXPECT_NEAR(e.tempo, 120.0, 1.0);
}

TEST(TempoEstimation, SilenceNoiseAndShortExcerptsStaySane)
{
    const float rate = 44100.f;
    const size_t tenSeconds = 441000;

    const std::vector<float> silence(tenSeconds * 2, 0.f);
    const TempoEstimate quiet = Halvorn::estimateTempo(silence.data(), tenSeconds, 2, rate);
    EXPECT_TRUE(quiet.initialised);
    EXPECT_EQ(quiet.tempo, 0.f);
    EXPECT_TRUE(quiet.candidates.empty());

    const auto noise = vnatest::noise(tenSeconds, 7);
    const TempoEstimate hiss = Halvorn::estimateTempo(noise.data(), tenSeconds, 1, rate);
    for (float c : hiss.candidates) {
        EXPECT_GT(c, 45.f);
        EXPECT_LT(c, 200.f);
    }

    // Two seconds of clicks (about 1378 estimator frames): enough to run, and plausible.
    const auto shortClip = stereoTrack(false, 120.0, rate, 2 * 44100);
    const TempoEstimate brief = Halvorn::estimateTempo(shortClip.data(), 2 * 44100, 2, rate);
    for (float c : brief.candidates) {
        EXPECT_GT(c, 45.f);
        EXPECT_LT(c, 200.f);
    }

    // Half a second: too little to calculate.
    const TempoEstimate tiny = Halvorn::estimateTempo(shortClip.data(), 22050, 2, rate);
    EXPECT_TRUE(tiny.candidates.empty());
    EXPECT_EQ(tiny.tempo, 0.f);

    // A partial last block is padded, and nothing at all gives nothing.
    EXPECT_TRUE(Halvorn::estimateTempo(shortClip.data(), 100, 2, rate).candidates.empty());
    EXPECT_TRUE(Halvorn::estimateTempo(nullptr, 0, 2, rate).candidates.empty());

    // A channel count or rate the chain cannot take is reported, not crashed on.
    EXPECT_FALSE(Halvorn::estimateTempo(shortClip.data(), 22050, 0, rate).initialised);
    EXPECT_FALSE(Halvorn::estimateTempo(shortClip.data(), 22050, 2, 0.f).initialised);
}

TEST(TempoEstimation, WindowRunWhileLoadingUsesWhatIsDecoded)
{
    // A file that stopped decoding after 5 s: excerpt 0..10 s, feeding ends at the last block.
    const float rate = 48000.f;
    const auto file = stereoTrack(true, 128.0, rate, 5 * 48000);
    const WindowRun r = runLikeTheWindow(file, 2, rate, false);
    EXPECT_EQ(r.blocksFed, 5u * 48000 / 256);
    EXPECT_FALSE(r.resultDuringFeed);
    ASSERT_FALSE(r.estimate.candidates.empty());
    EXPECT_TRUE(vnatest::hasNear(r.estimate.candidates, 128.0, 1.0)
                || vnatest::hasNear(r.estimate.candidates, 64.0, 1.0));
}
