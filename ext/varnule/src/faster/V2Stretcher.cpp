#include "V2Stretcher.h"

#include "varnule/VarnuleStretcher.h"

namespace Varnule {

// Placeholder processing: keeps ratio, pitch and options and produces no audio yet.

namespace {
constexpr int PitchBits
        = VarnuleStretcher::OptionPitchFavourQuality | VarnuleStretcher::OptionPitchSteady;
constexpr int TransientBits
        = VarnuleStretcher::OptionTransientsBandLimited | VarnuleStretcher::OptionTransientsOff;
constexpr int PhaseBits = VarnuleStretcher::OptionPhaseUnlaminated;
constexpr int DetectorBits = 0x00000400 | VarnuleStretcher::OptionDetectorSoftOnset;
} // namespace

V2Stretcher::V2Stretcher(size_t sampleRate, size_t channels, int options, double initialTimeRatio,
                         double initialPitchScale, Log log)
    : m_sampleRate(sampleRate)
    , m_channels(channels)
    , m_timeRatio(initialTimeRatio)
    , m_pitchScale(initialPitchScale)
    , m_maxProcessSize(2048)
    , m_options(options)
    , m_realtime((options & VarnuleStretcher::OptionRealTimeMode) != 0)
    , m_mode(0)
    , m_detectorType(1)
    , m_log(log)
{
    m_log.log(1, "V2Stretcher::V2Stretcher: rate, options", double(m_sampleRate), double(options));
    m_log.log(1, "V2Stretcher::V2Stretcher: initial time ratio and pitch scale", m_timeRatio,
              m_pitchScale);
}

V2Stretcher::~V2Stretcher() { }

void V2Stretcher::reconfigure() { }

void V2Stretcher::reset()
{
    m_mode = 0;
    reconfigure();
}

void V2Stretcher::setTimeRatio(double ratio)
{
    if (!m_realtime && (m_mode == 1 || m_mode == 2)) {
        m_log.log(0,
                  "V2Stretcher::setTimeRatio: Cannot set ratio while studying or processing "
                  "in non-RT mode");
        return;
    }
    if (ratio == m_timeRatio) {
        return;
    }
    m_timeRatio = ratio;
    reconfigure();
}

void V2Stretcher::setPitchScale(double scale)
{
    if (!m_realtime && (m_mode == 1 || m_mode == 2)) {
        m_log.log(0,
                  "V2Stretcher::setPitchScale: Cannot set ratio while studying or processing "
                  "in non-RT mode");
        return;
    }
    if (scale == m_pitchScale) {
        return;
    }
    m_pitchScale = scale;
    reconfigure();
}

double V2Stretcher::getTimeRatio() const
{
    return m_timeRatio;
}

double V2Stretcher::getPitchScale() const
{
    return m_pitchScale;
}

void V2Stretcher::setFormantPreserving(bool on)
{
    if (on) {
        m_options |= int(VarnuleStretcher::OptionFormantPreserving);
    } else {
        m_options &= ~int(VarnuleStretcher::OptionFormantPreserving);
    }
}

void V2Stretcher::setPitchOption(int options)
{
    if (!m_realtime) {
        m_log.log(0, "V2Stretcher::setPitchOption: Pitch option is not used in non-RT mode");
        return;
    }
    int previous = m_options;
    m_options = (m_options & ~PitchBits) | options;
    if (m_options != previous) {
        reconfigure();
    }
}

void V2Stretcher::setTransientsOption(int options)
{
    if (!m_realtime) {
        m_log.log(0, "V2Stretcher::setTransientsOption: Not permissible in non-realtime mode");
        return;
    }
    m_options = (m_options & ~TransientBits) | options;
}

void V2Stretcher::setPhaseOption(int options)
{
    m_options = (m_options & ~PhaseBits) | options;
}

void V2Stretcher::setDetectorOption(int options)
{
    if (!m_realtime) {
        m_log.log(0, "V2Stretcher::setDetectorOption: Not permissible in non-realtime mode");
        return;
    }
    m_options = (m_options & ~DetectorBits) | options;
    int type = (m_options & VarnuleStretcher::OptionDetectorSoftOnset) ? 2 : 1;
    if (type == m_detectorType) {
        return;
    }
    m_detectorType = type;
}

int V2Stretcher::getOptions() const
{
    return m_options;
}

void V2Stretcher::setMaxProcessSize(size_t frames)
{
    if (frames > m_maxProcessSize) {
        m_maxProcessSize = frames;
        reconfigure();
    }
}

void V2Stretcher::process(const float *const *, size_t, bool) { }

int V2Stretcher::available() const
{
    return 0;
}

size_t V2Stretcher::getSamplesRequired() const
{
    return 0;
}

size_t V2Stretcher::retrieve(float *const *, size_t)
{
    return 0;
}

size_t V2Stretcher::getStartDelay() const
{
    return 0;
}

} // namespace Varnule
