// The device's callback never allocates: a test thread plays the device's part, and every heap
// allocation it makes inside a pull is counted, while engine and option changes rebuild the
// stretcher, the sound jumps and pauses, and other files are opened while playing.
#include "Processor.h"
#include "ProcessorTestSupport.h"

#include "AllocationCounter.h"
#include "TemporaryHome.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

using VNA::Processor;
using namespace vnaproc;

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Pulls of a fixed size into buffers made beforehand, counting what each pull allocates.
class CountedPulls
{
public:
    CountedPulls(Processor &p, int channels, int frames)
        : m_p(p)
        , m_frames(frames)
        , m_buffers(size_t(channels), std::vector<float>(size_t(frames)))
    {
        for (auto &b : m_buffers) {
            m_ptrs.push_back(b.data());
        }
        heard.reserve(size_t(frames) * 4096);
    }

    // n pulls, a little apart in time, as a device makes them.
    void run(int n)
    {
        for (int i = 0; i < n; ++i) {
            const auto start = std::chrono::steady_clock::now();
            enginetest::armAllocationCounterOnThisThread(counting);
            m_p.getSourceSamples(m_ptrs.data(), int(m_ptrs.size()), m_frames);
            enginetest::armAllocationCounterOnThisThread(false);
            longest = std::max(longest,
                               std::chrono::duration<double, std::milli>(
                                       std::chrono::steady_clock::now() - start)
                                       .count());
            heard.insert(heard.end(), m_buffers[0].begin(), m_buffers[0].end());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::vector<float> heard; // the first channel of everything pulled
    bool counting = false;
    double longest = 0.0; // milliseconds, the longest pull

private:
    Processor &m_p;
    int m_frames;
    std::vector<std::vector<float>> m_buffers;
    std::vector<float *> m_ptrs;
};

// The lowest peak of 1 ms windows (each holds a crest of a 440 Hz tone): a fade down to nothing
// shows as a value near 0.
float lowestPeak(const std::vector<float> &x, size_t from)
{
    float lowest = 1.f;
    for (size_t i = from; i + 44 <= x.size(); i += 11) {
        float peak = 0.f;
        for (size_t j = i; j < i + 44; ++j) {
            peak = std::max(peak, std::fabs(x[j]));
        }
        lowest = std::min(lowest, peak);
    }
    return lowest;
}

} // namespace

TEST(PullAllocation, NoPullAllocatesAcrossRebuildsJumpsPausesAndOpens)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    vnatest::TemporaryHome home;
    QTemporaryDir dir;
    auto file = [&](const char *name, int channels, int rate) {
        const std::string path = dir.filePath(name).toStdString();
        std::vector<std::vector<float>> chans(size_t(channels),
                                              vnatest::sine(440.0, rate, size_t(rate) * 30, 0.5));
        writeFloatWav(path, channels, rate, vnatest::interleave(chans));
        return QString::fromStdString(path);
    };
    const QString first = file("first.wav", 2, 44100);
    const QString second = file("second.wav", 2, 44100);
    const QString other = file("other.wav", 1, 22050);

    Varnule::VarnuleStretcher::setDefaultDebugLevel(1); // construction lines
    auto logger = std::make_shared<RecordingLogger>();
    Processor p(logger);
    p.open(first);
    ASSERT_TRUE(waitForRead(p));
    p.setPlaying(true);
    CountedPulls pulls(p, 2, 1024);
    pulls.run(40); // a device's first pulls size the output
    pulls.counting = true;

    struct Row
    {
        const char *action;
        std::function<void()> act;
        const char *built; // a line each new stretcher of the row's engine logs
        bool fades = true; // without a device an open has nothing to wait for
    };
    const Row rows[] = {
            {"the faster engine", [&] { p.setFinerEngine(false); }, "V2Stretcher::V2Stretcher"},
            {"crispness 5 to 6 (short window)", [&] { p.setCrispness(6); },
             "V2Stretcher::V2Stretcher"},
            {"crispness 6 to 0 (long window)", [&] { p.setCrispness(0); },
             "V2Stretcher::V2Stretcher"},
            {"centre focus", [&] { p.setCenterFocus(true); }, "V2Stretcher::V2Stretcher"},
            {"the finer engine", [&] { p.setFinerEngine(true); }, "Guide: rate"},
            {"a jump", [&] { p.jumpToProportion(0.5f); }, nullptr},
            {"a pause and play",
             [&] {
                 p.pause();
                 pulls.run(10);
                 p.setPlaying(true);
             },
             nullptr},
            {"another file while playing", [&] { p.open(second); }, "Guide: rate", false},
            {"a file at another rate and channel count while playing", [&] { p.open(other); },
             "Guide: rate", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.action);
        const int builtBefore = r.built ? logger->count(r.built) : 0;
        const size_t from = pulls.heard.size();
        r.act();
        pulls.longest = 0.0;
        // A stretcher for other settings is built on a thread of its own, which a loaded machine
        // can hold up for longer than the pulls below last: they start once it is there.
        for (int i = 0; i < 5000 && p.isRebuilding(); ++i) {
            pulls.run(1);
        }
        pulls.run(60);
        std::printf("%-56s %ld allocations, longest pull %.2f ms\n", r.action,
                    enginetest::allocationCount(), pulls.longest);
        EXPECT_EQ(enginetest::allocationCount(), 0) << "allocated on the callback";
        enginetest::clearAllocationCount();
        if (r.built) {
            EXPECT_GT(logger->count(r.built), builtBefore) << "no stretcher was built";
        }
        // The change was made: the sound faded out and came back.
        if (r.fades) {
            EXPECT_LT(lowestPeak(pulls.heard, from), 0.05f) << "no fade: the change was not made";
        }
        EXPECT_GT(vnatest::rmsDb(pulls.heard.data() + pulls.heard.size() - 4096, 4096), -10.0)
                << "not heard again";
    }
    p.setPlaying(false);
    Varnule::VarnuleStretcher::setDefaultDebugLevel(0);
}
