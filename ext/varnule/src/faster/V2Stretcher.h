// The "faster" engine: a phase vocoder with transient-aware phase resets and pitch shifting by
// resampling.
//
// Threading contract. In real-time mode every operation runs on the caller's thread and the engine
// starts no thread; the caller serialises all calls (the playback processor holds its state mutex
// around each one). In offline mode with more than one channel the engine may run one worker thread
// per channel: the caller of process() writes each channel's input ring, the channel's worker reads
// it and writes the channel's output ring, and the caller of retrieve() reads that. Workers are
// started by the first process() and joined by reset() and by destruction.
//
// Ownership. The engine owns its per-channel data, windows, curves, calculator and workers, and
// deletes them when it reconfigures in full or is destroyed. Output rings replaced while
// processing go to a scavenger that frees them at least ten seconds later.
#pragma once

#include "common/Log.h"
#include "common/RingBuffer.h"
#include "common/Scavenger.h"
#include "common/Thread.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace Varnule {

class FFT;
class Resampler;
template<typename T, typename C>
class Window;
template<typename T>
class SincWindow;
class CompoundAudioCurve;
class SilentAudioCurve;
class StretchCalculator;

class V2Stretcher
{
public:
    V2Stretcher(size_t sampleRate, size_t channels, int options, double initialTimeRatio,
                double initialPitchScale, Log log);
    ~V2Stretcher();

    V2Stretcher(const V2Stretcher &) = delete;
    V2Stretcher &operator=(const V2Stretcher &) = delete;

    void reset();

    void setTimeRatio(double ratio);
    void setPitchScale(double scale);
    double getTimeRatio() const { return m_timeRatio; }
    double getPitchScale() const { return m_pitchScale; }

    void setFormantPreserving(bool on);
    void setPitchOption(int options);
    void setTransientsOption(int options);
    void setPhaseOption(int options);
    void setDetectorOption(int options);
    void setMaxProcessSize(size_t samples);

    size_t getChannelCount() const { return m_channels; }
    int getOptions() const { return m_options.load(std::memory_order_relaxed); }

    // Input frames wanted before more output can come.
    size_t getSamplesRequired() const;

    // Offline only, before the first process(): measures the onset and silence curves over the
    // whole input so that process() can plan its output increments, with phase resets at onsets.
    void study(const float *const *input, size_t samples, bool final);

    void process(const float *const *input, size_t samples, bool final);

    // Frames ready in every channel, or -1 once all output after a final block was delivered.
    int available();
    size_t retrieve(float *const *output, size_t samples);

    // Output frames before the one that corresponds to input frame zero, at the current ratio and
    // pitch. Offline the engine skips them itself and this is 0.
    size_t getStartDelay() const;

    // Sizes of the current configuration, in frames (for diagnostics and tests).
    size_t getFftSize() const { return m_fftSize; }
    size_t getAnalysisWindowSize() const { return m_aWindowSize; }
    size_t getSynthesisWindowSize() const { return m_sWindowSize; }
    size_t getInputIncrement() const { return m_increment; }
    size_t getOutputRingSize() const { return m_outbufSize; }
    size_t getMaxProcessSize() const { return m_maxProcessSize; }
    size_t getBaseFftSize() const { return m_baseFftSize; }
    bool isThreaded() const { return m_threaded; }
    bool isRealTime() const { return m_realtime; }
    int getMode() const { return m_mode; }
    bool hasResampler(size_t channel) const;
    int getDetectorType() const { return m_detectorType; }
    // Count of chunks whose resynthesis was skipped because the frame was left unchanged.
    size_t getUnchangedFrameCount() const { return m_unchangedFrames.load(); }

    // Largest and smallest time ratio and combined ratio the engine honours; beyond them it clamps.
    static constexpr double maxRatio = 1024.0;
    static constexpr double maxPitchScale = 64.0;
    // Largest output ring the sizing asks for, in frames per channel.
    static constexpr size_t maxOutputRingSize = size_t(1) << 20;
    // Frames a real-time caller may leave unread in the output ring and still find room there
    // for the next chunk.
    static constexpr size_t realTimePullFrames = 16384;
    // The real-time output ring's capacity, frames per channel.
    size_t getRealTimeRingSize() const { return m_realTimeRingSize; }
    // Transform frames per output frame at most: at smaller combined ratios each chunk's
    // transforms would yield too few output frames for playback to keep up.
    static constexpr size_t maxTransformPerOutput = 64;
    // Smallest time ratio x pitch scale the engine honours (real-time mode; 1 / maxRatio offline).
    double getMinCombinedRatio() const { return m_minCombinedRatio; }
    // Frames the pitch resampler may write for one piece of a chunk.
    static constexpr size_t resampleBufferFrames = 16384;
    // Input frames of one resampler call: within the buffers the resampler is built with.
    static constexpr size_t maxResamplePiece = 16384;
    // Input frames of one call of the resampler that takes every channel at once (real time with
    // several channels); it writes up to twice as many.
    static constexpr size_t jointResamplePiece = 2048;

    enum Mode { JustCreated = 0, Studying = 1, Processing = 2, Finished = 3 };

    // Most frames one chunk of `increment` input frames writes at time ratio `ratio`.
    static size_t chunkOutputBound(size_t increment, double ratio);

private:
    class ProcessThread;
    struct ChannelData;

    struct Sizes
    {
        size_t fft, aWindow, sWindow, increment, outIncrement;
    };

    void configure();
    void reconfigure();
    void calculateSizes();
    Sizes sizesFor(double ratio, double pitch, int options, bool log) const;
    void findReachableSizes();
    bool resampleBeforeStretching() const;
    bool resampleBeforeStretching(double pitch, int options) const;
    size_t channelBufferSize() const;
    size_t channelBufferSize(const Sizes &sizes) const;
    void createWindows(const std::set<size_t> &sizes);
    void selectWindows();
    void makeResampler(size_t c, int ratioChangeMode, int maxBufferSize);
    std::unique_ptr<Resampler> newResampler(int channels, int ratioChangeMode,
                                            int maxBufferSize) const;
    void makeJointResampler();
    size_t resamplerBufferFrames() const;

    size_t consumeChannel(size_t c, const float *const *input, size_t offset, size_t samples,
                          bool final);
    // Resamples input of channels first to first + count - 1 with their resampler into their
    // input rings: returns the frames taken from each.
    size_t consumeResampled(Resampler &resampler, size_t first, size_t count,
                            const float *const *input, size_t offset, size_t samples,
                            size_t pieceLimit, bool final);
    // Frames the channel's input ring may take now; blockEnd is where the caller's block ends in
    // its input (offset plus frames), which tells a player-sized block from a larger one.
    size_t writableFrames(const ChannelData &cd, size_t blockEnd) const;
    // Whether every channel's output ring has room for the largest chunk (real time).
    bool outputTakesAChunk() const;
    // Real time, from available(): chunks of the input that waited beyond the input rings'
    // limit, while the caller is short of output.
    void catchUp();
    size_t resamplerInputLimit(size_t c, size_t samples, size_t writable) const;
    bool midSideCoded(size_t c) const;
    const float *channelSource(size_t c, const float *const *input, size_t offset, size_t &frames);
    bool processOneChunk();
    void processChunks(size_t c, bool &any, bool &last);
    bool processJointly();
    bool testInbufReadSpace(size_t c);
    void readAnalysisFrame(size_t c);
    void analyseChunk(size_t c);
    // Windows an analysis frame of m_aWindowSize samples in place and folds it, centred, into
    // m_fftSize samples for the transform.
    void foldAnalysisFrame(float *frame, double *folded) const;
    void studyChunk(size_t offset);
    void calculateIncrements(size_t &phaseIncrement, size_t &shiftIncrement, bool &phaseReset);
    bool getIncrements(size_t c, size_t &phaseIncrement, size_t &shiftIncrement, bool &phaseReset);
    void getUnplannedIncrements(size_t c, size_t &phaseIncrement, size_t &shiftIncrement,
                                bool &phaseReset);
    bool processChunkForChannel(size_t c, size_t phaseIncrement, size_t shiftIncrement,
                                bool phaseReset);
    void modifyChunk(size_t c, size_t outputIncrement, bool phaseReset);
    void formantShiftChunk(size_t c);
    void synthesiseChunk(size_t c, size_t shiftIncrement, bool phaseReset);
    void ensureOutputRoom(size_t c, size_t required);
    bool writeChunk(size_t c, size_t shiftIncrement, bool last);
    size_t theoreticalOutput(const ChannelData &cd) const;
    void writeResampled(size_t c, size_t got);
    void resampleChunk(Resampler &resampler, size_t first, size_t count, size_t frames,
                       size_t pieceLimit, bool last);
    // Resets the resampler of channels first to first + count - 1 and feeds it the last frames of
    // their streams at ratio 1; returns the frames it wrote into each channel's buffer.
    size_t primeResampler(Resampler &resampler, size_t first, size_t count);
    // Finds the frames the resampler of those channels holds back at ratio 1, and resets it.
    void measureResamplerDelay(Resampler &resampler, size_t first, size_t count);
    void finishChunk(size_t c, size_t shiftIncrement);
    void writeOutput(RingBuffer<float> &to, float *from, size_t qty, size_t &outCount,
                     size_t theoreticalOut);
    void calculateStretch();
    void holdOnsetsUnstretched(std::vector<int> &increments) const;
    long onsetOffset(size_t chunk) const;
    void joinThreads();
    bool allOutputComplete() const;
    // Frames of silence the input starts behind: the real-time lead-in, or the offline prefill.
    size_t leadFrames() const;
    // Whether the channel's current frame starts in them, or is the first wholly after them.
    bool startsInLeadIn(const ChannelData &cd) const;
    bool isFirstWholeFrame(const ChannelData &cd) const;
    double startOffset() const;
    void leadIn();

    const size_t m_sampleRate;
    const size_t m_channels;

    double m_timeRatio;  // output duration / input duration, as requested
    double m_pitchScale; // output frequency / input frequency, as requested
    double m_ratio;      // time ratio in use, after clamping to the supported range
    double m_pitch;      // pitch scale in use, after clamping

    size_t m_fftSize = 2048;     // frames
    size_t m_aWindowSize = 2048; // analysis window, frames
    size_t m_sWindowSize = 2048; // synthesis window, frames
    size_t m_increment = 256;    // analysis hop, frames
    size_t m_outbufSize = 4096;  // output ring capacity, frames per channel
    size_t m_maxProcessSize = 2048;
    size_t m_expectedInputDuration = 0; // frames; 0 = not given

    bool m_threaded = false;
    bool m_realtime = false;
    std::atomic<int> m_options;

    Log m_log;

    std::atomic<int> m_mode{JustCreated};

    std::map<size_t, std::unique_ptr<Window<float, double>>> m_windows;
    std::map<size_t, std::unique_ptr<SincWindow<float>>> m_sincs;
    Window<float, double> *m_awindow = nullptr;
    SincWindow<float> *m_afilter = nullptr;
    Window<float, double> *m_swindow = nullptr;
    std::unique_ptr<FFT> m_studyFFT;

    Condition m_spaceAvailable;
    Mutex m_threadSetMutex;
    // Set once the worker threads are being joined: they stop after the chunk in hand.
    std::atomic<bool> m_joiningWorkers{false};
    std::set<ProcessThread *> m_threadSet;

    size_t m_inputDuration = 0; // frames seen by the study pass
    int m_detectorType = 1;     // type of the phase-reset curve
    std::vector<float> m_phaseResetDf;
    // Study input not yet measured, per channel, led by half a window of silence as the
    // processing input is; frames before m_studyOffset have been measured and dropped.
    std::vector<std::vector<float>> m_studyInput;
    size_t m_studyOffset = 0;          // frames
    std::vector<float> m_studyFrame;   // one analysis window
    std::vector<double> m_studyFolded; // one FFT frame
    std::vector<double> m_studyMag;    // bins, one channel
    std::vector<double> m_studyMagSum; // bins, summed over the channels
    // Mean input energy per quarter increment over the whole study, led by half a window of
    // silence as the processing input is.
    std::vector<float> m_studyEnvelope;
    std::vector<bool> m_silence;
    int m_silentHistory = 0; // consecutive silent chunks

    // Real time: the transforms of every size, shared by the channels.
    std::map<size_t, std::unique_ptr<FFT>> m_sharedFfts;
    std::vector<std::unique_ptr<ChannelData>> m_channelData;

    // Real time with several channels: one resampler takes the frames of every channel at once,
    // in place of one per channel (one call costs less than one per channel). The channels keep
    // their own output buffers and their own bookkeeping, which moves in step for all of them.
    std::unique_ptr<Resampler> m_jointResampler;
    std::vector<const float *> m_resampleIn; // per channel, the input of the current call
    std::vector<float *> m_resampleOut;      // per channel, its resampler output buffer
    size_t m_jointConsumed = 0; // input frames the last joint call took from every channel

    std::vector<int> m_outputIncrements; // study plan: per chunk, negative at a phase reset

    // Increments of offline threaded processing without a study plan, shared by all channels so
    // that their phases stay in step: entry k + 1 is the output increment of chunk k.
    std::mutex m_unplannedMutex;
    // Guards the swap of an output ring by a worker against reads by the caller (threaded only).
    std::mutex m_outbufMutex;
    std::vector<int> m_unplannedIncrements;

    RingBuffer<int> m_lastProcessOutputIncrements;
    RingBuffer<float> m_lastProcessPhaseResetDf;
    Scavenger<RingBuffer<float>> m_emergencyScavenger;

    std::unique_ptr<CompoundAudioCurve> m_phaseResetAudioCurve;
    std::unique_ptr<SilentAudioCurve> m_silentAudioCurve;
    std::unique_ptr<StretchCalculator> m_stretchCalculator;

    float m_freq0 = 600.f;   // Hz
    float m_freq1 = 1200.f;  // Hz
    float m_freq2 = 12000.f; // Hz

    size_t m_baseFftSize = 2048;
    float m_rateMultiple = 1.f; // sample rate / 48000

    double m_minCombinedRatio = 1.0 / maxRatio;
    size_t m_minReachableSize = 0; // frames: smallest and largest transform or window size
    size_t m_maxReachableSize = 0;
    size_t m_maxBufferSize = 0;    // largest channel buffer any reachable size needs
    size_t m_maxChunkOutput = 0;   // frames: most one chunk writes at any supported ratio and pitch
    size_t m_realTimeRingSize = 0; // frames per channel: the real-time output ring

    // Frames of silence the real-time input starts behind, so that the first input frames lie
    // at the centre of the first frame rather than under its rising edge.
    size_t m_leadIn = 0;
    // Frames that may start in the lead-in with phases carried on from the first of them.
    static constexpr size_t maxLeadInFrames = 32;
    bool m_clampReported = false;
    bool m_resetPhasesNext = false; // the FFT size changed: restart phases from the analysis
    // Input frames from the start of the last silent chunk's frame to the start of the current
    // one, while the sound after that silence has not yet had its phases restarted (else
    // notAfterSilence).
    static constexpr size_t notAfterSilence = ~size_t(0);
    size_t m_framesAfterSilence = notAfterSilence;
    bool m_attackReset = false;   // this chunk's phase reset is the calculator's, at an onset
    bool m_resetEveryBin = false; // this chunk resets every bin, whatever the transient option
    std::atomic<size_t> m_unchangedFrames{0};
};

} // namespace Varnule
