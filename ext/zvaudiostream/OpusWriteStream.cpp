#include "zvaudiostream/OpusWriteStream.h"

#include "zvaudiostream/AudioStreamBuilders.h"
#include "zvaudiostream/Exceptions.h"

#include <opusenc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <random>

#include <unistd.h>

namespace zelvane {

static std::vector<std::string> getOpusWriteExtensions()
{
    return {"opus"};
}

static AudioWriteStreamBuilder<OpusWriteStream>
        opuswritebuilder(streamBuilderIdentifier("OpusWriteStream"), getOpusWriteExtensions());

namespace builtin {
void linkOpusWriteStream() { }
} // namespace builtin

namespace {
// Drawn afresh for every file from the system's random source, so that no two files share a
// serial, whether one process writes them or several.
opus_int32 randomSerial()
{
    uint32_t value;
    try {
        std::random_device device;
        value = device();
    } catch (const std::exception &) {
        value = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count())
                ^ uint32_t(getpid()) << 16;
    }
    return opus_int32(value & 0x7fffffff);
}
} // namespace

struct OpusWriteStream::D
{
    OggOpusComments *comments = nullptr;
    OggOpusEnc *encoder = nullptr;
    bool framesWritten = false;
    bool finished = false;

    ~D()
    {
        if (encoder) {
            ope_encoder_destroy(encoder);
        }
        if (comments) {
            ope_comments_destroy(comments);
        }
    }
};

OpusWriteStream::OpusWriteStream(Target target)
    : AudioWriteStream(std::move(target))
    , m_d(std::make_unique<D>())
{
    // Refused before the encoder is made. Mapping family 1 holds at most 8 channels (family 255
    // holds more, but libopusfile and opusdec read no such file); below about 90 Hz libopusenc
    // fails an assertion when it drains, which ends the whole program.
    std::string refusal;
    if (getChannelCount() < 1 || getChannelCount() > maxChannels) {
        refusal = "an Ogg Opus file holds 1 to " + std::to_string(maxChannels) + " channels, not "
                + std::to_string(getChannelCount());
    } else if (getSampleRate() < minSampleRate || getSampleRate() > maxSampleRate) {
        refusal = "an Ogg Opus file is written from " + std::to_string(minSampleRate) + " to "
                + std::to_string(maxSampleRate) + " Hz, not " + std::to_string(getSampleRate())
                + " Hz";
    }
    if (!refusal.empty()) {
        m_error = "OpusWriteStream: " + refusal;
        std::cerr << m_error << std::endl;
        throw FailedToWriteFile(getPath(), refusal);
    }
    m_d->comments = ope_comments_create();
    const int channels = int(getChannelCount());
    const int rate = int(getSampleRate());
    int err = OPE_OK;
    if (m_d->comments) {
        m_d->encoder = ope_encoder_create_file(getPath().c_str(), m_d->comments, rate, channels,
                                               channels > 2 ? 1 : 0, &err);
    } else {
        err = OPE_ALLOC_FAIL;
    }
    if (err != OPE_OK || !m_d->encoder) {
        m_error = "OpusWriteStream: Unable to open file for writing (error code "
                + std::to_string(err) + ")";
        std::cerr << m_error << std::endl;
        throw FailedToWriteFile(getPath());
    }
    // Every file gets a serial number of its own: files chained one after another (as Ogg
    // allows) must differ in it, or a reader takes the second for a damaged part of the first.
    ope_encoder_ctl(m_d->encoder, OPE_SET_SERIALNO(randomSerial()));
}

OpusWriteStream::~OpusWriteStream()
{
    try {
        finish();
    } catch (const std::exception &) {
        // reported on standard error and kept in m_error
    }
}

void OpusWriteStream::putInterleavedFrames(size_t count, const float *frames)
{
    if (count == 0) {
        return;
    }
    if (m_d->finished) {
        throw FileOperationFailed(getPath(), "encode");
    }
    const size_t channels = getChannelCount();
    // the encoder takes an int count per call
    constexpr size_t step = 1 << 20;
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(count - done, step);
        const int rc = ope_encoder_write_float(m_d->encoder, frames + done * channels, int(n));
        if (rc != OPE_OK) {
            m_error = "OpusWriteStream: Failed to write frames to encoder (error code "
                    + std::to_string(rc) + ")";
            std::cerr << m_error << std::endl;
            throw FileOperationFailed(getPath(), "encode");
        }
        m_d->framesWritten = true;
        done += n;
    }
}

void OpusWriteStream::finish()
{
    if (m_d->finished) {
        return;
    }
    m_d->finished = true;
    // Drained even without frames, since draining is what completes the Ogg stream. An encoder
    // that was never given a write call drains from state it has not set up (and can fail an
    // assertion inside libopusenc), so an empty writer first makes a write of no frames.
    int rc = OPE_OK;
    if (!m_d->framesWritten) {
        const float none[1] = {0.f};
        rc = ope_encoder_write_float(m_d->encoder, none, 0);
    }
    if (rc == OPE_OK) {
        rc = ope_encoder_drain(m_d->encoder);
    }
    ope_encoder_destroy(m_d->encoder);
    m_d->encoder = nullptr;
    if (rc != OPE_OK) {
        m_error = "WARNING: ope_encoder_drain failed (error code " + std::to_string(rc) + ")";
        std::cerr << m_error << std::endl;
        throw FileOperationFailed(getPath(), "encode");
    }
}

} // namespace zelvane
