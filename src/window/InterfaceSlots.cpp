// The main window's slots: opening files by dialog and drop, transport and range, the speed,
// tempo, duration and pitch fields, tap tempo, engine options, extras and device choice.
#include "Interface.h"

#include "AboutDialog.h"
#include "DropRules.h"
#include "ExportNames.h"
#include "HelpDialog.h"
#include "InterfaceIcons.h"
#include "PlaybackRules.h"
#include "processor/Processor.h"

#include "halvorngui/AlternativeDial.h"
#include "halvorngui/BurgerButton.h"
#include "halvorngui/ComboThing.h"
#include "halvorngui/DraggableRangeProgressBar.h"
#include "halvorngui/NaiveSvgButton.h"

#include "base/Debug.h"
#include "base/RecentFiles.h"

#include "zvaudiostream/AudioReadStreamFactory.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTimer>

#include <cmath>
#include <mutex>

namespace VNA {

using Halvorn::SvgPathElement;

// Carries the user's actions to the processor and brings its resulting state back into the
// controls. An edit of speed, tempo, duration or pitch sets one ratio or scale on the processor,
// and updateFromTimeRatio or updateFromPitchRatio then refreshes the related fields from it with
// their signals blocked, so that one edit does not set off another. Transport actions end in
// updatePlayButtonState, which ties the button's icon to the poll timer. Devices are opened in the
// background and their outcome arrives later in backgroundDeviceSelected, while dialogs, recent
// files and drops all lead to open() with a path.
void Interface::welcome()
{
    about(AboutDialog::welcome);
}

void Interface::about(AboutDialog::Type type)
{
    // Deletes itself on close.
    auto *dialog = new AboutDialog(this, type);
    // Returns at once, unlike exec(), so the caller goes on while the dialog is up.
    dialog->open();
}

void Interface::about()
{
    about(AboutDialog::about);
}

void Interface::open()
{
    QSettings settings;
    settings.beginGroup("General");
    const QString folder = settings.value("last-open-directory", QString()).toString();
    settings.endGroup();

    QStringList extensions;
    for (const std::string &ext : zelvane::AudioReadStreamFactory::getSupportedFileExtensions()) {
        extensions << QString::fromStdString(ext);
    }
    const QString answer = QFileDialog::getOpenFileName(this, tr("Select audio file to open"),
                                                        folder, openDialogFilter(extensions));
    // The answer is empty when the user cancels, and the file loaded before then stays.
    if (!answer.isEmpty()) {
        open(answer);
    }
    // A button that sent this is released by hand after the dialog. A menu action or a direct call
    // gives no button here, and the step is skipped.
    if (auto *button = qobject_cast<QAbstractButton *>(sender())) {
        button->setDown(false);
    }
}

void Interface::openMostRecent()
{
    const std::vector<QString> files = Halvorn::RecentFiles::getInstance()->getRecentFiles();
    if (!files.empty()) {
        open(files.front());
    }
}

// Rebuilds the whole menu from the list. A call that comes before the menu exists does nothing.
void Interface::recentFilesChanged()
{
    if (!m_recentFilesMenu) {
        return;
    }
    m_recentFilesMenu->clear();
    const std::vector<QString> files = Halvorn::RecentFiles::getInstance()->getRecentFiles();
    QSettings settings;
    settings.beginGroup("Track Name");
    for (size_t i = 0; i < files.size(); ++i) {
        const QString &path = files[i];
        // Shows the track name stored for this path, or the name made from the path when none is
        // stored.
        const QString name = settings.value(path, fileBaseName(path)).toString();
        QAction *action = m_recentFilesMenu->addAction(name);
        // The visible text may be a track title, so the path travels in the object name, where
        // recentFileActivated reads it.
        action->setObjectName(path);
        if (i == 0) {
            // Only the first entry gets the shortcut, the same file that openMostRecent takes.
            // Clearing the menu above removed the action that held it before, so the shortcut does
            // not become ambiguous.
            action->setShortcut(QKeySequence(tr("Ctrl+R")));
        }
        connect(action, &QAction::triggered, this, &Interface::recentFileActivated);
    }
    settings.endGroup();
}

void Interface::recentFileActivated()
{
    if (auto *action = qobject_cast<QAction *>(sender())) {
        open(action->objectName());
    }
}

void Interface::help()
{
    // The entry page every time: the dialog renders it afresh on each request.
    m_helpDialog = Help::createHelpDialog(this, QUrl("qrc:/help/help.html"));
    if (!m_helpDialog) {
        return;
    }
    m_helpDialog->show();
    m_helpDialog->raise();
}

void Interface::helpClicked()
{
    auto *widget = qobject_cast<QWidget *>(sender());
    if (!m_helpMenu || !widget) {
        return;
    }
    // Opens at the centre of the widget that was clicked, which is why a call without a sending
    // widget has to return above.
    m_helpMenu->exec(widget->mapToGlobal(QPoint(widget->width() / 2, widget->height() / 2)));
}

// ---- transport and range ---------------------------------------------------------------------

void Interface::rewind()
{
    m_processor->rewind();
    // While playing, the poll moves the bar. When stopped the timer may be off, so the new
    // position has to be shown here.
    if (!m_processor->isPlaying()) {
        m_progress->setValue(m_processor->getPlayingAudioBlock());
        m_progress->repaint();
        updateLiveLevel();
        updatePlayButtonState();
    }
}

void Interface::play()
{
    m_processor->setPlaying(true);
    startPollingEvents();
}

void Interface::pause()
{
    m_processor->pause();
    updateLiveLevel();
    updatePlayButtonState();
}

void Interface::previewRangeStart(float proportion)
{
    m_processor->preview(proportion);
}

void Interface::previewRangeEnd(float proportion)
{
    m_processor->preview(proportion);
}

void Interface::previewProportion(float proportion)
{
    m_processor->preview(proportion);
    // Unlike the two range previews, this one also moves the play position to the previewed place.
    jumpToProportion(proportion);
}

void Interface::endPreview()
{
    m_processor->endPreview();
}

void Interface::jumpToProportion(float proportion)
{
    m_processor->jumpToProportion(proportion);
    // As in rewind, a stopped player has no poll to move the bar.
    if (!m_processor->isPlaying()) {
        m_progress->setValue(m_processor->getPlayingAudioBlock());
    }
}

void Interface::setRangeStartToPlayPosition()
{
    // Stopped at an end of the range, the position would give no new start, so the request clears
    // the start instead. With a range from 0.2 to 0.8, a pause at 0.5 moves the start to 0.5,
    // while standing idle at 0.2 moves it to 0.
    if (m_processor->isPlaying() || !m_processor->isAtRangeStartOrEnd()) {
        m_progress->setRangeStart(m_processor->getPlayProportion());
    } else {
        m_progress->setRangeStart(0.f);
    }
}

void Interface::setRangeEndToPlayPosition()
{
    // The mirror of setRangeStartToPlayPosition: standing idle at either end of the range puts the
    // end back to 1, the end of the file.
    if (m_processor->isPlaying() || !m_processor->isAtRangeStartOrEnd()) {
        m_progress->setRangeEnd(m_processor->getPlayProportion());
    } else {
        m_progress->setRangeEnd(1.f);
    }
}

void Interface::setRangeStart(float proportion)
{
    m_processor->setRangeStart(proportion);
    // A stopped position must not lie before the range. With the position at 0.2 and a new start
    // of 0.4 the processor is rewound and the bar follows; during playback nothing is moved here.
    if (!m_processor->isPlaying() && m_processor->getPlayProportion() < proportion) {
        m_processor->rewind();
        m_progress->setValue(m_processor->getPlayingAudioBlock());
        m_progress->repaint();
    }
}

void Interface::setRangeEnd(float proportion)
{
    m_processor->setRangeEnd(proportion);
}

void Interface::togglePlay()
{
    // The button's enabled state guards every way into this slot, not just a click: after a failed
    // load has disabled the button, a call from elsewhere does nothing either.
    if (!m_playButton->isEnabled()) {
        return;
    }
    m_processor->setPlaying(!m_processor->isPlaying());
    updateLiveLevel();
    updatePlayButtonState();
}

void Interface::toggleLoop()
{
    m_processor->toggleLoop();
}

// Acts only when m_showingPause disagrees with the processor, so it can be called after any change
// without redrawing needlessly. Icon, tooltip, timer and flag change together; setting one of them
// alone would leave the next call believing the wrong state.
void Interface::updatePlayButtonState()
{
    const bool playing = m_processor->isPlaying();
    if (playing && !m_showingPause) {
        m_playButton->setPath(
                {SvgPathElement("M 3,3 l 4,0 l 0,11 l -4,0 z", Qt::black, Qt::transparent, 0),
                 SvgPathElement("M 9,3 l 4,0 l 0,11 l -4,0 z", Qt::black, Qt::transparent, 0)},
                QRectF(-1, -1, 18, 19));
        m_playButton->setToolTip(tr("Pause"));
        m_playButton->repaint();
        startPollingEvents();
        m_showingPause = true;
    } else if (!playing && m_showingPause) {
        m_playButton->setPath({SvgPathElement(Halvorn::svg_play, Qt::black, Qt::black, 1)},
                              QRectF(0, 231, 620, 520));
        m_playButton->setToolTip(tr("Play"));
        m_playButton->repaint();
        // The last position is shown before the timer stops, because no further tick will correct
        // the bar.
        m_progress->setValue(m_processor->getPlayingAudioBlock());
        stopPollingEvents();
        m_showingPause = false;
    }
}

void Interface::startPollingEvents()
{
    // Calling this while the timer runs starts the interval afresh, so the next tick comes a full
    // 100 ms from now.
    m_timer->stop();
    m_timer->start(100);
}

void Interface::stopPollingEvents()
{
    m_timer->stop();
}

// ---- speed, tempo and duration ---------------------------------------------------------------

void Interface::speedChange(int position)
{
    // With a range mapper the dial's integer position is not the percentage itself, so the mapped
    // value is used; without one the position is taken as the percentage.
    const double percent
            = m_speed->getRangeMapper() ? double(m_speed->getMappedValue()) : double(position);
    const double ratio = ratioForSpeedChange(percent);
    if (ratio != m_processor->getTimeRatio()) {
        m_processor->setTimeRatio(ratio);
    }
    // The dial is named as the exception, so that it is not moved while the user is turning it.
    updateFromTimeRatio(m_speed);
}

void Interface::speedDoubleClicked()
{
    bool ok = false;
    const double ratio = QInputDialog::getDouble(
            this, tr("Set time scale ratio"),
            tr("<b>Set time scale ratio</b><p>The length of the audio file will be multiplied "
               "by...</p>"),
            m_processor->getTimeRatio(), 0.1, 10, 4, &ok);
    // A cancelled dialog leaves ok false and the ratio as it was. No field was the source of the
    // new ratio, so nullptr has all of them refreshed, the dial included.
    if (ok) {
        m_processor->setTimeRatio(ratio);
        updateFromTimeRatio(nullptr);
    }
}

void Interface::speedUp()
{
    m_speed->setValue(speedDialStepUp(m_speed->value()));
    // Called directly so that the fields are refreshed even if the dial did not move. A repeated
    // run for the same position computes the same ratio again and does no harm.
    speedChange(m_speed->value());
}

void Interface::slowDown()
{
    m_speed->setValue(speedDialStepDown(m_speed->value()));
    speedChange(m_speed->value());
}

void Interface::updateFromTimeRatio(QWidget *except)
{
    // The blockers last until the method returns. Without them each setValue below could enter a
    // change handler, which would replace the exact ratio by one computed from a rounded box.
    const QSignalBlocker speedBlocker(m_speed);
    const QSignalBlocker fromBlocker(m_bpmFrom);
    const QSignalBlocker toBlocker(m_bpmTo);
    const QSignalBlocker durBlocker(m_durTo);

    const double ratio = m_processor->getTimeRatio();
    // The widget being edited is skipped, since writing to it would disturb the user's typing or
    // turning. A null exception matches no widget and refreshes everything.
    if (except != m_speed) {
        const float percent = speedChangeForRatio(ratio);
        if (percent != m_speed->getMappedValue()) {
            m_speed->setMappedValue(percent);
        }
    }
    if (except != m_bpmTo) {
        m_bpmTo->setValue(targetTempoFor(m_bpmFrom->value(), ratio));
    }
    if (except != m_durTo) {
        const auto seconds = targetDurationSeconds(
                ratio, Processor::getTotalAudioFrames(m_processor->getBlockRec()),
                m_processor->getSampleRate());
        // Without a target duration to show, the box keeps its value.
        if (seconds) {
            m_durTo->setValue(*seconds);
        }
    }
}

void Interface::bpmFromChange(double bpm)
{
    // A tempo given for the file (by the estimate, the tempo menu, the user): both boxes show
    // it and the one that follows from it.
    showTempoFields();
    // The lock decides what gives way. Locked, the target stays and the ratio changes: a source of
    // 100 against a target of 125 makes the ratio 0.8. Unlocked, the ratio stays and the target
    // moves.
    if (m_bpmLock->isChecked()) {
        m_processor->setTimeRatio(bpm / m_bpmTo->value());
        updateFromTimeRatio(m_bpmTo);
    } else {
        // The target follows the source at the same ratio. The box rounds to one decimal and
        // stops at its maximum, so the ratio is not recomputed from what it shows.
        const QSignalBlocker blocker(m_bpmTo);
        m_bpmTo->setValue(targetTempoFor(bpm, m_processor->getTimeRatio()));
    }
    saveTempo(float(bpm));
    // Deferred because the rebuild clears the menu and thereby deletes its actions, and this slot
    // can run while one of them is still delivering its triggered signal.
    QTimer::singleShot(10, this, &Interface::setupTempoMenuFromCurrent);
}

void Interface::bpmToChange(double bpm)
{
    showTempoFields();
    const float source = float(m_bpmFrom->value());
    // The ratio is a factor of length, so a lower target means a higher ratio: from 120 to 80
    // gives 1.5. A target of zero has no ratio and leaves the processor's as it is.
    if (bpm > 0.0) {
        m_processor->setTimeRatio(double(source) / bpm);
    }
    updateFromTimeRatio(m_bpmTo);
}

void Interface::tapTempoPressed()
{
    // The first tap has no interval to measure and only starts the clock.
    if (!m_tapClock.isValid()) {
        m_tapClock.start();
        return;
    }
    // restart() returns the milliseconds since the previous tap and begins the next interval in
    // the same step, so no time is lost between the two. Taps half a second apart pass 500. While
    // addInterval gives no tempo, the target box is left alone.
    if (const auto bpm = m_taps.addInterval(m_tapClock.restart())) {
        m_bpmTo->setValue(*bpm);
    }
}

void Interface::durToChange(double seconds)
{
    const auto ratio = ratioForTargetDuration(
            seconds, Processor::getTotalAudioFrames(m_processor->getBlockRec()),
            m_processor->getSampleRate());
    // If the duration gives no ratio, the processor keeps its own, and the other fields are
    // refreshed from that.
    if (ratio) {
        m_processor->setTimeRatio(*ratio);
    }
    updateFromTimeRatio(m_durTo);
}

// ---- pitch -------------------------------------------------------------------------------------

void Interface::pitchCentsSpinChange(int)
{
    // The argument is not needed: updatePitchRatio reads all three boxes, which already hold the
    // new value.
    updatePitchRatio();
    updateFromPitchRatio(m_pitchCents);
}

void Interface::pitchSemisChange(int semitones)
{
    // While the dial stands in for a whole octave (it shows 12 for a semitone box of 0 and an
    // octave box of 1), an edit on the dial starts from that octave folded into the dial, so
    // that one step down from 12 is 11 and not 23.
    const int octaves = octavesBeforeDialEdit(m_pitchSemis->value(), m_pitchOcts->value());
    if (octaves != m_pitchOcts->value()) {
        // Silent, because the octave box changing on its own could send the processor a pitch in
        // which the new dial value is still missing. setPitchFromDial applies both together.
        const QSignalBlocker blocker(m_pitchOcts);
        m_pitchOcts->setValue(octaves);
    }
    setPitchFromDial(semitones);
}

// updatePitchRatio reads the boxes and not the dial, so the dial's value has to be in the semitone
// box first. The blocker's scope ends once it is there.
void Interface::setPitchFromDial(int semitones)
{
    {
        const QSignalBlocker blocker(m_pitchSemis);
        m_pitchSemis->setValue(semitones);
    }
    updatePitchRatio();
    updateFromPitchRatio(m_pitch);
}

void Interface::pitchSemisSpinChange(int semitones)
{
    {
        // The dial is brought along silently before the refresh, because updateFromPitchRatio
        // passes its value on to pitchFieldsFor.
        const QSignalBlocker blocker(m_pitch);
        m_pitch->setValue(semitones);
    }
    updatePitchRatio();
    updateFromPitchRatio(m_pitchSemis);
}

void Interface::pitchOctsSpinChange(int)
{
    updatePitchRatio();
    updateFromPitchRatio(m_pitchOcts);
}

void Interface::pitchSemisDoubleClicked()
{
    bool ok = false;
    const double semitones = QInputDialog::getDouble(
            this, tr("Set pitch shift"),
            tr("<b>Set pitch shift</b><p>The number of semitones by which pitches will be "
               "raised is...</p>"),
            12.0 * std::log2(m_processor->getPitchScale()), -35.99, 35.99, 2, &ok);
    // The dialog works in semitones and the processor in a frequency factor: a scale of 1.5 is
    // offered as about 7.02 semitones, and an answer of 12 becomes 2. The boxes are then filled
    // from the scale, the reverse of the usual way.
    if (ok) {
        m_processor->setPitchScale(std::pow(2.0, semitones / 12.0));
        updateFromPitchRatio(nullptr);
    }
}

void Interface::pitchUp()
{
    if (m_pitchSemis->value() < m_pitchSemis->maximum()) {
        m_pitchSemis->setValue(m_pitchSemis->value() + 1);
    } else if (m_pitchOcts->value() >= m_pitchOcts->maximum()) {
        // Semitones and octaves are both at their maximum, so the step is dropped and nothing
        // changes.
        return;
    } else {
        // Carries into the next octave. With a semitone maximum of 12, 12 semitones in octave 0
        // become 1 semitone in octave 1, 13 in all and so one step up; restarting at 0 would
        // repeat the same pitch.
        m_pitchSemis->setValue(1);
        m_pitchOcts->setValue(m_pitchOcts->value() + 1);
    }
    setPitchFromDial(m_pitchSemis->value());
}

void Interface::pitchDown()
{
    if (m_pitchSemis->value() > m_pitchSemis->minimum()) {
        m_pitchSemis->setValue(m_pitchSemis->value() - 1);
    } else if (m_pitchOcts->value() <= m_pitchOcts->minimum()) {
        return;
    } else {
        // The carry downwards: with a minimum of -12, -12 semitones in octave 0 become -1 in
        // octave -1, which makes -13.
        m_pitchSemis->setValue(-1);
        m_pitchOcts->setValue(m_pitchOcts->value() - 1);
    }
    setPitchFromDial(m_pitchSemis->value());
}

// The cents, semitone and octave boxes together define the pitch. A handler must have them up to
// date before it calls this, and the processor is touched only when the scale really differs.
void Interface::updatePitchRatio()
{
    const double scale
            = pitchScaleFor(m_pitchCents->value(), m_pitchSemis->value(), m_pitchOcts->value());
    if (scale != m_processor->getPitchScale()) {
        m_processor->setPitchScale(scale);
    }
}

void Interface::updateFromPitchRatio(QWidget *source)
{
    // None remains for a null source, as after the pitch dialog, when no control was edited.
    PitchSource from = PitchSource::None;
    if (source == m_pitchCents) {
        from = PitchSource::CentsBox;
    } else if (source == m_pitch) {
        from = PitchSource::PitchDial;
    } else if (source == m_pitchSemis) {
        from = PitchSource::SemitoneBox;
    } else if (source == m_pitchOcts) {
        from = PitchSource::OctaveBox;
    }
    // The same pitch can be split between semitones and octaves in more than one way, so the
    // edited control and the current values go in along with the scale.
    const PitchFields fields = pitchFieldsFor(m_processor->getPitchScale(), from, m_pitch->value(),
                                              m_pitchSemis->value(), m_pitchOcts->maximum());
    {
        // All four controls are written under blockers. Otherwise the first setValue could have
        // the pitch recomputed from boxes of which only some hold their new values.
        const QSignalBlocker centsBlocker(m_pitchCents);
        const QSignalBlocker semisBlocker(m_pitchSemis);
        const QSignalBlocker octsBlocker(m_pitchOcts);
        const QSignalBlocker dialBlocker(m_pitch);
        m_pitchCents->setValue(fields.cents);
        m_pitchSemis->setValue(fields.semitones);
        m_pitchOcts->setValue(fields.octaves);
        m_pitch->setValue(fields.dial);
    }
    // The two notes are replaced only as a pair; if either is missing, the dial keeps both of its
    // earlier ones.
    if (fields.noteLeft && fields.noteRight) {
        m_pitch->setNoteLeft(*fields.noteLeft);
        m_pitch->setNoteRight(*fields.noteRight);
        m_pitch->update();
    }
}

// ---- engine options, extras and devices --------------------------------------------------------

void Interface::formantChanged(bool on)
{
    m_processor->setFormantPreserving(on);
}

void Interface::finerOptChanged(int index)
{
    m_processor->setFinerEngine(index == 0);
    // The crispness choice is shown only while the finer engine, index 0, is not selected.
    m_crispLabel->setVisible(index >= 1);
    m_crispOpt->setVisible(index >= 1);
}

void Interface::crispOptChanged(int index)
{
    m_processor->setCrispness(index);
}

void Interface::stereoOptChanged(int index)
{
    m_processor->setCenterFocus(index > 0);
}

void Interface::toggleExtras()
{
    // isHidden() tells whether the panel itself was hidden, so it answers correctly even while the
    // window is not on screen, where isVisible() would be false in either case.
    if (!m_extras->isHidden()) {
        m_rightBar->hide();
        m_extras->hide();
        // Signals are off because setChecked emits toggled, which could call back into this slot
        // and undo the change.
        m_more->blockSignals(true);
        m_more->setChecked(false);
        m_more->blockSignals(false);
        m_more->setToolTip(tr("Show detailed options"));
        // Measured after the hiding, so that the height no longer counts the hidden panel. The
        // width is the fixed compact one, not the hint's.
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

void Interface::deviceOptChanged(int index)
{
    openDevice(index);
    // Set after openDevice, which clears the flag at its start. An opening that did not come
    // through this slot therefore leaves the flag false.
    m_deviceChosen = m_deviceOpening;
}

void Interface::openDevice(int index)
{
    m_deviceChosen = false;
    if (!m_deviceOpt || !m_processor) {
        return;
    }
    // A combo box with no selection reports -1, which ends here with the flag cleared and no
    // device opened.
    if (index < 0 || index >= m_deviceLabels.size()) {
        return;
    }
    // The menu's label is looked up in m_devices and its index is not used there, so the two lists
    // need not have the same order. The first device with that label is taken.
    const QString label = m_deviceLabels[index];
    for (const Processor::PlaybackDevice &device : m_devices) {
        if (device.label != label) {
            continue;
        }
        // Closing the old device and opening the new one can take seconds (a server that is
        // stopped or gone, PortAudio's look at every ALSA device): the window does not wait.
        m_deviceOpening = true;
        // Returns before the device is open. m_deviceOpening is set first and stays true until
        // backgroundDeviceSelected brings the result; in the meantime playbackServerGone keeps
        // quiet.
        m_processor->selectPlaybackDeviceInBackground(device);
        return;
    }
    Halvorn::getDebug() << "WARNING: Interface::openDevice: menu item \"" << label
                        << "\" does not match any "
                        << "current device, ignoring" << Qt::endl;
}

void Interface::backgroundDeviceSelected(bool opened, const QString &error)
{
    // The flags are cleared before the outcome is reported, so that from here on news of a lost
    // server counts for the new device.
    m_deviceOpening = false;
    m_deviceChosen = false;
    deviceSelected(m_processor->getChosenDevice(), opened, error.toStdString());
    // Asked for after failure as well as success, since either can mean that the devices on offer
    // have changed.
    m_processor->listPlaybackDevices();
}

void Interface::storeDevice(const Processor::PlaybackDevice &device)
{
    // Taken on the GUI thread: the disk, busy or not, is left to the writer's thread.
    m_settingsWriter.store("Audio Devices",
                           {{"Implementation", QString::fromUtf8(device.implementation.c_str())},
                            {"Playback Device", QString::fromUtf8(device.deviceName.c_str())}});
}

void Interface::deviceSelected(const Processor::PlaybackDevice &device, bool opened,
                               const std::string &error)
{
    // Only a device that did open is stored, so a failed attempt does not replace the last working
    // choice in the settings.
    if (opened) {
        storeDevice(device);
    } else if (!error.empty()) {
        showDeviceFailure(QCoreApplication::translate(
                                  "Interface", "Failed to open audio device for playback: %1")
                                  .arg(QString::fromUtf8(error.c_str())));
    } else {
        showDeviceFailure(QCoreApplication::translate("Interface",
                                                      "Failed to open audio device for playback."));
    }
}

void Interface::showDeviceFailure(const QString &text)
{
    showDeviceNews(QMessageBox::Critical,
                   QCoreApplication::translate("Interface", "Failed to open audio device"), text);
}

void Interface::showDeviceNews(QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // News of the device comes whenever it comes: inside the open dialog, another message or a
    // progress dialog, each in an event loop of its own. Its message starts no further loop
    // there, and one message box says the latest news.
    if (!m_deviceFailureBox) {
        m_deviceFailureBox = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
        m_deviceFailureBox->setObjectName("deviceFailure");
        // Device names and error texts come from outside the program; as plain text, a "<" in them
        // is shown and not read as markup.
        m_deviceFailureBox->setTextFormat(Qt::PlainText);
        // The box is gone once closed, so m_deviceFailureBox has to read null after that for the
        // next news to get a new box.
        m_deviceFailureBox->setAttribute(Qt::WA_DeleteOnClose);
        m_deviceFailureBox->open();
    } else {
        // Icon and title are replaced along with the text, because a warning about the server can
        // follow a failure to open, or the other way round.
        m_deviceFailureBox->setIcon(icon);
        m_deviceFailureBox->setWindowTitle(title);
        m_deviceFailureBox->setText(text);
    }
}

void Interface::playbackServerGone()
{
    if (m_deviceOpening) {
        return; // about the device that is being replaced
    }
    if (m_processor->isPlaying()) {
        // Paused before the message goes up, so that the play button and the level already show
        // the stop beside it.
        pause();
    }
    showDeviceNews(QMessageBox::Warning, tr("Sound server went away"),
                   tr("The sound server that the audio device played through went away, and "
                      "playback has stopped.\n\nTo reconnect, choose the device again in the "
                      "device menu (under the detailed options)."));
}

void Interface::newerVersionFound(QString) { }

// ---- drops
// ---------------------------------------------------------------------------------------

namespace {

// Accepts the proposed action when it copies, otherwise asks for a copy.
void acceptAsCopy(QDropEvent *event)
{
    if (event->proposedAction() & Qt::CopyAction) {
        event->acceptProposedAction();
    } else {
        // A source told that its data was moved may delete its own file, so a proposed move is
        // answered with a copy. The action must be set before accept(), and acceptProposedAction()
        // would put the proposed one back.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
}

} // namespace

void Interface::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *mime = event->mimeData();
    Halvorn::getDebug() << "dragEnterEvent: format: "
                        << escapedForLog(mime ? mime->formats().join(",") : QString())
                        << ", possibleActions: " << int(event->possibleActions())
                        << ", proposedAction: " << int(event->proposedAction()) << Qt::endl;
    // Only the kind of data is checked here. The file is looked up in dropEvent, so a drag
    // accepted now can still be refused when it is dropped.
    if (dropCarriesFileData(mime)) {
        acceptAsCopy(event);
    } else {
        event->ignore();
    }
}

void Interface::dropEvent(QDropEvent *event)
{
    const QMimeData *mime = event->mimeData();
    Halvorn::getDebug() << "dropEvent: text: \"" << escapedForLog(mime ? mime->text() : QString())
                        << "\"" << Qt::endl;
    if (!dropCarriesFileData(mime)) {
        event->ignore();
        return;
    }
    if (mime->hasFormat("text/uri-list")) {
        Halvorn::getDebug() << "accepting... data is \""
                            << escapedForLog(QString::fromUtf8(mime->data("text/uri-list"))) << "\""
                            << Qt::endl;
    }
    const auto path = fileFromDrop(mime);
    // File data may still hold no usable path, for instance a web address or a folder. The event
    // is then ignored, and the source is not told of a copy that did not happen.
    if (!path) {
        Halvorn::getDebug() << "dropEvent: no regular local file in the data, ignoring" << Qt::endl;
        event->ignore();
        return;
    }
    acceptAsCopy(event);
    open(*path);
}

} // namespace VNA
