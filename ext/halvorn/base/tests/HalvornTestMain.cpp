// Test entry: a QCoreApplication whose settings and data live in a fresh temporary folder, so
// that the tests never touch the user's files.
#include "TemporaryHome.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    vnatest::TemporaryHome home;
    if (!home.isValid()) {
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Varnule Tests");
    QCoreApplication::setApplicationName("Halvorn Tests");
    return RUN_ALL_TESTS();
}
