// Set-up, live settings and the input/output side of the finer engine. Analysis is in
// V3StretcherAnalysis.cpp, resynthesis in V3StretcherSynthesis.cpp.

#include "finer/V3Stretcher.h"

#include "StretchCalculator.h"
#include "common/Profiler.h"
#include "common/RingBuffer.h"
#include "dsp/FFT.h"
#include "dsp/Resampler.h"
#include "dsp/Window.h"
#include "varnule/VarnuleStretcher.h"

#include <algorithm>
#include <cmath>

namespace Varnule {

namespace {

// The outhop limits are multiplied by the guide's hop scale where they are used (maxOuthop and
// calculateHop), while the inhop limits are applied as they stand. A change here therefore shifts
// the reachable ratios, the readahead decision and the frame span together.
V3Stretcher::HopLimits limitsFor(int options)
{
    if (options & VarnuleStretcher::OptionWindowShort) {
        return {256, 640, 1, 512, 1560};
    }
    return {128, 512, 1, 1024, 1024};
}

// Pitch scales beyond these cannot be resampled (the converter's ratio range).
constexpr double minPitchScale = 1.0 / 128.0;
constexpr double maxPitchScale = 128.0;

} // namespace

// The vectors are sized from bufSize, so that member has to be declared before them in the class.
// A 2048-point size has 1025 bins. The accumulator takes the longest FFT's length, whatever this
// scale's own size is.
V3Stretcher::ChannelScaleData::ChannelScaleData(int size, int longestFftSize)
    : fftSize(size)
    , bufSize(size / 2 + 1)
    , timeDomain(size_t(size), 0.0)
    , real(size_t(bufSize), 0.0)
    , imag(size_t(bufSize), 0.0)
    , mag(size_t(bufSize), 0.0)
    , phase(size_t(bufSize), 0.0)
    , advancedPhase(size_t(bufSize), 0.0)
    , prevMag(size_t(bufSize), 0.0)
    , heldKick(size_t(bufSize), 0.0)
    , synthReal(size_t(bufSize), 0.0)
    , synthImag(size_t(bufSize), 0.0)
    , synthLow(0)
    , synthHigh(0)
    , accumulator(size_t(longestFftSize), 0.0)
    , accumulatorStart(0)
    , accumulatorFill(0)
{ }

// Builds what all channels share for one FFT size: the transform, the window pair, their combined
// gain and the phase advance. The gain needs both windows, so it is summed last.
V3Stretcher::ScaleData::ScaleData(const GuidedPhaseAdvance::Parameters &parameters, Log log)
    : fftSize(parameters.fftSize)
    , singleWindow(parameters.singleWindow)
    , fft(new FFT(parameters.fftSize))
    , windowGain(0.0)
    , guided(new GuidedPhaseAdvance(parameters, log))
{
    fft->initDouble();

    // A size of exactly 2048 still takes the asymmetric pair; only larger sizes, or single-window
    // mode, analyse with a Hann window.
    const bool hannAnalysis = singleWindow || fftSize > 2048;
    analysisWindow.reset(new Window<double>(hannAnalysis ? HannWindow : AsymmetricWindow, fftSize));
    if (singleWindow) {
        synthesisWindow.reset(new Window<double>(HannWindow, fftSize));
    } else if (fftSize > 2048) {
        // Long sizes resynthesise only the middle half of the analysis frame. prefillFor() reads
        // this shorter length back through getSize(), so changing it also moves the silence in
        // front of the input.
        synthesisWindow.reset(new Window<double>(HannWindow, fftSize / 2));
    } else {
        synthesisWindow.reset(new Window<double>(AsymmetricReversedWindow, fftSize));
    }

    const int a = analysisWindow->getSize();
    const int s = synthesisWindow->getSize();
    // Sums the product of the two windows with the synthesis window centred in the analysis
    // window. For a 4096-point analysis and a 2048-point synthesis window the offset is (4096 -
    // 2048) / 2 = 1024, so synthesis samples 0 to 2047 meet analysis samples 1024 to 3071. Equal
    // lengths give offset 0.
    for (int i = 0; i < s; ++i) {
        windowGain += analysisWindow->getValue(i + (a - s) / 2) * synthesisWindow->getValue(i);
    }
}

V3Stretcher::ScaleData::~ScaleData() = default;

V3Stretcher::ChannelData::ChannelData(const BinSegmenter::Parameters &segmenterParameters,
                                      const BinClassifier::Parameters &classifierParameters,
                                      int longestFftSize, int windowSourceSize, int inRingSize,
                                      int outRingSize)
    : windowSource(size_t(windowSourceSize), 0.0)
    , haveReadahead(false)
    , classifier(new BinClassifier(classifierParameters))
    , classification(size_t(classifierParameters.binCount), BinClassifier::Residual)
    , nextClassification(size_t(classifierParameters.binCount), BinClassifier::Residual)
    , segmenter(new BinSegmenter(segmenterParameters))
    , mixdown(size_t(longestFftSize), 0.f)
    , resampled(size_t(outRingSize), 0.f)
    , inbuf(new RingBuffer<float>(inRingSize))
    , outbuf(new RingBuffer<float>(outRingSize))
{
    // The readahead and formant buffers belong to the classification FFT, whose size the segmenter
    // parameters carry, and not to the longest one.
    const int c = segmenterParameters.fftSize;
    readahead.timeDomain.assign(size_t(c), 0.0);
    readahead.mag.assign(size_t(c / 2 + 1), 0.0);
    readahead.phase.assign(size_t(c / 2 + 1), 0.0);
    formant.fftSize = c;
    formant.cepstra.assign(size_t(c), 0.0);
    formant.envelope.assign(size_t(c / 2 + 1), 0.0);
    formant.spare.assign(size_t(c / 2 + 1), 0.0);
}

V3Stretcher::ChannelData::~ChannelData() = default;

// The guide's layout comes first because the frame span, ring sizes, segmenter size and set of
// scales all derive from it. The per-channel and per-size data follow, and calculateHop() runs
// near the end because it needs the limits, the guide and the frame span.
V3Stretcher::V3Stretcher(Parameters parameters, double initialTimeRatio, double initialPitchScale,
                         Log log)
    : m_parameters(parameters)
    , m_limits(limitsFor(parameters.options))
    , m_log(log)
    , m_timeRatio(initialTimeRatio)
    , m_pitchScale(initialPitchScale)
    , m_effectiveTimeRatio(initialTimeRatio)
    , m_guide(parameters.sampleRate,
              (parameters.options & VarnuleStretcher::OptionWindowShort) != 0, log)
    , m_layout(m_guide.getLayout())
    , m_frameSpan(0)
    , m_resamplerMaxFrames(0)
    , m_streamed(0)
    , m_heldFrames(0)
    , m_resamplerIdle(true)
    , m_resamplerDelay(0)
    , m_dropFrames(0)
    , m_inhop(1)
    , m_prevInhop(1)
    , m_prevOuthop(1)
    , m_unityRun(0)
    , m_startSkip(0)
    , m_readaheadOn(true)
    , m_totalConsumed(0)
    , m_totalOutput(0)
    , m_totalTargetOutput(0)
    , m_prefill(0)
    , m_expectedOutput(0.0)
    , m_mode(Created)
    , m_drained(false)
    , m_drainOuthop(0)
    , m_ratioClampReported(false)
    , m_pitchClampReported(false)
{
    Profiler profiler("V3Stretcher::V3Stretcher");

    // The pitch scale is clamped before anything divides by it or derives a hop from it.
    m_pitchScale = clampedPitchScale(m_pitchScale.load());

    m_log.log(1, "V3Stretcher::V3Stretcher: rate, options", m_parameters.sampleRate,
              m_parameters.options);
    m_log.log(1, "V3Stretcher::V3Stretcher: initial time ratio and pitch scale", m_timeRatio.load(),
              m_pitchScale.load());
    if (isRealTime()) {
        m_log.log(1, "V3Stretcher::V3Stretcher: real-time mode");
    } else {
        m_log.log(1, "V3Stretcher::V3Stretcher: offline mode");
    }
    if (isSingleWindow()) {
        m_log.log(1, "V3Stretcher::V3Stretcher: intermediate shorter-window mode requested");
    }

    const double rate = m_parameters.sampleRate;
    const int c = m_layout.classifyFft;
    // The span has to hold the longest analysis frame and also a classification frame shifted by
    // the largest hop that readahead allows. Input ring, output ring and window source are all
    // sized from it.
    m_frameSpan = std::max(m_layout.longFft, c + m_limits.inhopHighReadahead);
    const int inRingSize = m_frameSpan * 2;
    const int outRingSize = m_frameSpan * 16;

    // Only bins below 16 kHz, or below half the sample rate if that is lower, are classified. With
    // a 2048-point FFT at 44100 Hz that is floor(2048 x 16000 / 44100) = 743 bins; at 22050 Hz it
    // is 1024.
    m_segmenterParameters.fftSize = c;
    m_segmenterParameters.binCount
            = int(std::floor(double(c) * std::min(rate / 2.0, 16000.0) / rate));
    m_segmenterParameters.sampleRate = rate;
    m_segmenterParameters.smoothingLength = 18;

    // Must equal the segmenter's bin count: ChannelData sizes its classification arrays from this
    // value, and both stages cover the same bins.
    m_classifierParameters.binCount = m_segmenterParameters.binCount;
    m_classifierParameters.timeMedianLength = isSingleWindow() ? 7 : 9;
    m_classifierParameters.timeMedianDelay = 1;
    m_classifierParameters.freqMedianLength = 10;
    m_classifierParameters.harmonicRatio = 2.0;
    m_classifierParameters.percussiveRatio = 2.0;

    // A negative channel count becomes zero. The channel list is then empty, which process(),
    // available() and retrieve() handle by doing nothing and reporting 0.
    const int channels = std::max(m_parameters.channels, 0);
    for (int ch = 0; ch < channels; ++ch) {
        auto cd = std::make_shared<ChannelData>(m_segmenterParameters, m_classifierParameters,
                                                m_layout.longFft, m_frameSpan, inRingSize,
                                                outRingSize);
        // Scales are keyed by FFT size, the same key that m_scaleData uses below, so a channel's
        // buffers and the shared windows for one size are found with the same number.
        for (int i = 0; i < m_layout.rangeCount; ++i) {
            const int size = m_layout.ranges[i].fftSize;
            cd->scales[size] = std::make_shared<ChannelScaleData>(size, m_layout.longFft);
        }
        m_channelData.push_back(cd);
    }

    for (int i = 0; i < m_layout.rangeCount; ++i) {
        const int size = m_layout.ranges[i].fftSize;
        GuidedPhaseAdvance::Parameters gp{size, rate, channels, isSingleWindow()};
        m_scaleData[size] = std::make_shared<ScaleData>(gp, m_log);
    }

    m_calculator.reset(new StretchCalculator(size_t(std::lround(rate)), 1, false, m_log));

    // These per-channel pointer tables get their size here, so that process() only has to
    // overwrite entries of m_inputPtrs and m_resampledPtrs for each chunk.
    m_outPhases.assign(size_t(channels), nullptr);
    m_heldResets.assign(size_t(channels), {false, false});
    m_mags.assign(size_t(channels), nullptr);
    m_phases.assign(size_t(channels), nullptr);
    m_prevMags.assign(size_t(channels), nullptr);
    m_guidance.assign(size_t(channels), nullptr);
    m_mixdownPtrs.assign(size_t(channels), nullptr);
    m_resampledPtrs.assign(size_t(channels), nullptr);
    m_inputPtrs.assign(size_t(channels), nullptr);

    // In real-time mode the pitch may change at any moment, so the resampler exists from the
    // start, even at a pitch scale of 1. Offline it is made by the first process() call that needs
    // it.
    if (isRealTime()) {
        createResampler();
    }

    // The previous hops must be set after calculateHop(), which supplies both the hop and the
    // effective ratio. The first frame then sees a predecessor at the current settings: an inhop
    // of 170 at a total ratio of 1.5 gives a previous outhop of 255.
    calculateHop();
    m_prevInhop = m_inhop.load();
    m_prevOuthop = int(
            std::lround(double(m_prevInhop) * m_effectiveTimeRatio.load() * m_pitchScale.load()));
}

V3Stretcher::~V3Stretcher() = default;

bool V3Stretcher::isRealTime() const
{
    return (m_parameters.options & VarnuleStretcher::OptionRealTimeMode) != 0;
}

bool V3Stretcher::isSingleWindow() const
{
    return (m_parameters.options & VarnuleStretcher::OptionWindowShort) != 0;
}

// Brings a scale into the converter's range, so 200 becomes 128. The warning is logged once per
// instance; reset() does not re-arm it.
double V3Stretcher::clampedPitchScale(double scale)
{
    const double clamped = std::max(minPitchScale, std::min(maxPitchScale, scale));
    if (clamped != scale && !m_pitchClampReported) {
        m_log.log(0,
                  "V3Stretcher::setPitchScale: WARNING: pitch scale outside the supported "
                  "range, clamped from and to",
                  scale, clamped);
        m_pitchClampReported = true;
    }
    return clamped;
}

void V3Stretcher::createResampler()
{
    Profiler profiler("V3Stretcher::createResampler");

    Resampler::Parameters rp;
    rp.quality = (m_parameters.options & VarnuleStretcher::OptionPitchFavourQuality)
            ? Resampler::BestQuality
            : Resampler::MediumQuality;
    rp.ratioVariability = 0;
    rp.ratioChangeMode = isRealTime() ? 0 : 1;
    rp.initialSampleRate = m_parameters.sampleRate;
    rp.maxBufferSize = m_layout.longFft;
    rp.debugLevel = 0;
    m_resampler.reset(new Resampler(rp, m_parameters.channels));
    // process() cuts its input into chunks of at most this many frames when it resamples first, so
    // the value has to stay equal to the buffer size the resampler was built with.
    m_resamplerMaxFrames = rp.maxBufferSize;
    for (auto &cd : m_channelData) {
        cd->recent.assign(size_t(recentFrames), 0.f);
    }
    measureResamplerDelay();

    if (resamplesBeforeStretch()) {
        m_log.log(1, "createResampler: resampling before");
    } else if (resamplesAfterStretch()) {
        m_log.log(1, "createResampler: resampling after");
    }
}

// True only for raising the pitch with neither the steady nor the quality option. Resampling first
// leaves less to stretch: at a pitch scale of 2, 1000 input frames become about 500. It excludes
// resamplesAfterStretch(); both are false without a resampler, or at a scale of 1 without the
// steady option.
bool V3Stretcher::resamplesBeforeStretch() const
{
    const int o = m_parameters.options;
    return m_resampler && !(o & VarnuleStretcher::OptionPitchSteady)
            && !(o & VarnuleStretcher::OptionPitchFavourQuality) && m_pitchScale.load() > 1.0;
}

bool V3Stretcher::resamplesAfterStretch() const
{
    if (!m_resampler) {
        return false;
    }
    const int o = m_parameters.options;
    // Tested before the pitch scale, so that the steady option keeps the resampler in the path
    // even at exactly 1.0 and the route does not switch as the pitch moves through unity.
    if (o & VarnuleStretcher::OptionPitchSteady) {
        return true;
    }
    const double p = m_pitchScale.load();
    if (p == 1.0) {
        return false;
    }
    return p < 1.0 || (o & VarnuleStretcher::OptionPitchFavourQuality);
}

// calculateHop() uses this twice, to derive the largest ratio and as the last cap on the proposed
// hop. The lower bound of 1 keeps both usable if scaling rounds the limit down to 0.
int V3Stretcher::maxOuthop() const
{
    // The overlap-add buffers hold longFft samples; beyond half of that, successive synthesis
    // frames would no longer overlap.
    const int high = int(std::lround(m_limits.outhopHigh * m_guide.getHopScale()));
    return std::max(1, std::min(high, m_layout.longFft / 2));
}

// Prepares for a new stream with the same settings: ratios, options and the current hop stay, and
// so does the resampler object. Going back to Created makes the next process() call put silence in
// front of the input again.
void V3Stretcher::reset()
{
    m_calculator->reset();
    if (m_resampler) {
        m_resampler->reset();
        forgetResamplerStream();
    }
    for (auto &sd : m_scaleData) {
        sd.second->guided->reset();
    }
    for (auto &cd : m_channelData) {
        cd->haveReadahead = false;
        cd->classifier->reset();
        cd->prevSegmentation = BinSegmenter::Segmentation();
        cd->segmentation = BinSegmenter::Segmentation();
        cd->nextSegmentation = BinSegmenter::Segmentation();
        cd->inbuf->reset();
        cd->outbuf->reset();
        // The accumulators hold overlap-add output of the old stream, which would otherwise be
        // mixed into the start of the next one. The previous magnitudes are cleared so that no old
        // spectrum serves as the preceding frame.
        for (auto &s : cd->scales) {
            ChannelScaleData &sc = *s.second;
            std::fill(sc.prevMag.begin(), sc.prevMag.end(), 0.0);
            std::fill(sc.accumulator.begin(), sc.accumulator.end(), 0.0);
            sc.accumulatorStart = 0;
            sc.accumulatorFill = 0;
        }
    }
    // As in the constructor, the first new frame is given a predecessor at the current hop rather
    // than the last hop of the old stream.
    m_prevInhop = m_inhop.load();
    m_prevOuthop = int(
            std::lround(double(m_prevInhop) * m_effectiveTimeRatio.load() * m_pitchScale.load()));
    m_totalConsumed = 0;
    m_totalOutput = 0;
    m_totalTargetOutput = 0;
    m_prefill = 0;
    m_expectedOutput = 0.0;
    // An offline stream has to be studied again to get its target length from the study; without
    // that, process() works it out from the frames it was given when the final block arrives.
    m_studiedInput = 0;
    m_mode = Created;
    m_drained = false;
    m_drainOuthop = 0;
}

// Offline, the ratio is refused once studying or processing has begun, because the output target
// and start skip are computed from it once. In real-time mode each accepted change recalculates
// the hop. The requested value is kept, and getTimeRatio() returns it even when calculateHop()
// settles on another effective ratio.
void V3Stretcher::setTimeRatio(double ratio)
{
    if (!isRealTime() && (m_mode == Studying || m_mode == Processing)) {
        m_log.log(0,
                  "V3Stretcher::setTimeRatio: Cannot set time ratio while studying or "
                  "processing in non-RT mode");
        return;
    }
    if (!std::isfinite(ratio) || ratio <= 0.0) {
        m_log.log(0, "V3Stretcher::setTimeRatio: WARNING: time ratio must be positive, using 1.0",
                  ratio);
        ratio = 1.0;
    }
    if (ratio == m_timeRatio.load()) {
        return;
    }
    m_timeRatio.store(ratio); // sequentially consistent: a full fence
    // Has to come after the store, since calculateHop() reads the ratio from the member.
    calculateHop();
}

void V3Stretcher::setPitchScale(double scale)
{
    if (!isRealTime() && (m_mode == Studying || m_mode == Processing)) {
        m_log.log(0,
                  "V3Stretcher::setTimeRatio: Cannot set pitch scale while studying or "
                  "processing in non-RT mode");
        return;
    }
    if (!std::isfinite(scale) || scale <= 0.0) {
        m_log.log(0, "V3Stretcher::setPitchScale: WARNING: pitch scale must be positive, using 1.0",
                  scale);
        scale = 1.0;
    }
    // Clamping comes after the finite and positive test and before the comparison, so asking for
    // 200 twice finds the stored 128 the second time and leaves the hop alone.
    scale = clampedPitchScale(scale);
    if (scale == m_pitchScale.load()) {
        return;
    }
    m_pitchScale.store(scale);
    calculateHop();
}

double V3Stretcher::getTimeRatio() const
{
    return m_timeRatio.load();
}

double V3Stretcher::getPitchScale() const
{
    return m_pitchScale.load();
}

// Only changes the option bit, so unlike the ratio setters it has no mode check and leaves the hop
// as it is.
void V3Stretcher::setFormantPreserving(bool on)
{
    if (on) {
        m_parameters.options |= int(VarnuleStretcher::OptionFormantPreserving);
    } else {
        m_parameters.options &= ~int(VarnuleStretcher::OptionFormantPreserving);
    }
}

void V3Stretcher::setPitchOption(int)
{
    m_log.log(0,
              "V3Stretcher::setPitchOption: Option change after construction is not "
              "supported in V3 engine");
}

int V3Stretcher::getOptions() const
{
    return m_parameters.options;
}

// Channel 0 speaks for all: the rings are created with equal sizes, and the input rings are
// enlarged in loops over every channel.
int V3Stretcher::getInputRingCapacity() const
{
    return m_channelData.empty() ? 0 : m_channelData[0]->inbuf->getSize();
}

int V3Stretcher::getOutputRingCapacity() const
{
    return m_channelData.empty() ? 0 : m_channelData[0]->outbuf->getSize();
}

// A result of 0.0 means that the layout has no scale of this FFT size.
double V3Stretcher::getWindowGain(int fftSize) const
{
    auto it = m_scaleData.find(fftSize);
    return it == m_scaleData.end() ? 0.0 : it->second->windowGain;
}

const GuidedPhaseAdvance *V3Stretcher::getPhaseAdvance(int fftSize) const
{
    auto it = m_scaleData.find(fftSize);
    return it == m_scaleData.end() ? nullptr : it->second->guided.get();
}

// The channel must be from 0 to one less than the channel count. The reference points into the
// channel's own data.
const Guide::Guidance &V3Stretcher::getGuidance(int channel) const
{
    return m_channelData[size_t(channel)]->guidance;
}

void V3Stretcher::setMaxProcessSize(size_t frames)
{
    if (m_channelData.empty()) {
        return;
    }
    // One whole frame may be waiting in the ring when a block arrives, so the ring needs the span
    // plus the block. A span of 4096 and blocks of 8192 ask for 12288 frames. The ring only grows
    // here; a smaller request leaves it unchanged.
    const size_t newSize = size_t(m_frameSpan) + frames;
    const size_t oldSize = size_t(m_channelData[0]->inbuf->getSize());
    if (oldSize < newSize) {
        m_log.log(1, "setMaxProcessSize: resizing from and to", double(oldSize), double(newSize));
        for (auto &cd : m_channelData) {
            cd->inbuf.reset(cd->inbuf->resized(int(newSize)));
        }
    } else {
        m_log.log(1, "setMaxProcessSize: nothing to be done, newSize <= oldSize", double(newSize),
                  double(oldSize));
    }
}

// Chooses the input hop from the total stretch r, which is time ratio times pitch scale because
// resampling by the pitch changes the duration back. A time ratio of 1 at pitch 2 therefore
// stretches by 2. It picks an output hop for r, divides by r and rounds down, then decides whether
// readahead is possible.
void V3Stretcher::calculateHop()
{
    const double pitch = m_pitchScale.load();
    double r = m_timeRatio.load() * pitch;

    // Hops beyond these limits would leave the overlap-add buffers or the input frame. Below the
    // smallest ratio each hop, with all its transforms, would give fewer than minOuthop frames
    // (fewer in proportion at rates whose transforms are smaller), and playback could no longer
    // keep up.
    const int inhopMax = std::min(m_limits.inhopHigh, m_frameSpan);
    // The largest ratio pairs the longest output hop with the shortest input hop, and the smallest
    // ratio does the reverse.
    const double rMax = double(maxOuthop()) / double(m_limits.inhopLow);
    const double rMin = std::max(1.0, minOuthop * m_guide.getHopScale()) / double(inhopMax);
    if (r > rMax || r < rMin) {
        const double clamped = std::max(rMin, std::min(rMax, r));
        if (!m_ratioClampReported) {
            m_log.log(0,
                      "V3Stretcher::calculateHop: WARNING: ratio outside the supported range, "
                      "clamped from and to",
                      r, clamped);
            m_ratioClampReported = true;
        }
        r = clamped;
    }
    // The clamped total is turned back into a time ratio, so that the effective ratio times the
    // pitch scale is always within the limits, whatever the caller requested.
    m_effectiveTimeRatio.store(r / pitch);

    // The output hop is 256 for r from 1 to 1.5 and follows a logarithmic curve on either side.
    // Both curves give 256 at their boundary, so the hop does not jump. For r = 2 it is 2^(8 + 2
    // log10 1.5), about 327; for r = 0.5 it is about 169, before scaling and limits.
    double proposed;
    if (r >= 1.0 && r <= 1.5) {
        proposed = 256.0;
    } else if (r > 1.5) {
        proposed = std::pow(2.0, 8.0 + 2.0 * std::log10(r - 0.5));
    } else {
        proposed = std::pow(2.0, 8.0 + 2.0 * std::log10(r));
    }
    if (isSingleWindow()) {
        proposed *= 2.0;
    }
    const double scale = m_guide.getHopScale();
    // The scaled low and high limits come first and maxOuthop() last, so the overlap-add bound
    // wins if the low limit lies above it.
    proposed = std::max(double(m_limits.outhopLow) * scale,
                        std::min(double(m_limits.outhopHigh) * scale, proposed * scale));
    proposed = std::min(proposed, double(maxOuthop()));

    m_log.log(1, "calculateHop: ratio and proposed outhop", r, proposed);

    // With r = 1.5 and a proposed hop of 256, the ideal input hop is 170.67, stored as 170, and
    // the mean output hop is 255. Rounding down also keeps the hop from passing inhopMax.
    double ideal = proposed / r;
    if (ideal < m_limits.inhopLow) {
        m_log.log(0, "WARNING: Ratio yields ideal inhop < minimum, results may be suspect", ideal,
                  m_limits.inhopLow);
        ideal = m_limits.inhopLow;
    }
    if (ideal > inhopMax) {
        m_log.log(1, "WARNING: Ratio yields ideal inhop > maximum, results may be suspect", ideal,
                  inhopMax);
        ideal = inhopMax;
    }

    const int inhop = int(std::floor(ideal));
    m_inhop.store(inhop);
    m_log.log(1, "calculateHop: inhop and mean outhop", inhop, double(inhop) * r);

    // The readahead frame starts one input hop after the classification frame and must lie
    // inside the window source.
    const int c = m_layout.classifyFft;
    // The classification frame is centred in the longest frame. With a longest FFT of 4096, a
    // classification FFT of 2048 and a hop of 512, the readahead frame ends at 1024 + 512 + 2048 =
    // 3584, which fits a span of 4096.
    const bool fits = (m_layout.longFft - c) / 2 + inhop + c <= m_frameSpan;
    if (inhop >= m_limits.inhopHighReadahead || !fits) {
        m_readaheadOn = false;
        m_log.log(1,
                  "calculateHop: not using readahead, inhop too long for buffer in current "
                  "configuration");
    } else {
        m_readaheadOn = true;
        m_log.log(1, "calculateHop: using readahead");
    }
}

// The first call of a stream prepares the target, silence and start skip; each call then
// alternates between filling the input rings and consume(). A block of zero frames passes through
// the loop untouched, so an empty final block still ends the stream.
void V3Stretcher::process(const float *const *input, size_t frames, bool final)
{
    Profiler profiler("V3Stretcher::process");

    if (m_mode == Finished) {
        m_log.log(0, "V3Stretcher::process: Cannot process again after final chunk");
        return;
    }
    if (m_channelData.empty()) {
        return;
    }

    const int channels = int(m_channelData.size());

    if (!isRealTime() && (m_mode == Created || m_mode == Studying)) {
        if (m_mode == Studying) {
            // Uses the requested ratio, not the effective one: 44100 studied frames at 1.5 give a
            // target of 66150. Without a study the target stays 0 and is set at the final block.
            m_totalTargetOutput
                    = uint64_t(std::llrint(double(m_studiedInput) * m_timeRatio.load()));
            m_log.log(1, "offline mode: output target from study", double(m_totalTargetOutput));
        }
        if (m_pitchScale.load() != 1.0 && !m_resampler) {
            createResampler();
        }
        const double t = m_effectiveTimeRatio.load(), pitch = m_pitchScale.load();
        const int pad = prefillFor();
        m_log.log(1, "offline mode: prefilling with", pad);
        for (auto &cd : m_channelData) {
            cd->inbuf->zero(pad);
        }
        m_startSkip = int(std::lround(startDelayFor(double(pad) * t, t, pitch)));
        m_log.log(1, "start skip is", m_startSkip);
    }

    if (isRealTime() && m_mode == Created) {
        // Remembered because prefillFor() depends on the hop, which may change while the stream
        // runs. getStartDelay() must go on reporting the silence that was really written.
        m_prefill = prefillFor();
        m_log.log(2, "real-time mode: silence before the input", m_prefill);
        for (auto &cd : m_channelData) {
            cd->inbuf->zero(m_prefill);
        }
    }

    // Must follow both first-call branches, which recognise a new stream by the old mode.
    m_mode = Processing;
    // Added up block by block so that ratio changes count only from where they happen: 1000 frames
    // at 1.0 and then 1000 at 2.0 give 3000.
    m_expectedOutput += double(frames) * m_effectiveTimeRatio.load();

    // Decided once per call, so the whole block takes the same route.
    const bool before = resamplesBeforeStretch();
    size_t k = 0;
    while (k < frames) {
        int ws = m_channelData[0]->inbuf->getWriteSpace();
        if (ws == 0) {
            consume();
            ws = m_channelData[0]->inbuf->getWriteSpace();
        }
        if (ws == 0) {
            m_log.log(0,
                      "V3Stretcher::process: WARNING: Forced to increase input buffer size. "
                      "Either setMaxProcessSize was not properly called, process is being called "
                      "repeatedly without retrieve, or an internal error has led to an incorrect "
                      "resampler output calculation. Samples to write",
                      double(frames - k));
            // Reached only when consume() could free no space. Every channel grows by what is left
            // of the block, and the loop then starts again with the new write space.
            for (auto &cd : m_channelData) {
                cd->inbuf.reset(cd->inbuf->resized(cd->inbuf->getSize() + int(frames - k)));
            }
            continue;
        }

        if (before) {
            // The pitch is read once per chunk, so that the chunk length and the conversion ratio
            // agree.
            const double pitch = m_pitchScale.load();
            const int maxOut = 2 * m_resamplerMaxFrames;
            const int out = std::min({ws, int(m_channelData[0]->resampled.size()), maxOut});
            // Takes only as much input as should fit the output room: with room for 1000 frames at
            // pitch 1.5, up to 1500 input frames, capped at the resampler's buffer size. At least
            // one frame is taken, so k advances and the loop ends even when the room times the
            // pitch rounds down to little.
            int m = int(std::min<size_t>(frames - k, size_t(std::floor(double(out) * pitch))));
            m = std::max(1, std::min(m, m_resamplerMaxFrames));
            for (int c = 0; c < channels; ++c) {
                m_inputPtrs[size_t(c)] = input[c] + k;
                m_resampledPtrs[size_t(c)] = m_channelData[size_t(c)]->resampled.data();
            }
            const int produced = m_resampler->resample(m_resampledPtrs.data(), out,
                                                       m_inputPtrs.data(), m, 1.0 / pitch, false);
            // k advances by the input handed over, whatever number of frames the resampler
            // returned.
            k += size_t(m);
            for (int c = 0; c < channels; ++c) {
                m_channelData[size_t(c)]->inbuf->write(m_resampledPtrs[size_t(c)], produced);
            }
        } else {
            const int m = int(std::min<size_t>(size_t(ws), frames - k));
            for (int c = 0; c < channels; ++c) {
                m_channelData[size_t(c)]->inbuf->write(input[c] + k, m);
            }
            k += size_t(m);
        }

        consume();
    }

    if (final) {
        m_log.log(2, "V3Stretcher::process: final chunk, draining");
        // A target from study() takes precedence. In real-time mode the start delay is added
        // because the leading silence comes out too: 1000 frames at a ratio of 2 after a delay of
        // 3072 end at 5072. Offline the delay is 0.
        if (m_totalTargetOutput == 0) {
            // The output ends where the last input frame comes out: past it the drained frames
            // hold only the tail of the windows and of the resampler.
            m_totalTargetOutput = uint64_t(std::llrint(m_expectedOutput)) + getStartDelay();
            m_log.log(2, "V3Stretcher::process: output ends at", double(m_totalTargetOutput));
        }
        // The drain itself goes a step at a time from available() and retrieve(), which the
        // caller can stop between.
        m_mode = Finished;
    }
}

// Returns the frames ready in channel 0, 0 when more input is needed, and -1 once the drain is
// complete and everything has been read. The loop relies on consume() eventually producing output
// or setting m_drained.
int V3Stretcher::available()
{
    if (m_channelData.empty()) {
        return 0;
    }
    int rs = m_channelData[0]->outbuf->getReadSpace();
    // The drain after the final block goes a step at a time (consume): with nothing to read
    // and more to come, steps are taken until there is, so that a caller that reads only what
    // is reported available still gets the whole output.
    while (rs == 0 && m_mode == Finished && !m_drained) {
        consume();
        rs = m_channelData[0]->outbuf->getReadSpace();
    }
    if (rs == 0 && m_mode == Finished && m_drained) {
        return -1;
    }
    return rs;
}

// Returns 0 while output is waiting or after the final block. Otherwise it is the shortfall to a
// full frame span: with a span of 4096 and 3000 frames buffered, 1096.
size_t V3Stretcher::getSamplesRequired() const
{
    if (m_channelData.empty()) {
        return 0;
    }
    if (m_channelData[0]->outbuf->getReadSpace() > 0 || m_mode == Finished) {
        return 0;
    }
    const int rs = m_channelData[0]->inbuf->getReadSpace();
    return rs < m_frameSpan ? size_t(m_frameSpan - rs) : 0;
}

size_t V3Stretcher::retrieve(float *const *output, size_t frames)
{
    Profiler profiler("V3Stretcher::retrieve");

    // The cap keeps the conversion from size_t to int in range for very large requests.
    int got = int(std::min<size_t>(frames, size_t(1) << 30));
    for (size_t c = 0; c < m_channelData.size(); ++c) {
        RingBuffer<float> &ring = *m_channelData[c]->outbuf;
        int want = got;
        const int rs = ring.getReadSpace();
        // A short first channel just means that less output is ready. A later channel with less
        // than the ones before it means they have drifted apart, so only that case is logged. The
        // count carries over, so later channels are asked for no more than earlier ones gave.
        if (rs < want) {
            if (c > 0) {
                m_log.log(0, "V3Stretcher::retrieve: WARNING: channel imbalance detected");
            }
            want = rs;
        }
        got = std::max(0, ring.read(output[c], want));
    }

    // One drain step after each read, when the read has made room in the output rings.
    if (m_mode == Finished && !m_drained) {
        consume();
    }
    return m_channelData.empty() ? 0 : size_t(got);
}

// Only the number of frames matters: it sets the output target when processing begins. The samples
// and the final flag are not looked at.
void V3Stretcher::study(const float *const *, size_t frames, bool)
{
    if (isRealTime()) {
        m_log.log(0, "V3Stretcher::study: Not meaningful in realtime mode");
        return;
    }
    if (m_mode == Processing || m_mode == Finished) {
        m_log.log(0, "V3Stretcher::study: Cannot study after processing");
        return;
    }
    m_mode = Studying;
    m_studiedInput += uint64_t(frames);
}

int V3Stretcher::prefillFor() const
{
    // An input frame is rebuilt from every frame whose synthesis window reaches it, and the
    // first input frame only has all of them when the first frame lies wholly before it:
    // otherwise the start of the input comes out in a fraction of its windows, a note at the
    // start of a file without its attack. So silence goes in front of the input up to where the
    // longest-reaching synthesis window ends, in whole input hops, so that the frames fall on
    // the input where they would without it.
    int reach = 0;
    // A centred synthesis window of s samples ends (longFft + s) / 2 into the longest frame. With
    // 4096 and 2048 that is 3072, which is exactly 12 hops of 256; with a hop of 170 it is rounded
    // up to 19 hops, or 3230 frames.
    for (const auto &it : m_scaleData) {
        const int s = it.second->synthesisWindow->getSize();
        reach = std::max(reach, (m_layout.longFft + s) / 2);
    }
    const int inhop = std::max(1, m_inhop.load());
    return (reach + inhop - 1) / inhop * inhop;
}

double V3Stretcher::startDelayFor(double prefillOutput, double timeRatio, double pitch) const
{
    // The centre of the longest frame is h input frames into it and comes out h stretched
    // frames into the output, h / pitch after resampling; the prefill comes before the input.
    const double h = double(m_layout.longFft) / 2.0;
    // At equal time ratio and pitch scale of 1 the second term vanishes. With a longest FFT of
    // 4096, a time ratio of 1 and a pitch scale of 2 it is 2048 x (0.5 - 1) = -1024, so a prefill
    // output of 3072 gives a skip of 2048.
    return prefillOutput + h * (1.0 / pitch - timeRatio);
}

// Before the first process() call this is a forecast from the current hop; afterwards it uses the
// silence actually written. The current pitch scale is applied either way, so 3072 frames of
// silence are reported as 1536 at a pitch scale of 2.
size_t V3Stretcher::getStartDelay() const
{
    if (!isRealTime()) {
        return 0; // offline the engine skips the start itself
    }
    // The frames before the start of the input are not stretched (leadInHop), so the start
    // of the input comes out as many frames in as the silence in front of it, resampled.
    const int prefill = m_mode == Created ? prefillFor() : m_prefill;
    return size_t(std::lround(double(prefill) / m_pitchScale.load()));
}

} // namespace Varnule
