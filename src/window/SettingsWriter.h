#pragma once

// Stores settings on a thread of its own, so that the GUI thread never waits for the disk.
//
// Writing the settings store locks a file and syncs it (fdatasync, then a renamed copy that is
// synced too): on a busy disk that takes hundreds of milliseconds, during which the window would
// not answer. Values are handed over here and written in the order given; the destructor writes
// what is still pending before it returns, so nothing handed over is lost at quit.

#include <QString>
#include <QVariant>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace VNA {

class SettingsWriter
{
public:
    SettingsWriter();
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter &) = delete;
    SettingsWriter &operator=(const SettingsWriter &) = delete;

    // Stores every key of the group with its value, as one write; returns at once.
    void store(const QString &group, std::vector<std::pair<QString, QVariant>> values);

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
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace VNA
