// Settings that cannot be saved: the user is told once, and where.
#include "Interface.h"

#include "base/Debug.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QSettings>
#include <QTimer>

namespace VNA {

void Interface::watchSettings()
{
    const auto pathProblem = settingsPathProblem();
    if (!pathProblem.second.isEmpty()) {
        settingsNotSaved(pathProblem.first, pathProblem.second);
    }
    // The writer's thread hands the news to the GUI thread. It is joined before the window's
    // object goes, which drops a call still queued.
    m_settingsWriter.setNotSaved([this](const QString &path, const QString &problem) {
        QMetaObject::invokeMethod(
                this, [this, path, problem] { settingsNotSaved(path, problem); },
                Qt::QueuedConnection);
    });
}

void Interface::checkSettingsSaved(QSettings &settings, bool inWindow)
{
    const QString problem = settingsSaveProblem(settings);
    if (!problem.isEmpty()) {
        settingsNotSaved(settings.fileName(), problem, inWindow);
    }
}

void Interface::settingsNotSaved(const QString &path, const QString &problem, bool inWindow)
{
    if (m_settingsNotSavedSaid) {
        return;
    }
    m_settingsNotSavedSaid = true;
    Halvorn::getDebug() << "WARNING: Interface: the settings cannot be saved to \"" << path
                        << "\": " << problem << Qt::endl;
    if (!inWindow) {
        return;
    }
    // Not modal: nothing waits for it, and the window goes on as it was. Shown from the event
    // loop, so that a problem found while the window is being built is shown beside it.
    auto *box = new QMessageBox(
            QMessageBox::Warning, tr("Settings cannot be saved"),
            tr("Your settings cannot be saved to\n%1\n(%2).\n\nWhat you choose from now on (the "
               "audio device, the appearance, the folder of the last file opened) is kept "
               "only until the program ends.")
                    .arg(path, problem),
            QMessageBox::Ok, this);
    box->setObjectName("settingsNotSaved");
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QTimer::singleShot(0, box, &QWidget::show);
}

} // namespace VNA
