#include "Startup.h"

#include "base/Debug.h"

#include <cstdio>
#include <exception>

namespace {

// The debug log cannot exist before the application has its name; say it on standard error
// then.
void logFailure(const QString &text)
{
    try {
        Halvorn::getDebug() << text << Qt::endl;
    } catch (const std::exception &) {
        fprintf(stderr, "%s\n", qPrintable(text));
    }
}

} // namespace

int main(int argc, char **argv)
{
    int result = 1;
    try {
        result = mainmain(argc, argv);
    } catch (const std::exception &e) {
        logFailure(QString("Uncaught exception at top level: %1 - exiting")
                           .arg(QString::fromUtf8(e.what())));
        result = 1;
    } catch (...) {
        logFailure("Unknown exception at top level - exiting");
        result = 1;
    }
    Halvorn::closeDebug();
    return result;
}
