// Termination signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) end the application cleanly.
//
// The handler itself only does what is safe inside a signal handler: it records the signal in
// a lock-free flag and writes its number to a pipe. The GUI thread reads the pipe, writes
// "Signal N caught, exiting" to the debug log and leaves the event loop with status 0, so that
// the normal tear-down runs (settings are saved, playback and file reading stop). Any further
// signal ends the process at once, with status 0, for the case that the GUI thread or the
// tear-down does not answer.
#pragma once

#include <QObject>

class QSocketNotifier;

class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    // Installs the handler for the four signals; one watcher per process, on the GUI thread.
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

    // True once a signal has been handled: start-up must not enter the event loop any more.
    bool exitRequested() const { return m_exitRequested; }

private:
    void handlePendingSignal();

    QSocketNotifier *m_notifier = nullptr;
    bool m_exitRequested = false;
};

extern "C" void signalHandler(int signal);
