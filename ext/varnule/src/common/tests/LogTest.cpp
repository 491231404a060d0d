/*
 * Checks that log messages are filtered by debug level and that profiler scopes add up under their
 * name. The log tests route the callbacks into a list of strings and compare it with the expected
 * lines. The profiler test brackets real sleeps with clock readings and then looks up the shared
 * profile tables, which are read under profileMutex.
 */
#include "common/Log.h"
#include "common/Profiler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// The callbacks capture this, so a Recorder must stay in place and outlive each Log made from it.
struct Recorder
{
    std::vector<std::string> lines;
    Varnule::Log makeLog()
    {
        return Varnule::Log([this](const char *m) { lines.push_back(m); },
                            [this](const char *m, double a) {
                                // std::to_string prints six decimals, hence "one 1.500000" in the
                                // expected lines.
                                lines.push_back(std::string(m) + " " + std::to_string(a));
                            },
                            [this](const char *m, double a, double b) {
                                lines.push_back(std::string(m) + " " + std::to_string(a) + " "
                                                + std::to_string(b));
                            });
    }
};

class LogLevel : public ::testing::Test
{
protected:
    // The default level is static and would carry over into later tests.
    void TearDown() override { Varnule::Log::m_defaultDebugLevel = 0; }
};

TEST_F(LogLevel, MessagesPassUpToTheDebugLevel)
{
    // Level -1 silences even level 0 messages. With level 1, levels 0 and 1 pass and give six
    // lines, three per level.
    for (int debugLevel : {-1, 0, 1, 3}) {
        Varnule::Log::m_defaultDebugLevel = debugLevel;
        Recorder rec;
        const Varnule::Log log = rec.makeLog();
        EXPECT_EQ(log.getDebugLevel(), debugLevel);
        std::vector<std::string> expected;
        for (int level = 0; level <= 3; ++level) {
            log.log(level, "plain");
            log.log(level, "one", 1.5);
            log.log(level, "two", 2.0, -3.0);
            if (level <= debugLevel) {
                expected.insert(expected.end(),
                                {"plain", "one 1.500000", "two 2.000000 -3.000000"});
            }
        }
        EXPECT_EQ(rec.lines, expected) << "debug level " << debugLevel;
    }
}

TEST_F(LogLevel, CopiesKeepTheLevelTheyWereMadeWith)
{
    Varnule::Log::m_defaultDebugLevel = 1;
    Recorder rec;
    const Varnule::Log original = rec.makeLog();
    // Raising the default between construction and copy shows that the copy takes its level from
    // the original, 1, and not from the current default, 3.
    Varnule::Log::m_defaultDebugLevel = 3;
    const Varnule::Log copy(original);
    EXPECT_EQ(copy.getDebugLevel(), 1);
    copy.log(2, "dropped");
    copy.log(1, "kept");
    EXPECT_EQ(rec.lines, std::vector<std::string>{"kept"});
    // A default Log discards everything without a callback to call.
    Varnule::Log().log(0, "nowhere", 1.0, 2.0);
}

// A name without a profile yields a count of 0 and a total of 0. The lookup goes by the pointer,
// so callers must pass the same array that the Profiler was given.
std::pair<int, double> profileOf(const char *name)
{
    Varnule::MutexLocker locker(&Varnule::profileMutex);
    auto it = Varnule::Profiler::m_profiles.find(name);
    return it == Varnule::Profiler::m_profiles.end() ? std::make_pair(0, 0.0) : it->second;
}

double worstOf(const char *name)
{
    Varnule::MutexLocker locker(&Varnule::profileMutex);
    // Throws std::out_of_range if no scope of this name has finished yet.
    return Varnule::Profiler::m_worstCalls.at(name);
}

TEST(Profiler, ScopesOfOneNameAccumulate)
{
    static const char name[] = "ProfilerTest::accumulate";
    static const char sameText[] = "ProfilerTest::accumulate";
    // What each scope may have counted, measured around it: on a loaded machine a sleep can
    // last much longer than asked, so the upper bounds come from the clock, not the sleeps.
    using Clock = std::chrono::steady_clock;
    const auto microseconds = [](Clock::duration d) {
        return std::chrono::duration<double, std::micro>(d).count();
    };
    // Read before the scope opens and again after it closes, so the measured span encloses
    // whatever the profiler counted.
    const auto firstStart = Clock::now();
    {
        Varnule::Profiler p(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double first = microseconds(Clock::now() - firstStart);
    double second = 0.0;
    {
        const auto secondStart = Clock::now();
        Varnule::Profiler p(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
        // Ends the measurement early. The destructor still runs at the closing brace and must not
        // count the scope again, which the count of 2 below confirms.
        p.end();
        second = microseconds(Clock::now() - secondStart);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // after end: not counted
    }
    const auto [count, total] = profileOf(name);
    EXPECT_EQ(count, 2);
    // The sleeps last at least 2 ms and 6 ms, so the total is at least 8000 microseconds.
    EXPECT_GE(total, 8000.0);
    EXPECT_LE(total, first + second);
    EXPECT_GE(worstOf(name), 6000.0);
    // Whichever scope was the longest, the other took at least 2000 microseconds, so the worst
    // call is at most total - 2000. The extra 1.0 leaves room for rounding.
    EXPECT_LT(worstOf(name), total - 2000.0 + 1.0);
    // Names are keyed by address: equal text elsewhere is a separate section.
    {
        Varnule::Profiler p(sameText);
    }
    EXPECT_EQ(profileOf(name).first, 2);
    EXPECT_EQ(profileOf(sameText).first, 1);
    EXPECT_NE(Varnule::Profiler::getReport().find("ProfilerTest::accumulate: 2 calls"),
              std::string::npos);
}

} // namespace
