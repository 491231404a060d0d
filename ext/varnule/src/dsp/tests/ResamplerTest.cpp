/*
 * Tests the resampler at two levels. The first group runs D_SRC on a table of fake converter
 * functions that log each call, which shows how input is split, when a ratio is set and what is
 * held over between calls. The second group runs the public Resampler on real signals and compares
 * block-wise output with a one-shot run, counts pulses to prove that no input is lost, and checks
 * refusals and error texts. The fakes reach the running test's log through the global g_fake, so
 * they work just between the fixture's SetUp and TearDown.
 */
#include "dsp/Resampler.h"
#include "dsp/SrcApi.h"
#include "zvresample/Resampler.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

using Varnule::Resampler;
using Varnule::Resamplers::D_SRC;
using Varnule::Resamplers::SrcApi;

// The two names must be one type, not two look-alike classes, so that an object made under one can
// be passed as the other.
static_assert(std::is_same<zelvane::Resampler, Varnule::Resampler>::value,
              "one resampler serves both namespaces");

namespace {

Resampler::Parameters params(int quality = Resampler::MediumQuality,
                             int mode = Resampler::RatioChangeSmooth, int maxBufferSize = 0)
{
    Resampler::Parameters p;
    p.quality = quality;
    p.ratioChangeMode = mode;
    p.maxBufferSize = maxBufferSize;
    return p;
}

// Up-crossings of `threshold`: one per pulse that made it through.
int countPulses(const std::vector<float> &v, float threshold)
{
    int count = 0;
    // Starts at the second sample because a crossing needs a predecessor; a signal that begins
    // above the threshold does not count as a pulse there.
    for (size_t i = 1; i < v.size(); ++i) {
        if (v[i] >= threshold && v[i - 1] < threshold) {
            ++count;
        }
    }
    return count;
}

// Energy of the difference relative to the energy of b, in decibels: -80 dB means the error holds
// 1e-8 of the reference energy. Identical signals give minus infinity, which still passes a "less
// than" check. The first n samples of b must not all be zero, and both vectors must hold at least
// n.
double differenceDb(const std::vector<float> &a, const std::vector<float> &b, size_t n)
{
    double diff = 0, ref = 0;
    for (size_t i = 0; i < n; ++i) {
        diff += double(a[i] - b[i]) * double(a[i] - b[i]);
        ref += double(b[i]) * double(b[i]);
    }
    return 10.0 * std::log10(diff / ref);
}

//
// A stand-in for libsamplerate that records every call. Its process call takes all the input
// the output room allows at the requested ratio.
//
struct Call
{
    std::string what;
    long inFrames = 0;
    long outFrames = 0;
    bool final = false;
    double ratio = 0;
    float firstIn = 0;
};

// What the fake functions are told to do and what they have seen. Tests change the error fields
// between calls to make the next create or process call fail.
struct Fake
{
    std::vector<Call> calls;
    int createError = 0;
    bool createNull = false;
    int processError = 0;
};
// The functions have no parameter through which a test could pass its own data, so they find the
// current Fake here.
Fake *g_fake = nullptr;
// Only its address is used, as a non-null handle that the fakes never look into.
int g_state = 0;

SRC_STATE *fakeCreate(int, int, int *error)
{
    *error = g_fake->createError;
    g_fake->calls.push_back({"create"});
    return g_fake->createNull ? nullptr : reinterpret_cast<SRC_STATE *>(&g_state);
}
SRC_STATE *fakeDestroy(SRC_STATE *)
{
    g_fake->calls.push_back({"destroy"});
    return nullptr;
}
int fakeSetRatio(SRC_STATE *, double ratio)
{
    Call c{"setRatio"};
    c.ratio = ratio;
    g_fake->calls.push_back(c);
    return 0;
}
int fakeProcess(SRC_STATE *state, SRC_DATA *d)
{
    // Answers a missing state with error 2 before anything is logged; fakeStrerror has its own
    // text for that number.
    if (!state) {
        return 2;
    }
    Call c{"process"};
    c.inFrames = d->input_frames;
    c.outFrames = d->output_frames;
    c.final = d->end_of_input != 0;
    c.ratio = d->src_ratio;
    // -1 marks a call without input, where data_in must not be read.
    c.firstIn = d->input_frames > 0 ? d->data_in[0] : -1.f;
    g_fake->calls.push_back(c);
    // The call is logged before it fails, so a failing call still shows up in the list.
    if (g_fake->processError) {
        return g_fake->processError;
    }
    long take = d->input_frames;
    // With 100 frames at ratio 1.0 and room for 60, gen starts at 100, is cut to 60, and take
    // becomes ceil(60 / 1.0) = 60. The 40 frames not reported as used are then the resampler's to
    // keep.
    long gen = long(std::floor(double(take) * d->src_ratio));
    if (gen > d->output_frames) {
        gen = d->output_frames;
        take = long(std::ceil(double(gen) / d->src_ratio));
    }
    d->input_frames_used = take;
    d->output_frames_gen = gen;
    return 0;
}
int fakeReset(SRC_STATE *)
{
    g_fake->calls.push_back({"reset"});
    return 0;
}
const char *fakeStrerror(int e)
{
    return e == 2 ? "fake: no state" : "fake: something went wrong";
}
const SrcApi kFakeApi{fakeCreate, fakeDestroy, fakeSetRatio, fakeProcess, fakeReset, fakeStrerror};

class FakeResamplerTest : public testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so every test starts with an empty log and no
    // errors set.
    void SetUp() override { g_fake = &fake; }
    void TearDown() override { g_fake = nullptr; }

    // Tests note fake.calls.size() before the call they care about and pass it as `from`, which
    // leaves out the calls made during set-up. An empty `what` selects every kind of call.
    std::vector<Call> callsSince(size_t from, const std::string &what = "") const
    {
        std::vector<Call> found;
        for (size_t i = from; i < fake.calls.size(); ++i) {
            if (what.empty() || fake.calls[i].what == what) {
                found.push_back(fake.calls[i]);
            }
        }
        return found;
    }

    Fake fake;
    std::vector<float> in = std::vector<float>(4000, 0.f);
    std::vector<float> out = std::vector<float>(4000, 0.f);
};

} // namespace

TEST_F(FakeResamplerTest, SmoothChangeIsConfinedToTheFirst200OutputFrames)
{
    D_SRC r(Resampler::MediumQuality, Resampler::RatioChangeSmooth, 1, 0, 0, &kFakeApi);
    // Uses up the first call, which sets its ratio at once, so that the 0.5 below is a change from
    // 1.0.
    r.resampleInterleaved(out.data(), 1000, in.data(), 100, 1.0, false);
    const size_t mark = fake.calls.size();

    const int n = r.resampleInterleaved(out.data(), 1000, in.data(), 2000, 0.5, true);
    const std::vector<Call> calls = callsSince(mark);
    // Two process calls and nothing else: the change reaches the converter through the ratio of
    // the process calls, with no setRatio.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "process");
    // 200 output frames at ratio 0.5 need 200 / 0.5 = 400 input frames; the other 1600 go into the
    // second piece.
    EXPECT_EQ(calls[0].inFrames, 400);
    EXPECT_EQ(calls[0].outFrames, 200);
    // Only the last piece may carry the end-of-input mark, or the converter would be told the
    // stream is over with 1600 frames still to come.
    EXPECT_FALSE(calls[0].final);
    EXPECT_EQ(calls[1].what, "process");
    EXPECT_EQ(calls[1].inFrames, 1600);
    EXPECT_EQ(calls[1].outFrames, 800); // the room left once the first piece wrote 200
    EXPECT_TRUE(calls[1].final);
    EXPECT_EQ(n, 1000);
}

TEST_F(FakeResamplerTest, WhenTheRatioIsHandedToTheConverter)
{
    // One row per way a ratio can reach the converter. Mode 0 is smooth and 1 is abrupt. At ratio
    // 25, 200 output frames would come from just 200 / 25 = 8 input frames, and the row expects a
    // single process call there.
    struct Case
    {
        const char *name;
        int mode;
        int outcount, incount;
        double ratio;
        int processCalls;
        int setRatioCalls;
    };
    // Each case first converts 100 frames at 1.0, then makes the call under test.
    for (const Case &c :
         {Case{"smooth, small room: glide over the call", 0, 400, 800, 0.5, 1, 0},
          Case{"smooth, ratio 25: too few input frames to split", 0, 1000, 100, 25.0, 1, 0},
          Case{"smooth, unchanged ratio", 0, 1000, 800, 1.0, 1, 0},
          Case{"abrupt, changed", 1, 1000, 800, 0.5, 1, 1},
          Case{"abrupt, unchanged", 1, 1000, 800, 1.0, 1, 1}}) {
        SCOPED_TRACE(c.name);
        // A new converter for each row, so that no row inherits the ratio of the one before. The
        // log is shared, hence the marks.
        D_SRC r(Resampler::MediumQuality, c.mode, 1, 0, 0, &kFakeApi);
        const size_t first = fake.calls.size();
        r.resampleInterleaved(out.data(), 1000, in.data(), 100, 1.0, false);
        // The first call after construction sets its ratio at once, in either mode.
        EXPECT_EQ(callsSince(first, "setRatio").size(), 1u);
        const size_t mark = fake.calls.size();
        r.resampleInterleaved(out.data(), c.outcount, in.data(), c.incount, c.ratio, false);
        EXPECT_EQ(int(callsSince(mark, "process").size()), c.processCalls);
        EXPECT_EQ(int(callsSince(mark, "setRatio").size()), c.setRatioCalls);
        // The process call carries the requested ratio in each row, including those where setRatio
        // is not called.
        for (const Call &call : callsSince(mark, "process")) {
            EXPECT_EQ(call.ratio, c.ratio);
        }
    }
}

TEST_F(FakeResamplerTest, ResetMakesTheNextCallSetItsRatio)
{
    D_SRC r(Resampler::MediumQuality, Resampler::RatioChangeSmooth, 1, 0, 0, &kFakeApi);
    r.resampleInterleaved(out.data(), 1000, in.data(), 100, 1.0, false);
    // Without the reset, the step from 1.0 to 2.0 in smooth mode would be a change to glide
    // through. After it, the next call counts as the first again.
    r.reset();
    const size_t mark = fake.calls.size();
    r.resampleInterleaved(out.data(), 1000, in.data(), 100, 2.0, false);
    const std::vector<Call> set = callsSince(mark, "setRatio");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].ratio, 2.0);
}

TEST_F(FakeResamplerTest, InputTheConverterDidNotTakeIsConvertedFirstNextTime)
{
    D_SRC r(Resampler::MediumQuality, Resampler::RatioChangeAbrupt, 2, 0, 0, &kFakeApi);
    // Interleaved stereo frames numbered 0, 1, 2, ... in both channels.
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = float(i / 2);
    }
    // Room for 60 of the 100 frames: the other 40 are held.
    EXPECT_EQ(r.resampleInterleaved(out.data(), 60, in.data(), 100, 1.0, false), 60);
    const size_t mark = fake.calls.size();
    // 200 floats are 100 stereo frames, so this input carries on where the previous call's ended.
    r.resampleInterleaved(out.data(), 1000, in.data() + 200, 100, 1.0, false);
    const std::vector<Call> calls = callsSince(mark, "process");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].inFrames, 140); // the 40 held over, then the 100 of this call
    // Frames 0 to 59 were converted, so the held part starts at frame 60. Any other number would
    // mean frames repeated, skipped or put in the wrong order.
    EXPECT_EQ(calls[0].firstIn, 60.f);

    // A reset forgets what was held.
    r.resampleInterleaved(out.data(), 10, in.data(), 100, 1.0, false);
    // The call above had room for 10 of its 100 frames and left 90 held. Without the reset the
    // next process call would see 190 frames, not 100.
    r.reset();
    const size_t mark2 = fake.calls.size();
    r.resampleInterleaved(out.data(), 1000, in.data() + 200, 100, 1.0, false);
    EXPECT_EQ(callsSince(mark2, "process")[0].inFrames, 100);
}

TEST_F(FakeResamplerTest, LibraryFailuresAreReportedWithItsText)
{
    // The fake still returns a usable handle here, so the error number alone has to be enough to
    // make the constructor throw.
    fake.createError = 5;
    testing::internal::CaptureStderr();
    EXPECT_THROW(D_SRC(Resampler::BestQuality, 0, 2, 0, 0, &kFakeApi), Resampler::Exception);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Resampler::Resampler: failed to create libsamplerate resampler: fake: something "
              "went wrong\n");

    fake.createError = 0;
    // The opposite case: no error number but a null handle, which has a message of its own since
    // there is no library text to quote.
    fake.createNull = true;
    testing::internal::CaptureStderr();
    EXPECT_THROW(D_SRC(Resampler::BestQuality, 0, 2, 0, 0, &kFakeApi), Resampler::Exception);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Resampler::Resampler: failed to create libsamplerate resampler, but no error "
              "reported?\n");

    fake.createNull = false;
    // Creation has to succeed before processError is set, so that the failure comes from the
    // process call.
    D_SRC r(Resampler::BestQuality, 0, 1, 0, 0, &kFakeApi);
    fake.processError = 7;
    testing::internal::CaptureStderr();
    EXPECT_THROW(r.resampleInterleaved(out.data(), 100, in.data(), 100, 1.0, false),
                 Resampler::Exception);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Resampler::process: libsamplerate error: fake: something went wrong\n");
}

TEST(Resampler, OutputIsClampedToTheInputAtTheRatio)
{
    Resampler r(params(), 1);
    std::vector<float> in = vnatest::sine(440.0, 44100.0, 100);
    std::vector<float> out(1000, 0.f);
    const int n = r.resampleInterleaved(out.data(), 1000, in.data(), 100, 1.5, false);
    // 100 frames at 1.5 make 150; the bound leaves 5 frames of slack above that, although the room
    // offered is 1000.
    EXPECT_LE(n, 155);
    EXPECT_EQ(r.getChannelCount(), 1);
    EXPECT_EQ(r.getEffectiveRatio(0.75), 0.75);
}

TEST(Resampler, FirstCallAfterConstructionOrResetStartsAtItsOwnRatio)
{
    const std::vector<float> in = vnatest::sine(1000.0, 44100.0, 4000);
    std::vector<float> steady(9000), fresh(9000), afterReset(9000), scratch(9000);

    // Abrupt mode gives the reference, because it takes the new ratio with no glide.
    Resampler abrupt(params(Resampler::MediumQuality, Resampler::RatioChangeAbrupt), 1);
    const int ns = abrupt.resampleInterleaved(steady.data(), 9000, in.data(), 4000, 2.0, false);

    Resampler smooth(params(), 1);
    const int nf = smooth.resampleInterleaved(fresh.data(), 9000, in.data(), 4000, 2.0, false);
    smooth.reset();
    const int nr = smooth.resampleInterleaved(afterReset.data(), 9000, in.data(), 4000, 2.0, false);

    // Equal counts come first, since the sample loop below compares position by position.
    ASSERT_EQ(nf, ns);
    ASSERT_EQ(nr, ns);
    // 4000 frames at 2.0 could give 8000. The input is not marked as final, so the converter may
    // keep the tail back.
    ASSERT_GT(ns, 7000);
    for (int i = 0; i < ns; ++i) {
        // A glide from some other starting ratio would stretch the opening of the sine and move
        // these samples far more than 1e-6.
        ASSERT_NEAR(fresh[size_t(i)], steady[size_t(i)], 1e-6) << i;
        ASSERT_NEAR(afterReset[size_t(i)], steady[size_t(i)], 1e-6) << i;
    }
}

TEST(Resampler, RandomBlocksMatchAOneShotConversion)
{
    const double ratio = 48000.0 / 44100.0;
    const size_t frames = 44100;
    const std::vector<float> left = vnatest::sine(1000.0, 44100.0, frames, 0.5);
    const std::vector<float> right = vnatest::sine(1000.0, 44100.0, frames, 0.5, 1.0);
    // One second of input becomes about 48000 frames, and 64 more leave room for rounding.
    const size_t room = size_t(std::ceil(double(frames) * ratio)) + 64;

    for (int quality : {0, 1, 2}) {
        SCOPED_TRACE(quality);
        std::vector<float> refL(room), refR(room);
        Resampler oneShot(params(quality), 2);
        float *refOut[2] = {refL.data(), refR.data()};
        const float *allIn[2] = {left.data(), right.data()};
        const int nref = oneShot.resample(refOut, int(room), allIn, int(frames), ratio, true);

        std::vector<float> gotL(room), gotR(room);
        // The buffer size of 1000 matches the largest block that can be drawn below.
        Resampler blocks(params(quality, Resampler::RatioChangeSmooth, 1000), 2);
        std::mt19937 rng(uint32_t(17 + quality));
        std::uniform_int_distribution<int> size(1, 1000);
        size_t done = 0, made = 0;
        while (done < frames) {
            // Cut to what is left, so that `done` lands exactly on `frames` and the final mark is
            // given once, with the last block.
            const int n = std::min(size(rng), int(frames - done));
            const bool last = done + size_t(n) == frames;
            float *o[2] = {gotL.data() + made, gotR.data() + made};
            const float *i[2] = {left.data() + done, right.data() + done};
            // The output count varies from call to call, so the write position moves by what was
            // returned and not by n * ratio.
            made += size_t(blocks.resample(o, int(room - made), i, n, ratio, last));
            done += size_t(n);
        }
        // The two runs may end a few frames apart, so only the shared length is compared. The
        // check below keeps that length from being trivially short.
        const size_t common = std::min(made, size_t(nref));
        EXPECT_GT(common, size_t(double(frames) * ratio) - 100);
        EXPECT_LT(differenceDb(gotL, refL, common), -80.0);
        EXPECT_LT(differenceDb(gotR, refR, common), -80.0);
    }
}

TEST(Resampler, NoInputIsLostWhenTheRatioJumpsOrTheRoomIsShort)
{
    // Pulses 250 frames apart: each one that survives shows up as one crossing of 0.2.
    const int frames = 60000;
    const std::vector<float> in = vnatest::pulseTrain(size_t(frames), 250, 100);
    // Counted from the input itself, with the same threshold as the output, so the expected number
    // need not be worked out by hand.
    const int pulses = countPulses(in, 0.2f);

    for (int quality : {0, 1, 2}) {
        SCOPED_TRACE(quality);
        // Smooth mode, ratio alternating 0.5 and 2.0 on every 300-frame call.
        Resampler r(params(quality), 1);
        std::vector<float> out;
        std::vector<float> buf(2000);
        for (int done = 0, call = 0; done < frames; done += 300, ++call) {
            const double ratio = (call % 2) ? 2.0 : 0.5;
            const int n
                    = r.resampleInterleaved(buf.data(), 2000, in.data() + done, 300, ratio, false);
            out.insert(out.end(), buf.begin(), buf.begin() + n);
        }
        // Empty calls marked as final draw out what the converter still holds. Without them the
        // last pulses could be missing from the count.
        for (int i = 0; i < 20; ++i) {
            const int n = r.resampleInterleaved(buf.data(), 2000, nullptr, 0, 2.0, true);
            out.insert(out.end(), buf.begin(), buf.begin() + n);
        }
        EXPECT_EQ(countPulses(out, 0.2f), pulses);

        // Abrupt mode with less output room than the input needs: what does not fit is held and
        // comes out in later calls.
        Resampler tight(params(quality, Resampler::RatioChangeAbrupt), 1);
        out.clear();
        for (int done = 0; done < frames; done += 1024) {
            // 1024 frames at 0.5 want 512 output frames but get room for 300, so the backlog grows
            // through the whole loop.
            const int n = tight.resampleInterleaved(buf.data(), 300, in.data() + done,
                                                    std::min(1024, frames - done), 0.5, false);
            out.insert(out.end(), buf.begin(), buf.begin() + n);
        }
        // The loop above makes 59 calls and so at most 59 * 300 = 17700 of the 30000 frames. The
        // other 12300 need at least 41 more calls, and 400 is ample.
        for (int i = 0; i < 400; ++i) {
            const int n = tight.resampleInterleaved(buf.data(), 300, nullptr, 0, 0.5, true);
            out.insert(out.end(), buf.begin(), buf.begin() + n);
        }
        EXPECT_EQ(countPulses(out, 0.2f), pulses);
        // The pulse count alone would miss stretched or padded output, so the total length is
        // checked as well: 60000 * 0.5 = 30000.
        EXPECT_NEAR(double(out.size()), frames * 0.5, 64.0);
    }
}

TEST(Resampler, RatiosOutsideTheConverterRangeAreRefused)
{
    Resampler r(params(), 2);
    std::vector<float> in(200, 0.25f), out(4000, 0.f);
    // Covers values that are not finite, zero, a negative ratio and one above 256.
    for (double ratio : {std::nan(""), double(INFINITY), 0.0, -1.0, 1000.0}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.resampleInterleaved(out.data(), 2000, in.data(), 100, ratio, false), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        // rfind with position 0 is a prefix test. The printed ratio in between is not compared,
        // only the text on both sides of it.
        EXPECT_EQ(err.rfind("WARNING: Resampler::process: ratio ", 0), 0u) << err;
        EXPECT_NE(err.find("is outside the supported range 1/256 to 256; nothing converted\n"),
                  std::string::npos)
                << err;
        float *o[2] = {out.data(), out.data() + 2000};
        const float *i[2] = {in.data(), in.data() + 100};
        // The planar call is refused too. Its warning is captured to keep it out of the test log
        // and is not compared.
        testing::internal::CaptureStderr();
        EXPECT_EQ(r.resample(o, 1000, i, 100, ratio, false), 0);
        testing::internal::GetCapturedStderr();
    }
    // A refusal must not damage the object: the same resampler still converts at a valid ratio.
    EXPECT_GT(r.resampleInterleaved(out.data(), 2000, in.data(), 100, 1.0, false), 0);
}

TEST(Resampler, ChannelCountBelowOneLeavesAnObjectThatRefusesToConvert)
{
    Resampler::Parameters p = params();
    // Makes the constructor name its implementation, which is the first line of the expected text
    // below.
    p.debugLevel = 1;
    testing::internal::CaptureStderr();
    Resampler r(p, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Resampler::Resampler: using implementation: libsamplerate\n"
              "Resampler::Resampler: unable to create resampler: invalid channel count 0 "
              "supplied\n");
    std::vector<float> buf(100);
    testing::internal::CaptureStderr();
    // Construction reports the bad count without throwing; the exception comes with the first
    // attempt to convert.
    EXPECT_THROW(r.resampleInterleaved(buf.data(), 10, buf.data(), 10, 1.0, false),
                 Resampler::Exception);
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the prefix is compared, since the rest is the library's own wording.
    EXPECT_EQ(err.rfind("Resampler::process: libsamplerate error: ", 0), 0u) << err;
    EXPECT_THROW(r.resample(nullptr, 10, nullptr, 10, 1.0, false), Resampler::Exception);
    EXPECT_EQ(r.getChannelCount(), 0);
}

TEST(ResamplerDeathTest, UnknownQualityAborts)
{
    // Runs each death test by starting the test program afresh, which avoids trouble from forking
    // a process that has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 3 and -1 lie just outside the qualities 0 to 2 used above, one on each side.
    EXPECT_DEATH(Resampler(params(3), 1), "Resampler::Resampler: No implementation available!");
    EXPECT_DEATH(Resampler(params(-1), 1), "Resampler::Resampler: No implementation available!");
}
