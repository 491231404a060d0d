// A label holding a file path that the user can drag out of the program, as a file URL, into
// another application (copied, never moved). GUI thread only.
#pragma once

#include <QLabel>
#include <QString>

#include <memory>

class QMimeData;

namespace Halvorn {

class DragLabel : public QLabel
{
    Q_OBJECT

public:
    explicit DragLabel(QWidget *parent = nullptr);

    // The file a drag carries; while it is empty no drag starts.
    void setFilePath(QString path) { m_filePath = std::move(path); }
    QString getFilePath() const { return m_filePath; }

    // What a drag of this path carries: the one local-file URL of the path.
    static std::unique_ptr<QMimeData> makeDragData(const QString &path);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

    // Runs the drag of the current path with the copy action; returns when it ends.
    virtual void startDrag();

private:
    QString m_filePath;
    bool m_armed = false;
    int m_pressX = 0;
    int m_pressY = 0;
};

} // namespace Halvorn
