// The share of start-up and shut-down that creates, connects and destroys the application's own
// objects (log sinks, playback processor, main window) and opens the files that the command line
// or the desktop names. mainmain() calls addArguments() before parsing the command line, setUp()
// once the translations are installed and tearDown() after the event loop has ended; all on the
// GUI thread.
//
// This build has neither the processor nor the main window yet. Until they exist, setUp() and
// tearDown() create nothing, and the application runs its event loop without a window until a
// termination signal ends it:
//  - started without a file, it just runs (the start-up lines are in the debug log);
//  - started with a file, it logs the file as the full start-up does and tells the user on
//    standard error that there is no player to open it in yet;
//  - a file-open event is logged and kept as the application's pending file.
#pragma once

#include <QStringList>

#include <memory>

class QCommandLineParser;
class VNAApplication;

class StartupWiring
{
public:
    StartupWiring();
    ~StartupWiring();
    StartupWiring(const StartupWiring &) = delete;
    StartupWiring &operator=(const StartupWiring &) = delete;

    // Adds the positional argument "[<file>]".
    void addArguments(QCommandLineParser &parser);

    // engineLogLevel: 2 when the command line asked for verbose logging, else 1.
    void setUp(VNAApplication &app, int engineLogLevel, const QStringList &positionalArguments);

    void tearDown(VNAApplication &app);

private:
    struct D;
    std::unique_ptr<D> m_d;
};
