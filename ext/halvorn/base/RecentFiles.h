// The files the user opened last, newest first, kept in the settings group "Recent Files" under
// the keys "recent-file-0", "recent-file-1", ... (an empty value marks a free slot).
// One instance per process, created by the first getInstance() and never deleted; GUI thread
// only. The settings are written on every addFile().
#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <vector>

namespace Halvorn {

class RecentFiles : public QObject
{
    Q_OBJECT

public:
    // Creates and loads the list on the first call, keeping at most `capacity` entries; later
    // calls return the same instance and ignore the argument.
    static RecentFiles *getInstance(int capacity = 10);

    // Moves `path` (made absolute; a file URL becomes its local path) to the front of the list,
    // drops what exceeds the capacity, stores every slot and emits recentFilesChanged().
    void addFile(QString path);

    std::vector<QString> getRecentFiles() const;

signals:
    void recentFilesChanged();

protected:
    // Loads the list from the settings. Protected so that a test can build a fresh list.
    explicit RecentFiles(int capacity);

private:
    void load();
    void save() const;

    static RecentFiles *m_instance;
    int m_capacity;
    std::deque<QString> m_names;
};

} // namespace Halvorn
