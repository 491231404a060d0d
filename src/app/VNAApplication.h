// The application object. Besides QApplication's work it receives the desktop's file-open
// events: each named file goes to the file-open target once start-up has set one (the main
// window), and is kept as the pending file until then (a later event replaces it).
// GUI thread only.
#pragma once

#include <QApplication>
#include <QString>

#include <functional>

class VNAApplication : public QApplication
{
    Q_OBJECT

public:
    using FileOpenTarget = std::function<void(const QString &)>;

    VNAApplication(int &argc, char **argv);

    // An empty target makes later file-open events pending again.
    void setFileOpenTarget(FileOpenTarget target);
    bool hasFileOpenTarget() const { return bool(m_fileOpenTarget); }

    QString pendingFile() const { return m_pendingFile; }
    // Returns the pending file name (empty when there is none) and clears it.
    QString takePendingFile();

protected:
    bool event(QEvent *e) override;

private:
    FileOpenTarget m_fileOpenTarget;
    QString m_pendingFile;
};
