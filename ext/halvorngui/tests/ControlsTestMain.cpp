// Runs the tests of the dial, the level control and the bars in one program.
#include "QtLeakSuppressions.h"

#include <QApplication>

int runDialTests(int argc, char **argv);
int runLevelControlTests(int argc, char **argv);
int runProgressBarTests(int argc, char **argv);

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    int failed = 0;
    failed += runDialTests(argc, argv) != 0;
    failed += runLevelControlTests(argc, argv) != 0;
    failed += runProgressBarTests(argc, argv) != 0;
    return failed;
}
