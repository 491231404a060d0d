#include "dsp/Resampler.h"

#include "dsp/SrcApi.h"

#include "common/Allocators.h"
#include "common/VectorOps.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

namespace Varnule {

namespace {

// The ratios libsamplerate accepts.
constexpr double kMinRatio = 1.0 / 256.0;
constexpr double kMaxRatio = 256.0;

// Output room past which a smooth ratio change is confined to the start of the call.
constexpr int kSplitThreshold = 400;
constexpr int kRampFrames = 200;

// Room in samples for `frames` frames of `channels` channels, refusing what an int cannot hold.
int samplesFor(long long frames, int channels)
{
    const long long samples = frames * (long long)channels;
    if (samples > INT_MAX) {
        throw std::bad_alloc();
    }
    return int(samples);
}

} // namespace

namespace Resamplers {

const SrcApi &libsamplerateApi()
{
    static const SrcApi api{src_new,     src_delete, src_set_ratio,
                            src_process, src_reset,  src_strerror};
    return api;
}

} // namespace Resamplers

Resampler::Impl::~Impl() = default;

Resampler::Resampler(Parameters parameters, int channels)
    : d(nullptr)
    , m_method(-1)
{
    if (unsigned(parameters.quality) > unsigned(FastestQuality)) {
        std::cerr << "Resampler::Resampler: No implementation available!" << std::endl;
        std::abort();
    }
    m_method = 1;
    d = new Resamplers::D_SRC(Quality(parameters.quality), parameters.ratioChangeMode, channels,
                              parameters.maxBufferSize, parameters.debugLevel);
}

Resampler::~Resampler()
{
    delete d;
}

int Resampler::resample(float *const *out, int outcount, const float *const *in, int incount,
                        double ratio, bool final)
{
    return d->resample(out, outcount, in, incount, ratio, final);
}

int Resampler::resampleInterleaved(float *out, int outcount, const float *in, int incount,
                                   double ratio, bool final)
{
    return d->resampleInterleaved(out, outcount, in, incount, ratio, final);
}

int Resampler::getChannelCount() const
{
    return d->getChannelCount();
}

double Resampler::getEffectiveRatio(double ratio) const
{
    return d->getEffectiveRatio(ratio);
}

void Resampler::reset()
{
    d->reset();
}

namespace Resamplers {

D_SRC::D_SRC(Resampler::Quality quality, int ratioChangeMode, int channels, int maxBufferSize,
             int debugLevel, const SrcApi *api)
    : m_api(api ? api : &libsamplerateApi())
    , m_src(nullptr)
    , m_iin(nullptr)
    , m_iout(nullptr)
    , m_channels(channels)
    , m_iinsize(0)
    , m_ioutsize(0)
    , m_prevRatio(1.0)
    , m_ratioUnset(true)
    , m_smooth(ratioChangeMode == Resampler::RatioChangeSmooth)
    , m_debugLevel(debugLevel)
    , m_held(nullptr)
    , m_heldCapacity(0)
    , m_heldFrames(0)
    , m_owed(0.0)
{
    if (m_debugLevel > 0) {
        std::cerr << "Resampler::Resampler: using implementation: libsamplerate" << std::endl;
    }

    if (channels < 1) {
        std::cerr << "Resampler::Resampler: unable to create resampler: invalid channel count "
                  << channels << " supplied" << std::endl;
        return;
    }

    int error = 0;
    SRC_STATE *state = m_api->create(int(quality), channels, &error);
    if (error) {
        std::cerr << "Resampler::Resampler: failed to create libsamplerate resampler: "
                  << m_api->strerror(error) << std::endl;
        if (state) {
            m_api->destroy(state);
        }
        throw Resampler::ImplementationFailure;
    }
    if (!state) {
        std::cerr << "Resampler::Resampler: failed to create libsamplerate resampler, but no "
                     "error reported?"
                  << std::endl;
        throw Resampler::ImplementationFailure;
    }
    m_src = state;

    try {
        if (maxBufferSize > 0 && channels > 1) {
            m_iinsize = samplesFor(maxBufferSize, channels);
            m_ioutsize = samplesFor(2LL * maxBufferSize, channels);
            m_iin = allocate<float>(size_t(m_iinsize));
            m_iout = allocate<float>(size_t(m_ioutsize));
        }
        if (maxBufferSize > 0) {
            // Room for a whole call's input behind input held over from the call before.
            m_heldCapacity = samplesFor(2LL * maxBufferSize, channels);
            m_held = allocate<float>(size_t(m_heldCapacity));
        }
    } catch (...) {
        release();
        throw;
    }

    reset();
}

D_SRC::~D_SRC()
{
    release();
}

void D_SRC::release()
{
    if (m_src) {
        m_api->destroy(static_cast<SRC_STATE *>(m_src));
        m_src = nullptr;
    }
    std::free(m_iin);
    std::free(m_iout);
    std::free(m_held);
    m_iin = m_iout = m_held = nullptr;
    m_iinsize = m_ioutsize = m_heldCapacity = m_heldFrames = 0;
}

void D_SRC::reset()
{
    if (m_src) {
        m_api->reset(static_cast<SRC_STATE *>(m_src));
    }
    m_ratioUnset = true;
    m_heldFrames = 0;
    m_owed = 0.0;
}

int D_SRC::resample(float *const *out, int outcount, const float *const *in, int incount,
                    double ratio, bool final)
{
    if (!m_src) {
        return resampleInterleaved(nullptr, outcount, nullptr, incount, ratio, final);
    }
    if (m_channels == 1) {
        return resampleInterleaved(out[0], outcount, in[0], incount, ratio, final);
    }
    if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) {
        return resampleInterleaved(nullptr, 0, nullptr, 0, ratio, final);
    }
    if (incount < 0) {
        incount = 0;
    }
    // No call can write more than this, so there is no point in room for more.
    outcount = clampOutput(outcount, incount, ratio);

    const int insamples = samplesFor(incount, m_channels);
    if (insamples > m_iinsize) {
        m_iin = reallocate<float>(m_iin, size_t(m_iinsize), size_t(insamples));
        m_iinsize = insamples;
    }
    const int outsamples = samplesFor(outcount, m_channels);
    if (outsamples > m_ioutsize) {
        m_iout = reallocate<float>(m_iout, size_t(m_ioutsize), size_t(outsamples));
        m_ioutsize = outsamples;
    }

    v_interleave(m_iin, in, m_channels, incount);
    const int n = resampleInterleaved(m_iout, outcount, m_iin, incount, ratio, final);
    v_deinterleave(out, m_iout, m_channels, n);
    return n;
}

int D_SRC::resampleInterleaved(float *out, int outcount, const float *in, int incount, double ratio,
                               bool final)
{
    SRC_STATE *const state = static_cast<SRC_STATE *>(m_src);
    if (!state) {
        // There is no converter: let the library report the missing state in its own words.
        SRC_DATA data;
        std::memset(&data, 0, sizeof(data));
        const int error = m_api->process(nullptr, &data);
        std::cerr << "Resampler::process: libsamplerate error: " << m_api->strerror(error)
                  << std::endl;
        throw Resampler::ImplementationFailure;
    }
    if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) {
        std::cerr << "WARNING: Resampler::process: ratio " << ratio
                  << " is outside the supported range 1/256 to 256; nothing converted" << std::endl;
        return 0;
    }
    if (incount < 0) {
        incount = 0;
    }
    if (outcount < 0) {
        outcount = 0;
    }

    outcount = clampOutput(outcount, incount, ratio);

    if (m_ratioUnset || !m_smooth) {
        const int error = m_api->setRatio(state, ratio);
        if (error) {
            std::cerr << "Resampler::process: libsamplerate error: " << m_api->strerror(error)
                      << std::endl;
            throw Resampler::ImplementationFailure;
        }
        m_ratioUnset = false;
        m_prevRatio = ratio;
        return convert(out, outcount, in, incount, ratio, final);
    }

    if (ratio == m_prevRatio) {
        return convert(out, outcount, in, incount, ratio, final);
    }

    // A new ratio in smooth mode: libsamplerate moves to it across the output of the call that
    // brings it. Over a long call that would be a slow glide, so the change is confined to the
    // first 200 output frames and the rest of the call runs at the new ratio.
    m_prevRatio = ratio;
    if (outcount <= kSplitThreshold) {
        return convert(out, outcount, in, incount, ratio, final);
    }
    const int k = int(std::floor(double(kRampFrames) / ratio));
    if (k <= 9 || k >= incount) {
        return convert(out, outcount, in, incount, ratio, final);
    }
    const int r = resampleInterleaved(out, kRampFrames, in, k, ratio, false);
    if (r >= outcount) {
        return r;
    }
    return r
            + resampleInterleaved(out + (long long)r * m_channels, outcount - r,
                                  in + (long long)k * m_channels, incount - k, ratio, final);
}

int D_SRC::convert(float *out, int outcount, const float *in, int incount, double ratio, bool final)
{
    SRC_STATE *const state = static_cast<SRC_STATE *>(m_src);
    const int ch = m_channels;

    const float *source = in;
    long available = incount;
    if (m_heldFrames > 0) {
        // Input held over from an earlier call is converted first: queue this call's behind it.
        hold(in, incount);
        source = m_held;
        available = m_heldFrames;
    }

    const float noInput = 0.f;
    SRC_DATA data;
    std::memset(&data, 0, sizeof(data));
    data.end_of_input = final ? 1 : 0;
    data.src_ratio = ratio;

    long used = 0;
    long generated = 0;
    for (;;) {
        // libsamplerate skips the flush at the end of input when handed no input pointer, so
        // an empty final call points at a dummy frame rather than passing the caller's null.
        data.data_in = source ? source + used * ch : &noInput;
        data.input_frames = available - used;
        data.data_out = out + generated * ch;
        data.output_frames = outcount - generated;
        const int error = m_api->process(state, &data);
        if (error) {
            std::cerr << "Resampler::process: libsamplerate error: " << m_api->strerror(error)
                      << std::endl;
            throw Resampler::ImplementationFailure;
        }
        used += data.input_frames_used;
        generated += data.output_frames_gen;
        // While the ratio glides the true output per input frame lies between the old and new
        // ratios, so this is an estimate; it is kept from going negative so that a glide that
        // produced more than the new ratio predicts cannot hold back the converter's tail.
        m_owed += double(data.input_frames_used) * ratio - double(data.output_frames_gen);
        if (m_owed < 0.0) {
            m_owed = 0.0;
        }
        const bool progress = data.input_frames_used > 0 || data.output_frames_gen > 0;
        if (!progress || generated >= outcount || (used >= available && !final)) {
            break;
        }
    }

    const long left = available - used;
    if (source == m_held) {
        if (left > 0 && used > 0) {
            std::memmove(m_held, m_held + used * ch, size_t(left) * size_t(ch) * sizeof(float));
        }
        m_heldFrames = int(left);
    } else if (left > 0) {
        hold(in + used * ch, int(left));
    }
    return int(generated);
}

int D_SRC::clampOutput(int outcount, int incount, double ratio) const
{
    // Output in proportion to the input of this call, plus what earlier input is still owed:
    // input held here, and input the converter took but has not yet turned into output (it
    // buffers whole blocks when the room is short, and its filter delays the rest).
    const double limit = std::ceil(double(incount + m_heldFrames) * ratio + m_owed) + 5.0;
    if (limit < double(outcount)) {
        outcount = int(limit);
    }
    return outcount > 0 ? outcount : 0;
}

void D_SRC::hold(const float *frames, int count)
{
    if (count <= 0) {
        return;
    }
    const int needed = samplesFor((long long)m_heldFrames + count, m_channels);
    if (needed > m_heldCapacity) {
        m_held = reallocate<float>(m_held, size_t(m_heldCapacity), size_t(needed));
        m_heldCapacity = needed;
    }
    std::memcpy(m_held + (long long)m_heldFrames * m_channels, frames,
                size_t(count) * size_t(m_channels) * sizeof(float));
    m_heldFrames += count;
}

} // namespace Resamplers

} // namespace Varnule
