// Helpers for the main window's Qt tests.
#pragma once

#include <QApplication>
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

} // namespace vnatest
