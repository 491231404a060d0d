// The main window's export commands: Save As, Batch, drag output, and the playback level.
//
// Every export renders the file itself through an ExportJob on the job's own thread; the window
// only starts, follows and stops jobs. Drag output goes into a private folder of its own, and the
// one file the window ever removes is the drag export it made.
#include "Interface.h"

#include "ExportNames.h"
#include "InterfaceIcons.h"
#include "TempoRules.h"
#include "base/Debug.h"
#include "halvorngui/DragLabel.h"
#include "halvorngui/NaiveSvgButton.h"
#include "processor/Processor.h"
#include "zvaudiostream/AudioReadStreamFactory.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>

namespace VNA {

namespace {

// The private folder of drag exports: created owner-only, and removed (when empty) as the window
// goes, after the window has removed the file in it.
class DragFolder : public QObject
{
public:
    explicit DragFolder(QObject *parent)
        : QObject(parent)
    {
        m_dir.setAutoRemove(false);
    }
    ~DragFolder() override
    {
        if (m_dir.isValid()) {
            QDir().rmdir(m_dir.path());
        }
    }
    bool isValid() const { return m_dir.isValid(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

void showMessage(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    // Paths and reasons come from outside: never read as rich text.
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString audioFileFilter()
{
    QStringList patterns;
    for (const std::string &extension :
         zelvane::AudioReadStreamFactory::getSupportedFileExtensions()) {
        patterns << "*." + QString::fromStdString(extension);
    }
    return QObject::tr("Audio files (%1)\nAll files (*.*)").arg(patterns.join(" "));
}

QList<Halvorn::SvgPathElement> pingIcon(float width)
{
    QList<Halvorn::SvgPathElement> elements;
    for (const char *path : Halvorn::svg_ping) {
        elements << Halvorn::SvgPathElement(path, Qt::transparent, Qt::black, width);
    }
    return elements;
}

// A square "stop" in the ping's view box, shown while a drag export runs.
QList<Halvorn::SvgPathElement> stopIcon()
{
    return {Halvorn::SvgPathElement("M 15,15 l 20,0 l 0,20 l -20,0 z", Qt::black, Qt::black, 1.f)};
}

// The Save As dialog. A name that is the open file itself (or that file is gone) is refused
// while the dialog stays open, before the dialog's own question about replacing a file.
class SaveAsDialog : public QFileDialog
{
public:
    SaveAsDialog(Interface *parent, const QString &source, const QString &proposed)
        : QFileDialog(parent, Interface::tr("Save the changed audio as"))
        , m_source(source)
    {
        // The program's own dialog, whatever the desktop offers: a desktop's dialog asks its
        // question about replacing a file before the program can refuse the name.
        setOption(QFileDialog::DontUseNativeDialog);
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        const QString wav = Interface::tr("WAV audio, 24-bit (*.wav)");
        const QString opus = Interface::tr("Ogg Opus audio (*.opus)");
        setNameFilters({wav, opus});
        // A name typed without an extension gets the chosen filter's.
        setDefaultSuffix("wav");
        connect(this, &QFileDialog::filterSelected, this, [this, opus](const QString &filter) {
            setDefaultSuffix(filter == opus ? "opus" : "wav");
        });
        selectFile(proposed);
    }

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (!files.isEmpty() && !QFileInfo(files.first()).isDir()) {
            const QString problem = ExportJob::targetProblem(m_source, files.first());
            if (!problem.isEmpty()) {
                showMessage(this, QMessageBox::Warning, Interface::tr("Save As"), problem);
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    QString m_source;
};

} // namespace

ExportSettings Interface::currentExportSettings() const
{
    ExportSettings settings;
    settings.timeRatio = m_processor->getTimeRatio();
    settings.pitchScale = m_processor->getPitchScale();
    settings.options = m_processor->getInitialOptions(false);
    return settings;
}

void Interface::save()
{
    // The shortcuts reach this even while the button is disabled.
    if (!m_saveButton || !m_saveButton->isEnabled() || m_processor->getFileName().isEmpty()) {
        return;
    }
    if (m_fileJob) {
        return;
    }
    const QString source = QFileInfo(m_processor->getFileName()).absoluteFilePath();
    // A file that has gone since it was opened: said before a name is asked for.
    const QString gone = ExportJob::sourceProblem(source);
    if (!gone.isEmpty()) {
        showMessage(this, QMessageBox::Critical, tr("Failed to save file"),
                    tr("Could not save the audio: %1").arg(gone));
        emit exportFinished(false, gone);
        return;
    }
    const QString name
            = defaultExportName(m_processor->getTrackName().isEmpty() ? fileBaseName(source)
                                                                      : m_processor->getTrackName(),
                                "wav");
    SaveAsDialog dialog(this, source, QFileInfo(source).dir().filePath(name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    saveTo(dialog.selectedFiles().first());
}

void Interface::saveTo(const QString &target)
{
    if (m_fileJob || m_processor->getFileName().isEmpty()) {
        return;
    }
    const QString source = QFileInfo(m_processor->getFileName()).absoluteFilePath();
    const ExportItem item{source, QFileInfo(target).absoluteFilePath(), currentExportSettings()};

    // While the player is still decoding, the render waits for it to finish: the user sees the
    // file whole before it is written.
    const auto status = m_processor->getFileReadStatus();
    if (status && *status == Processor::ReadInProgress) {
        auto *waiting = new QProgressDialog(tr("Waiting for the file to finish loading..."),
                                            tr("Cancel"), 0, 0, this);
        waiting->setWindowTitle(tr("Save As"));
        waiting->setWindowModality(Qt::WindowModal);
        waiting->setMinimumDuration(0);
        auto *poll = new QTimer(waiting);
        connect(poll, &QTimer::timeout, this, [this, waiting, poll, item]() {
            const auto now = m_processor->getFileReadStatus();
            if (now && *now == Processor::ReadInProgress) {
                return;
            }
            poll->stop();
            // Hidden now: a window-modal dialog left showing until its deferred deletion
            // (which a nested event loop puts off) is still counted as modal meanwhile.
            waiting->hide();
            waiting->deleteLater();
            startFileJob({item}, tr("Save As"));
        });
        connect(waiting, &QProgressDialog::canceled, this, [this, waiting]() {
            waiting->hide();
            waiting->deleteLater();
            emit exportFinished(false, tr("Cancelled"));
        });
        poll->start(100);
        waiting->show();
        return;
    }
    startFileJob({item}, tr("Save As"));
}

void Interface::batch()
{
    if (m_fileJob) {
        return;
    }
    QSettings settings;
    settings.beginGroup("General");
    const QString folder = settings.value("last-open-directory").toString();
    settings.endGroup();
    const QStringList inputs = QFileDialog::getOpenFileNames(
            this, tr("Select audio files to process"), folder, audioFileFilter());
    if (inputs.isEmpty()) {
        return;
    }
    const QString output = QFileDialog::getExistingDirectory(
            this, tr("Select the folder for the processed files"),
            QFileInfo(inputs.first()).absolutePath());
    if (output.isEmpty()) {
        return;
    }
    batchInto(inputs, output);
}

void Interface::batchInto(const QStringList &inputs, const QString &folder)
{
    if (m_fileJob || inputs.isEmpty()) {
        return;
    }
    const ExportSettings base = currentExportSettings();
    // With the tempo lock on, every file is taken to the target tempo from its own tempo: the
    // one saved for it, or else the one estimated from it.
    const bool locked = m_bpmLock && m_bpmLock->isChecked() && m_bpmTo;
    std::vector<ExportItem> items;
    QSet<QString> taken;
    QSettings settings;
    settings.beginGroup("Last Source Tempo");
    for (const QString &input : inputs) {
        const QString source = QFileInfo(input).absoluteFilePath();
        ExportItem item{source, batchTargetPath(folder, source, "wav", taken), base};
        if (locked) {
            item.settings.targetTempo = m_bpmTo->value();
            item.settings.sourceTempo = settings.value(savedTempoKey(source), 0.0).toDouble();
        }
        items.push_back(item);
    }
    settings.endGroup();
    m_fileJobIsBatch = true;
    startFileJob(items, tr("Batch"));
}

void Interface::startFileJob(const std::vector<ExportItem> &items, const QString &title)
{
    m_fileJob = new ExportJob(items);
    m_fileProgress = new QProgressDialog(
            items.size() == 1 ? tr("Saving \"%1\"...").arg(QFileInfo(items[0].target).fileName())
                              : tr("Processing %n files...", "", int(items.size())),
            tr("Cancel"), 0, 1000, this);
    m_fileProgress->setWindowTitle(title);
    m_fileProgress->setWindowModality(Qt::WindowModal);
    m_fileProgress->setMinimumDuration(0);
    m_fileProgress->setAutoClose(false);
    m_fileProgress->setAutoReset(false);
    m_fileProgress->setValue(0);
    connect(m_fileJob, &ExportJob::progressChanged, m_fileProgress, &QProgressDialog::setValue);
    connect(m_fileProgress, &QProgressDialog::canceled, m_fileJob, &ExportJob::cancel);
    connect(m_fileJob, &ExportJob::finished, this, &Interface::fileJobFinished,
            Qt::QueuedConnection);
    m_fileJob->start();
}

void Interface::fileJobFinished()
{
    if (!m_fileJob) {
        return;
    }
    const std::vector<ExportResult> results = m_fileJob->getResults();
    delete m_fileJob;
    m_fileJob = nullptr;
    // A job that ends before the dialog has shown itself leaves the dialog's show timer running:
    // cancelled, the dialog never comes up over the message that follows. Deleted later: a modal
    // progress dialog handles events inside setValue, which is where this may have been called
    // from.
    m_fileProgress->disconnect(this);
    m_fileProgress->cancel();
    m_fileProgress->hide();
    m_fileProgress->deleteLater();
    m_fileProgress = nullptr;
    const bool batch = m_fileJobIsBatch;
    m_fileJobIsBatch = false;

    int written = 0;
    bool cancelled = false;
    QStringList failures;
    for (const ExportResult &r : results) {
        if (r.ok) {
            ++written;
        } else if (r.cancelled) {
            cancelled = true;
        } else {
            failures << QString("%1: %2").arg(QFileInfo(r.source).fileName(), r.error);
        }
    }
    const bool ok = written == int(results.size());
    QString message;
    if (batch) {
        message = tr("%1 of %2 files written.").arg(written).arg(results.size());
        if (cancelled) {
            message += "\n" + tr("The batch was cancelled.");
        }
        if (!failures.isEmpty()) {
            message += "\n\n" + tr("Not written:") + "\n" + failures.join("\n");
        }
        showMessage(this, failures.isEmpty() ? QMessageBox::Information : QMessageBox::Warning,
                    tr("Batch"), message);
    } else if (!failures.isEmpty()) {
        message = tr("Could not save the audio: %1").arg(results[0].error);
        showMessage(this, QMessageBox::Critical, tr("Failed to save file"), message);
    } else if (cancelled) {
        message = tr("Cancelled");
    }
    emit exportFinished(ok, message);
}

void Interface::dragClicked()
{
    if (m_exportJob || m_processor->getFileName().isEmpty()) {
        return;
    }
    if (!m_dragFolder) {
        auto *folder = new DragFolder(this);
        if (!folder->isValid()) {
            delete folder;
            showMessage(this, QMessageBox::Critical, tr("Failed to export"),
                        tr("Could not create a private folder for the exported file."));
            return;
        }
        m_dragFolder = folder;
    }
    const QString source = QFileInfo(m_processor->getFileName()).absoluteFilePath();
    QString name = sanitisedFileName(m_processor->getTrackName());
    if (name.isEmpty()) {
        name = sanitisedFileName(fileBaseName(source));
    }
    if (name.isEmpty()) {
        name = "Untitled";
    }
    const QString target = static_cast<DragFolder *>(m_dragFolder)->filePath(name + ".wav");

    m_exportCancelled = false;
    m_exportJob = new ExportJob({{source, target, currentExportSettings()}});
    // The job's signals arrive queued: one that an ended offer left behind is not this job's.
    const unsigned offer = ++m_dragOffer;
    connect(m_exportJob, &ExportJob::progressChanged, this, [this, offer](int permille) {
        if (offer == m_dragOffer) {
            m_dragProgress->setValue(permille);
        }
    });
    connect(
            m_exportJob, &ExportJob::finished, this,
            [this, offer]() {
                if (offer == m_dragOffer) {
                    dragExportFinished();
                }
            },
            Qt::QueuedConnection);

    disconnect(m_dragButton, &QPushButton::clicked, this, &Interface::dragClicked);
    connect(m_dragButton, &QPushButton::clicked, this, &Interface::dragExportCancelled);
    m_dragButton->setToolTip(m_dragButtonCancelToolTip);
    m_dragButton->setPath(stopIcon(), QRectF(6.2, 6, 38, 38));
    m_dragButton->update();
    m_dragLabel->hide();
    m_dragProgress->setRange(0, 1000);
    m_dragProgress->setValue(0);
    m_dragProgress->show();

    m_exportJob->start();
}

void Interface::restoreDragButton()
{
    disconnect(m_dragButton, &QPushButton::clicked, this, &Interface::dragExportCancelled);
    disconnect(m_dragButton, &QPushButton::clicked, this, &Interface::dragClicked);
    connect(m_dragButton, &QPushButton::clicked, this, &Interface::dragClicked);
    m_dragButton->setToolTip(m_dragButtonToolTip);
}

void Interface::dragExportCancelled()
{
    m_exportCancelled = true;
    if (m_exportJob) {
        m_exportJob->cancel();
    }
    restoreDragButton();
    m_dragButton->setPath(pingIcon(2.66f), QRectF(6.2, 6, 38, 38));
    m_dragButton->update();
}

void Interface::endDragOffer()
{
    ++m_dragOffer;
    if (m_exportJob) {
        // Joined before anything else: the job removes the part it was writing as it stops.
        m_exportJob->cancel();
        delete m_exportJob;
        m_exportJob = nullptr;
        emit exportFinished(false, tr("Cancelled"));
    }
    if (!m_exportedFile.isEmpty()) {
        QFile::remove(m_exportedFile);
        m_exportedFile.clear();
    }
    m_exportCancelled = false;
    m_dragProgress->hide();
    m_dragProgress->setValue(0);
    m_dragLabel->setFilePath(QString());
    m_dragLabel->clear();
    m_dragLabel->show();
    restoreDragButton();
    m_dragButton->setPath(pingIcon(4.f), QRectF(6.2, 6, 38, 38));
    m_dragButton->update();
}

void Interface::dragExportFinished()
{
    if (!m_exportJob) {
        return;
    }
    const std::vector<ExportResult> results = m_exportJob->getResults();
    delete m_exportJob;
    m_exportJob = nullptr;
    m_dragProgress->hide();
    m_dragLabel->show();
    if (!m_exportCancelled) {
        restoreDragButton();
        m_dragButton->setPath(pingIcon(4.f), QRectF(6.2, 6, 38, 38));
        m_dragButton->update();
    }

    const bool ok = !results.empty() && results[0].ok && !m_exportCancelled;
    if (ok) {
        const QString target = results[0].target;
        if (!m_exportedFile.isEmpty() && m_exportedFile != target) {
            QFile::remove(m_exportedFile);
        }
        m_exportedFile = target;
        m_dragLabel->setFilePath(target);
        m_dragLabel->setText(m_dragLabelText);
        emit exportFinished(true, QString());
        return;
    }
    QString message = tr("Cancelled");
    if (!results.empty() && !results[0].ok && !results[0].cancelled && !m_exportCancelled) {
        message = tr("Could not export the audio: %1").arg(results[0].error);
        showMessage(this, QMessageBox::Critical, tr("Failed to export"), message);
    }
    emit exportFinished(false, message);
}

void Interface::volumeChanged(float gain)
{
    // A monitoring level: the exports are not affected, and it is not kept between runs.
    m_processor->setOutputGain(gain);
    showLevel(gain);
}

void Interface::showLevel(float gain)
{
    if (!m_levelLabel) {
        return;
    }
    if (!(gain > 0.f)) {
        m_levelLabel->setText(tr("-inf dB"));
    } else {
        m_levelLabel->setText(QString::asprintf("%+.1f dB", 20.0 * std::log10(double(gain))));
    }
}

void Interface::stopExports()
{
    // Each job is told to stop and joined before anything it writes to is removed.
    if (m_exportJob) {
        m_exportJob->cancel();
        delete m_exportJob;
        m_exportJob = nullptr;
    }
    if (m_fileJob) {
        m_fileJob->cancel();
        delete m_fileJob;
        m_fileJob = nullptr;
    }
}

} // namespace VNA
