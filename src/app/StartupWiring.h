// The share of start-up and shut-down that creates, connects and destroys the application's own
// objects (log sinks, playback processor, main window) and opens the files that the command line
// or the desktop names. mainmain() calls addArguments() before parsing the command line, setUp()
// once the translations are installed and tearDown() after the event loop has ended; all on the
// GUI thread.
//
// Ownership: the wiring owns the processor, the window and the device layer's log sink, and one
// share of the stretcher's log sink (the processor holds another). The window is deleted before
// the processor, and the device layer's sink is uninstalled only after both are gone, so that
// the closing playback target still logs to the debug log.
#pragma once

#include <QStringList>

#include <memory>

class QCommandLineParser;
class VNAApplication;

namespace VNA {
class Interface;
class Processor;
} // namespace VNA

class StartupWiring
{
public:
    StartupWiring();
    ~StartupWiring();
    StartupWiring(const StartupWiring &) = delete;
    StartupWiring &operator=(const StartupWiring &) = delete;

    // Adds the positional argument "[<file>]".
    void addArguments(QCommandLineParser &parser);

    // engineLogLevel: 2 when the command line asked for verbose logging, else 1. Creates the
    // log sinks, the processor and the window, opens a pending file, shows the window and
    // opens the first positional argument.
    void setUp(VNAApplication &app, int engineLogLevel, const QStringList &positionalArguments);

    // Clears the file-open target, deletes the window and the processor, and releases the log
    // sinks.
    void tearDown(VNAApplication &app);

    VNA::Interface *getInterface() const;
    VNA::Processor *getProcessor() const;

private:
    struct D;
    std::unique_ptr<D> m_d;
};
