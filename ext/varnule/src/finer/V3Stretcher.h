// The "finer" engine: every input hop is analysed at up to three FFT sizes at once, the spectrum
// is classified and segmented, per-hop guidance decides which size resynthesises which band and
// how phases advance, and the output is rebuilt by overlap-add, with pitch resampling after the
// stretch.
#pragma once

#include "common/Log.h"
#include "common/RingBuffer.h"
#include "dsp/FFT.h"
#include "dsp/Resampler.h"
#include "dsp/Window.h"
#include "finer/BinClassifier.h"
#include "finer/BinSegmenter.h"
#include "finer/Guide.h"
#include "finer/GuidedPhaseAdvance.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace Varnule {

class StretchCalculator;

// Built and driven only through VarnuleStretcher, which serialises every call. In real-time mode
// nothing here starts a thread; process, retrieve, available and getSamplesRequired run on the
// caller's thread and, after construction, allocate nothing (unless the caller overfills the
// input, which is reported).
class V3Stretcher
{
public:
    struct Parameters
    {
        double sampleRate; // Hz
        int channels;
        int options; // VarnuleStretcher option word
        Parameters(double rate, int ch, int opts)
            : sampleRate(rate)
            , channels(ch)
            , options(opts)
        { }
    };

    struct HopLimits
    {
        int outhopLow;          // smallest preferred output hop, frames
        int outhopHigh;         // largest preferred output hop, frames
        int inhopLow;           // smallest input hop, frames
        int inhopHighReadahead; // input hops from here up switch readahead off
        int inhopHigh;          // largest input hop, frames
    };

    enum Mode { Created = 0, Studying = 1, Processing = 2, Finished = 3 };

    // Smallest output hop a ratio may bring (at 44.1 kHz and above): the ratio is clamped so that
    // the largest input hop still gives this many frames.
    static constexpr double minOuthop = 64.0;

    V3Stretcher(Parameters parameters, double initialTimeRatio, double initialPitchScale, Log log);
    ~V3Stretcher();

    V3Stretcher(const V3Stretcher &) = delete;
    V3Stretcher &operator=(const V3Stretcher &) = delete;

    void reset();

    void setTimeRatio(double ratio);
    void setPitchScale(double scale);
    double getTimeRatio() const;
    double getPitchScale() const;

    // Replaces the formant bit of the option word; read again on every hop.
    void setFormantPreserving(bool on);
    // Refused: the pitch bits are fixed at construction in this engine.
    void setPitchOption(int options);
    int getOptions() const;

    // Widens the input rings for blocks of up to `frames` frames.
    void setMaxProcessSize(size_t frames);

    // Offline: counts the input ahead of processing, so that the output can end at exactly
    // lrint(input x time ratio) frames.
    void study(const float *const *input, size_t frames, bool final);
    void process(const float *const *input, size_t frames, bool final);
    int available();
    size_t getSamplesRequired() const;
    size_t retrieve(float *const *output, size_t frames);

    // Output frames before the one that corresponds to input frame zero.
    size_t getStartDelay() const;

    // Read-only views of the set-up, for diagnostics and tests.
    const Guide::Layout &getLayout() const { return m_layout; }
    const Guide &getGuide() const { return m_guide; }
    const HopLimits &getHopLimits() const { return m_limits; }
    int getFrameSpan() const { return m_frameSpan; }
    int getInhop() const { return m_inhop.load(); }
    bool isReadaheadOn() const { return m_readaheadOn; }
    int getInputRingCapacity() const;
    int getOutputRingCapacity() const;
    const BinClassifier::Parameters &getClassifierParameters() const
    {
        return m_classifierParameters;
    }
    const BinSegmenter::Parameters &getSegmenterParameters() const { return m_segmenterParameters; }
    double getWindowGain(int fftSize) const;
    const GuidedPhaseAdvance *getPhaseAdvance(int fftSize) const;
    const Guide::Guidance &getGuidance(int channel) const;
    Mode getMode() const { return m_mode; }
    bool resamplesBeforeStretch() const;
    bool resamplesAfterStretch() const;
    int getUnityRun() const { return m_unityRun; }

private:
    struct ChannelScaleData
    {
        int fftSize;
        int bufSize; // bins: fftSize / 2 + 1
        std::vector<double> timeDomain;
        std::vector<double> real;
        std::vector<double> imag;
        std::vector<double> mag;
        std::vector<double> phase;
        std::vector<double> advancedPhase; // output phase of the next synthesis frame
        std::vector<double> prevMag;
        std::vector<double> heldKick; // low-band rise held back before an onset
        // The spectrum the inverse transform is given: zero outside the bins that sounded last,
        // synthLow..synthHigh-1, so that only those need clearing for the next hop.
        std::vector<double> synthReal;
        std::vector<double> synthImag;
        int synthLow;
        int synthHigh;
        // longFft samples of overlap-added output, kept circularly: sample i of the output to
        // come is accumulator[(accumulatorStart + i) % longFft]
        std::vector<double> accumulator;
        int accumulatorStart;
        int accumulatorFill;
        ChannelScaleData(int fftSize, int longestFftSize);
    };

    struct ScaleData
    {
        int fftSize;
        bool singleWindow;
        std::unique_ptr<FFT> fft;
        std::unique_ptr<Window<double>> analysisWindow;
        std::unique_ptr<Window<double>> synthesisWindow;
        double windowGain;
        std::unique_ptr<GuidedPhaseAdvance> guided;
        ScaleData(const GuidedPhaseAdvance::Parameters &parameters, Log log);
        ~ScaleData();
    };

    struct ReadaheadFrame
    {
        std::vector<double> timeDomain; // classifyFft samples
        std::vector<double> mag;        // raw FFT magnitudes, classifyFft / 2 + 1
        std::vector<double> phase;
    };

    struct FormantEnvelope
    {
        int fftSize;
        std::vector<double> cepstra;
        std::vector<double> envelope;
        std::vector<double> spare;
    };

    struct ChannelData
    {
        std::map<int, std::shared_ptr<ChannelScaleData>> scales;
        std::vector<double> windowSource; // next frame span of input
        ReadaheadFrame readahead;
        bool haveReadahead;
        std::unique_ptr<BinClassifier> classifier;
        std::vector<BinClassifier::Classification> classification;
        std::vector<BinClassifier::Classification> nextClassification;
        std::unique_ptr<BinSegmenter> segmenter;
        BinSegmenter::Segmentation prevSegmentation;
        BinSegmenter::Segmentation segmentation;
        BinSegmenter::Segmentation nextSegmentation;
        Guide::Guidance guidance;
        std::vector<float> mixdown;   // one output hop, longFft samples
        std::vector<float> resampled; // output-ring-capacity samples
        std::vector<float> recent;    // the last recentFrames frames of the resampler's stream
        // While the resampler is left out: the stream's last 2 x m_resamplerDelay frames, then
        // room for one hop (and for the zeros that end the stream)
        std::vector<double> filterInput;
        std::unique_ptr<RingBuffer<float>> inbuf;
        std::unique_ptr<RingBuffer<float>> outbuf;
        FormantEnvelope formant;
        ChannelData(const BinSegmenter::Parameters &segmenterParameters,
                    const BinClassifier::Parameters &classifierParameters, int longestFftSize,
                    int windowSourceSize, int inRingSize, int outRingSize);
        ~ChannelData();
    };

    Parameters m_parameters;
    HopLimits m_limits;
    Log m_log;
    std::atomic<double> m_timeRatio;          // as requested
    std::atomic<double> m_pitchScale;         // as requested (within the supported range)
    std::atomic<double> m_effectiveTimeRatio; // the ratio the hops are computed from
    Guide m_guide;
    Guide::Layout m_layout;
    int m_frameSpan; // input frames one analysis step looks at
    std::vector<std::shared_ptr<ChannelData>> m_channelData;
    std::map<int, std::shared_ptr<ScaleData>> m_scaleData;
    BinSegmenter::Parameters m_segmenterParameters;
    BinClassifier::Parameters m_classifierParameters;
    std::unique_ptr<StretchCalculator> m_calculator;
    std::unique_ptr<Resampler> m_resampler;
    int m_resamplerMaxFrames; // frames per channel the resampler's buffers were sized for
    // At ratio 1 the resampler is a fixed filter that holds back m_resamplerDelay frames to
    // look ahead. So at pitch 1 (with the steady-pitch bit) it is left out until the pitch first
    // changes after a reset, and its filter, measured when it is made, runs in its place: the
    // same output, for a small part of the work. To take over, the resampler is fed the last
    // frames of the stream at ratio 1, and what it gives again for frames already out is
    // dropped. It stays in the path from then on: once it has run at another ratio its position
    // between input frames is no longer whole, so handing back would move the output by part of
    // a frame.
    static constexpr int recentFrames = 256;
    std::vector<double> m_resamplerTaps; // its filter at ratio 1, reversed; empty: not left out
    int m_streamed;       // frames of the resampler's stream since the reset, up to recentFrames
    int m_heldFrames;     // frames at the end of each channel's `recent` not yet out
    bool m_resamplerIdle; // the resampler has taken nothing since its reset
    int m_resamplerDelay; // frames the resampler holds back at ratio 1
    int m_dropFrames;     // resampler output still to drop: frames already out
    std::atomic<int> m_inhop; // frames
    int m_prevInhop;          // frames
    int m_prevOuthop;         // frames
    int m_unityRun;           // consecutive unity hops, counted once per channel
    int m_startSkip;          // output frames still to drop
    bool m_readaheadOn;
    uint64_t m_totalConsumed;     // input frames
    uint64_t m_totalOutput;       // output frames
    uint64_t m_totalTargetOutput; // 0: no target
    int m_prefill;                // real time: input frames of silence put before the input
    double m_expectedOutput;      // input frames given so far, each times its time ratio
    uint64_t m_studiedInput = 0;  // input frames shown to study()
    Mode m_mode;
    bool m_drained; // finished, and every accumulator emptied
    // After the final block the drain goes one hop per call (process, then each available or
    // retrieve), so that no call runs for long however many channels there are; the output hop
    // of the step that was cut short carries on into the next one, as the drain of the whole
    // tail in one call would have used it. 0 when no drain step is pending.
    int m_drainOuthop;
    bool m_ratioClampReported;
    bool m_pitchClampReported;

    // per-channel scratch pointer arrays
    std::vector<double *> m_outPhases;
    std::vector<std::pair<bool, bool>> m_heldResets; // kick and reset range, kept aside a hop
    std::vector<const double *> m_mags;
    std::vector<const double *> m_phases;
    std::vector<const double *> m_prevMags;
    std::vector<const Guide::Guidance *> m_guidance;
    std::vector<const float *> m_mixdownPtrs;
    std::vector<float *> m_resampledPtrs;
    std::vector<const float *> m_inputPtrs;

    bool isRealTime() const;
    bool isSingleWindow() const;
    double clampedPitchScale(double scale);
    void createResampler();
    void calculateHop();
    void consume();
    void analyseChannel(int channel, int inhop, int prevInhop, int prevOuthop);
    void analyseFormant(int channel);
    void adjustFormant(int channel);
    void adjustPreKick(int channel);
    void synthesiseChannel(int channel, int outhop, bool draining);
    int resampleAfter(int outhop, bool final);
    bool bypassesResampler() const;
    int passResamplerBy(int outhop, bool final);
    int primeResampler();
    int dropAgain(int at, int got);
    void measureResamplerDelay();
    void forgetResamplerStream();
    int resamplerPieceFrames() const;
    int maxOuthop() const;
    int prefillFor() const; // input frames of silence put before the input
    int64_t toInputStart() const;
    int leadInHop(int inhop, int outhop) const; // the output hop of the next frame
    bool keepsStartPhases() const;              // no phase reset in the next frame
    double startDelayFor(double prefillOutput, double timeRatio, double pitch) const;
    void padToTarget();
};

} // namespace Varnule
