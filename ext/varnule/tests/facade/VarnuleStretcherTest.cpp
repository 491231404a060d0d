/*
 * Checks the public stretcher object for both engines: how it corrects bad ratios, where its
 * messages go, which options can change after construction and which engine an option word picks.
 * Most tests build a stretcher together with a recording sink, call setters, then compare the
 * getters and the recorded messages; no audio is processed. The default debug level is
 * process-wide and is taken over when a stretcher is built, so the tests set it before building
 * and put it back on leaving.
 */
#include "varnule/VarnuleStretcher.h"
#include "RecordingLogger.h"
#include "common/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

using Varnule::VarnuleStretcher;
using vnatest::RecordingLogger;

namespace {

// The two real-time words differ only in the engine flag, so a loop over both runs the same
// settings on each engine.
const int RealTimeV2 = VarnuleStretcher::OptionRealTimeMode | VarnuleStretcher::OptionIgnoredFlag
        | VarnuleStretcher::OptionPitchSteady;
const int RealTimeV3 = RealTimeV2 | VarnuleStretcher::OptionEngineV3;
const int OfflineV2 = VarnuleStretcher::OptionPitchSteady;

// Both engines must log exactly this text, because the tests count messages by it; rewording it in
// an engine means rewording it here.
const char *const RatioWarning = "WARNING: Time ratio must be greater than zero! Resetting it to "
                                 "default, no time stretch will happen";
const char *const PitchWarning = "WARNING: Pitch scale must be greater than zero! Resetting it to "
                                 "default, no pitch shift will happen";

// Sets the process-wide default level for one test and puts it back afterwards.
class DefaultLevel
{
public:
    explicit DefaultLevel(int level)
        : m_saved(Varnule::Log::m_defaultDebugLevel)
    {
        Varnule::Log::m_defaultDebugLevel = level;
    }
    // Runs also when a failed ASSERT returns early from the test, so a changed level does not leak
    // into the next one.
    ~DefaultLevel() { Varnule::Log::m_defaultDebugLevel = m_saved; }

private:
    int m_saved;
};

struct Built
{
    // Takes the arguments the tests vary first, so the order differs from the stretcher's own
    // constructor. Numbers convert silently between these types, so a swapped argument would still
    // compile.
    Built(int options, double ratio = 1.0, double pitch = 1.0, size_t rate = 44100,
          size_t channels = 2)
        : sink(std::make_shared<RecordingLogger>())
        , stretcher(rate, channels, sink, options, ratio, pitch)
    { }
    // Declared before the stretcher because members are initialised in this order and the
    // stretcher is handed the sink.
    std::shared_ptr<RecordingLogger> sink;
    VarnuleStretcher stretcher;
};

TEST(VarnuleStretcher, InvalidRatioOrPitchBecomesOneWithWarning)
{
    DefaultLevel level(0);
    // NaN compares false with everything, so a guard written as "value <= 0" would let it through,
    // and positive infinity would pass one written as "value > 0".
    const double bad[] = {0.0,
                          -1.0,
                          -0.0,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (int options : {RealTimeV2, RealTimeV3}) {
        for (double value : bad) {
            SCOPED_TRACE(std::string(options == RealTimeV3 ? "V3 " : "V2 ")
                         + std::to_string(value));
            // At construction.
            Built b(options, value, value);
            EXPECT_EQ(b.stretcher.getTimeRatio(), 1.0);
            EXPECT_EQ(b.stretcher.getPitchScale(), 1.0);
            // Asserted rather than expected, since the lookup of entry [0] below needs an entry to
            // exist.
            ASSERT_EQ(b.sink->count(RatioWarning), 1u);
            ASSERT_EQ(b.sink->count(PitchWarning), 1u);
            EXPECT_EQ(b.sink->find(RatioWarning)[0].values, 1);

            // Through the setters, replacing a valid value.
            b.stretcher.setTimeRatio(2.0);
            b.stretcher.setPitchScale(1.5);
            // The values are 2.0 and 1.5 at this point, so reading 1.0 afterwards shows that a bad
            // value resets to the default instead of keeping the previous one.
            b.stretcher.setTimeRatio(value);
            b.stretcher.setPitchScale(value);
            EXPECT_EQ(b.stretcher.getTimeRatio(), 1.0);
            EXPECT_EQ(b.stretcher.getPitchScale(), 1.0);
            EXPECT_EQ(b.sink->count(RatioWarning), 2u);
            EXPECT_EQ(b.sink->count(PitchWarning), 2u);
            const auto last = b.sink->find(RatioWarning).back();
            // NaN is unequal to itself and needs isnan; -0.0 equals 0.0, so the sign of a zero is
            // not checked.
            EXPECT_TRUE(std::isnan(value) ? std::isnan(last.a) : last.a == value);
        }
        // Valid values pass untouched and silently.
        Built good(options, 0.25, 3.0);
        good.stretcher.setTimeRatio(1e-3);
        good.stretcher.setPitchScale(8.2);
        EXPECT_EQ(good.stretcher.getTimeRatio(), 1e-3);
        EXPECT_EQ(good.stretcher.getPitchScale(), 8.2);
        EXPECT_EQ(good.sink->count(RatioWarning) + good.sink->count(PitchWarning), 0u);
    }
}

TEST(VarnuleStretcher, EmptyLoggerWritesToStandardError)
{
    DefaultLevel level(1);
    testing::internal::CaptureStderr();
    // With the stream's precision at 3, 48000 would print as 4.8e+04, so the full digits expected
    // below show that the logger sets its own.
    const auto savedPrecision = std::cerr.precision(3);
    {
        // RealTimeV2 is 0x4000011, which the set-up line prints in decimal as 67108881.
        VarnuleStretcher stretcher(48000, 1, nullptr, RealTimeV2, 1.0, 1.0);
        stretcher.setTimeRatio(-1.234567890123);
    }
    // Puts the old precision back and returns the one in force until now, which is still 3 if the
    // logger restored it.
    const auto precisionAfter = std::cerr.precision(savedPrecision);
    const std::string err = testing::internal::GetCapturedStderr();

    // Two numbers, one number, each at 10 significant digits, and the caller's precision kept.
    EXPECT_NE(err.find("Varnule: V2Stretcher::V2Stretcher: rate, options: (48000, 67108881)\n"),
              std::string::npos)
            << err;
    // At 10 significant digits -1.234567890123 becomes -1.234567890, and the trailing zero is not
    // printed.
    EXPECT_NE(err.find(std::string("Varnule: ") + RatioWarning + ": -1.23456789\n"),
              std::string::npos)
            << err;
    EXPECT_EQ(precisionAfter, 3);
    // Every line carries the prefix.
    size_t start = 0;
    while (start < err.size()) {
        EXPECT_EQ(err.compare(start, 9, "Varnule: "), 0) << err.substr(start);
        start = err.find('\n', start) + 1;
    }
}

TEST(VarnuleStretcher, DebugLevelIsCopiedAtConstruction)
{
    // Level-1 set-up lines reach the sink only when the default level was at least 1 when the
    // stretcher was built; level-0 warnings always do.
    for (int options : {RealTimeV2, RealTimeV3}) {
        const std::string setup = options == RealTimeV3
                ? "V3Stretcher::V3Stretcher: initial time ratio and pitch scale"
                : "V2Stretcher::V2Stretcher: initial time ratio and pitch scale";
        std::shared_ptr<RecordingLogger> quietSink;
        std::unique_ptr<Built> quiet;
        {
            DefaultLevel level(0);
            quiet.reset(new Built(options, 2.0, 0.5));
        }
        EXPECT_EQ(quiet->sink->count(setup), 0u);
        {
            DefaultLevel level(3); // later changes do not reach an existing stretcher
            quiet->stretcher.setTimeRatio(0.0);
        }
        EXPECT_EQ(quiet->sink->count(RatioWarning), 1u);
        // The one entry is the warning: building at level 0 logged nothing, and raising the
        // default to 3 let no further line through.
        EXPECT_EQ(quiet->sink->entries.size(), 1u);

        DefaultLevel level(1);
        Built loud(options, 2.0, 0.5);
        auto lines = loud.sink->find(setup);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].values, 2);
        EXPECT_EQ(lines[0].a, 2.0);
        EXPECT_EQ(lines[0].b, 0.5);
    }
    EXPECT_EQ(VarnuleStretcher::getDefaultDebugLevel(), Varnule::Log::m_defaultDebugLevel);
}

TEST(VarnuleStretcher, SinkOutlivesCallersPointer)
{
    DefaultLevel level(0);
    auto sink = std::make_shared<RecordingLogger>();
    // Watches the sink without owning it, so after the reset below only the stretcher's share can
    // keep it alive.
    std::weak_ptr<RecordingLogger> watch = sink;
    VarnuleStretcher stretcher(44100, 2, sink, RealTimeV3, 1.0, 1.0);
    RecordingLogger *raw = sink.get();
    sink.reset();
    // Has to end the test on failure, since raw would then point to a destroyed object.
    ASSERT_FALSE(watch.expired());
    stretcher.setPitchScale(0.0);
    EXPECT_EQ(raw->count(PitchWarning), 1u);
}

TEST(VarnuleStretcher, LiveOptionSetters)
{
    DefaultLevel level(0);
    const int bandLimited = VarnuleStretcher::OptionTransientsBandLimited;
    const int transientsOff = VarnuleStretcher::OptionTransientsOff;
    const int soft = VarnuleStretcher::OptionDetectorSoftOnset;
    const int unlaminated = VarnuleStretcher::OptionPhaseUnlaminated;
    const int steady = VarnuleStretcher::OptionPitchSteady;
    const int quality = VarnuleStretcher::OptionPitchFavourQuality;
    const int formant = VarnuleStretcher::OptionFormantPreserving;

    // Real-time V2: each setter replaces its own group, leaving the rest of the word.
    {
        // 0x400 lies outside the transients group: it survives setTransientsOption and is cleared
        // by setDetectorOption, while bandLimited already goes with the first call.
        Built b(RealTimeV2 | bandLimited | 0x400);
        b.stretcher.setTransientsOption(transientsOff);
        EXPECT_EQ(b.stretcher.getOptions(), RealTimeV2 | transientsOff | 0x400);
        b.stretcher.setDetectorOption(soft);
        EXPECT_EQ(b.stretcher.getOptions(), RealTimeV2 | transientsOff | soft);
        b.stretcher.setPhaseOption(unlaminated);
        EXPECT_EQ(b.stretcher.getOptions(), RealTimeV2 | transientsOff | soft | unlaminated);
        b.stretcher.setPitchOption(quality);
        // The steady bit is part of RealTimeV2, so it is masked out before quality is added;
        // adding alone would expect both bits.
        EXPECT_EQ(b.stretcher.getOptions(),
                  ((RealTimeV2 & ~steady) | quality) | transientsOff | soft | unlaminated);
        b.stretcher.setFormantPreserving(true);
        EXPECT_TRUE(b.stretcher.getOptions() & formant);
        b.stretcher.setFormantPreserving(false);
        EXPECT_FALSE(b.stretcher.getOptions() & formant);
        EXPECT_TRUE(b.sink->entries.empty());
    }

    // Offline V2: transients, detector and pitch are refused; the phase bit still changes.
    {
        Built b(OfflineV2);
        b.stretcher.setTransientsOption(transientsOff);
        b.stretcher.setDetectorOption(soft);
        b.stretcher.setPitchOption(quality);
        EXPECT_EQ(b.stretcher.getOptions(), OfflineV2);
        EXPECT_EQ(b.sink->count("V2Stretcher::setTransientsOption: Not permissible in "
                                "non-realtime mode"),
                  1u);
        EXPECT_EQ(b.sink->count("V2Stretcher::setDetectorOption: Not permissible in "
                                "non-realtime mode"),
                  1u);
        EXPECT_EQ(b.sink->count("V2Stretcher::setPitchOption: Pitch option is not used in "
                                "non-RT mode"),
                  1u);
        b.stretcher.setPhaseOption(unlaminated);
        EXPECT_EQ(b.stretcher.getOptions(), OfflineV2 | unlaminated);
        // Before processing starts the ratio and pitch may still change.
        b.stretcher.setTimeRatio(2.0);
        b.stretcher.setPitchScale(0.5);
        EXPECT_EQ(b.stretcher.getTimeRatio(), 2.0);
        EXPECT_EQ(b.stretcher.getPitchScale(), 0.5);
    }

    // V3: the pitch option is refused with its own text; the V2-only groups do nothing; the
    // formant bit is live.
    {
        Built b(RealTimeV3);
        b.stretcher.setPitchOption(quality);
        b.stretcher.setTransientsOption(transientsOff);
        b.stretcher.setPhaseOption(unlaminated);
        b.stretcher.setDetectorOption(soft);
        EXPECT_EQ(b.stretcher.getOptions(), RealTimeV3);
        // Four setters were called but only setPitchOption logs; the other three leave no trace in
        // the word or the sink.
        ASSERT_EQ(b.sink->entries.size(), 1u);
        EXPECT_EQ(b.sink->entries[0].message,
                  "V3Stretcher::setPitchOption: Option change after construction is not "
                  "supported in V3 engine");
        b.stretcher.setFormantPreserving(true);
        EXPECT_EQ(b.stretcher.getOptions(), RealTimeV3 | formant);
    }
}

TEST(VarnuleStretcher, EngineChoiceFollowsOptionWord)
{
    // Level 1 is needed because the engine is recognised by its set-up line, which level 0 holds
    // back.
    DefaultLevel level(1);
    struct Case
    {
        int options;
        const char *engine;
    };
    // The literal 0x15102011 holds the bits of RealTimeV2 (0x4000011) and four more (0x11102000),
    // none of which may switch the engine. The last case has no real-time flag, so the engine flag
    // alone must pick V3.
    for (const Case &c : {Case{RealTimeV2, "V2Stretcher::V2Stretcher: rate, options"},
                          Case{RealTimeV3, "V3Stretcher::V3Stretcher: rate, options"},
                          Case{0x15102011, "V2Stretcher::V2Stretcher: rate, options"},
                          Case{OfflineV2 | VarnuleStretcher::OptionEngineV3,
                               "V3Stretcher::V3Stretcher: rate, options"}}) {
        Built b(c.options, 1.0, 1.0, 48000, 2);
        auto lines = b.sink->find(c.engine);
        ASSERT_EQ(lines.size(), 1u) << std::hex << c.options;
        EXPECT_EQ(lines[0].a, 48000.0);
        // The option word is logged as a double, which holds any 32-bit int exactly, so plain
        // equality works.
        EXPECT_EQ(lines[0].b, double(c.options));
        EXPECT_EQ(b.stretcher.getOptions(), c.options);
    }
}

} // namespace
