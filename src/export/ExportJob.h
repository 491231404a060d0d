// Renders whole audio files offline through the time-stretcher and writes the results: the work
// behind "Save As...", "Batch..." and drag output.
//
// A job holds a list of items, each a source file, a target file and the settings to render it
// with, and works through them in order on a thread of its own. Each item opens its source
// through the stream factory itself (the player's decoded copy is not touched), so a job never
// waits on the playback processor or its mutexes. The target's extension chooses the writer
// (".wav" 24-bit WAV, ".opus" Ogg Opus). The output has exactly lrint(frames x time ratio)
// frames and starts with the first input frame: the stretcher runs in offline mode, after a
// study pass over the whole input.
//
// No partial file is ever left behind: an item is written to a hidden file beside the target and
// renamed onto the target only when it is complete, so a cancelled or failed item leaves the
// target as it was (absent, or the earlier file of that name). A failed item is reported and the
// job goes on with the next.
//
// An item is rendered from its source as it was when the item began. The source is opened by
// name for each pass over it, and each later opening must find the same file, unchanged, with the
// channels, rate and length the first one found; the rendering must then read as many frames as
// the study did, and the file must not have been written to by its end. Otherwise the item fails
// with "The source changed while it was being exported." (a file renamed over it, truncated or
// rewritten while it was read), or with the reader's own error where the reader fails first.
//
// Threads. The job is created, started, cancelled, waited for and destroyed on one thread (the
// GUI thread). progressChanged(), itemFinished() and finished() are emitted on the job's thread:
// a receiver that lives on the GUI thread gets them queued (Qt's automatic connection does that).
// The destructor cancels and joins the thread.
#pragma once

#include "varnule/VarnuleStretcher.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace VNA {

struct ExportSettings
{
    double timeRatio = 1.0;  // output duration / input duration
    double pitchScale = 1.0; // output frequency / input frequency
    // The stretcher's option word without the real-time bit (engine, formant, stereo focus and
    // the crispness bits of the faster engine).
    int options = 0;
    // With a target tempo (bpm, > 0) the time ratio is replaced by source tempo / target tempo;
    // a source tempo of 0 is estimated from the file.
    double targetTempo = 0.0;
    double sourceTempo = 0.0;
};

struct ExportItem
{
    QString source;
    QString target;
    ExportSettings settings;
};

struct ExportResult
{
    QString source;
    QString target;
    bool ok = false;
    bool cancelled = false;
    QString error;           // why the item failed, for the user
    size_t inputFrames = 0;  // frames read from the source
    size_t outputFrames = 0; // frames written
    size_t paddedFrames = 0; // of those, silence added at the end where the engine fell short
    double timeRatio = 1.0;  // the ratio used (from the tempi when a target tempo was given)
    double sourceTempo = 0.0;
};

class ExportJob : public QObject
{
    Q_OBJECT

public:
    explicit ExportJob(std::vector<ExportItem> items, QObject *parent = nullptr);
    ~ExportJob() override;

    ExportJob(const ExportJob &) = delete;
    ExportJob &operator=(const ExportJob &) = delete;

    // Starts the thread; a second call does nothing.
    void start();
    // Asks the job to stop as soon as it can; the item in hand leaves no file. Any thread.
    void cancel();
    // Waits for the thread to end.
    void wait();

    bool isRunning() const { return m_running.load(); }
    bool isCancelled() const { return m_cancel.load(); }
    // 0 to 1000 over the whole job.
    int getProgress() const { return m_progress.load(); }
    // Results of the items done so far (all of them once finished() was emitted).
    std::vector<ExportResult> getResults() const;

    // Renders one item on the calling thread. `cancel` is polled; `progress` gets 0 to 1000.
    static ExportResult render(const ExportItem &item, const std::atomic<bool> &cancel,
                               const std::function<void(int)> &progress);

    // Why `source` cannot be rendered (it is gone, or not a regular file), or empty.
    static QString sourceProblem(const QString &source);
    // The same, and then why it cannot be rendered to `target` (the target is the source
    // itself, under any name), or empty. The target's extension is not looked at.
    static QString targetProblem(const QString &source, const QString &target);

    // Frames per read and per stretcher call for a file of this shape. A cancel is seen between
    // calls, and the time one call takes grows with the channels and, through the window sizes,
    // with the rate: up to 16 channels at 44.1 kHz (two at any rate) get 1024 frames, which take
    // a few tens of milliseconds even in the sanitizer builds; more get fewer, down to 64 frames,
    // less than one hop of the finer engine at 192 kHz, for 128 channels at 192 kHz.
    static size_t framesPerCall(size_t channels, size_t rate);

    // True for the extensions a target may have ("wav" and "opus", any case).
    static bool isWritableExtension(const QString &path);

signals:
    void progressChanged(int permille);
    void itemFinished(VNA::ExportResult result);
    void finished();

private:
    void run();

    std::vector<ExportItem> m_items;
    std::vector<ExportResult> m_results; // guarded by m_resultsMutex
    mutable std::mutex m_resultsMutex;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_progress{0};
    std::thread m_thread;
    bool m_started = false;
};

} // namespace VNA

Q_DECLARE_METATYPE(VNA::ExportResult)
