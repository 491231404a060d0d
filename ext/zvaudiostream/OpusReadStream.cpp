/*
 * Decodes Ogg Opus audio into interleaved float frames at 48 kHz. The constructor opens the file,
 * reads the tags, channel count and length, and sizes the scratch buffer. getFrames then
 * alternates between two steps: it decodes a packet into scratch when nothing is carried over, and
 * has deliverCarried copy or convert frames from there to the caller. The carry fields in D link
 * the two and persist between calls, so a request may end in the middle of a packet.
 */
#include "zvaudiostream/OpusReadStream.h"

#include "zvaudiostream/AudioStreamBuilders.h"
#include "zvaudiostream/Exceptions.h"
#include "zvvec/VectorOps.h"

#include <opusfile.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

namespace zelvane {

static std::vector<std::string> getOpusExtensions()
{
    return {"opus"};
}

static AudioReadStreamBuilder<OpusReadStream> opusbuilder(streamBuilderIdentifier("OpusReadStream"),
                                                          getOpusExtensions());

namespace builtin {
void linkOpusReadStream() { }
} // namespace builtin

namespace {
// The most one op_read_float call decodes per channel: 120 ms at 48 kHz.
constexpr int maxPacketFrames = 5760;

// Folds ASCII capitals in name alone, so wanted must be given in lower case: "TITLE" and "Title"
// both match "title".
bool namedIgnoringCase(const std::string &name, const char *wanted)
{
    const size_t n = std::strlen(wanted);
    if (name.size() != n) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        char ch = name[i];
        if (ch >= 'A' && ch <= 'Z') {
            ch = char(ch - 'A' + 'a');
        }
        if (ch != wanted[i]) {
            return false;
        }
    }
    return true;
}
} // namespace

struct OpusReadStream::D
{
    OggOpusFile *file = nullptr;

    // Frames decoded but not yet delivered, interleaved in the channel count of their link.
    std::vector<float> scratch;
    // Position of the next undelivered frame in scratch. Multiply by carryChannels, not by the
    // stream's channel count, to get a sample index: offset 100 in a stereo link is sample 200.
    size_t carryOffset = 0; // frames
    size_t carryFrames = 0;
    int carryChannels = 0;

    // per-channel work space for converting between channel counts
    std::vector<std::vector<float>> from, to;
    std::vector<float *> fromPtrs, toPtrs;

    ~D()
    {
        if (file) {
            op_free(file);
        }
    }
};

OpusReadStream::OpusReadStream(std::string path)
    : m_path(std::move(path))
    , m_d(std::make_unique<D>())
{
    int err = 0;
    std::error_code ec;
    if (std::filesystem::is_directory(m_path, ec)) {
        // The code op_open_file gives for a file it cannot open, so a directory also ends in
        // FileNotFound below.
        err = OP_EFAULT;
    } else {
        m_d->file = op_open_file(m_path.c_str(), &err);
    }
    if (!m_d->file) {
        m_error = "OpusReadStream: Unable to open file (error code " + std::to_string(err) + ")";
        if (err == OP_EFAULT) {
            throw FileNotFound(m_path);
        }
        throw InvalidFileFormat(m_path, "failed to open audio file");
    }

    if (const OpusTags *tags = op_tags(m_d->file, -1)) {
        for (int i = 0; i < tags->comments; ++i) {
            const std::string comment(tags->user_comments[i], size_t(tags->comment_lengths[i]));
            // Splits at the first equals sign, so a value may contain more of them. When a name
            // occurs twice, the later value replaces the earlier one.
            const auto eq = comment.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            const std::string name = comment.substr(0, eq);
            if (namedIgnoringCase(name, "title")) {
                m_track = comment.substr(eq + 1);
            } else if (namedIgnoringCase(name, "artist")) {
                m_artist = comment.substr(eq + 1);
            }
        }
    }

    // Link -1 means the current link, which is the first one just after opening. This count stays
    // the output format for the whole file.
    m_channelCount = size_t(std::max(0, op_channel_count(m_d->file, -1)));
    m_sampleRate = 48000;
    const ogg_int64_t total = op_pcm_total(m_d->file, -1); // already per channel
    m_estimatedFrameCount = total > 0 ? size_t(total) : 0;

    // room for one packet of the widest link, so that a decode call always has space for a frame
    int widest = int(m_channelCount);
    for (int li = 0; li < op_link_count(m_d->file); ++li) {
        if (const OpusHead *head = op_head(m_d->file, li)) {
            widest = std::max(widest, head->channel_count);
        }
    }
    m_d->scratch.resize(size_t(maxPacketFrames) * size_t(std::max(widest, 1)));
}

OpusReadStream::~OpusReadStream() = default;

// Needs frames to be at most carryFrames, and room at the destination for that many frames in the
// stream's channel count. The carry is advanced at the end, so consecutive calls continue where
// the last one stopped.
void OpusReadStream::deliverCarried(size_t frames, float *to)
{
    D &d = *m_d;
    const int c = int(m_channelCount);
    const int lc = d.carryChannels;
    const float *from = d.scratch.data() + d.carryOffset * size_t(lc);
    if (lc == c) {
        std::memcpy(to, from, frames * size_t(c) * sizeof(float));
    } else {
        // The work buffers are kept between calls and grow when a link needs more channels. Their
        // fixed length is enough because a carry comes from a single decode call, which yields at
        // most maxPacketFrames.
        if (d.from.size() < size_t(lc)) {
            d.from.resize(size_t(lc), std::vector<float>(maxPacketFrames));
        }
        if (d.to.size() < size_t(c)) {
            d.to.resize(size_t(c), std::vector<float>(maxPacketFrames));
        }
        d.fromPtrs.clear();
        d.toPtrs.clear();
        for (auto &v : d.from) {
            d.fromPtrs.push_back(v.data());
        }
        for (auto &v : d.to) {
            d.toPtrs.push_back(v.data());
        }
        v_deinterleave(d.fromPtrs.data(), from, lc, int(frames));
        v_reconfigure_channels(d.toPtrs.data(), c, d.fromPtrs.data(), lc, int(frames));
        v_interleave(to, d.toPtrs.data(), c, int(frames));
    }
    d.carryOffset += frames;
    d.carryFrames -= frames;
}

size_t OpusReadStream::getFrames(size_t count, float *frames)
{
    if (!m_d->file || count == 0 || m_channelCount == 0) {
        return 0;
    }
    D &d = *m_d;
    size_t delivered = 0;
    while (delivered < count) {
        if (d.carryFrames > 0) {
            // With count 1000 and packets of 960 frames, the first pass delivers 960. After
            // another decode, n is 40, and 920 frames stay carried at offset 40 for the next call.
            const size_t n = std::min(d.carryFrames, count - delivered);
            deliverCarried(n, frames + delivered * m_channelCount);
            delivered += n;
            continue;
        }
        int link = -1;
        const int rc = op_read_float(d.file, d.scratch.data(), int(d.scratch.size()), &link);
        if (rc == OP_HOLE) {
            continue; // a gap in the data: decoding goes on after it
        }
        if (rc == 0) {
            break; // the scratch space always holds a frame, so this is the end
        }
        if (rc < 0) {
            m_error = "OpusReadStream: Failed to read from file (error code " + std::to_string(rc)
                    + ")";
            throw InvalidFileFormat(m_path, "error in decoder");
        }
        // The samples in scratch are interleaved by the channel count of the link they came from,
        // which can differ from the first link's. It has to be stored with them for deliverCarried
        // to read them correctly.
        const OpusHead *head = op_head(d.file, link);
        d.carryChannels = head ? head->channel_count : int(m_channelCount);
        d.carryFrames = size_t(rc);
        d.carryOffset = 0;
    }
    return delivered;
}

} // namespace zelvane
