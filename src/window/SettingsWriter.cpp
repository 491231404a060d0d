/*
 * Decides where the settings may be kept and writes them from a background thread. The path check
 * comes first and can redirect QSettings to another folder, which affects only QSettings objects
 * made afterwards. Later, store() queues groups of values under the mutex, and run() takes them
 * one by one, writes each through a QSettings of its own and has settingsSaveProblem() sync it and
 * look at the result. A failure goes to the callback, with the mutex released.
 */
#include "SettingsWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <memory>

namespace VNA {

namespace {

std::pair<QString, QString> pathProblem;
std::unique_ptr<QTemporaryDir> standIn; // the run's own settings folder, when it needs one

// The canonical path has its links resolved, so the message names the target, not the link.
QString nonFileProblem(const QString &path)
{
    return QCoreApplication::translate("Interface", "it leads to %1, which is not a file")
            .arg(QFileInfo(path).canonicalFilePath());
}

} // namespace

std::pair<QString, QString> keepSettingsOffNonFiles()
{
    // The path is put together by hand, so that no QSettings is opened before the check.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
            + "/" + QCoreApplication::organizationName() + "/" + QCoreApplication::applicationName()
            + ".conf";
    struct stat info = {};
    // stat() follows links: a link to a regular file passes as a file, and a dangling one counts
    // as missing.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode)
        || S_ISDIR(info.st_mode)) {
        // Missing, a file or a folder: the store itself refuses what it cannot write.
        return {};
    }
    standIn = std::make_unique<QTemporaryDir>();
    // Without a temporary folder, a folder that not even root can make: every write fails.
    const QString folder = standIn->isValid() ? standIn->path() : "/proc/varnule-audio-settings";
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    pathProblem = {path, nonFileProblem(path)};
    return pathProblem;
}

std::pair<QString, QString> settingsPathProblem()
{
    return pathProblem;
}

QString settingsSaveProblem(QSettings &settings)
{
    settings.sync();
    const QString path = settings.fileName();
    struct stat info = {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &info) == 0;
    // The kind of path is looked at before the status, because a sync can report no error although
    // the path leads to a device.
    if (exists && S_ISDIR(info.st_mode)) {
        return QCoreApplication::translate("Interface", "a folder is in its place");
    }
    if (exists && !S_ISREG(info.st_mode)) {
        return nonFileProblem(path);
    }
    switch (settings.status()) {
    case QSettings::AccessError:
        return QCoreApplication::translate("Interface", "it or its folder cannot be written");
    case QSettings::FormatError:
        return QCoreApplication::translate("Interface", "it cannot be read as a settings file");
    case QSettings::NoError:
        break;
    }
    if (!exists) {
        return QCoreApplication::translate("Interface", "it could not be made");
    }
    return {};
}

// The thread starts here; m_thread is declared last, so everything run() uses already exists.
SettingsWriter::SettingsWriter()
    : m_thread([this] { run(); })
{ }

SettingsWriter::~SettingsWriter()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so the thread cannot miss it between testing its condition and
        // going to sleep.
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

void SettingsWriter::setNotSaved(NotSaved notSaved)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notSaved = std::move(notSaved);
}

void SettingsWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || !m_queue.empty(); });
        // An empty queue after the wait means m_quit is set; while writes remain, they go first.
        if (m_queue.empty()) {
            return; // quit, with everything written
        }
        const Write write = std::move(m_queue.front());
        m_queue.pop_front();
        // Copied under the mutex and called without it, so the callback may itself call store() or
        // setNotSaved().
        const NotSaved notSaved = m_notSaved;
        // Released for the slow part, so that store() does not wait for the disk.
        lock.unlock();
        {
            // Synced to the disk here, on this thread.
            QSettings settings;
            settings.beginGroup(write.group);
            for (const auto &value : write.values) {
                settings.setValue(value.first, value.second);
            }
            settings.endGroup();
            const QString problem = settingsSaveProblem(settings);
            if (!problem.isEmpty() && notSaved) {
                notSaved(settings.fileName(), problem);
            }
        }
        lock.lock();
    }
}

} // namespace VNA
