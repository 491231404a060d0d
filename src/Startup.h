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

int mainmain(int argc, char **argv);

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
