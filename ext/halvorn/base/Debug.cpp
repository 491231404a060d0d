#include "Debug.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <stdexcept>

namespace Halvorn {

// Declared in this order so that the mutex outlives the log at static destruction.
std::mutex sharedDebugMutex;
static std::unique_ptr<Debug> debug;
// Set once a run's log has been closed: a log created after that appends to the run's file.
static bool debugWasClosed = false;

namespace {

// The line a thread is assembling: its text so far and the prefix it gets when written.
struct PendingLine
{
    PendingLine()
        : stream(&text)
    { }
    QString text;
    QTextStream stream;
    qint64 stamp = 0;
    QString threadName;
    bool open = false;
};

PendingLine &pendingLine()
{
    thread_local PendingLine line;
    return line;
}

bool isEndOfLine(QTextStream &(*manipulator)(QTextStream &))
{
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    // Callers may still use the unqualified endl that Qt 5.15 deprecates.
    return manipulator == static_cast<QTextStream &(*)(QTextStream &)>(Qt::endl)
            || manipulator == static_cast<QTextStream &(*)(QTextStream &)>(endl);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

} // namespace

Debug::Debug(bool append)
{
    const QString folder = QString("%1/%2").arg(
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation), "log");
    QDir dir(folder);
    if (!dir.exists()) {
        dir.mkpath(".");
    }
    const QString fileName = QString("%1/%2").arg(dir.path(), "debug.log");
    m_file = std::make_unique<QFile>(fileName);
    // Every write goes to the end of the file, wherever that is by then: another instance run
    // with the same home truncates the file when it starts, and a write at this run's own offset
    // would leave a hole of NUL bytes before it.
    if (m_file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        if (!append) {
            // A new run starts a fresh log.
            m_file->resize(0);
        }
        m_stream = std::make_unique<QTextStream>(m_file.get());
        m_stream->setCodec("UTF-8");
        *m_stream << "Debug log opened at " << QDateTime::currentDateTime().toString(Qt::TextDate)
                  << Qt::endl;
        m_timer.start();
    } else {
        fprintf(stderr, "WARNING: Failed to open debug log file %s for writing\n",
                fileName.toUtf8().constData());
    }
}

Debug::~Debug()
{
    std::unique_lock<std::mutex> locker(m_mutex);
    m_turnTaken.wait(locker, [this] { return m_nowWriting == m_nextTurn; });
    m_stream.reset();
    m_file.reset();
}

QTextStream *Debug::beginValue()
{
    if (!m_stream) {
        return nullptr;
    }
    PendingLine &line = pendingLine();
    if (!line.open) {
        line.open = true;
        line.stamp = m_timer.elapsed();
        // A copy of its own: the thread object may be deleted before this thread's storage.
        const QString name = QThread::currentThread()->objectName();
        line.threadName = QString(name.constData(), name.size());
    }
    return &line.stream;
}

void Debug::endLine()
{
    if (!m_stream) {
        return;
    }
    PendingLine &line = pendingLine();
    line.stream.flush();
    {
        // A mutex held for the write let a thread that writes line after line take it again
        // and again before a woken waiter ran, and a writer that lost the processor in the
        // middle of its write held up everyone: on a busy machine the GUI thread waited for
        // most of a second for one line behind a few such threads. The lines take turns
        // instead, and the mutex is held only to take a turn and to pass it on.
        uint64_t turn = 0;
        {
            std::unique_lock<std::mutex> locker(m_mutex);
            turn = m_nextTurn++;
            m_turnTaken.wait(locker, [this, turn] { return m_nowWriting == turn; });
        }
        if (line.open) {
            *m_stream << "@" << line.stamp << " [" << line.threadName << "]: " << line.text;
        }
        *m_stream << Qt::endl;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            ++m_nowWriting;
        }
        m_turnTaken.notify_all();
    }
    line.text.clear();
    line.open = false;
}

Debug &Debug::operator<<(QTextStream &(*manipulator)(QTextStream &))
{
    if (isEndOfLine(manipulator)) {
        endLine();
    } else if (QTextStream *line = beginValue()) {
        *line << manipulator;
    }
    return *this;
}

Debug &getDebug()
{
    std::lock_guard<std::mutex> locker(sharedDebugMutex);
    if (!debug) {
        if (QCoreApplication::applicationName().isEmpty()) {
            throw std::logic_error("Must have a QCoreApplication with application name set "
                                   "before using Debug");
        }
        debug.reset(new Debug(debugWasClosed));
    }
    return *debug;
}

void closeDebug()
{
    std::lock_guard<std::mutex> locker(sharedDebugMutex);
    if (!debug) {
        return;
    }
    // Written through the log object itself: getDebug() would take sharedDebugMutex again.
    *debug << "Debug log closed at " << QDateTime::currentDateTime().toString(Qt::TextDate)
           << Qt::endl;
    debug.reset();
    debugWasClosed = true;
}

} // namespace Halvorn
