// Offline operation of the faster engine, with and without per-channel worker threads.
#include "V2Harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace v2test;
using V = Varnule::VarnuleStretcher;

namespace {

constexpr double kRate = 44100.0;

// Feeds the whole input in blocks of `block`, the last one final, and collects every output
// frame until the stretcher reports it has finished. With `study`, the whole input is shown to
// the stretcher's study pass first, in the same blocks.
Channels renderOffline(V &s, const Channels &in, size_t block = 4096, bool study = false)
{
    const size_t channels = in.size();
    const size_t total = in[0].size();
    Channels out(channels);
    std::vector<std::vector<float>> buf(channels, std::vector<float>(8192));
    std::vector<const float *> inPtr(channels);
    std::vector<float *> outPtr(channels);
    for (size_t fed = 0; study && fed < total;) {
        const size_t n = std::min(block, total - fed);
        for (size_t c = 0; c < channels; ++c) {
            inPtr[c] = in[c].data() + fed;
        }
        fed += n;
        s.study(inPtr.data(), n, fed == total);
    }
    auto drain = [&]() {
        int a;
        while ((a = s.available()) > 0) {
            for (size_t c = 0; c < channels; ++c) {
                outPtr[c] = buf[c].data();
            }
            const size_t got = s.retrieve(outPtr.data(), std::min<size_t>(size_t(a), 8192));
            for (size_t c = 0; c < channels; ++c) {
                out[c].insert(out[c].end(), buf[c].begin(), buf[c].begin() + long(got));
            }
        }
        return a;
    };
    for (size_t fed = 0; fed < total;) {
        const size_t n = std::min(block, total - fed);
        for (size_t c = 0; c < channels; ++c) {
            inPtr[c] = in[c].data() + fed;
        }
        fed += n;
        s.process(inPtr.data(), n, fed == total);
        drain();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (drain() != -1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return out;
}

} // namespace

TEST(V2Offline, LengthAndPitchWithWorkersOnAndOff)
{
    const double hz = 440.0;
    const auto tone = vnatest::sine(hz, kRate, size_t(kRate * 3) + 77, 0.5);
    const auto other = vnatest::sine(hz * 1.5, kRate, tone.size(), 0.3);
    struct Case
    {
        double ratio, semitones;
    };
    const Case cases[] = {{0.5, 0}, {1.0, 0}, {2.0, 0}, {1.5, 7}};
    for (const int workers : {int(V::OptionWorkersAlways), int(V::OptionWorkersOff)}) {
        for (const auto &k : cases) {
            SCOPED_TRACE(testing::Message()
                         << "workers " << std::hex << workers << std::dec << " ratio " << k.ratio
                         << " semitones " << k.semitones);
            const double pitch = std::pow(2.0, k.semitones / 12.0);
            auto sink = std::make_shared<CapturingLogger>();
            V s(size_t(kRate), 2, sink,
                workers | V::OptionTransientsOff | V::OptionPhaseUnlaminated, k.ratio, pitch);
            const auto out = renderOffline(s, {tone, other});
            ASSERT_EQ(out[0].size(), out[1].size());
            EXPECT_EQ(out[0].size(), size_t(std::lrint(double(tone.size()) * k.ratio)));
            ASSERT_TRUE(allFinite(out[0]) && allFinite(out[1]));
            const size_t from = out[0].size() / 2 - 4096;
            const double f0 = vnatest::estimateFrequency(out[0].data() + from, 8192, kRate,
                                                         hz * pitch, 50.0);
            const double f1 = vnatest::estimateFrequency(out[1].data() + from, 8192, kRate,
                                                         hz * 1.5 * pitch, 50.0);
            EXPECT_LT(std::fabs(vnatest::cents(f0, hz * pitch)), 5.0);
            EXPECT_LT(std::fabs(vnatest::cents(f1, hz * 1.5 * pitch)), 5.0);
        }
    }
}

// Offline the input starts behind half a window of silence; phases taken only from those first,
// partly silent frames would leave a steady tone far too quiet (16-23 dB at combined ratio 4) for
// as long as no onset reset came.
TEST(V2Offline, SteadyToneKeepsItsLevel)
{
    const auto tone = vnatest::sine(440.0, kRate, size_t(kRate * 3), 0.5);
    const double inDb = vnatest::rmsDb(tone.data() + 4096, 16384);
    struct Case
    {
        double ratio, pitch;
    };
    const Case cases[] = {{1.5, 1.0}, {2.0, 2.0}, {3.0, 1.0}, {4.0, 1.0}, {0.5, 1.0}};
    for (const bool study : {false, true}) {
        for (const auto &k : cases) {
            SCOPED_TRACE(testing::Message()
                         << "study " << study << " ratio " << k.ratio << " pitch " << k.pitch);
            V s(size_t(kRate), 2, std::make_shared<CapturingLogger>(), V::OptionPitchSteady,
                k.ratio, k.pitch);
            const auto out = renderOffline(s, {tone, tone}, 4096, study);
            ASSERT_GT(out[0].size(), size_t(kRate));
            for (size_t from = out[0].size() / 4; from + 16384 < out[0].size() * 3 / 4;
                 from += 16384) {
                EXPECT_NEAR(rmsDb(out[0], from, 16384), inDb, 0.5) << "at " << from;
            }
        }
    }
}

TEST(V2Offline, OutputLinesUpWithTheInput)
{
    // The skipped start and the prefill cancel: an impulse comes out at ratio x its position.
    const size_t at = 30000;
    const auto click = vnatest::impulse(size_t(kRate * 2), at, 0.9f);
    for (const double ratio : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "ratio " << ratio);
        auto sink = std::make_shared<CapturingLogger>();
        V s(size_t(kRate), 1, sink, V::OptionWorkersOff | V::OptionTransientsOff, ratio, 1.0);
        const auto out = renderOffline(s, {click});
        const auto peak = std::max_element(out[0].begin(), out[0].end(), [](float a, float b) {
            return std::fabs(a) < std::fabs(b);
        });
        const double where = double(peak - out[0].begin());
        EXPECT_NEAR(where, double(at) * ratio, 2048.0 * std::max(1.0, ratio - 1.0) / 2.0 + 16.0);
    }
}

TEST(V2Offline, WorkersJoinOnResetAndDestruction)
{
    const auto a = vnatest::noise(size_t(kRate), 1, 0.3f);
    const auto b = vnatest::noise(size_t(kRate), 2, 0.3f);
    auto sink = std::make_shared<CapturingLogger>();
    V::setDefaultDebugLevel(1);
    auto s = std::make_unique<V>(size_t(kRate), 2, sink, V::OptionWorkersAlways, 1.5, 1.0);
    V::setDefaultDebugLevel(0);
    const float *in[2] = {a.data(), b.data()};
    s->process(in, 20000, false);
    EXPECT_EQ(sink->count("created threads"), 1);
    s->reset();
    EXPECT_EQ(sink->count("VarnuleStretcher::~VarnuleStretcher: joining for channel"), 2);

    // After a reset the engine runs again from the start, and gives the same result.
    const auto first = renderOffline(*s, {a, b});
    s->reset();
    const auto second = renderOffline(*s, {a, b});
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[0].size(), size_t(std::lrint(double(a.size()) * 1.5)));

    // Destroyed in the middle of a run: the workers are told to stop and are joined.
    s->process(in, 20000, false);
    s.reset();
    EXPECT_EQ(sink->count("VarnuleStretcher::~VarnuleStretcher: joining for channel"), 6);
}

TEST(V2Offline, StudyPlansPhaseResetsAtTheOnsets)
{
    // Sixteen castanet-like hits, 3 ms bursts a quarter of a second apart, after 0.3 s of
    // silence, in both channels.
    auto hits = vnatest::clickTrack(240.0, kRate, size_t(kRate * 4.0) - 4000, 7, 3.0, 0.8f);
    hits.insert(hits.begin(), size_t(kRate * 0.3), 0.f);
    const auto in = vnatest::attacks(hits, kRate);
    ASSERT_EQ(in.size(), 16u);
    for (const bool study : {false, true}) {
        for (const int workers : {int(V::OptionWorkersAlways), int(V::OptionWorkersOff)}) {
            SCOPED_TRACE(testing::Message()
                         << "study " << study << " workers " << std::hex << workers);
            auto sink = std::make_shared<CapturingLogger>();
            V::setDefaultDebugLevel(2);
            V s(size_t(kRate), 2, sink, workers, 2.0, 1.0);
            V::setDefaultDebugLevel(0);
            const auto out = renderOffline(s, {hits, hits}, 4096, study);
            EXPECT_EQ(out[0].size(), size_t(std::lrint(double(hits.size()) * 2.0)));
            const auto a = vnatest::attacks(out[0], kRate);
            printf("study %d workers %x: %zu attacks, resets %d, hard peaks %d\n", int(study),
                   workers, a.size(), sink->count("processChunkForChannel: phase reset found"),
                   sink->count("hard peak"));
            if (!study) {
                continue;
            }
            ASSERT_EQ(a.size(), in.size());
            // Each hit comes out once, at twice its time: a few milliseconds early at most
            // (the attack is heard from the first frame that holds it), the same for every hit.
            double lo = 1e9, hi = -1e9;
            for (size_t k = 0; k < a.size(); ++k) {
                const double offset = double(a[k]) - 2.0 * double(in[k]);
                lo = std::min(lo, offset);
                hi = std::max(hi, offset);
            }
            printf("attack offsets %.1f to %.1f ms\n", 1000.0 * lo / kRate, 1000.0 * hi / kRate);
            EXPECT_GT(lo, -kRate * 0.007);
            EXPECT_LT(hi, kRate * 0.002);
            EXPECT_LT(hi - lo, kRate * 0.003);
            // The study found each hit, and each channel reset its phases there.
            EXPECT_EQ(sink->count("hard peak"), 16);
            EXPECT_GE(sink->count("processChunkForChannel: phase reset found"), 2 * 16);
        }
    }
}

TEST(V2Offline, StudyIsRefusedInRealTimeAndAfterProcessing)
{
    const auto a = vnatest::noise(8192, 4, 0.3f);
    const float *in[1] = {a.data()};
    {
        auto sink = std::make_shared<CapturingLogger>();
        V s(size_t(kRate), 1, sink, V::OptionRealTimeMode, 1.5, 1.0);
        s.study(in, a.size(), true);
        EXPECT_EQ(sink->count("V2Stretcher::study: Not meaningful in realtime mode"), 1);
    }
    auto sink = std::make_shared<CapturingLogger>();
    V s(size_t(kRate), 1, sink, V::OptionWorkersOff, 1.5, 1.0);
    s.process(in, a.size(), false);
    s.study(in, a.size(), true);
    EXPECT_EQ(sink->count("V2Stretcher::study: Cannot study after processing"), 1);
}
TEST(V2Offline, StudiedOutputHasTheExactLength)
{
    // With transients on, the detector finds onsets in a steady tone too, some close together:
    // holding the frames around them must not change the total.
    for (const double rate : {44100.0, 48000.0}) {
        for (const double ratio : {2.0, 0.75}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " ratio " << ratio);
            const auto tone = vnatest::sine(440.0, rate, size_t(rate * 3) + 123, 0.5);
            auto sink = std::make_shared<CapturingLogger>();
            V s(size_t(rate), 1, sink, V::OptionWorkersOff | V::OptionPitchSteady, ratio, 1.5);
            const auto out = renderOffline(s, {tone}, 4096, true);
            EXPECT_EQ(out[0].size(), size_t(std::lrint(double(tone.size()) * ratio)));
        }
    }
}
