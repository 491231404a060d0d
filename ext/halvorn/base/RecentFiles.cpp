/*
 * Keeps a deque of paths in step with numbered settings slots. Construction calls load(), which
 * reads slots up to the first empty one; addFile() normalises the path, rebuilds the deque, writes
 * it through save() and then emits the signal, so a listener finds list and settings already
 * updated.
 */
#include "RecentFiles.h"

#include <QFileInfo>
#include <QSettings>
#include <QUrl>

namespace Halvorn {

static const char *const recentFilesGroup = "Recent Files";
// At most this many keys are looked at when the list is loaded.
static const int maxStoredSlots = 100;

RecentFiles *RecentFiles::m_instance = nullptr;

RecentFiles::RecentFiles(int capacity)
    : m_capacity(capacity)
{
    load();
}

RecentFiles *RecentFiles::getInstance(int capacity)
{
    if (!m_instance) {
        m_instance = new RecentFiles(capacity);
    }
    return m_instance;
}

static QString slotKey(int index)
{
    return QString("recent-file-%1").arg(index);
}

void RecentFiles::load()
{
    QSettings settings;
    settings.beginGroup(recentFilesGroup);
    for (int i = 0; i < maxStoredSlots; ++i) {
        const QString name = settings.value(slotKey(i), "").toString();
        if (name.isEmpty()) {
            break;
        }
        if (i < m_capacity) {
            m_names.push_back(name);
        }
    }
    settings.endGroup();
}

void RecentFiles::save() const
{
    QSettings settings;
    settings.beginGroup(recentFilesGroup);
    // Names are packed from slot 0 because load() stops at a gap. With capacity 5 and three names,
    // slots 3 and 4 get the empty end mark.
    for (int i = 0; i < m_capacity; ++i) {
        settings.setValue(slotKey(i),
                          size_t(i) < m_names.size() ? m_names[size_t(i)] : QString(""));
    }
    settings.endGroup();
}

void RecentFiles::addFile(QString path)
{
    // A dropped file arrives as a URL; store the path it names, so that the entry can be
    // opened again.
    if (path.startsWith("file:")) {
        const QUrl url(path);
        if (url.isLocalFile()) {
            path = url.toLocalFile();
        }
    }
    // Must come before the comparison below, which matches exact text: a relative path would not
    // be recognised as an entry stored in absolute form.
    path = QFileInfo(path).absoluteFilePath();

    std::deque<QString> names;
    names.push_back(path);
    for (const QString &name : m_names) {
        if (name != path) {
            names.push_back(name);
        }
    }
    // A negative capacity counts as zero; cast to size_t unchanged it would become huge and
    // nothing would be trimmed.
    while (names.size() > size_t(m_capacity > 0 ? m_capacity : 0)) {
        names.pop_back();
    }
    m_names = std::move(names);

    save();
    emit recentFilesChanged();
}

std::vector<QString> RecentFiles::getRecentFiles() const
{
    return std::vector<QString>(m_names.begin(), m_names.end());
}

} // namespace Halvorn
