// The "faster" engine: a phase vocoder with transient-aware phase resets.
#pragma once

#include "common/Log.h"

#include <cstddef>

namespace Varnule {

// Built and driven only through VarnuleStretcher, which serialises every call. In real-time mode
// the engine starts no thread; in offline mode it may run one worker thread per channel.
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
    double getTimeRatio() const;
    double getPitchScale() const;

    // Live option groups; each replaces its own bits of the option word.
    void setFormantPreserving(bool on);
    void setPitchOption(int options);
    void setTransientsOption(int options);
    void setPhaseOption(int options);
    void setDetectorOption(int options);
    int getOptions() const;

    void setMaxProcessSize(size_t frames);

    void process(const float *const *input, size_t frames, bool final);
    int available() const;
    size_t getSamplesRequired() const;
    size_t retrieve(float *const *output, size_t frames);

    // Output frames before the one that corresponds to input frame zero.
    size_t getStartDelay() const;

private:
    void reconfigure();

    size_t m_sampleRate;
    size_t m_channels;
    double m_timeRatio;
    double m_pitchScale;
    size_t m_maxProcessSize; // frames
    int m_options;
    bool m_realtime;
    int m_mode;         // 0 new, 1 studying, 2 processing, 3 finished
    int m_detectorType; // phase-reset curve type
    Log m_log;
};

} // namespace Varnule
