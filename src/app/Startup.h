// Start-up and shut-down of the application, on the GUI thread: prepares the process (thread
// name, application object, resource paths, icon, names, signals, command line, translations),
// runs the wiring and the event loop, and tears everything down in reverse order. Returns the
// event loop's result, or 0 after answering the version option or a command line that the
// parser rejects (which prints the help text). Exceptions are left to the caller.
#pragma once

#include <QStringList>

#include <memory>

class QCommandLineParser;
class QLocale;
class QTranslator;
class StartupWiring;

// Points of start-up at which a program built on this start-up other than the shipped one (the
// tests' own build) can step in. Each is called on the GUI thread; the shipped program passes
// none.
class StartupHooks
{
public:
    virtual ~StartupHooks() = default;
    // The wiring is set up and the event loop is about to be entered.
    virtual void wiringSetUp() { }
    // The event loop is about to run; eventLoopEnded() follows once it has returned, or when
    // it throws.
    virtual void eventLoopStarting() { }
    virtual void eventLoopEnded() { }
};

int mainmain(int argc, char **argv, StartupHooks *hooks = nullptr);

// The whole program: mainmain() with the top-level handling of exceptions (logged, status 1)
// and the debug log closed at the end. Returns the process's exit status.
int runApplication(int argc, char **argv, StartupHooks *hooks = nullptr);

// Points the prefixes the window and the dialogs name their files by ("icons:", "help:",
// "about:", "stylesheets:") at the application's built-in resources. Needs the application
// object.
void setResourceSearchPaths();

// Loads the catalogue of the locale's first user-interface language that has one (":/i18n/
// vna_<language>.qm") and installs it, logging what it found. The caller removes it.
std::unique_ptr<QTranslator> installTranslations(const QLocale &locale);

// What the command line asks for.
struct CommandLine
{
    enum Outcome {
        Run,
        ShowedHelp,   // the parser rejected the command line: the help text is printed
        ShowedVersion // the name and version are printed
    };
    Outcome outcome = Run;
    int engineLogLevel = 1; // 2 with "verbose"
    QStringList positionalArguments;
};

// Builds the parser's options (and the wiring's arguments), parses `arguments` (the program
// name first) and acts on them: prints the help text or the version, or clears the settings
// ("clear-config") or empties the last-run version ("whats-new"). Needs the application's
// names to be set.
CommandLine handleCommandLine(QCommandLineParser &parser, const QStringList &arguments,
                              StartupWiring &wiring);

// The version that start-up sets and logs.
extern const char *const vnaVersion;
