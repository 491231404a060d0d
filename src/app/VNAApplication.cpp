/*
 * Turns the desktop's file-open events into calls of a settable target, or into one stored name
 * while no target is set.
 */
#include "VNAApplication.h"

#include "base/Debug.h"

#include <QFileOpenEvent>

VNAApplication::VNAApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{ }

void VNAApplication::setFileOpenTarget(FileOpenTarget target)
{
    // A name already pending is not delivered here; the caller must fetch it with
    // takePendingFile().
    m_fileOpenTarget = std::move(target);
}

QString VNAApplication::takePendingFile()
{
    QString file;
    std::swap(file, m_pendingFile);
    return file;
}

bool VNAApplication::event(QEvent *e)
{
    if (e->type() == QEvent::FileOpen) {
        if (auto *openEvent = dynamic_cast<QFileOpenEvent *>(e)) {
            const QString file = openEvent->file();
            Halvorn::getDebug() << "VNAApplication: Received file-open event for " << file
                                << Qt::endl;
            // Calling an empty std::function would throw std::bad_function_call.
            if (m_fileOpenTarget) {
                m_fileOpenTarget(file);
            } else {
                m_pendingFile = file;
            }
        }
    }
    // File-open events go on to QApplication too, whose result is returned.
    return QApplication::event(e);
}
