#include "SignalWatcher.h"

#include "base/Debug.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};
// The first signal not yet handled by the GUI thread, 0 when none.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal flag must be lock-free");

constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

} // namespace

extern "C" void signalHandler(int signal)
{
    int none = 0;
    if (!pendingSignal.compare_exchange_strong(none, signal)) {
        _exit(0);
    }
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (write(signalPipe[1], &number, 1) < 0) {
        // Nothing else is safe to do here; the flag is set in any case.
    }
    errno = savedErrno;
}

SignalWatcher::SignalWatcher(QObject *parent)
    : QObject(parent)
{
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &SignalWatcher::handlePendingSignal);
    }
    for (int s : handledSignals) {
        signal(s, signalHandler);
    }
}

SignalWatcher::~SignalWatcher()
{
    // The handler stays installed and the pipe open until the process ends: a signal during
    // the rest of the tear-down then only sets the flag (the pipe's descriptor is never reused
    // for another file), and the process ends as it would have.
    delete m_notifier;
}

void SignalWatcher::handlePendingSignal()
{
    unsigned char number = 0;
    while (read(signalPipe[0], &number, 1) == 1) { }
    if (m_exitRequested) {
        return;
    }
    m_exitRequested = true;
    Halvorn::getDebug() << "Signal " << pendingSignal.load() << " caught, exiting" << Qt::endl;
    QCoreApplication::exit(0);
}
