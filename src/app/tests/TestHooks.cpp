/*
 * Reads the list of hooks from the environment, floods the debug log from four threads and a
 * timer, and puts a Pa_StartStream that can block in front of PortAudio's. The writers share one
 * heap object with the timer, and the destructor raises its stop flag and joins the threads before
 * that object is freed.
 */
#include "TestHooks.h"

#include "base/Debug.h"

#include <QStringList>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace TestHooks {

bool isSet(const char *hook)
{
    // Items must match exactly, spaces included: in "flood, throw" the second item is " throw", so
    // isSet("throw") is false.
    return QString::fromLocal8Bit(qgetenv("VNA_TEST_HOOKS")).split(',').contains(hook);
}

struct LogFlood::D
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    QTimer timer;
};

LogFlood::LogFlood()
    : m_d(std::make_unique<D>())
{
    for (int t = 1; t <= 4; ++t) {
        m_d->threads.emplace_back([this, t] {
            QThread::currentThread()->setObjectName(QString("Flood%1").arg(t));
            for (long i = 0; !m_d->stop.load(std::memory_order_relaxed); ++i) {
                Halvorn::getDebug()
                        << "flood line " << i << " value " << 0.25 * double(i) << Qt::endl;
            }
        });
    }
    QObject::connect(&m_d->timer, &QTimer::timeout, [] {
        for (int i = 0; i < 50; ++i) {
            Halvorn::getDebug() << "flood line " << i << " from the event loop" << Qt::endl;
        }
    });
    m_d->timer.start(0);
}

LogFlood::~LogFlood()
{
    m_d->timer.stop();
    m_d->stop = true;
    for (std::thread &thread : m_d->threads) {
        thread.join();
    }
}

} // namespace TestHooks

#if __has_include(<portaudio.h>)
#include <portaudio.h>

// Takes the place of the library's own for the whole program.
extern "C" PaError Pa_StartStream(PaStream *stream)
{
    if (TestHooks::isSet("hanging-portaudio")) {
        for (;;) {
            pause();
        }
    }
    using Start = PaError (*)(PaStream *);
    // RTLD_NEXT passes over this definition to the next one in load order; calling Pa_StartStream
    // by name would recurse.
    static const auto start = reinterpret_cast<Start>(dlsym(RTLD_NEXT, "Pa_StartStream"));
    return start(stream);
}
#endif
