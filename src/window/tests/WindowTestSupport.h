// Helpers for the main window's Qt tests.
#pragma once

#include "processor/Processor.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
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

// Makes the device a new window selects PulseAudio's default device, the null sink of the test
// services (the automatic choice may take JACK).
inline void preferPulseAudio(VNA::Processor &processor)
{
    for (const auto &device : processor.getPlaybackDevices()) {
        if (device.implementation == "pulse") {
            QSettings settings;
            settings.setValue("Audio Devices/Implementation", "pulse");
            settings.setValue("Audio Devices/Playback Device",
                              QString::fromStdString(device.deviceName));
            return;
        }
    }
}

} // namespace vnatest
