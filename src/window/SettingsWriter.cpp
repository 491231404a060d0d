#include "SettingsWriter.h"

#include <QSettings>

namespace VNA {

SettingsWriter::SettingsWriter()
    : m_thread([this] { run(); })
{ }

SettingsWriter::~SettingsWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SettingsWriter::store(const QString &group, std::vector<std::pair<QString, QVariant>> values)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back({group, std::move(values)});
    }
    m_wake.notify_one();
}

void SettingsWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        if (m_queue.empty()) {
            return; // quit, with everything written
        }
        const Write write = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        {
            // Synced to the disk when it goes out of scope, on this thread.
            QSettings settings;
            settings.beginGroup(write.group);
            for (const auto &value : write.values) {
                settings.setValue(value.first, value.second);
            }
            settings.endGroup();
        }
        lock.lock();
    }
}

} // namespace VNA
