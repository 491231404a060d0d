/*
 * Estimates one overall tempo from spectra passed in frame by frame. process() reduces a frame to
 * one number, its change in power since the frame before, until m_detectionLength numbers are
 * stored. The next frame, or getRemainingFeatures() when the input ends sooner, runs calculate(),
 * which autocorrelates the numbers and ranks the peaks, and assemble(), which packs the result.
 * m_frameCount is also the state: below the length the run is collecting, at the length it is
 * ready, above it finished.
 */
#include "tempo/FixedTempoEstimator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "common/Profiler.h"
#include "tempo/Autocorrelation.h"

namespace Halvorn {

namespace {
// getParameterDescriptors() reports these bounds and setParameter() clamps to them, so the two
// agree.
constexpr float kMinTempoLow = 10.f, kMinTempoHigh = 360.f;
constexpr float kMaxLenLow = 2.f, kMaxLenHigh = 40.f;
constexpr size_t kMaxCandidates = 10;
} // namespace

// State and work of one run. m_step is 0 until initialise() has succeeded, and process(), reset()
// and getRemainingFeatures() test it before they use the arrays.
class FixedTempoEstimator::D
{
public:
    explicit D(float inputRate)
        : m_inputRate(inputRate)
    { }

    bool initialise(size_t step, size_t block);
    void reset();
    FeatureSet process(const float *spectrum, Vamp::RealTime timestamp);
    FeatureSet getRemainingFeatures();

    float m_inputRate;  // Hz, of the audio before the front end
    size_t m_step = 0;  // frames between analysed frames
    size_t m_block = 0; // frames per analysed frame
    float m_minTempo = 50.f;
    float m_maxTempo = 190.f;
    float m_maxLength = 10.f;               // seconds of audio analysed
    std::vector<float> m_priorPower;        // block/2 bins of the previous frame
    size_t m_detectionLength = 0;           // values to collect
    std::vector<float> m_detectionFunction; // one value per frame
    size_t m_frameCount = 0;         // values stored; detection length + 1 once the result is out
    std::vector<float> m_candidates; // bpm, best first
    Vamp::RealTime m_start;
    Vamp::RealTime m_last;

private:
    // The tempo a lag of `lag` detection frames stands for; 0 for lag 0.
    float lagToTempo(size_t lag) const;
    void calculate();
    FeatureSet assemble() const;
};

bool FixedTempoEstimator::D::initialise(size_t step, size_t block)
{
    // Written as !(rate > 0) so that NaN is refused too. An infinite rate would make the
    // conversion of the length to size_t undefined.
    if (step == 0 || block < 2 || !(m_inputRate > 0.f) || !std::isfinite(m_inputRate)) {
        return false;
    }
    m_step = step;
    m_block = block;
    // At 44100 Hz, 10 s and a step of 512 this is 441000 / 512, cut to 861. The length is fixed
    // here, so a new "maxlen" takes effect at the next initialise().
    m_detectionLength = size_t(m_inputRate * m_maxLength / float(step));
    // assign() replaces any earlier run's arrays.
    m_priorPower.assign(block / 2, 0.f);
    m_detectionFunction.assign(m_detectionLength, 0.f);
    m_frameCount = 0;
    m_candidates.clear();
    m_start = m_last = Vamp::RealTime::zeroTime;
    return true;
}

void FixedTempoEstimator::D::reset()
{
    // The sizes set by initialise() are kept, so a new run can start straight after a reset.
    if (m_step == 0) {
        return;
    }
    std::fill(m_priorPower.begin(), m_priorPower.end(), 0.f);
    std::fill(m_detectionFunction.begin(), m_detectionFunction.end(), 0.f);
    m_frameCount = 0;
    m_candidates.clear();
    m_start = m_last = Vamp::RealTime::zeroTime;
}

Vamp::Plugin::FeatureSet FixedTempoEstimator::D::process(const float *spectrum,
                                                         Vamp::RealTime timestamp)
{
    if (m_step == 0) {
        return {};
    }
    // A count of 0 marks the first frame of a run, whose time becomes the start of the reported
    // features.
    if (m_frameCount == 0) {
        m_start = timestamp;
    }
    m_last = timestamp;

    if (m_frameCount < m_detectionLength) {
        // Spectral difference, leaving out the DC and Nyquist bins.
        float value = 0.f;
        for (size_t i = 1; i < m_block / 2; ++i) {
            // The spectrum holds real and imaginary parts in turn, so bin i lies at 2i and 2i + 1.
            const float re = spectrum[i * 2], im = spectrum[i * 2 + 1];
            const float power = re * re + im * im;
            // Rises and falls count alike: power going from 1 to 4 or from 4 to 1 adds 3. The
            // stored powers start at zero, so the first frame contributes its whole power.
            value += std::fabs(power - m_priorPower[i]);
            m_priorPower[i] = power;
        }
        m_detectionFunction[m_frameCount] = value;
        ++m_frameCount;
        return {};
    }
    // The frame after the last collected one triggers the result. Its spectrum is not used, but
    // its timestamp has already extended the duration.
    if (m_frameCount == m_detectionLength) {
        calculate();
        FeatureSet fs = assemble();
        ++m_frameCount;
        return fs;
    }
    return {};
}

Vamp::Plugin::FeatureSet FixedTempoEstimator::D::getRemainingFeatures()
{
    // Returns nothing if process() has already delivered the result; otherwise the values
    // collected so far, possibly fewer than planned, are analysed.
    if (m_step == 0 || m_frameCount > m_detectionLength) {
        return {};
    }
    calculate();
    FeatureSet fs = assemble();
    // The run is over: later calls of either kind return nothing.
    m_frameCount = m_detectionLength + 1;
    return fs;
}

float FixedTempoEstimator::D::lagToTempo(size_t lag) const
{
    if (lag == 0) {
        return 0.f;
    }
    const float step = float(size_t(m_step));
    const float rate = float(long(m_inputRate));
    // A lag lasts lag * step / rate seconds, taken as one beat. At 44100 Hz and step 512, lag 43
    // is 0.499 s, or about 120.2 bpm.
    return 60.f / (float(lag) * step / rate);
}

void FixedTempoEstimator::D::calculate()
{
    Varnule::Profiler profiler("TempoEstimator::process");

    const size_t n = m_frameCount;
    const float rate = float(long(m_inputRate));
    const float step = float(m_step);
    if (!m_candidates.empty()) {
        return;
    }
    // Gives up only when the input is both under a ninth of the planned length and under one
    // second. With 861 values planned at 86.1 per second, 86 values or fewer yield no tempo.
    if (n < m_detectionLength / 9 && float(n) < rate / step) {
        return;
    }

    // Lags stop at half the data, so more than half of the values overlap at the longest one. With
    // fewer than two values c is 0 and nothing below runs.
    const size_t c = n / 2;
    std::vector<float> acf(c), filtered(c, 0.f), tempi(c);
    for (size_t lag = 0; lag < c; ++lag) {
        tempi[lag] = lagToTempo(lag);
    }
    autocorrelate(m_detectionFunction.data(), n, c, acf.data());

    // A regular beat also correlates at multiples of its period, so the values near half, twice,
    // four and eight times a lag serve as support for it.
    static const float multiples[] = {0.5f, 2.f, 4.f, 8.f};
    // The last lag is left out and keeps the value 0; the peak search later stops one short of it,
    // using it just as a right neighbour.
    for (size_t lag = 1; lag + 2 <= c; ++lag) {
        filtered[lag] = acf[lag];
        int divisor = 1;
        for (const float m : multiples) {
            // Rounds to the nearest lag: half of 5 gives 3, and the search below then covers 2 to
            // 4.
            const size_t k = size_t(m * float(lag) + 0.5f);
            if (k >= c) {
                continue;
            }
            size_t kmax = k;
            float vmin = acf[k];
            const size_t from = k > 0 ? k - 1 : 0;
            const size_t to = std::min(k + 1, c - 1);
            for (size_t j = from; j <= to; ++j) {
                // Finds the strongest value within one lag of k, the shorter lag winning a tie,
                // while vmin takes the weakest.
                if (acf[j] > acf[kmax] || (acf[j] == acf[kmax] && j < kmax)) {
                    kmax = j;
                }
                vmin = std::min(vmin, acf[j]);
            }
            // This support is added whether or not a peak is found; the test below decides just
            // about the tempo average.
            filtered[lag] += acf[kmax] / 5.f;
            // The neighbours compared here may lie outside the three-lag window, so a slope that
            // merely rises through it does not pass as a peak.
            const bool peak = (kmax == 0 || acf[kmax] > acf[kmax - 1])
                    && (kmax == c - 1 || acf[kmax] > acf[kmax + 1]);
            // Lag 0 stands for no tempo at all, so it confirms nothing.
            if (peak && kmax > 0 && acf[kmax] > 1.05f * vmin) {
                // A lag m times as long stands for a tempo m times lower, so multiplying by m
                // gives a second, finer estimate. For lag 43, about 120.2 bpm, a peak at 345
                // instead of 344 gives 8 * 14.98 = 119.8.
                tempi[lag] += m * lagToTempo(kmax);
                ++divisor;
            }
        }
        // The divisor began at 1 for the lag's own tempo, so this is the mean over it and the
        // confirmed multiples.
        tempi[lag] /= float(divisor);

        const float distance = std::fabs(130.f - lagToTempo(lag)) / 90.f;
        // Favours tempi near 130 bpm: about 0.995 at 120, 0.45 at 60, and 0 from 90 bpm away
        // onwards, where max() stops the weight from going negative.
        const float weight = std::max(0.f, 1.f - std::pow(distance, 2.4f));
        filtered[lag] *= weight;
    }

    const size_t lo = size_t((60.f / 190.f) * rate / step);
    const size_t hi = size_t(rate * (60.f / 50.f) / step);
    // Sorted by strength, so reading from the back gives the strongest first. Of two peaks with
    // exactly equal strength the longer lag replaces the shorter.
    std::map<float, size_t> peaks;
    // lo + 1 < c means that c is at least 2, so c - 2 below cannot wrap around, and lag + 1 stays
    // inside the array.
    if (lo <= hi && lo + 1 < c) {
        // Lag 0 has no left neighbour: start at 1 even when the step is very long.
        for (size_t lag = std::max<size_t>(lo, 1); lag <= std::min(hi, c - 2); ++lag) {
            if (filtered[lag] > filtered[lag - 1] && filtered[lag] > filtered[lag + 1]) {
                peaks[filtered[lag]] = lag;
            }
        }
    }
    for (auto it = peaks.rbegin(); it != peaks.rend() && m_candidates.size() < kMaxCandidates;
         ++it) {
        const size_t lag = it->second;
        m_candidates.push_back(tempi[lag] > 0.f ? tempi[lag] : lagToTempo(lag));
    }
}

Vamp::Plugin::FeatureSet FixedTempoEstimator::D::assemble() const
{
    FeatureSet fs;
    // No peak, or too little input, gives an empty set rather than a tempo of 0.
    if (m_candidates.empty()) {
        return fs;
    }
    Feature feature;
    feature.hasTimestamp = true;
    feature.timestamp = m_start;
    feature.hasDuration = true;
    // Both features span the input from the first timestamp to the latest.
    feature.duration = m_last - m_start;

    Feature tempo = feature;
    tempo.values.push_back(m_candidates[0]);
    char label[32];
    std::snprintf(label, sizeof(label), "%.1f bpm", double(m_candidates[0]));
    tempo.label = label;
    fs[TempoOutput].push_back(tempo);

    Feature candidates = feature;
    candidates.values.assign(m_candidates.begin(),
                             m_candidates.begin()
                                     + long(std::min(m_candidates.size(), kMaxCandidates)));
    fs[CandidatesOutput].push_back(candidates);
    return fs;
}

FixedTempoEstimator::FixedTempoEstimator(float inputSampleRate)
    : Plugin(inputSampleRate)
    , m_d(new D(inputSampleRate))
{ }

FixedTempoEstimator::~FixedTempoEstimator() = default;

std::string FixedTempoEstimator::getIdentifier() const
{
    return "tempo";
}

std::string FixedTempoEstimator::getName() const
{
    return {};
}

std::string FixedTempoEstimator::getDescription() const
{
    return {};
}

std::string FixedTempoEstimator::getMaker() const
{
    return {};
}

std::string FixedTempoEstimator::getCopyright() const
{
    return {};
}

int FixedTempoEstimator::getPluginVersion() const
{
    return 1;
}

Vamp::PluginBase::ParameterList FixedTempoEstimator::getParameterDescriptors() const
{
    ParameterList list;
    ParameterDescriptor d;
    d.unit = "bpm";
    d.isQuantized = false;

    d.identifier = "min";
    d.minValue = kMinTempoLow;
    d.maxValue = kMinTempoHigh;
    d.defaultValue = 50.f;
    list.push_back(d);

    // The same descriptor is reused, so the bounds set for "min" carry over to "max".
    d.identifier = "max";
    d.defaultValue = 190.f;
    list.push_back(d);

    // A length in seconds, though its unit text reads like the others'.
    d.identifier = "maxlen";
    d.minValue = kMaxLenLow;
    d.maxValue = kMaxLenHigh;
    d.defaultValue = 10.f;
    list.push_back(d);
    return list;
}

float FixedTempoEstimator::getParameter(std::string identifier) const
{
    if (identifier == "min") {
        return m_d->m_minTempo;
    }
    if (identifier == "max") {
        return m_d->m_maxTempo;
    }
    if (identifier == "maxlen") {
        return m_d->m_maxLength;
    }
    return 0.f;
}

void FixedTempoEstimator::setParameter(std::string identifier, float value)
{
    // std::clamp returns NaN unchanged, since its comparisons are false, so NaN has to be stopped
    // here; infinities are clamped.
    if (std::isnan(value)) {
        return;
    }
    if (identifier == "min") {
        m_d->m_minTempo = std::clamp(value, kMinTempoLow, kMinTempoHigh);
    } else if (identifier == "max") {
        m_d->m_maxTempo = std::clamp(value, kMinTempoLow, kMinTempoHigh);
    } else if (identifier == "maxlen") {
        m_d->m_maxLength = std::clamp(value, kMaxLenLow, kMaxLenHigh);
    }
}

bool FixedTempoEstimator::initialise(size_t channels, size_t stepSize, size_t blockSize)
{
    if (channels < getMinChannelCount() || channels > getMaxChannelCount()) {
        return false;
    }
    return m_d->initialise(stepSize, blockSize);
}

void FixedTempoEstimator::reset()
{
    m_d->reset();
}

// The keys of a feature set are indexes into this list, so its order has to agree with TempoOutput
// and CandidatesOutput as assemble() uses them.
Vamp::Plugin::OutputList FixedTempoEstimator::getOutputDescriptors() const
{
    OutputList list;
    OutputDescriptor d;
    d.hasKnownExtents = false;
    d.isQuantized = false;
    d.sampleType = OutputDescriptor::VariableSampleRate;
    d.sampleRate = m_inputSampleRate;
    d.hasDuration = true;

    d.identifier = "tempo";
    d.hasFixedBinCount = true;
    d.binCount = 1;
    list.push_back(d);

    d.identifier = "candidates";
    // The number of candidates differs from run to run, from one to ten.
    d.hasFixedBinCount = false;
    d.binCount = 0;
    list.push_back(d);
    return list;
}

Vamp::Plugin::FeatureSet FixedTempoEstimator::process(const float *const *inputBuffers,
                                                      Vamp::RealTime timestamp)
{
    // Reads the first channel's buffer alone.
    return m_d->process(inputBuffers[0], timestamp);
}

Vamp::Plugin::FeatureSet FixedTempoEstimator::getRemainingFeatures()
{
    return m_d->getRemainingFeatures();
}

size_t FixedTempoEstimator::getDetectionLength() const
{
    return m_d->m_detectionLength;
}

} // namespace Halvorn
