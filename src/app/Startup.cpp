/*
 * Runs the whole life of the process. runApplication() calls mainmain() and turns an escaping
 * exception into exit status 1; mainmain() sets the application's names, reads the command line,
 * installs translations, sets up the wiring and enters the event loop. The order matters, because
 * both the settings and the debug log depend on the names. After the loop the wiring is torn down
 * first, then the translator goes, and the debug log is closed last, back in runApplication().
 */
#include "Startup.h"

#include "SettingsWriter.h"
#include "SignalWatcher.h"
#include "StartupWiring.h"
#include "VNAApplication.h"

#include "AudioFactory.h"
#include "base/Debug.h"

#include <QCommandLineParser>
#include <QDir>
#include <QIcon>
#include <QLocale>
#include <QPixmap>
#include <QSettings>
#include <QSysInfo>
#include <QThread>
#include <QTranslator>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>

// A const at namespace scope is local to its source file by default; the extern declaration in
// Startup.h gives this one external linkage.
const char *const vnaVersion = "3.0.1";

using Halvorn::getDebug;

namespace {

// Gives the name for the start-up log line: "x86_64" and "i386" become "Intel" whoever made the
// processor, "arm" and "arm64" become "ARM", and anything else passes through unchanged.
QString processorFamily()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == "x86_64" || arch == "i386") {
        return "Intel";
    }
    if (arch.startsWith("arm")) {
        return "ARM";
    }
    return arch;
}

// Loads every size of the application icon that the resources hold; false when none.
bool setWindowIcon()
{
    QIcon icon;
    bool loaded = false;
    for (int size : {16, 32, 64, 128, 256, 512}) {
        // For size 16 this asks for ":/app-icon/vna-icon-other-16.png". A missing file gives a
        // null pixmap, which is skipped, so a partial set of sizes still makes an icon.
        const QPixmap pixmap(QString(":/app-icon/vna-icon-%1-%2.png").arg("other").arg(size));
        if (!pixmap.isNull()) {
            icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
            loaded = true;
        }
    }
    if (loaded) {
        QApplication::setWindowIcon(icon);
    }
    return loaded;
}

} // namespace

// The checks run in order of precedence: a rejected command line, then the version, then the
// options that change settings. The first two return early, so asking for the version together
// with "clear-config" leaves the settings untouched.
CommandLine handleCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                              StartupWiring &wiring)
{
    CommandLine result;
    parser.setApplicationDescription(
            QCoreApplication::translate(
                    "main",
                    "\nVarnule Audio is a convenient and flexible interactive utility for\n"
                    "changing the speed and pitch of audio recordings.\n\n"
                    "Copyright %1 Trevanth Ltd. Made for people who practise with recordings.")
                    .arg("2022"));
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption clearConfigOption(
            "clear-config",
            QCoreApplication::translate("main",
                                        "Clear the configuration and reset to factory settings."));
    const QCommandLineOption whatsNewOption(
            "whats-new", QCoreApplication::translate("main", "Show the What's New dialog."));
    const QCommandLineOption verboseOption(
            "verbose",
            QCoreApplication::translate("main", "Write very verbose information to log file."));
    parser.addOption(clearConfigOption);
    parser.addOption(whatsNewOption);
    parser.addOption(verboseOption);
    wiring.addArguments(parser);

    // parse() only reports a failure, where process() would end the program itself; the caller
    // thus keeps control of the exit.
    if (!parser.parse(arguments)) {
        // An option that the parser does not know, a request for help among them.
        fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
        fputs(qPrintable(parser.helpText()), stdout);
        fflush(stdout);
        result.outcome = CommandLine::ShowedHelp;
        return result;
    }
    if (parser.isSet(versionOption)) {
        printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
               qPrintable(QCoreApplication::applicationVersion()));
        fflush(stdout);
        result.outcome = CommandLine::ShowedVersion;
        return result;
    }
    // When both options are given, clearing wins and the "whats-new" branch is not entered.
    if (parser.isSet(clearConfigOption)) {
        QSettings settings;
        settings.clear();
    } else if (parser.isSet(whatsNewOption)) {
        QSettings settings;
        settings.beginGroup("Version");
        settings.setValue("Last Run Version", "");
        settings.endGroup();
    }
    result.engineLogLevel = parser.isSet(verboseOption) ? 2 : 1;
    result.positionalArguments = parser.positionalArguments();
    return result;
}

std::unique_ptr<QTranslator> installTranslations(const QLocale &locale)
{
    getDebug() << "main: Loading translations for current UI language [first of: "
               << locale.uiLanguages().join(",") << "]" << Qt::endl;
    auto translator = std::make_unique<QTranslator>();
    // Qt tries the locale's languages in order and shortens each name until a file is found: for
    // de_DE, "vna_de_DE.qm" and later "vna_de.qm".
    if (translator->load(locale, "vna", "_", ":/i18n", ".qm")) {
        getDebug() << "main: Loaded translations" << Qt::endl;
    } else {
        getDebug() << "main: Failed to load any translations for preferred language" << Qt::endl;
    }
    // Qt does not take ownership, so the returned pointer must stay alive until the translator is
    // removed. The call is made after a failed load too, which lets the caller clean up the same
    // way in both cases.
    QCoreApplication::installTranslator(translator.get());
    return translator;
}

// Lets other code write "icons:name.png" for ":/icons/name.png", and likewise for the other
// prefixes.
void setResourceSearchPaths()
{
    // The application icon's folder is addressed directly (":/app-icon/..."): Qt takes only
    // letters and digits in a search-path prefix, and refuses "app-icon".
    QDir::setSearchPaths("icons", {":/icons"});
    QDir::setSearchPaths("help", {":/help"});
    QDir::setSearchPaths("about", {":/about"});
    QDir::setSearchPaths("stylesheets", {":/qss"});
}

// The hooks may be null; each use checks for that.
int mainmain(int argc, char **argv, StartupHooks *hooks)
{
    QThread::currentThread()->setObjectName("Main");
    // Qt requires the high-DPI scaling attribute to be set before the application object is
    // created.
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setAttribute(Qt::AA_DisableHighDpiScaling);

    VNAApplication app(argc, argv);

    setResourceSearchPaths();
    // The result is kept and reported later, because the debug log cannot be opened until the
    // application has its name.
    const bool haveIcon = setWindowIcon();

    QApplication::setOrganizationName("Trevanth Ltd");
    QApplication::setOrganizationDomain("trevanth.example");
    QApplication::setApplicationName(QCoreApplication::translate("main", "Varnule Audio"));
    QApplication::setDesktopFileName("varnule-audio");
    QApplication::setApplicationVersion(vnaVersion);
    // Before anything reads or writes the settings; the window says what it finds.
    VNA::keepSettingsOffNonFiles();

    // Declared before the wiring and so destroyed after it, which keeps the watcher in place
    // throughout the wiring's tear-down.
    SignalWatcher signalWatcher;

    getDebug() << QCoreApplication::applicationName() << " v" << vnaVersion << " ("
               << "Linux " << int(sizeof(void *) * 8) << "-bit, " << processorFamily()
               << ") starting" << Qt::endl;

    StartupWiring wiring;
    auto parser = std::make_unique<QCommandLineParser>();
    const CommandLine commandLine
            = handleCommandLine(*parser, QCoreApplication::arguments(), wiring);
    // Leaves before setUp(), so there is nothing for tearDown() to undo.
    if (commandLine.outcome != CommandLine::Run) {
        return 0;
    }

    if (!haveIcon) {
        getDebug() << "Note: Failed to find icon files in resources" << Qt::endl;
    }

    auto translator = installTranslations(QLocale::system());

    wiring.setUp(app, commandLine.engineLogLevel, commandLine.positionalArguments);

    if (hooks) {
        hooks->wiringSetUp();
    }

    getDebug() << "main: And we're running" << Qt::endl;
    int result = 0;
    {
        // Pairs the two hook calls by scope: eventLoopEnded() follows eventLoopStarting() even
        // when exec() throws, and both are also called when a signal makes the loop be skipped.
        struct EventLoopScope
        {
            StartupHooks *hooks;
            explicit EventLoopScope(StartupHooks *h)
                : hooks(h)
            {
                if (hooks) {
                    hooks->eventLoopStarting();
                }
            }
            ~EventLoopScope()
            {
                if (hooks) {
                    hooks->eventLoopEnded();
                }
            }
            EventLoopScope(const EventLoopScope &) = delete;
            EventLoopScope &operator=(const EventLoopScope &) = delete;
        } eventLoop(hooks);
        // A signal handled while start-up was still running (in a nested event loop) has
        // asked to quit already.
        if (!signalWatcher.exitRequested()) {
            result = app.exec();
        }
    }

    getDebug() << "main: Application closed, cleaning up" << Qt::endl;
    // Done while the translator is still installed, so text translated during the tear-down keeps
    // the user's language.
    wiring.tearDown(app);

    QCoreApplication::removeTranslator(translator.get());
    translator.reset();

    getDebug() << "main: Done" << Qt::endl;
    parser.reset();
    return result;
}

namespace {

// The debug log cannot exist before the application has its name; say it on standard error
// then.
void logFailure(const QString &text)
{
    // getDebug() itself may throw when the failure came too early for a log; without this catch,
    // that second exception would leave the handler in runApplication().
    try {
        getDebug() << text << Qt::endl;
    } catch (const std::exception &) {
        fprintf(stderr, "%s\n", qPrintable(text));
    }
}

} // namespace

int runApplication(int argc, char **argv, StartupHooks *hooks)
{
    int result = 1;
    try {
        // When an exception arrives here, the locals of mainmain(), the application object among
        // them, have already been destroyed.
        result = mainmain(argc, argv, hooks);
    } catch (const std::exception &e) {
        logFailure(QString("Uncaught exception at top level: %1 - exiting")
                           .arg(QString::fromUtf8(e.what())));
        result = 1;
    } catch (...) {
        logFailure("Unknown exception at top level - exiting");
        result = 1;
    }
    // Closed only after the handlers above, which may still write to the log.
    Halvorn::closeDebug();
    if (zelvane::AudioFactory::haveCallsLeftRunning()) {
        // A sound library's call that the quit gave up may still use what the exit would
        // destroy (the libraries' own state and ours); everything is saved by now.
        std::fflush(nullptr);
        // _exit() runs no static destructors or exit handlers and does not flush the C streams,
        // hence the explicit flush before it.
        _exit(result);
    }
    return result;
}
