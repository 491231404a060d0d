// Varnule: real-time time-stretching and pitch-shifting of multi-channel audio.
//
// This is the engine's only public header. A program that uses the engine needs this include
// directory and the engine's static libraries; nothing else of the engine is visible here.
#pragma once

#include <cstddef>
#include <memory>

namespace Varnule {

// The stretcher changes the duration of audio by a time ratio (output duration / input duration,
// so 2.0 plays at half speed) and its pitch by a pitch scale (output frequency / input frequency,
// so 2.0 is an octave up), independently of each other. Either may change while it runs.
//
// One of two engines is chosen once, at construction, by OptionEngineV3: the "finer" engine
// (multi-resolution analysis) or the "faster" engine (a phase vocoder with transient detection).
// Every later call is forwarded to that engine.
//
// Threads: the stretcher has no lock of its own. All calls on one stretcher must be serialised by
// the caller; they may come from different threads (for example construction on one thread,
// processing on an audio thread) as long as they never overlap. In real-time mode the stretcher
// starts no thread and every call runs to completion on the calling thread; process, retrieve,
// available, getSamplesRequired and the setters with unchanged values do not allocate.
class VarnuleStretcher
{
public:
    // The engine's log sink. The engine calls it from whichever thread drives the stretcher
    // (including an audio thread), so an implementation must tolerate calls from several threads
    // and should return quickly. One sink may be shared by any number of stretchers.
    class Logger
    {
    public:
        virtual void log(const char *message) = 0;
        virtual void log(const char *message, double a) = 0;
        virtual void log(const char *message, double a, double b) = 0;
        virtual ~Logger() { }
    };

    // The option word: independent bits, passed to the constructor. Bits not listed are
    // reserved and ignored. Unless a setter below says otherwise a bit is read at construction
    // only, and the stretcher must be rebuilt to change it.
    enum Option {
        // Input arrives in pieces of unknown total length; no worker threads; ratio and pitch
        // may change at any time. Without it the faster engine works offline.
        OptionRealTimeMode = 0x00000001,
        // Stored with the word; no engine reads it.
        OptionIgnoredFlag = 0x00000010,

        // Faster engine, live through setTransientsOption (real-time mode only).
        OptionTransientsBandLimited = 0x00000100,
        OptionTransientsOff = 0x00000200,

        // Faster engine, live through setDetectorOption (real-time mode only). The detector
        // setter also clears the unnamed bit 0x00000400.
        OptionDetectorSoftOnset = 0x00000800,

        // Faster engine, live through setPhaseOption (any mode).
        OptionPhaseUnlaminated = 0x00002000,

        // Faster engine, offline mode: per-channel worker threads never, or always.
        OptionWorkersOff = 0x00010000,
        OptionWorkersAlways = 0x00020000,

        // Window size. Faster engine: short halves the base FFT size, long doubles it (both
        // together fall back to the standard size); finer engine: short selects its
        // single-window mode. Doubled: faster engine's windows twice the FFT size.
        OptionWindowStandard = 0x00000000,
        OptionWindowShort = 0x00100000,
        OptionWindowLong = 0x00200000,
        OptionWindowDoubled = 0x00800000,

        // Formant preservation when the pitch changes; live through setFormantPreserving.
        OptionFormantPreserving = 0x01000000,

        // Where pitch resampling runs; live through setPitchOption in the faster engine's
        // real-time mode only.
        OptionPitchFavourQuality = 0x02000000,
        OptionPitchSteady = 0x04000000,

        // The first two channels are treated as a stereo pair locked around the centre.
        OptionStereoCenterFocus = 0x10000000,

        // Build the finer engine; without it, the faster engine.
        OptionEngineV3 = 0x20000000
    };
    typedef int Options;

    // Builds the engine for `sampleRate` Hz and `channels` channels. An empty `logger` sends the
    // engine's messages to standard error, each line beginning "Varnule: ". The messages that
    // reach the sink are those at or below the process-wide default debug level as it stands
    // now (see setDefaultDebugLevel). A time ratio or pitch scale that is not a positive finite
    // number is replaced by 1.0 with a warning. Throws std::bad_alloc when memory runs out.
    VarnuleStretcher(size_t sampleRate, size_t channels, std::shared_ptr<Logger> logger,
                     Options options, double initialTimeRatio = 1.0,
                     double initialPitchScale = 1.0);
    ~VarnuleStretcher();

    VarnuleStretcher(const VarnuleStretcher &) = delete;
    VarnuleStretcher &operator=(const VarnuleStretcher &) = delete;

    // Ratio and pitch. An unchanged value costs nothing; a value that is not a positive finite
    // number is replaced by 1.0 with a warning.
    void setTimeRatio(double ratio);
    void setPitchScale(double scale);
    double getTimeRatio() const;
    double getPitchScale() const;

    // Live options (see the option word). Refusals are reported through the log only.
    void setFormantPreserving(bool on);
    void setPitchOption(Options options);
    void setTransientsOption(Options options);
    void setPhaseOption(Options options);
    void setDetectorOption(Options options);
    // The engine's current option word.
    Options getOptions() const;

    // The largest block the caller will pass to process; call once after construction.
    void setMaxProcessSize(size_t frames);

    // Empties every buffer and returns the engine to its starting state, keeping ratio, pitch
    // scale and options.
    void reset();

    // Offline mode only: shows the engine the whole input, in order and in blocks of any size,
    // before the first process call; `final` marks the last block. The faster engine measures
    // where the onsets and the silences lie and plans its output from them, so that phases are
    // reset at the onsets; the finer engine counts the frames, so that the output has exactly
    // lrint(frames x time ratio) frames. Refused with a log message in real-time mode and once
    // processing has begun. The input given to process afterwards must be the same.
    void study(const float *const *input, size_t frames, bool final);

    // Appends `frames` frames of every channel (one array per channel). `final` marks the last
    // block of the input.
    void process(const float *const *input, size_t frames, bool final);

    // Frames ready to retrieve in every channel; -1 once all output has been delivered after a
    // final block.
    int available() const;

    // Input frames the engine wants before it can produce more output; the caller may rely only
    // on whether this is positive.
    size_t getSamplesRequired() const;

    // Reads up to `frames` frames into every channel's array; returns the number written.
    size_t retrieve(float *const *output, size_t frames);

    // Output frames the engine produces before the first frame that corresponds to input frame
    // zero, at the current ratio and pitch (0 when the engine aligns them itself).
    size_t getStartDelay() const;

    // The process-wide default debug level (0 warnings, 1 set-up values, 2 detail, 3 per-chunk
    // tracing), copied by every stretcher built afterwards.
    static void setDefaultDebugLevel(int level);
    static int getDefaultDebugLevel();

private:
    class Impl;
    std::unique_ptr<Impl> m_d;
};

} // namespace Varnule
