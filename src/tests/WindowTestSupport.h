// Helpers for the main window's Qt tests.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include <functional>

namespace vnatest {

// Calls check with the next modal message box once it shows, then closes it.
inline void onNextMessageBox(std::function<void(QMessageBox *)> check)
{
    auto *timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            check(box);
            box->done(QMessageBox::Ok);
        }
    });
    timer->start();
}

// While it lives, every modal dialog that opens is rejected at once, so that keys and clicks
// whose commands ask the user something can be pressed in a test.
class ModalDialogCloser
{
public:
    ModalDialogCloser()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                dialog->reject();
            }
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

} // namespace vnatest
