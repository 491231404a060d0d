// The application's engine room: the one object between the decoded file, the time-stretcher and
// the audio device.
//
// Threads. Every public operation except the source operations runs on the GUI thread. The
// device's callback thread pulls through the resampling wrapper into getSourceSamples, which
// holds the state mutex for the whole pull. One file-reading thread per opened file decodes into
// the block record and takes only the block mutex (and, when memory runs out, the state mutex
// and then the block mutex). A device-change worker ("DeviceChange") closes and opens playback
// targets, so that the GUI thread never waits for a sound server; its own mutex comes before
// the state mutex. Lock order: the wrapper's mutex, the state mutex, the block mutex.
// The GUI thread never calls into the wrapper, the audio factory or the playback target while it
// holds the state mutex.
//
// Ownership. The processor owns the read stream, the decoded blocks, the stretcher, the playback
// target and the file-reading thread. The resampling wrapper is created at the first device
// selection and lives until the process ends.
//
// playEnded() is emitted on the callback thread with the state mutex held: receivers that call
// back into the processor must connect with queued delivery.
#pragma once

#include "varnule/VarnuleStretcher.h"
#include "zvvec/RingBuffer.h"

#include "ApplicationPlaybackSource.h"
#include "Transport.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvane {
class AudioReadStream;
class ResamplerWrapper;
class SystemPlaybackTarget;
} // namespace zelvane

namespace VNA {

class DeviceListing;

class Processor
    : public QObject
    , public zelvane::ApplicationPlaybackSource
{
    Q_OBJECT

public:
    // One entry of the device menu.
    struct PlaybackDevice
    {
        QString label;              // long text for the device menu
        QString shortLabel;         // short text for the device button
        std::string implementation; // "pulse", "port" or "jack"; empty for automatic
        std::string deviceName;     // device within the back-end; empty for its default
    };

    // Outcome of the file-reading thread, as the poll sees it.
    enum FileReadStatus {
        ReadInProgress = 0,
        ReadComplete = 1,
        ReadCancelled = 2,
        ReadFailed = 3,
        ReadOutOfMemory = 4
    };

    // The decoded file: 256-frame interleaved blocks, each one 64-byte aligned allocation, with
    // a short last block padded with zeros. The block mutex guards the list and the last-block
    // frames; the rate and channel count are written by open() under the state mutex before a
    // reading thread starts.
    struct BlockRec
    {
        int sampleRate = 0;        // Hz, of the open file; 0 before the first file
        int channels = 0;          // of the open file; 0 before the first file
        int blockSize = 256;       // frames per block
        int lastBlockFrames = 256; // valid frames in the last block
        std::vector<float *> blocks;
        mutable std::mutex mutex; // the block mutex
    };

    class FileReadThread;

    explicit Processor(std::shared_ptr<Varnule::VarnuleStretcher::Logger> logger);
    ~Processor() override;

    Processor(const Processor &) = delete;
    Processor &operator=(const Processor &) = delete;

    // ---- files -------------------------------------------------------------------------------

    // Opens a file path or a file URL and starts decoding it in the background. Throws the
    // stream factory's exceptions, Halvorn::InvalidFileFormat for a file without audio or with a
    // channel count (above 128) or sample rate (outside 8 to 192 kHz) that playback cannot
    // serve, or std::bad_alloc; nothing else. After a failure the previous file's audio stays
    // but does not play on. Samples that are not finite numbers are decoded as silence.
    void open(QString text);

    // Frees every decoded block.
    void clearBlocks();

    QString getFileName() const;
    QString getTrackName() const;
    // No value before the first successful open and after a failed one.
    std::optional<FileReadStatus> getFileReadStatus() const;
    int getBlockCount() const;
    int getSampleRate() const;
    int getChannelCount() const;
    int getBlockSize() const { return m_blockSize; }
    const BlockRec &getBlockRec() const { return m_blockRec; }

    // Frames held by the record: 0 without blocks.
    static int getTotalAudioFrames(const BlockRec &rec);

    // ---- play state --------------------------------------------------------------------------

    void setPlaying(bool playing);
    bool isPlaying() const;
    bool isLooping() const;
    int getPlayingAudioBlock() const;
    float getPlayProportion() const;
    bool isAtRangeStartOrEnd() const;
    float getRangeStart() const;
    float getRangeEnd() const;
    // The preview position in blocks; negative when not previewing.
    int getPreviewPosition() const;

    // ---- engine settings, applied by the next pull ----------------------------------------------

    // A ratio or scale that is not a positive finite number becomes 1.0, with a warning.
    void setTimeRatio(double ratio);
    double getTimeRatio() const;
    void setPitchScale(double scale);
    double getPitchScale() const;
    void setFormantPreserving(bool on);
    bool isFormantPreserving() const;
    void setFinerEngine(bool on);
    bool isFinerEngine() const;
    void setCrispness(int crispness);
    int getCrispness() const;
    void setCenterFocus(bool on);
    bool isCenterFocus() const;
    // A stretcher for the engine settings in force is still being built: the pull goes on
    // with the one it has until it is ready.
    bool isRebuilding() const;

    // The option word for a new stretcher from the current settings. Always real-time.
    int getInitialOptions(bool realTime = true) const;

    // ---- devices -------------------------------------------------------------------------------

    // The device menu: "(auto)" first, then every device of every compiled-in back-end. Made
    // once per run. PortAudio's devices are listed by a helper program in the background
    // (DeviceListing), since that takes a good part of a second and can hang: the first call
    // starts the listing and waits for it.
    std::vector<PlaybackDevice> getPlaybackDevices();

    // Starts making the device menu in the background, unless it is made or being made;
    // playbackDevicesListed() follows on this (the GUI) thread once it is made.
    void listPlaybackDevices();
    bool arePlaybackDevicesListed() const;
    // The device menu as far as it is known without waiting: the whole menu once it is made;
    // before that "(auto)" and the entries that come before PortAudio's (PulseAudio's), numbered
    // as in the whole menu.
    std::vector<PlaybackDevice> getPlaybackDevicesSoFar() const;
    // An entry for a device that the menu does not list (yet): its texts carry no number.
    static PlaybackDevice unlistedDevice(const std::string &implementation,
                                         const std::string &deviceName);

    // Opens the playback target for the device and waits for the outcome; false with the reason
    // in errorString when it cannot be opened, leaving no target. For callers that have nothing
    // else to do meanwhile (the window uses selectPlaybackDeviceInBackground).
    bool selectPlaybackDevice(PlaybackDevice device, std::string &errorString);
    // Records the device as the one wanted and returns at once. A worker thread lets the sound
    // fade out on the old device, closes it once the fade and the silence behind it have been
    // heard, and opens the new one; playbackDeviceSelected() follows on this (the GUI) thread.
    // Until then there is no target: the sound waits for the new device. A later selection
    // supersedes one still pending (only the last one is answered), and the destructor one still
    // running: it waits for a close in progress, which the back-ends bound, and for an open
    // in progress 2 s at most, after which the open is left to finish (and close) by itself.
    void selectPlaybackDeviceInBackground(PlaybackDevice device);
    PlaybackDevice getChosenDevice() const;

    // ---- output level --------------------------------------------------------------------------

    // The largest output level reported since the last call (GUI thread).
    float getOutputLevel();

    // The gain the pull applies to everything it delivers; 1.0 until set. A value that is not
    // finite becomes 1.0 and a negative one 0.0.
    void setOutputGain(float gain);
    float getOutputGain() const;

    // ---- zelvane::ApplicationPlaybackSource -----------------------------------------------------

    std::string getClientName() const override;
    int getApplicationSampleRate() const override;
    int getApplicationChannelCount() const override;
    void setSystemPlaybackBlockSize(int frames) override;
    void setSystemPlaybackSampleRate(int rate) override;
    void setSystemPlaybackChannelCount(int channels) override;
    void setSystemPlaybackLatency(int frames) override;
    int getSourceSamples(float *const *samples, int nchannels, int nframes) override;
    void setOutputLevels(float peakLeft, float peakRight) override;
    void audioProcessingOverload() override;
    // Emits playbackServerGone(), on the back-end's thread.
    void audioServerGone() override;

signals:
    void playEnded();
    void playbackDevicesListed();
    // The outcome of selectPlaybackDeviceInBackground: whether the device opened, and the reason
    // when it did not.
    void playbackDeviceSelected(bool opened, QString errorString);
    // The playback device's sound server has gone: the device plays nothing until a device is
    // selected again. Emitted on one of the device layer's threads: connect with queued delivery.
    void playbackServerGone();

public slots:
    void rewind();
    void play();
    void pause();
    void preview(float proportion);
    void endPreview();
    void jumpToProportion(float proportion);
    void setRangeStart(float proportion);
    void setRangeEnd(float proportion);
    void togglePlay();
    void toggleLoop();

private:
    friend class FileReadThread;

    // The following run with the state mutex held.
    void freeBuffersLocked();
    bool feedOneBlockLocked();
    bool feedDrainSilenceLocked();
    double inputFadeFramesLocked() const;
    // The blocks that an edge's blend draws on for one block (found with the block mutex held).
    struct EdgeInput
    {
        bool apply = false;
        const float *other[2] = {nullptr, nullptr};
        int otherFirst = 0; // file frame of other[0]'s first frame
    };
    EdgeInput edgeForBlockLocked(int block, int frames, int count, bool decoding, bool playing);
    bool beginWrapLocked(int blockFirst, int blockEnd, int count, bool decoding);
    void applyEdgeLocked(const EdgeInput &input, int block, int frames);
    bool advanceEdgeLocked(int block, int frames);
    void fadeInputInLocked(int block, int frames);
    int stopFrameLocked(int rangeEnd, int count, bool decoding) const;
    // The steps of one pull, in order.
    bool readyToPullLocked() const;
    bool applySettingsLocked();
    void postRollLocked(int nframes);
    int retrieveOutputLocked(int from, int nframes);
    void feedAheadLocked(int nframes, int startAvailable, int done, int &fed, int feedLimit);
    bool growOutputLocked(int frames);
    void noteTailLevelLocked(int frames);
    void deliverOutputLocked(float *const *samples, int nchannels, int frames);
    void noteRestLocked(int silentFrames);
    void beginDrainLocked();
    void startPostRollLocked();
    void endDrainLocked();
    void cancelDrainLocked();
    void restartOutputLocked();
    void resetStretcherLocked();
    // True once the silence delivered covers what the device holds (and atLeast frames); else
    // counts the frames of this pull into it.
    bool silenceHeardLocked(int64_t &silence, int nframes, int64_t atLeast = 0) const;
    bool silenceCoversLocked(int64_t silence, int64_t atLeast) const;
    // Makes the changes that wait for the turn, when the transport can turn.
    void turnLocked();
    int blockCountLocked() const;

    // A stretcher for other engine settings than the playing one's (the engine, the stereo
    // focus or the window class): built on the rebuilding thread and swapped in by the pull at
    // the fade's turn, so that the callback neither builds nor frees one.
    struct Rebuild
    {
        int file = 0; // the file it is built for (m_fileSerial)
        int rate = 0;
        int channels = 0;
        int options = 0;
        double ratio = 1.0;
        double pitch = 1.0;
        int windowClass = 1;
        bool centerFocus = false;
        bool finerEngine = true;
    };
    // With the state mutex held: whether the settings call for another stretcher than the
    // playing one, and whether r is built for them.
    bool rebuildWantedLocked() const;
    bool rebuildFitsLocked(const Rebuild &r) const;
    // Asks for a stretcher for the current settings when they call for one; true when the
    // rebuilding thread is to be woken (wakeRebuilder, after the state mutex is released).
    bool requestRebuildLocked();
    void wakeRebuilder();
    // The pull: swaps the rebuilt stretcher in, handing the old one to the rebuilding thread.
    bool rebuiltReadyLocked() const;
    void swapInRebuiltLocked();
    void rebuilderLoop();
    // Sets an engine setting and asks for a stretcher for it when it calls for one.
    template<typename T>
    void setEngineSetting(T &field, T value);

    // GUI thread: after a change of the controls, the device runs or is suspended once the
    // sound has faded out and been heard.
    void updateStop();
    void checkStop();
    void finishStop();
    void abandonStop();
    // GUI thread: an open waits for what is heard of the old file to fade out, and for a
    // device change in flight.
    void fadeOutForOpen();

    // The device menu; PortAudio's entries from portNames, and none after PulseAudio's while
    // portNames is null.
    static std::vector<PlaybackDevice> makeDeviceList(const std::vector<std::string> *portNames);
    void devicesListed(const std::vector<std::string> &portNames);

    // Changing the device. The GUI thread records a request (its generation is returned) and
    // takes the answer; the worker (runDeviceChanges) closes and opens devices.
    struct DeviceChange;
    int requestDeviceChange(const PlaybackDevice &device);
    void runDeviceChanges();
    // The worker: opens the device's target on a thread of its own and waits for it, or, after
    // the quit, for quitOpenLimit at most. False when the quit gave it up (the thread then
    // closes what it opens by itself).
    bool openTarget(const PlaybackDevice &device,
                    std::unique_ptr<zelvane::SystemPlaybackTarget> &target, std::string &error);
    // Waits until the fade has come to rest and the silence behind it has been heard (with
    // heard), or has at least gone into the device, for at most bound; a quit does not wait,
    // nor does a device that has stopped pulling.
    void waitForRest(std::chrono::milliseconds bound, bool heard);
    bool takeDeviceAnswer(int generation, bool &opened, std::string &errorString);
    void deviceAnswered(int generation);

    void suspendTargetIfIdle();
    void resumeTarget();
    void joinFileReadThread();
    static void freeBlockList(std::vector<float *> &blocks);

    QString m_fileName;
    QString m_trackName;
    std::vector<PlaybackDevice> m_devices; // the whole device menu, once it is made
    bool m_devicesListed = false;
    std::unique_ptr<DeviceListing> m_deviceListing; // GUI thread
    PlaybackDevice m_chosenDevice;
    std::unique_ptr<zelvane::SystemPlaybackTarget> m_target;
    // Device changes: what the GUI thread and the worker share (and an open that the quit gave
    // up, which may outlive this object), and the worker.
    std::shared_ptr<DeviceChange> m_change;
    std::thread m_changeThread;
    bool m_changePending = false; // GUI thread: a selection has not been answered yet
    zelvane::ResamplerWrapper *m_wrapper = nullptr; // never deleted
    std::unique_ptr<Varnule::VarnuleStretcher> m_stretcher;
    std::shared_ptr<Varnule::VarnuleStretcher::Logger> m_logger;
    float m_outputGain = 1.f; // as set
    float m_gain = 1.f;       // applied to the last frame delivered, on its way to m_outputGain
    float m_gainStep = 0.f;   // per frame, while it is on its way
    // The state mutex. A standard mutex rather than QMutex so that ThreadSanitizer sees it.
    mutable std::mutex m_mutex;
    const int m_blockSize = 256; // frames per block and per stretcher input call
    BlockRec m_blockRec;
    float **m_inputBuffers = nullptr;  // one block, deinterleaved
    float **m_outputBuffers = nullptr; // one pull's output, per channel
    float **m_outputPointers = nullptr;
    int m_outputCapacity = 0; // frames per channel of the output buffers
    double m_timeRatio = 1.0;
    double m_pitchScale = 1.0;
    bool m_finerEngine = true;
    bool m_finerEngineBuilt = true;
    bool m_formantPreserving = false;
    bool m_centerFocus = false;
    bool m_centerFocusBuilt = false;
    int m_crispness = 5;
    int m_windowClassBuilt = 1;
    // Output levels from the callback thread (writer) to the GUI thread (reader). A negative
    // entry marks a reset: the reader discards what came before it.
    zelvane::RingBuffer<float> m_levelRing;
    std::atomic<bool> m_levelResetRequest{false};
    std::atomic<float> m_lastLevel{0.f};
    std::unique_ptr<FileReadThread> m_fileReadThread;
    std::unique_ptr<zelvane::AudioReadStream> m_readStream;
    bool m_callbackThreadNamed = false;

    // The rebuilding thread and what it shares with the pull (under the state mutex).
    std::thread m_rebuilder;
    std::mutex m_rebuilderMutex; // guards the two flags below, for the wake-ups
    std::condition_variable m_rebuilderWake;
    bool m_rebuilderKicked = false;
    bool m_rebuilderQuit = false;
    int m_fileSerial = 0;                                 // counts the files opened
    std::optional<Rebuild> m_rebuildWanted;               // asked for, not yet being built
    std::unique_ptr<Varnule::VarnuleStretcher> m_rebuilt; // built, not yet swapped in
    Rebuild m_rebuiltFor;
    bool m_rebuiltReady = false; // m_rebuilt is there (null when building it failed)
    // Stretchers the pull has swapped out, freed by the rebuilding thread.
    static constexpr int retiredSlots = 4;
    std::unique_ptr<Varnule::VarnuleStretcher> m_retired[retiredSlots];

    // Playing out the stretcher's tail at the end of the file or range. Output frames are
    // counted from the last reset of the stretcher.
    double m_expectedOutput = 0.0;  // output frames due for the input fed so far
    double m_deliveredOutput = 0.0; // output frames retrieved
    // After the last input block: silence is fed to play out the stretcher (Draining), until
    // the output past the due frames has fallen silent (Quiet); then silence is delivered for the
    // device's latency (PostRoll) before playback ends.
    enum class Tail { None, Draining, Quiet, PostRoll };
    Tail m_tail = Tail::None;
    double m_drainTarget = 0.0;    // output frames to retrieve before playback stops
    double m_drainInputLeft = 0.0; // silent input frames the drain may still feed
    // Blocks that feeding at the steady rate (one pull's worth of input per pull) would still
    // have fed; it lets a light pull feed ahead so that a later one has less to do.
    double m_feedCredit = 0.0;
    // The stretcher's output starts with its start delay, frames that come before the first
    // input frame: they are retrieved and dropped, so that the sound starts at once. -1 until
    // the first block after a reset has been fed, which fixes the delay.
    int m_startSkipLeft = -1;
    // The input's fade-in after a reset: frames faded in so far (-1 when none runs), of how many.
    int m_inputFadedIn = -1;
    double m_inputFadeLength = 1.0;
    // Post-roll: silence for the device's latency after the last output frame, so that
    // playEnded (on which the window pauses and the device drops what it holds) comes once it
    // was heard.
    int64_t m_postRollSilence = 0;       // frames of silence delivered so far
    int64_t m_largestPull = 0;           // the most frames the device has asked for at once
    std::atomic<int> m_systemLatency{0}; // frames at the file's rate, as the device reports

    // Everything heard changes through the transport: play, pause, positions, range, looping,
    // and the turn at which a change is made while nothing is heard (see Transport.h).
    Transport m_transport;
    int64_t m_pulled = 0; // frames pulled since the processor was built
    // A stop: once the fade-out has played and silence has followed for what the device holds,
    // the GUI thread suspends the device.
    bool m_stopping = false; // the device is to be suspended
    // Frames of silence delivered since the fade came to rest; nothing has sounded yet.
    int64_t m_restSilence = int64_t(1) << 40;
    // The fade and the silence behind it have played: judged at each pull, from what the device
    // holds before it, so that the frames of the pull itself are not counted as heard.
    bool m_restHeard = true;
    std::atomic<bool> m_stopHeard{false}; // the fade and the silence behind it have played
    QTimer m_stopTimer;                   // GUI thread: waits for m_stopHeard
    std::chrono::steady_clock::time_point m_stopDeadline; // suspend by then regardless
};

// Decodes the open stream into the block record, one block per read, until the end of the file,
// a decoder failure, memory exhaustion or cancellation.
class Processor::FileReadThread : public QThread
{
public:
    FileReadThread(Processor *processor, BlockRec *rec, zelvane::AudioReadStream *stream);

    std::atomic<int> status{ReadInProgress};

    // Waits for run() to return; afterwards the thread touches nothing shared.
    void waitFinished();

protected:
    void run() override;

private:
    bool appendBlock(float *block, int framesRead);

    Processor *m_processor;             // not owned
    BlockRec *m_rec;                    // not owned
    zelvane::AudioReadStream *m_stream; // owned by the processor
    std::vector<float *> m_spare; // a grown copy of the block list, swapped in under the mutex
    std::mutex m_doneMutex;       // makes the end of run() visible to waitFinished()
    bool m_done = false;
};

} // namespace VNA
