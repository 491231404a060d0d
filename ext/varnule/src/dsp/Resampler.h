// Sample-rate conversion of float audio by a ratio (output rate / input rate) that may change
// from call to call, over libsamplerate.
//
// Output of consecutive calls is continuous: the converter keeps its filter history between
// calls. No input frame is lost: input that the converter could not take within a call's output
// room is held and converted first in the next call. A call therefore writes at most
// min(outcount, ceil((incount + held) * ratio) + 5) frames, where held is what earlier calls
// left over (normally nothing).
//
// Threads: no locks; one thread at a time uses an object. resampleInterleaved allocates nothing;
// resample with several channels allocates only for calls larger than maxBufferSize (input
// frames) or twice that (output room), and any call allocates only if input held over exceeds
// what maxBufferSize provides for.
#pragma once

namespace Varnule {

namespace Resamplers {
struct SrcApi;
}

class Resampler
{
public:
    enum Quality { BestQuality = 0, MediumQuality = 1, FastestQuality = 2 };

    enum RatioChange { RatioChangeSmooth = 0, RatioChangeAbrupt = 1 };

    // Thrown by value.
    enum Exception { ImplementationFailure = 0 };

    struct Parameters
    {
        int quality = BestQuality;
        int ratioVariability = 0;                // accepted, not used
        int ratioChangeMode = RatioChangeSmooth; // anything but smooth is abrupt
        double initialSampleRate = 44100.0;      // accepted, not used
        int maxBufferSize = 0;                   // frames per channel to pre-size buffers for
        int debugLevel = 0;                      // above 0: name the implementation on stderr
    };

    class Impl
    {
    public:
        virtual ~Impl();
        virtual int resample(float *const *out, int outcount, const float *const *in, int incount,
                             double ratio, bool final)
                = 0;
        virtual int resampleInterleaved(float *out, int outcount, const float *in, int incount,
                                        double ratio, bool final)
                = 0;
        virtual int getChannelCount() const = 0;
        virtual double getEffectiveRatio(double ratio) const = 0;
        virtual void reset() = 0;
    };

    // A quality outside 0..2 is a programming error: it aborts. Throws ImplementationFailure if
    // the converter cannot be created; a channel count below 1 leaves an object whose every
    // conversion throws ImplementationFailure.
    Resampler(Parameters parameters, int channels);
    ~Resampler();

    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    // Per-channel buffers, counts in frames per channel. Returns the frames written to each
    // output buffer. `final` flushes the converter at the end of the input.
    int resample(float *const *out, int outcount, const float *const *in, int incount, double ratio,
                 bool final = false);

    // Interleaved buffers, counts in frames.
    int resampleInterleaved(float *out, int outcount, const float *in, int incount, double ratio,
                            bool final = false);

    int getChannelCount() const;
    double getEffectiveRatio(double ratio) const;

    // Forgets the filter history and any held input; the next call starts afresh at its own
    // ratio.
    void reset();

private:
    Impl *d;
    int m_method;
};

namespace Resamplers {

// The libsamplerate implementation. `api` replaces the library's entry points (for tests);
// null means the library itself.
class D_SRC : public Resampler::Impl
{
public:
    D_SRC(Resampler::Quality quality, int ratioChangeMode, int channels, int maxBufferSize,
          int debugLevel, const SrcApi *api = nullptr);
    ~D_SRC() override;

    D_SRC(const D_SRC &) = delete;
    D_SRC &operator=(const D_SRC &) = delete;

    int resample(float *const *out, int outcount, const float *const *in, int incount, double ratio,
                 bool final) override;
    int resampleInterleaved(float *out, int outcount, const float *in, int incount, double ratio,
                            bool final) override;
    int getChannelCount() const override { return m_channels; }
    double getEffectiveRatio(double ratio) const override { return ratio; }
    void reset() override;

private:
    int convert(float *out, int outcount, const float *in, int incount, double ratio, bool final);
    int clampOutput(int outcount, int incount, double ratio) const;
    void hold(const float *frames, int count);
    void release();

    const SrcApi *m_api;
    void *m_src;   // the converter; null when none was created
    float *m_iin;  // interleaved input for resample()
    float *m_iout; // interleaved output for resample()
    int m_channels;
    int m_iinsize;      // capacity of m_iin, samples
    int m_ioutsize;     // capacity of m_iout, samples
    double m_prevRatio; // the last ratio handed to the converter
    bool m_ratioUnset;  // the next call sets its ratio at once
    bool m_smooth;      // ratio changes are spread over the output
    int m_debugLevel;
    float *m_held;      // interleaved input the converter has not taken yet
    int m_heldCapacity; // samples
    int m_heldFrames;   // frames
    double m_owed;      // output frames due for input the converter has taken
};

} // namespace Resamplers

} // namespace Varnule
