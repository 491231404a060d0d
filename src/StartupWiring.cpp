/*
 * Adds the file argument to the command line, hands the chosen log level to the stretcher library
 * and reports a named file in the debug log and on standard error. The level travels through a
 * static member of the library's log class, so it affects the whole process rather than one
 * object.
 */
#include "StartupWiring.h"

#include "VNAApplication.h"

#include "base/Debug.h"
#include "common/Log.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

struct StartupWiring::D
{
    int engineLogLevel = 1;
};

StartupWiring::StartupWiring()
    : m_d(std::make_unique<D>())
{ }

// Defined here because destroying the unique_ptr needs the complete type D, which the header only
// declares.
StartupWiring::~StartupWiring() = default;

void StartupWiring::addArguments(QCommandLineParser &parser)
{
    // The formats the file readers support, in the order of their registry.
    const QString extensions = "mp3 oga ogg opus wav";
    parser.addPositionalArgument(
            "[<file>]",
            QCoreApplication::translate("main", "Audio file to open (supported: %1).")
                    .arg(extensions));
}

void StartupWiring::setUp(VNAApplication &app, int engineLogLevel,
                          const QStringList &positionalArguments)
{
    m_d->engineLogLevel = engineLogLevel;
    // Every stretcher built from now on takes this level.
    Varnule::Log::m_defaultDebugLevel = engineLogLevel;
    fprintf(stderr,
            "%s: this build has no player window yet; it runs until it is ended with "
            "Ctrl+C or a termination signal.\n",
            qPrintable(QCoreApplication::applicationName()));
    if (!app.pendingFile().isEmpty()) {
        Halvorn::getDebug() << "main: No interface to open pending file " << app.pendingFile()
                            << Qt::endl;
    }
    if (!positionalArguments.isEmpty()) {
        // Only the first name is used; with "a.wav b.wav" the second is neither logged nor
        // reported.
        const QString file = positionalArguments.first();
        Halvorn::getDebug() << "main: Opening file argument from command line: " << file
                            << Qt::endl;
        fprintf(stderr, "%s: not opening \"%s\": there is no player to open it in yet.\n",
                qPrintable(QCoreApplication::applicationName()), qPrintable(file));
    }
}

void StartupWiring::tearDown(VNAApplication &app)
{
    app.setFileOpenTarget({});
}
