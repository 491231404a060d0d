// Before the application object exists there is no application name, and no log.
#include "base/Debug.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

// The order of the steps matters: the refusal is checked while no QCoreApplication exists, then
// one is created and named, and logging must work in the same process despite the earlier
// exception.
TEST(DebugWithoutApplication, IsRefusedUntilTheApplicationIsNamed)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Qt takes its data folder from this variable on Linux, so the log path checked at the end
    // lies inside the temporary folder.
    setenv("XDG_DATA_HOME", home.path().toUtf8().constData(), 1);
    try {
        Halvorn::getDebug();
        FAIL() << "expected std::logic_error";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(),
                     "Must have a QCoreApplication with application name set before "
                     "using Debug");
    }

    // QCoreApplication keeps referring to argc and argv, so they are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "halvorn_debug_noapp";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Varnule Tests");
    QCoreApplication::setApplicationName("No App Yet");
    Halvorn::getDebug() << "now it works" << Qt::endl;
    Halvorn::closeDebug();
    QFile log(home.path() + "/Varnule Tests/No App Yet/log/debug.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("]: now it works\n"));
}
