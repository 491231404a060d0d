// The application's debug log: one text file per run, "<AppDataLocation>/log/debug.log".
//
//     Halvorn::getDebug() << "Processor::open: Succeeded, rate " << rate << Qt::endl;
//
// Every line reads "@<ms since the log opened> [<thread object name>]: <text>". The first line of
// a run reads "Debug log opened at <local date and time>" without prefix.
//
// Threads: getDebug() and every insertion may be called from any thread, except from a signal
// handler. The values of a line are gathered per thread and the whole line is written when the
// thread finishes it with the end-of-line manipulator; so lines of different threads never mix.
// A line that a thread never finishes is not written. Finished lines take turns at the file, in
// the order they were finished: a thread that writes a line now and then (the GUI thread) waits
// for at most one line of every other thread, however fast the others write. The turn is taken
// last in the application's lock order and held only for the write itself; the log's mutex
// guards only the turns.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTextStream>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class QFile;

namespace Halvorn {

class Debug
{
public:
    ~Debug();
    Debug(const Debug &) = delete;
    Debug &operator=(const Debug &) = delete;

    // Appends a value to the calling thread's current line, formatted as a QTextStream formats
    // it (zero-terminated char strings are read as Latin-1).
    template<typename T>
    Debug &operator<<(const T &value)
    {
        if (QTextStream *line = beginValue()) {
            *line << value;
        }
        return *this;
    }

    // Qt::endl finishes the calling thread's line: it is written whole and the file flushed.
    // Other manipulators change the formatting of the rest of the current line.
    Debug &operator<<(QTextStream &(*manipulator)(QTextStream &));

private:
    friend Debug &getDebug();
    friend void closeDebug();
    explicit Debug(bool append);

    QTextStream *beginValue();
    void endLine();

    std::mutex m_mutex;                    // guards the two turns
    std::condition_variable m_turnTaken;   // m_nowWriting moved on
    uint64_t m_nextTurn = 0;               // the turn of the next line finished
    uint64_t m_nowWriting = 0;             // the turn whose line may be written now
    QElapsedTimer m_timer;                 // started after the opening line; line stamps
    std::unique_ptr<QFile> m_file;         // the log file
    std::unique_ptr<QTextStream> m_stream; // null when the file could not be opened
};

// The process-wide log, created by the first call. Throws std::logic_error when the
// application name has not been set yet (a later call tries again).
Debug &getDebug();

// Writes "Debug log closed at <date>" and destroys the log; the last step of main(), once no
// other thread writes. A later getDebug() creates the log again, appending to the file.
void closeDebug();

// Guards the creation, lookup and destruction of the process-wide log. (Standard mutexes here
// rather than QMutex: ThreadSanitizer sees through them.)
extern std::mutex sharedDebugMutex;

} // namespace Halvorn
