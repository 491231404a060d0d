#include "V3Stretcher.h"

#include "varnule/VarnuleStretcher.h"

namespace Varnule {

// Placeholder: keeps ratio, pitch and options and produces no audio yet.

V3Stretcher::V3Stretcher(Parameters parameters, double initialTimeRatio, double initialPitchScale,
                         Log log)
    : m_parameters(parameters)
    , m_timeRatio(initialTimeRatio)
    , m_pitchScale(initialPitchScale)
    , m_log(log)
{
    m_log.log(1, "V3Stretcher::V3Stretcher: rate, options", m_parameters.sampleRate,
              double(m_parameters.options));
    m_log.log(1, "V3Stretcher::V3Stretcher: initial time ratio and pitch scale", m_timeRatio,
              m_pitchScale);
    if (m_parameters.options & VarnuleStretcher::OptionRealTimeMode) {
        m_log.log(1, "V3Stretcher::V3Stretcher: real-time mode");
    } else {
        m_log.log(1, "V3Stretcher::V3Stretcher: offline mode");
    }
}

V3Stretcher::~V3Stretcher() { }

void V3Stretcher::reset() { }

void V3Stretcher::setTimeRatio(double ratio)
{
    m_timeRatio = ratio;
}

void V3Stretcher::setPitchScale(double scale)
{
    m_pitchScale = scale;
}

double V3Stretcher::getTimeRatio() const
{
    return m_timeRatio;
}

double V3Stretcher::getPitchScale() const
{
    return m_pitchScale;
}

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

void V3Stretcher::setMaxProcessSize(size_t) { }

void V3Stretcher::process(const float *const *, size_t, bool) { }

int V3Stretcher::available() const
{
    return 0;
}

size_t V3Stretcher::getSamplesRequired() const
{
    return 0;
}

size_t V3Stretcher::retrieve(float *const *, size_t)
{
    return 0;
}

size_t V3Stretcher::getStartDelay() const
{
    return 0;
}

} // namespace Varnule
