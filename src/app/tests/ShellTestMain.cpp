// Test entry: the application object of the real program, offscreen, with its settings and
// data in a fresh temporary folder.
#include "QtLeakSuppressions.h"
#include "Startup.h"
#include "TemporaryHome.h"
#include "VNAApplication.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    vnatest::TemporaryHome home;
    if (!home.isValid()) {
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QThread::currentThread()->setObjectName("Main");
    VNAApplication app(argc, argv);
    QApplication::setOrganizationName("Trevanth Ltd");
    QApplication::setApplicationName("Varnule Audio");
    QApplication::setApplicationVersion(vnaVersion);
    return RUN_ALL_TESTS();
}
