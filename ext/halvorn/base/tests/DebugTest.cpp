/*
 * Writes through getDebug() and reads the file back, to check the line format, the separation of
 * threads, reopening after a close and a path that cannot be opened. The fixture names the running
 * thread "Main", because that name goes into the prefix, while its base class provides a separate
 * log per test. textOf() checks a line's prefix and returns the rest for comparison.
 */
#include "HalvornTestSupport.h"

#include <QDir>
#include <QRegularExpression>
#include <QThread>

#include <cstring>
#include <thread>

using Halvorn::getDebug;
using halvorntest::OwnApplicationName;

namespace {

class DebugLog : public OwnApplicationName
{
protected:
    void SetUp() override
    {
        OwnApplicationName::SetUp();
        m_mainName = QThread::currentThread()->objectName();
        QThread::currentThread()->setObjectName("Main");
    }
    void TearDown() override
    {
        // Done before the base closes the log, so a closing line written there carries the
        // restored name, not "Main".
        QThread::currentThread()->setObjectName(m_mainName);
        OwnApplicationName::TearDown();
    }

    // The text of a prefixed line, after checking the prefix and its thread name.
    static QString textOf(const QString &line, const QString &threadName)
    {
        // Suits prefixed lines alone: the opening line, an empty line and the continuation after a
        // break inside a value have no prefix and would fail here.
        static const QRegularExpression prefix("^@\\d+ \\[([^\\]]*)\\]: (.*)$");
        const auto match = prefix.match(line);
        EXPECT_TRUE(match.hasMatch()) << line.toStdString();
        EXPECT_EQ(match.captured(1), threadName) << line.toStdString();
        return match.captured(2);
    }

    QString m_mainName;
};

TEST_F(DebugLog, LinesCarryTheStampAndTheWritingThreadsName)
{
    getDebug() << "values " << 1 << " " << 2.5 << " " << QString("caf\u00e9") << Qt::endl;
    // Joining at once fixes the order of the lines in the file, which the indexes below rely on.
    std::thread([] { getDebug() << "from an unnamed thread" << Qt::endl; }).join();
    // No end of line follows here, so the text stays pending for this thread until the next
    // statement completes it.
    getDebug() << "two ";
    getDebug() << "insertions" << Qt::endl;
    getDebug() << Qt::endl;
    getDebug() << "with\nbreak" << Qt::endl;

    const QStringList lines = logLines();
    // The opening line, five lines ended by Qt::endl, and one more from the break inside the last
    // value.
    ASSERT_EQ(lines.size(), 7) << lines.join('\n').toStdString();
    EXPECT_TRUE(QRegularExpression("^Debug log opened at .+$").match(lines[0]).hasMatch());
    EXPECT_EQ(textOf(lines[1], "Main"), QString("values 1 2.5 caf\u00e9"));
    EXPECT_EQ(textOf(lines[2], ""), "from an unnamed thread");
    EXPECT_EQ(textOf(lines[3], "Main"), "two insertions");
    EXPECT_EQ(lines[4], "") << "an end of line alone writes an empty line";
    EXPECT_EQ(textOf(lines[5], "Main"), "with");
    EXPECT_EQ(lines[6], "break") << "a break inside a value starts no prefixed line";
}

TEST_F(DebugLog, AnotherThreadsLineDoesNotSplitAnUnfinishedOne)
{
    getDebug() << "first";
    std::thread([] {
        QThread::currentThread()->setObjectName("Other");
        getDebug() << "whole line" << Qt::endl;
    }).join();
    // The line is written when it ends, not when it begins, so it is expected after the other
    // thread's line although it was started first.
    getDebug() << " half" << Qt::endl;

    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(textOf(lines[1], "Other"), "whole line");
    EXPECT_EQ(textOf(lines[2], "Main"), "first half");
}

TEST_F(DebugLog, ALogCreatedAfterClosingAppendsToTheRunsLog)
{
    getDebug() << "during the run" << Qt::endl;
    Halvorn::closeDebug();
    QStringList lines = logLines();
    // Opening line, text and closing line; closing must leave them readable in the file.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(textOf(lines[2], "Main").startsWith("Debug log closed at "));
    // The time itself cannot be predicted, so the check is just that something follows the fixed
    // text.
    EXPECT_GT(textOf(lines[2], "Main").size(), int(strlen("Debug log closed at ")));

    getDebug() << "late line" << Qt::endl;
    lines = logLines();
    // The three earlier lines survive, followed by a second opening line and the late text. A log
    // truncated on reopening would hold two lines.
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_EQ(textOf(lines[1], "Main"), "during the run");
    EXPECT_TRUE(lines[3].startsWith("Debug log opened at "));
    EXPECT_EQ(textOf(lines[4], "Main"), "late line");
}

TEST_F(DebugLog, AnUnwritableLogWarnsOnceAndDropsEverything)
{
    // A regular file where the log folder should be: opening fails even when running as root.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(QDir().mkpath(data));
    QFile blocker(data + "/log");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    ::testing::internal::CaptureStderr();
    getDebug() << "dropped" << 1 << Qt::endl;
    // A second attempt must stay silent: the exact comparison below would fail on a repeated
    // warning.
    getDebug() << Qt::endl;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "WARNING: Failed to open debug log file " + logPath().toStdString()
                      + " for writing\n");
    EXPECT_EQ(blocker.size(), 0);
}

} // namespace
