/*
 * Supplies a fixture base for tests that read the debug log back. SetUp() renames the application
 * after the running test, which moves the path Qt derives from that name, and logPath() with it;
 * TearDown() undoes this.
 */
#pragma once

#include "base/Debug.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QTextStream>

#include <gtest/gtest.h>

namespace halvorntest {

// Gives a test its own application name, and so its own debug-log folder and settings file;
// closes the log afterwards.
class OwnApplicationName : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_previousName = QCoreApplication::applicationName();
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        QCoreApplication::setApplicationName(
                QString("%1-%2").arg(info->test_suite_name(), info->name()));
    }
    void TearDown() override
    {
        // Closing comes before the name is restored, so a log left open cannot carry over into the
        // next test.
        Halvorn::closeDebug();
        QCoreApplication::setApplicationName(m_previousName);
    }

    static QString logPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/log/debug.log";
    }

    static QStringList logLines()
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return {};
        }
        QTextStream in(&file);
        in.setCodec("UTF-8");
        QStringList lines = in.readAll().split('\n');
        // The line end after the last line makes split() return one extra empty string. Just that
        // one goes: "a\n\n" still gives "a" and an empty line.
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }

private:
    QString m_previousName;
};

} // namespace halvorntest
