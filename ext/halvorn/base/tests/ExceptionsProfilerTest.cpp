/*
 * Throws InvalidFileFormat and checks both its message and the line it leaves in the debug log,
 * then feeds the profiler through add() and through scopes and reads its tables back. The first
 * test uses the fixture to get a log of its own; the second needs no log.
 */
#include "HalvornTestSupport.h"

#include "base/Exceptions.h"
#include "base/Profiler.h"

#include <cstring>

using halvorntest::OwnApplicationName;

namespace {

using InvalidFileFormatTest = OwnApplicationName;

TEST_F(InvalidFileFormatTest, MessageAndDebugLine)
{
    try {
        throw Halvorn::InvalidFileFormat("a.wav", QString("no data \u00e9"));
    } catch (const std::exception &e) {
        // what() puts the file name in quotes, while the log line below does not. The accented
        // letter shows that both texts are UTF-8.
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QString("Invalid file format for file \"a.wav\": no data \u00e9"));
    }
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QString("]: ERROR: Invalid file format: a.wav: no data \u00e9")))
            << lines[1].toStdString();
}

TEST(Profiler, AccumulatesPerNameAddress)
{
    static const char first[] = "section";
    static const char second[] = "section"; // equal text, another address
    Halvorn::Profiler::add(first, 2.f);
    Halvorn::Profiler::add(first, 5.f);
    Halvorn::Profiler::add(first, 1.f);
    {
        Halvorn::Profiler scope(second);
    }
    {
        Halvorn::Profiler ended(second);
        ended.end(); // recorded here, not again at destruction
    }
    const auto profiles = Halvorn::Profiler::getProfiles();
    const auto worst = Halvorn::Profiler::getWorstCalls();
    ASSERT_EQ(profiles.count(first), 1u);
    ASSERT_EQ(profiles.count(second), 1u);
    // For the first address 2 + 5 + 1 = 8 ms in three calls, the longest 5; for the second, one
    // record from each of the two scopes.
    EXPECT_EQ(profiles.at(first).first, 3);
    EXPECT_FLOAT_EQ(profiles.at(first).second, 8.f);
    EXPECT_FLOAT_EQ(worst.at(first), 5.f);
    EXPECT_EQ(profiles.at(second).first, 2);
    // The scopes measure real time, so a range is checked rather than a value.
    EXPECT_GE(worst.at(second), 0.f);
    EXPECT_LT(worst.at(second), 1000.f);
}

} // namespace
