// Helpers for the main window's Qt tests.
#pragma once

#include "Interface.h"
#include "LogCallbacks.h"
#include "Startup.h"

#include "processor/Processor.h"

#include <QApplication>
#include <QMessageBox>
#include <QSettings>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace vnatest {

// For main, after the application object: the names the settings are stored under and the
// resource prefixes, as the program has them.
inline void nameTheApplication()
{
    QApplication::setOrganizationName("Trevanth Ltd");
    QApplication::setApplicationName("Varnule Audio");
    setResourceSearchPaths();
}

// What a window test case plays through: the real processor, one for the whole case, and the
// window over it, a fresh one for each test. A test class derives from QObject first, then
// from this.
class WindowFixture
{
protected:
    std::shared_ptr<Varnule::VarnuleStretcher::Logger> m_logger;
    std::unique_ptr<VNA::Processor> m_processor;
    std::unique_ptr<VNA::Interface> m_window;

    // For initTestCase.
    void startProcessor()
    {
        m_logger = std::make_shared<VNLogCallback>();
        m_processor = std::make_unique<VNA::Processor>(m_logger);
    }

    // What showWindow waits for: the window on the screen, or also holding the keyboard (for
    // tests that press keys or look at the focus).
    enum class Shown { Exposed, Active };

    // A fresh window over the processor, shown. The settings a window reads are the ones stored
    // when it is made.
    void showWindow(Shown shown = Shown::Exposed)
    {
        m_window = std::make_unique<VNA::Interface>(m_processor.get());
        m_window->show();
        if (shown == Shown::Active) {
            QApplication::setActiveWindow(m_window.get());
            QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        } else {
            QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        }
    }

    // For cleanup: stops playback and closes the test's window.
    void closeWindow()
    {
        if (m_processor->isPlaying()) {
            m_processor->setPlaying(false);
        }
        m_window.reset();
    }
};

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

// Closes every modal message box that shows while the object lives (a question as if No were
// chosen), keeping their titles and texts.
class MessageBoxCloser
{
public:
    MessageBoxCloser()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                m_titles << box->windowTitle();
                m_texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(10);
    }
    MessageBoxCloser(const MessageBoxCloser &) = delete;
    MessageBoxCloser &operator=(const MessageBoxCloser &) = delete;
    const QStringList &titles() const { return m_titles; }
    const QStringList &texts() const { return m_texts; }

private:
    QTimer m_timer;
    QStringList m_titles;
    QStringList m_texts;
};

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
