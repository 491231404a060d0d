// The device-listing helper as the application runs it: with the environment of the test
// command, under this build's sanitizers (their leak check at exit included).
#include "DeviceListing.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DeviceLister, ListsTheDevicesAndEndsWithStatusZero)
{
    const std::string path = VNA::DeviceListing::helperPath();
    ASSERT_FALSE(path.empty());
    QProcess lister;
    lister.start(QString::fromStdString(path), QStringList());
    ASSERT_TRUE(lister.waitForFinished(60000)) << lister.errorString().toStdString();
    const std::string errors = lister.readAllStandardError().toStdString();
    EXPECT_EQ(lister.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(lister.exitCode(), 0) << errors;
    EXPECT_EQ(errors.find("LeakSanitizer"), std::string::npos) << errors;

    // A count, then that many names, each ended by a NUL byte, and nothing after them.
    const QByteArray output = lister.readAllStandardOutput();
    const QList<QByteArray> fields = output.split('\0');
    ASSERT_GE(fields.size(), 2) << output.toStdString();
    bool isNumber = false;
    const int count = fields[0].toInt(&isNumber);
    ASSERT_TRUE(isNumber) << output.toStdString();
    EXPECT_EQ(fields.size(), count + 2);
    EXPECT_TRUE(fields.last().isEmpty());
}

} // namespace
