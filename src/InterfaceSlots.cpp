// The main window's slots: opening files by dialog and drop, transport and range, the speed,
// tempo, duration and pitch fields, tap tempo, engine options, extras and device choice.
#include "Interface.h"

#include "processor/Processor.h"

#include "halvorngui/BurgerButton.h"
#include "halvorngui/ComboThing.h"
#include "halvorngui/NaiveSvgButton.h"

#include "base/Debug.h"
#include "base/RecentFiles.h"

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QLabel>
#include <QSettings>
#include <QTimer>

namespace VNA {

void Interface::welcome()
{
    about(AboutDialog::welcome);
}

void Interface::about(AboutDialog::Type) { }

// The enumerator about selects the overload that takes an AboutDialog::Type, so this call does not
// come back to itself.
void Interface::about()
{
    about(AboutDialog::about);
}

void Interface::open() { }

// Opens the first entry of the recent-files list and does nothing when the list is empty, since
// front() on an empty vector is undefined.
void Interface::openMostRecent()
{
    const std::vector<QString> files = Halvorn::RecentFiles::getInstance()->getRecentFiles();
    if (!files.empty()) {
        open(files.front());
    }
}

void Interface::recentFilesChanged() { }

void Interface::recentFileActivated() { }

void Interface::help() { }

void Interface::helpClicked() { }

void Interface::rewind()
{
    m_processor->rewind();
}

// Starts playback whatever the present state is, then starts the poll timer. togglePlay() differs
// in both points: it reverses the state and leaves the timer alone.
void Interface::play()
{
    m_processor->setPlaying(true);
    startPollingEvents();
}

void Interface::pause()
{
    m_processor->pause();
    updatePlayButtonState();
}

void Interface::previewRangeStart(float) { }

void Interface::previewRangeEnd(float) { }

void Interface::previewProportion(float) { }

void Interface::endPreview() { }

void Interface::jumpToProportion(float) { }

void Interface::setRangeStartToPlayPosition() { }

void Interface::setRangeEndToPlayPosition() { }

void Interface::setRangeStart(float) { }

void Interface::setRangeEnd(float) { }

// A disabled play button blocks this slot too, so a call that does not come from the button itself
// cannot start or stop playback.
void Interface::togglePlay()
{
    if (!m_playButton->isEnabled()) {
        return;
    }
    // The new state is worked out from the processor's own, not from the button's appearance, so
    // the two cannot drift into toggling the wrong way.
    m_processor->setPlaying(!m_processor->isPlaying());
    updatePlayButtonState();
}

void Interface::toggleLoop()
{
    m_processor->toggleLoop();
}

void Interface::speedChange(int) { }

void Interface::speedDoubleClicked() { }

void Interface::speedUp() { }

void Interface::slowDown() { }

void Interface::bpmFromChange(double) { }

void Interface::bpmToChange(double) { }

void Interface::tapTempoPressed() { }

void Interface::durToChange(double) { }

void Interface::pitchCentsSpinChange(int) { }

void Interface::pitchSemisChange(int) { }

void Interface::pitchSemisDoubleClicked() { }

void Interface::pitchUp() { }

void Interface::pitchDown() { }

void Interface::pitchSemisSpinChange(int) { }

void Interface::pitchOctsSpinChange(int) { }

void Interface::formantChanged(bool on)
{
    m_processor->setFormantPreserving(on);
}

// Entry 0 selects the finer engine and hides the crispness controls; entry 1 or above selects the
// other engine and shows them. An index of -1, which a Qt combo box reports for no selection,
// switches the finer engine off but also hides the controls.
void Interface::finerOptChanged(int index)
{
    m_processor->setFinerEngine(index == 0);
    m_crispLabel->setVisible(index >= 1);
    m_crispOpt->setVisible(index >= 1);
}

// The index goes to the processor unchanged, so the order of the menu entries is significant.
void Interface::crispOptChanged(int index)
{
    m_processor->setCrispness(index);
}

// Entry 0, like an index of -1, switches the centre focus off; entry 1 or above switches it on.
void Interface::stereoOptChanged(int index)
{
    m_processor->setCenterFocus(index > 0);
}

void Interface::toggleExtras()
{
    // isHidden() tells whether the panel itself was hidden. isVisible() would also be false while
    // the window is not yet shown, and would then lead to the wrong branch.
    if (!m_extras->isHidden()) {
        m_rightBar->hide();
        m_extras->hide();
        // With its signals blocked, the button can take the new checked state without a toggled
        // signal that could call a connected slot again.
        m_more->blockSignals(true);
        m_more->setChecked(false);
        m_more->blockSignals(false);
        m_more->setToolTip(tr("Show detailed options"));
        // The size is read after the panels are hidden, because hidden widgets take no room in a
        // layout. Only the height follows the hint; the width stays at the compact value, whereas
        // the expanded window takes both from the hint.
        setFixedSize(m_compactWidth, sizeHint().height());
    } else {
        m_rightBar->show();
        m_extras->show();
        m_more->blockSignals(true);
        m_more->setChecked(true);
        m_more->blockSignals(false);
        m_more->setToolTip(tr("Hide detailed options"));
        setFixedSize(sizeHint());
    }
}

// Turns a menu index into a label and looks that label up in the processor's current device list.
// Matching by label rather than by position keeps the choice right when devices have come or gone
// since the menu was filled.
void Interface::deviceOptChanged(int index)
{
    if (!m_deviceOpt || !m_processor) {
        return;
    }
    // With three labels, indexes 0 to 2 pass; -1 (no selection) and 3 are ignored.
    if (index < 0 || index >= m_deviceLabels.size()) {
        return;
    }
    const QString label = m_deviceLabels[index];
    for (const Processor::PlaybackDevice &device : m_processor->getPlaybackDevices()) {
        if (device.label != label) {
            continue;
        }
        std::string error;
        if (m_processor->selectPlaybackDevice(device, error)) {
            // The choice is stored only after the device has opened, so a device that failed is
            // not remembered.
            QSettings settings;
            settings.beginGroup("Audio Devices");
            settings.setValue("Implementation", QString::fromUtf8(device.implementation.c_str()));
            settings.setValue("Playback Device", QString::fromUtf8(device.deviceName.c_str()));
            settings.endGroup();
        } else if (!error.empty()) {
            showCritical(QCoreApplication::translate("Interface", "Failed to open audio device"),
                         QCoreApplication::translate("Interface",
                                                     "Failed to open audio device for playback: %1")
                                 .arg(QString::fromUtf8(error.c_str())));
        } else {
            showCritical(QCoreApplication::translate("Interface", "Failed to open audio device"),
                         QCoreApplication::translate("Interface",
                                                     "Failed to open audio device for playback."));
        }
        // The first device with the label decides the outcome, whether it opened or not; a second
        // one with the same label is not tried. The warning below is therefore reached only when
        // no label matched.
        return;
    }
    Halvorn::getDebug() << "WARNING: Interface::deviceOptChanged: menu item \"" << label
                        << "\" does not match any "
                        << "current device, ignoring" << Qt::endl;
}

void Interface::newerVersionFound(QString) { }

// Each call begins a full 100 ms interval, even when the timer is already running.
void Interface::startPollingEvents()
{
    m_timer->stop();
    m_timer->start(100);
}

void Interface::stopPollingEvents()
{
    m_timer->stop();
}

void Interface::updatePlayButtonState() { }

void Interface::dragEnterEvent(QDragEnterEvent *event)
{
    event->ignore();
}

void Interface::dropEvent(QDropEvent *event)
{
    event->ignore();
}

void Interface::updateFromTimeRatio(QWidget *) { }

void Interface::updatePitchRatio() { }

void Interface::updateFromPitchRatio(QWidget *) { }

} // namespace VNA
