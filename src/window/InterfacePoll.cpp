// The main window's 100 ms poll, tempo estimation and the tempo menu.
#include "Interface.h"

#include "PlaybackRules.h"
#include "TempoDriver.h"
#include "processor/Processor.h"

#include "halvorngui/DraggableRangeProgressBar.h"
#include "halvorngui/LevelControl.h"
#include "halvorngui/NaiveSvgButton.h"

#include "base/Debug.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QTimer>

namespace VNA {

namespace {

// Turns the processor's state into what the window shows at each timer tick, and works out a tempo
// for the loaded file. A tick reads the status and the counts, then branches on the status; a
// finished read goes through finishedReading, which stops the timer unless audio is playing. While
// m_tempo is empty a tick may run the estimator, which fills m_tempo, then the tempo menu, then
// the source tempo box. A tempo saved earlier under the same file key wins over the estimate, and
// a choice from the menu is saved under that key.
void logLine(const QString &line)
{
    Halvorn::getDebug() << line << Qt::endl;
}

} // namespace

void Interface::timerElapsed()
{
    // The status first: once it says reading has ended, the counts read after it are the final
    // ones. Read the other way round, reading could end in between, and the finished steps
    // would run once with the counts of a file not yet read to its end.
    const auto status = m_processor->getFileReadStatus();
    const int playBlock = m_processor->getPlayingAudioBlock();
    const int blocks = m_processor->getBlockCount();
    const int frames = Processor::getTotalAudioFrames(m_processor->getBlockRec());
    const double ratio = m_processor->getTimeRatio();
    const int blockSize = m_processor->getBlockSize();
    const int rate = m_processor->getSampleRate();

    // Lets a tempo appear before a long file is read to its end. Once m_tempo holds something the
    // check does nothing, so repeated ticks do not estimate again.
    const auto estimationCheck = [&] {
        if (m_tempo.isEmpty() && blocks > 0
            && blocks > tempoEstimationThresholdBlocks(rate, blockSize)) {
            estimateTempo();
        }
    };
    const auto showNothingLoaded = [this] {
        m_progress->setValue(0);
        m_progress->setRange(0, 1);
        stopPollingEvents();
    };
    const auto disableFileButtons = [this] {
        m_saveButton->setEnabled(false);
        m_playButton->setEnabled(false);
        m_dragButton->setEnabled(false);
    };

    // An absent status becomes -1 and so lands in the default branch, which stops the polling.
    switch (status ? int(*status) : -1) {
    case Processor::ReadInProgress:
        m_progress->setValue(blocks);
        estimationCheck();
        break;
    case Processor::ReadComplete:
        finishedReading(playBlock, blocks, frames, ratio, rate);
        break;
    case Processor::ReadCancelled:
        showNothingLoaded();
        // What was read before the cancel stays usable: if it exceeds the threshold, it still
        // gives a tempo.
        estimationCheck();
        break;
    case Processor::ReadFailed:
        if (blocks == 0) {
            if (m_processor->isPlaying()) {
                pause();
            }
            showCritical(tr("Failed to read file"),
                         tr("Unable to read or decode the file. It may be in an unsupported "
                            "format or protected with a DRM mechanism."));
            disableFileButtons();
            showNothingLoaded();
            break;
        }
        if (!m_decodeFailureShown) {
            // Set before the message box, whose event loop runs the poll again meanwhile.
            m_decodeFailureShown = true;
            showCritical(tr("Failure during decoding"),
                         tr("The file could not be completely read or decoded. It may be "
                            "corrupted or in an unsupported format. Load may be incomplete."));
        }
        // The blocks that could be decoded are treated like a complete file, so a partial load can
        // be played.
        finishedReading(playBlock, blocks, frames, ratio, rate);
        break;
    case Processor::ReadOutOfMemory:
        if (m_processor->isPlaying()) {
            m_processor->pause();
            updateLiveLevel();
            updatePlayButtonState();
        }
        if (!m_tooLargeShown) {
            // Set before the message for the same reason as m_decodeFailureShown above: a tick
            // during the message must not show it again.
            m_tooLargeShown = true;
            showCritical(tr("File too large"),
                         tr("This program needs to load the whole audio file into memory.  "
                            "This file is too large to be loaded."));
            disableFileButtons();
        }
        showNothingLoaded();
        estimationCheck();
        break;
    default:
        stopPollingEvents();
        estimationCheck();
        break;
    }
}

// Runs again at each tick while the file plays, so every step has to bear repetition: the duration
// is filled in only while its field is empty, and the tempo is estimated only while m_tempo is
// empty.
void Interface::finishedReading(int playBlock, int blocks, int frames, double ratio, int rate)
{
    if (m_durFrom->text().isEmpty() && rate > 0) {
        m_durFrom->setText(durationText(sourceDurationSeconds(frames, rate)));
        // The ratio is in the processor already: the box shows it and must not feed back a
        // ratio recomputed from its rounded (and, for long files, clamped) value.
        const QSignalBlocker blocker(m_durTo);
        // For example, 441000 frames at 44100 Hz with a ratio of 1.5 show as 15 seconds.
        m_durTo->setValue(double(frames) * ratio / double(rate));
        m_durTo->setBlank(false);
    }
    if (blocks > 0) {
        // From here on the bar shows the playing position out of all blocks, no longer the number
        // of blocks read.
        m_progress->setRange(0, blocks);
        m_progress->setValue(playBlock);
        m_progress->repaint();
    }
    updateLiveLevel();
    // With playback stopped neither position nor level moves, so the timer can rest until
    // startPollingEvents is called again.
    if (!m_processor->isPlaying()) {
        updatePlayButtonState();
        stopPollingEvents();
    }
    if (blocks > 0 && m_tempo.isEmpty()) {
        estimateTempo();
    }
}

void Interface::updateLiveLevel()
{
    if (m_processor->isPlaying()) {
        m_levelControl->showLiveLevel(m_processor->getOutputLevel());
    } else {
        m_levelControl->hideLiveLevel();
    }
}

// ---- tempo estimation ------------------------------------------------------------------------

void Interface::estimateTempo()
{
    m_bpmMenu->clear();
    m_bpmMenuButton->setEnabled(false);

    const TempoDriverResult result = runTempoEstimator(*m_processor, logLine);
    const Halvorn::TempoEstimate &estimate = result.estimate;
    // An estimator tempo of zero or below means that none was found and is passed on as an empty
    // optional, not as a number.
    m_tempo.takeEstimatorResult(estimate.candidates,
                                estimate.tempo > 0.f ? std::optional<float>(estimate.tempo)
                                                     : std::nullopt,
                                result.durationTempo, logLine);

    setupTempoMenuFromCandidates(m_tempo.getMyEstimate());
    m_bpmMenuButton->setEnabled(!m_tempo.isEmpty());

    const float myEstimate = m_tempo.settleEstimate();

    const QString key = savedTempoKey(m_processor->getFileName());
    QSettings settings;
    settings.beginGroup("Last Source Tempo");
    bool ok = false;
    // A missing entry yields the estimate as the default value; an entry that does not convert to
    // a number clears ok and falls back to the estimate below.
    float tempo = settings.value(key, myEstimate).toFloat(&ok);
    settings.endGroup();
    if (!ok) {
        tempo = myEstimate;
    }
    Halvorn::getDebug() << "Interface::getSavedTempo: key = " << key << " -> " << tempo << Qt::endl;
    setSourceTempo(tempo);
}

void Interface::setSourceTempo(float bpm)
{
    showTempoFields();
    if (m_bpmLock->isChecked()) {
        // With the lock on, the target is read before the source changes and put back afterwards,
        // so whatever the change does to the target box does not last.
        const double target = m_bpmTo->value();
        m_bpmFrom->setValue(bpm);
        m_bpmTo->setValue(target);
    } else {
        m_bpmFrom->setValue(bpm);
    }
}

void Interface::addTempoMaybe(float bpm, bool mayBecomeEstimate, bool replaceNear)
{
    m_tempo.addTempoMaybe(bpm, mayBecomeEstimate, replaceNear);
}

void Interface::addDurationTempi(float bpm)
{
    m_tempo.addDurationTempi(bpm);
}

// ---- the tempo menu ----------------------------------------------------------------------------

void Interface::setupTempoMenuFromCandidates(float current)
{
    m_bpmMenu->clear();
    for (const QString &text :
         tempoMenuTexts(m_tempo.getCandidates(), current, m_tempo.getMyEstimate())) {
        // The text is all that the action carries of its tempo. bpmMenuTriggered parses it back,
        // so tempoMenuTexts and tempoFromMenuText have to agree on the format.
        QAction *action = m_bpmMenu->addAction(text);
        connect(action, &QAction::triggered, this, &Interface::bpmMenuTriggered);
    }
}

void Interface::setupTempoMenuFromCurrent()
{
    setupTempoMenuFromCandidates(float(m_bpmFrom->value()));
}

void Interface::bpmMenuButtonClicked()
{
    // Opens under the middle of the button's lower edge: for a button 60 wide and 20 high, at its
    // point (30, 20).
    m_bpmMenu->exec(m_bpmMenuButton->mapToGlobal(
            QPoint(m_bpmMenuButton->width() / 2, m_bpmMenuButton->height())));
}

void Interface::bpmMenuTriggered()
{
    // sender() is null unless a signal called this slot, so a direct call ends here.
    auto *action = qobject_cast<QAction *>(sender());
    if (!action) {
        return;
    }
    if (const auto bpm = tempoFromMenuText(action->text())) {
        setSourceTempo(*bpm);
        // Saved directly, so that the choice is kept even when the box already shows this tempo
        // and has no change to report.
        saveTempo(*bpm);
    }
}

void Interface::saveTempo(float bpm)
{
    // The group and the key must match those estimateTempo reads, or the saved tempo is not found
    // the next time.
    const QString key = savedTempoKey(m_processor->getFileName());
    Halvorn::getDebug() << "Interface:: saveTempo: key = " << key << " <- " << bpm << Qt::endl;
    QSettings settings;
    settings.beginGroup("Last Source Tempo");
    settings.setValue(key, bpm);
    settings.endGroup();
    checkSettingsSaved(settings);
}

} // namespace VNA
