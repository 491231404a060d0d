#pragma once

#include <string>

namespace zelvane {

/**
 * The application's side of a capture device. Back-ends call it only when opened for recording,
 * which this application never does; the interface exists so that the back-ends' record paths
 * have somewhere to deliver to.
 */
class ApplicationRecordTarget
{
public:
    virtual ~ApplicationRecordTarget() = default;

    virtual std::string getClientName() const = 0;
    virtual int getApplicationSampleRate() const = 0;
    virtual int getApplicationChannelCount() const = 0;

    virtual void setSystemRecordBlockSize(int frames) = 0;
    virtual void setSystemRecordSampleRate(int rate) = 0;
    virtual void setSystemRecordLatency(int frames) = 0;
    virtual void setSystemRecordChannelCount(int channels) = 0;

    /// Captured audio, non-interleaved, on the device's callback thread.
    virtual void putSamples(const float *const *samples, int nchannels, int nframes) = 0;

    virtual void setInputLevels(float peakLeft, float peakRight) = 0;
    virtual void audioProcessingOverload() = 0;
};

} // namespace zelvane
