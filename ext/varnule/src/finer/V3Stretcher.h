// The "finer" engine: multi-resolution analysis with guided phase advance.
#pragma once

#include "common/Log.h"

#include <cstddef>

namespace Varnule {

// Built and driven only through VarnuleStretcher, which serialises every call. In real-time mode
// nothing here starts a thread; process, retrieve, available and getSamplesRequired run on the
// caller's thread.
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

    void process(const float *const *input, size_t frames, bool final);
    int available() const;
    size_t getSamplesRequired() const;
    size_t retrieve(float *const *output, size_t frames);

    // Output frames before the one that corresponds to input frame zero.
    size_t getStartDelay() const;

private:
    Parameters m_parameters;
    double m_timeRatio;
    double m_pitchScale;
    Log m_log;
};

} // namespace Varnule
