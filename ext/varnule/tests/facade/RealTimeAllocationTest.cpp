// Once running, a pull allocates nothing in either engine, even while the time ratio and the
// pitch scale step across everything the window can reach.
#include "AllocationCounter.h"
#include "PullDriver.h"
#include "TestSignals.h"
#include "varnule/VarnuleStretcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

using Varnule::VarnuleStretcher;
using namespace enginetest;

namespace {

class QuietLogger : public VarnuleStretcher::Logger
{
public:
    void log(const char *) override { }
    void log(const char *, double) override { }
    void log(const char *, double, double) override { }
};

struct Engine
{
    const char *name;
    int options;
    int phaseOption; // the faster engine's per-pull phase option (its crispness preset)
    size_t channels;
};

const int common = VarnuleStretcher::OptionRealTimeMode | VarnuleStretcher::OptionIgnoredFlag
        | VarnuleStretcher::OptionPitchSteady;

// The speed dial, the ratio dialog, the tempo fields and the target duration give ratios from
// 0.0042 up without bound; the pitch fields give 0.12 to 8.2.
const double ratios[] = {1.0, 0.5, 2.0, 0.2, 5.0, 0.0042, 60.0, 1.3, 0.1, 5000.0, 0.8, 10.0};
const double pitches[] = {1.0, 0.5, 2.0, 0.12, 8.2, 0.7, 1.5};

// Drives a stretcher for `pulls` device callbacks with the settings stepping every callback, as
// the processor applies them, and returns the allocations counted from the second callback on.
long allocationsWhileStepping(const Engine &e, const std::vector<std::vector<float>> &input,
                              int pulls)
{
    VarnuleStretcher s(44100, e.channels, std::make_shared<QuietLogger>(), e.options, 1.0, 1.0);
    s.setMaxProcessSize(256);
    s.reset();
    vnatest::PullDriver<VarnuleStretcher> d(s, input, 256, 1024);
    for (auto &o : d.output) {
        o.reserve(size_t(pulls + 2) * 1024);
    }
    d.beforePull = [&](vnatest::PullDriver<VarnuleStretcher> &drv) {
        const size_t i = drv.pulls;
        s.setTimeRatio(ratios[i % (sizeof(ratios) / sizeof(ratios[0]))]);
        s.setPitchScale(pitches[(i / 2) % (sizeof(pitches) / sizeof(pitches[0]))]);
        if (!(e.options & VarnuleStretcher::OptionEngineV3)) {
            s.setPitchOption(VarnuleStretcher::OptionPitchSteady);
            s.setTransientsOption(0);
            s.setPhaseOption(e.phaseOption);
            s.setDetectorOption(0);
        }
    };
    d.beforePull(d);
    d.pull();
    clearAllocationCount();
    armAllocationCounter(true);
    for (int i = 0; i < pulls; ++i) {
        d.beforePull(d);
        d.pull();
    }
    armAllocationCounter(false);
    return allocationCount();
}

} // namespace

// The counter sees every entry point of the heap, not only operator new.
TEST(RealTimeAllocation, CounterSeesEveryAllocator)
{
    clearAllocationCount();
    armAllocationCounter(true);
    void *volatile a = std::malloc(16);
    void *b = nullptr;
    const int failed = posix_memalign(&b, 64, 64);
    void *volatile c = aligned_alloc(64, 128);
    void *volatile d = std::calloc(4, 4);
    int *volatile e = new int[4];
    armAllocationCounter(false);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(allocationCount(), countsMalloc() ? 5 : 3);
    std::free(a);
    std::free(b);
    std::free(c);
    std::free(d);
    delete[] e;
}

TEST(RealTimeAllocation, NothingAllocatesWhileRatioAndPitchStep)
{
    const Engine engines[] = {
            {"finer", common | VarnuleStretcher::OptionEngineV3, 0, 2},
            {"finer, 6 channels", common | VarnuleStretcher::OptionEngineV3, 0, 6},
            {"faster, preset 5", common, 0, 2},
            {"faster, preset 6", common | VarnuleStretcher::OptionWindowShort,
             VarnuleStretcher::OptionPhaseUnlaminated, 2},
            {"faster, preset 0", common | VarnuleStretcher::OptionWindowLong,
             VarnuleStretcher::OptionPhaseUnlaminated, 6},
    };
    // Enough input for a few pulls at the smallest ratios the engines honour.
    const auto music = vnatest::clickTrack(120.0, 44100, 44100 * 20, 3, 10.0, 0.5f);
    for (const Engine &e : engines) {
        SCOPED_TRACE(e.name);
        const std::vector<std::vector<float>> input(e.channels, music);
        // The engine's profiler keeps one process-wide entry per scope name, made the first time
        // a scope runs; a first pass fills them in, so that the second counts only the engine.
        allocationsWhileStepping(e, input, 60);
        EXPECT_EQ(allocationsWhileStepping(e, input, 60), 0);
    }
}

// Held at the largest ratio, at pitch 1 and away from it, 400 pulls, the player feeding a block
// whenever it runs short: the engine turns as much input into output as the player takes, and no
// output ring grows. Returns the allocations counted after the first two pulls.
namespace {

long allocationsHeldAtTheLargestRatio(const Engine &e, double pitch,
                                      const std::vector<std::vector<float>> &input)
{
    VarnuleStretcher s(44100, e.channels, std::make_shared<QuietLogger>(), e.options, 5000.0,
                       pitch);
    s.setMaxProcessSize(256);
    s.reset();
    vnatest::PullDriver<VarnuleStretcher> d(s, input, 256, 1024);
    for (auto &o : d.output) {
        o.reserve(size_t(402) * 1024);
    }
    d.pull();
    d.pull();
    clearAllocationCount();
    armAllocationCounter(true);
    for (int i = 0; i < 400; ++i) {
        d.pull();
    }
    armAllocationCounter(false);
    EXPECT_EQ(d.output[0].size(), size_t(402) * 1024);
    return allocationCount();
}

} // namespace

TEST(RealTimeAllocation, NothingAllocatesHeldAtTheLargestRatio)
{
    const Engine engines[] = {
            {"finer", common | VarnuleStretcher::OptionEngineV3, 0, 2},
            {"faster, preset 5", common, 0, 2},
            {"faster, preset 6", common | VarnuleStretcher::OptionWindowShort,
             VarnuleStretcher::OptionPhaseUnlaminated, 2},
    };
    const auto music = vnatest::clickTrack(120.0, 44100, 44100 * 4, 3, 10.0, 0.5f);
    for (const Engine &e : engines) {
        for (const double pitch : {1.0, 1.5}) {
            SCOPED_TRACE(testing::Message() << e.name << ", pitch " << pitch);
            const std::vector<std::vector<float>> input(e.channels, music);
            // the first pass makes the profiler's entries for the scopes it meets
            allocationsHeldAtTheLargestRatio(e, pitch, input);
            EXPECT_EQ(allocationsHeldAtTheLargestRatio(e, pitch, input), 0);
        }
    }
}
