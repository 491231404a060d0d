/*
 * Puts the debug log and the profiler tables under several writers at once, then checks that
 * nothing was lost or mixed. In the log test a thread's name stands both in the line's prefix and
 * in its text, so a mixed line shows up as a mismatch, and a counter per thread checks the order.
 * The profiler test compares count, sum and maximum with values worked out beforehand.
 */
#include "HalvornTestSupport.h"

#include "base/Profiler.h"

#include <QRegularExpression>
#include <QThread>

#include <map>
#include <thread>
#include <vector>

using Halvorn::getDebug;
using halvorntest::OwnApplicationName;

namespace {

constexpr int linesPerThread = 2000;

// Writes each line in several insertions, so that the values of different threads would mix
// if a line were not written whole.
void writeLines(const QString &name)
{
    for (int i = 0; i < linesPerThread; ++i) {
        getDebug() << "line " << i << " of " << name << " (" << 0.5 * i << ")" << Qt::endl;
    }
}

using DebugStress = OwnApplicationName;

TEST_F(DebugStress, EveryLineIsWholeAndNamedAfterItsThread)
{
    // Plain threads named through their adopted thread objects (ThreadSanitizer cannot follow
    // QThread's own start and wait).
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const QString name = QString("Writer%1").arg(t);
            QThread::currentThread()->setObjectName(name);
            writeLines(name);
        });
    }
    // The fifth writer sets no object name, so its prefix is expected to hold an empty name,
    // matching the empty name in its text.
    threads.emplace_back([] { writeLines(""); });
    for (auto &thread : threads) {
        thread.join();
    }

    const QStringList lines = logLines();
    // The opening line plus 5 * 2000 written lines, 10001 in all.
    ASSERT_EQ(lines.size(), 1 + 5 * linesPerThread);
    const QRegularExpression format(
            "^@\\d+ \\[([^\\]]*)\\]: line (\\d+) of ([^ ]*) \\(([0-9.]+)\\)$");
    std::map<QString, int> next;
    for (int l = 1; l < lines.size(); ++l) {
        const auto match = format.match(lines[l]);
        ASSERT_TRUE(match.hasMatch()) << "line " << l << ": " << lines[l].toStdString();
        const QString thread = match.captured(1);
        ASSERT_EQ(thread, match.captured(3)) << lines[l].toStdString();
        const int i = match.captured(2).toInt();
        ASSERT_EQ(i, next[thread]) << "lines of one thread keep their order";
        // Halves up to 999.5 are exact in binary and need at most four digits in print, so no
        // tolerance is needed.
        ASSERT_EQ(match.captured(4).toDouble(), 0.5 * i);
        next[thread] = i + 1;
    }
    EXPECT_EQ(next.size(), 5u);
    for (const auto &entry : next) {
        EXPECT_EQ(entry.second, linesPerThread) << entry.first.toStdString();
    }
}

TEST(ProfilerStress, AddFromSeveralThreadsLosesNothing)
{
    // The table is keyed by address, so the threads must share this one array; being static, it
    // also outlives the entry that points to it.
    static const char section[] = "stress section";
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 1000; ++i) {
                Halvorn::Profiler::add(section, float(t + 1));
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    const auto profiles = Halvorn::Profiler::getProfiles();
    // Four threads make 1000 calls each, adding 1000 * (1 + 2 + 3 + 4) = 10000 ms with a longest
    // call of 4. The partial sums are whole numbers a float holds exactly, so the interleaving
    // cannot change the result.
    EXPECT_EQ(profiles.at(section).first, 4000);
    EXPECT_FLOAT_EQ(profiles.at(section).second, 10000.f);
    EXPECT_FLOAT_EQ(Halvorn::Profiler::getWorstCalls().at(section), 4.f);
}

} // namespace
