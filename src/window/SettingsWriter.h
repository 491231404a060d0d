#pragma once

// Stores settings on a thread of its own, so that the GUI thread never waits for the disk.
//
// Writing the settings store locks a file and syncs it (fdatasync, then a renamed copy that is
// synced too): on a busy disk that takes hundreds of milliseconds, during which the window would
// not answer. Values are handed over here and written in the order given; the destructor writes
// what is still pending before it returns, so nothing handed over is lost at quit.

#include <QString>
#include <QVariant>

class QSettings;

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace VNA {

// Writes what `settings` holds to its file now and tells whether the file has it: empty when it
// has, else why not. QSettings keeps a value it cannot write in memory and says nothing (a file
// or folder that cannot be written, a folder in the file's place), or writes it where it is lost
// (a link to /dev/null); what it reports after a sync, and what the path is, tell.
QString settingsSaveProblem(QSettings &settings);

// Called once at start-up, after the application has its names and before anything reads or
// writes the settings. Where the settings file leads to something that is not a file (a link to
// /dev/null or to a device, a pipe), the store may not touch it: reading a pipe blocks, and a
// write replaces what the link leads to (run as root, /dev/null itself). The run's settings are
// then kept in a folder of its own that goes with it. Returns the settings file's path and why
// it is not used, or two empty texts; settingsPathProblem() gives the same later.
std::pair<QString, QString> keepSettingsOffNonFiles();
std::pair<QString, QString> settingsPathProblem();

class SettingsWriter
{
public:
    SettingsWriter();
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter &) = delete;
    SettingsWriter &operator=(const SettingsWriter &) = delete;

    // Stores every key of the group with its value, as one write; returns at once.
    void store(const QString &group, std::vector<std::pair<QString, QVariant>> values);

    // Called on the writer's thread after a write that did not reach the file, with the file's
    // path and the reason (settingsSaveProblem).
    using NotSaved = std::function<void(const QString &path, const QString &problem)>;
    void setNotSaved(NotSaved notSaved);

private:
    struct Write
    {
        QString group;
        std::vector<std::pair<QString, QVariant>> values;
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake; // the thread: something to write, or the end
    std::deque<Write> m_queue;
    NotSaved m_notSaved;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace VNA
