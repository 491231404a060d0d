// Two instances of the application with one home share one debug log file. Each run starts a
// fresh log, and neither may leave a hole in the file where the other truncated it.
//
// The second instance is this program run again with "--second-instance": a process of its own
// that opens the log, writes one line and closes it. The log here must be this process's first,
// which is why this test has a program of its own.
#include "TemporaryHome.h"
#include "base/Debug.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>

namespace {

void nameTheApplication()
{
    QCoreApplication::setOrganizationName("Varnule Tests");
    QCoreApplication::setApplicationName("Halvorn Debug Instances");
}

QString logPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/log/debug.log";
}

QByteArray logBytes()
{
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList textsOf(const QByteArray &bytes)
{
    QStringList texts;
    static const QRegularExpression prefix("^@\\d+ \\[[^\\]]*\\]: ");
    for (QString line : QString::fromUtf8(bytes).split('\n', Qt::SkipEmptyParts)) {
        texts << line.remove(prefix);
    }
    return texts;
}

TEST(DebugLogInstances, ASecondInstanceTruncatingTheFileLeavesNoHole)
{
    QThread::currentThread()->setObjectName("Main");
    // What an earlier run left behind is gone once this run's log opens.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(logPath()).path()));
    QFile stale(logPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(QByteArray(8192, 'x') + "\nearlier run\n");
    stale.close();

    // More written than the second instance will write, so that this instance's own offset
    // lies past the end of the file the second one leaves.
    for (int i = 0; i < 40; ++i) {
        Halvorn::getDebug() << "first instance, line " << i << Qt::endl;
    }
    QStringList texts = textsOf(logBytes());
    ASSERT_EQ(texts.size(), 41);
    EXPECT_TRUE(texts[0].startsWith("Debug log opened at "));
    EXPECT_EQ(texts[40], "first instance, line 39");

    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(QCoreApplication::applicationFilePath(), {"--second-instance"});
    ASSERT_TRUE(second.waitForFinished(60000));
    ASSERT_EQ(second.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(second.exitCode(), 0);

    Halvorn::getDebug() << "first instance, after the second" << Qt::endl;
    const QByteArray bytes = logBytes();
    EXPECT_EQ(bytes.count('\0'), 0) << "of " << bytes.size() << " bytes";
    texts = textsOf(bytes);
    ASSERT_EQ(texts.size(), 4) << texts.join('\n').toStdString();
    EXPECT_TRUE(texts[0].startsWith("Debug log opened at "));
    EXPECT_EQ(texts[1], "second instance");
    EXPECT_TRUE(texts[2].startsWith("Debug log closed at "));
    EXPECT_EQ(texts[3], "first instance, after the second");
    Halvorn::closeDebug();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "--second-instance") == 0) {
        // The home is the first instance's, inherited from its environment.
        QCoreApplication app(argc, argv);
        nameTheApplication();
        Halvorn::getDebug() << "second instance" << Qt::endl;
        Halvorn::closeDebug();
        return 0;
    }
    vnatest::TemporaryHome home;
    if (!home.isValid()) {
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    nameTheApplication();
    return RUN_ALL_TESTS();
}
