/*
 * Decodes Ogg Vorbis audio on demand into interleaved float frames. The constructor pulls file
 * data until the first decoded block has fixed the channel count and sample rate, and getFrames
 * pulls more while the ring holds too little. Each pull runs a chain inside oggz_read: readPacket
 * picks the packets of the current link, fishsound decodes them, and acceptDecoded converts,
 * interleaves and appends the result to the ring. D writes the format straight into the owning
 * stream, where a channel count of 0 means that nothing has been decoded yet.
 */
#include "zvaudiostream/OggVorbisReadStream.h"

#include "zvaudiostream/AudioStreamBuilders.h"
#include "zvaudiostream/Exceptions.h"
#include "zvvec/RingBuffer.h"
#include "zvvec/VectorOps.h"

#include <fishsound/fishsound.h>
#include <oggz/oggz.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace zelvane {

static AudioReadStreamBuilder<OggVorbisReadStream>
        oggbuilder(streamBuilderIdentifier("OggVorbisReadStream"), {"ogg", "oga"});

namespace builtin {
// Does nothing when run; a reference to it makes the linker take this object file from a static
// library, and the static builder above comes with it.
void linkOggVorbisReadStream() { }
} // namespace builtin

namespace {
constexpr long readStep = 1024; // bytes of file data per oggz_read
} // namespace

class OggVorbisReadStream::D
{
public:
    D(OggVorbisReadStream *stream)
        : m_stream(stream)
    { }

    ~D()
    {
        if (m_fishSound) {
            fish_sound_delete(m_fishSound);
        }
        if (m_oggz) {
            oggz_close(m_oggz);
        }
    }

    bool open(const std::string &path)
    {
        m_oggz = oggz_open(path.c_str(), OGGZ_READ);
        if (!m_oggz) {
            return false;
        }
        // Serial -1 registers the callback for every logical stream, so readPacket does the
        // choosing. The library keeps this raw pointer, so D must stay at its address while the
        // file is open.
        oggz_set_read_callback(m_oggz, -1, readPacket, this);
        return true;
    }

    // One step of file data; false once the file is finished.
    bool readNextBlock()
    {
        if (m_finished) {
            return false;
        }
        // A result below 1 covers the end of the file and read errors alike. acceptDecoded can
        // also set m_finished during this call, so the flag is returned and not the result.
        if (oggz_read(m_oggz, readStep) < 1) {
            m_finished = true;
        }
        return !m_finished;
    }

    // The ring counts samples: 3000 unread samples of stereo are 1500 frames. Before the first
    // audio there is no ring, and the answer is 0.
    size_t framesHeld() const
    {
        const size_t c = m_stream->m_channelCount;
        return m_ring && c ? size_t(m_ring->getReadSpace()) / c : 0;
    }

    size_t take(size_t frames, float *to)
    {
        const size_t c = m_stream->m_channelCount;
        const size_t n = std::min(frames, framesHeld());
        return n ? size_t(m_ring->read(to, int(n * c))) / c : 0;
    }

    bool isFinished() const { return m_finished; }

    std::string m_title;
    std::string m_artist;

private:
    // Packets of every logical stream arrive here. Only one link is decoded at a time: the first
    // stream that fishsound can identify, and after its end the next one that begins. Other
    // streams multiplexed alongside it are ignored.
    static int readPacket(OGGZ *, oggz_packet *packet, long serial, void *data)
    {
        D *d = static_cast<D *>(data);
        ogg_packet &op = packet->op;
        if (d->m_ended) {
            return OGGZ_STOP_OK;
        }
        // A link can start when no stream has been chosen yet or the chosen one has ended. A
        // second Vorbis stream that begins while the first is still running fails this test, and
        // the serial check below then drops its packets.
        if (op.b_o_s && (!d->m_haveSerial || d->m_linkEnded)) {
            if (fish_sound_identify(op.packet, op.bytes) == FISH_SOUND_UNKNOWN) {
                return OGGZ_CONTINUE;
            }
            d->startLink(serial);
        }
        if (!d->m_haveSerial || serial != d->m_serial || !d->m_fishSound) {
            return OGGZ_CONTINUE;
        }
        // Must come before the decode call: on the last packet the granule position tells
        // fishsound how many decoded frames belong to the audio, so that it can cut the rest.
        fish_sound_prepare_truncation(d->m_fishSound, long(op.granulepos), int(op.e_o_s));
        fish_sound_decode(d->m_fishSound, op.packet, op.bytes);
        if (op.e_o_s) {
            d->m_linkEnded = true;
        }
        return d->m_ended ? OGGZ_STOP_OK : OGGZ_CONTINUE;
    }

    // Each link has its own Vorbis headers and so needs a fresh decoder. If none can be made,
    // m_fishSound is null and readPacket skips the link. m_tagsRead is not reset, which keeps the
    // title and artist already read.
    void startLink(long serial)
    {
        if (m_fishSound) {
            fish_sound_delete(m_fishSound);
        }
        FishSoundInfo info = {};
        m_fishSound = fish_sound_new(FISH_SOUND_DECODE, &info);
        if (m_fishSound) {
            fish_sound_set_decoded_float(m_fishSound, decoded, this);
        }
        m_serial = serial;
        m_haveSerial = true;
        m_linkEnded = false;
        m_linkChecked = false;
    }

    static int decoded(FishSound *fs, float *pcm[], long frames, void *data)
    {
        static_cast<D *>(data)->acceptDecoded(fs, pcm, frames);
        return 0;
    }

    void acceptDecoded(FishSound *fs, float *pcm[], long n)
    {
        if (n <= 0 || m_ended) {
            return;
        }
        FishSoundInfo info = {};
        fish_sound_command(fs, FISH_SOUND_GET_INFO, &info, sizeof(info));
        if (info.channels < 1 || info.samplerate < 1) {
            return;
        }
        if (!m_tagsRead) {
            m_tagsRead = true;
            char title[] = "TITLE", artist[] = "ARTIST";
            if (const FishSoundComment *c = fish_sound_comment_first_byname(fs, title)) {
                m_title = c->value ? c->value : "";
            }
            if (const FishSoundComment *c = fish_sound_comment_first_byname(fs, artist)) {
                m_artist = c->value ? c->value : "";
            }
        }
        if (m_stream->m_channelCount == 0) {
            m_stream->m_channelCount = size_t(info.channels);
            m_stream->m_sampleRate = size_t(info.samplerate);
        }
        // Checked once per link. The first link passes, its rate having just been stored; after
        // 44100 Hz, a link at 48000 Hz stops here before its block is stored, and frames already
        // in the ring can still be taken.
        if (!m_linkChecked) {
            m_linkChecked = true;
            if (size_t(info.samplerate) != m_stream->m_sampleRate) {
                // a later link at another rate: the stream ends cleanly where it begins
                m_ended = true;
                m_finished = true;
                return;
            }
        }

        const size_t c = m_stream->m_channelCount;
        const size_t frames = size_t(n);
        const size_t unread = framesHeld();
        if (!m_ring) {
            m_ring = std::make_unique<RingBuffer<float>>(int(c * frames));
        } else if (unread + frames > size_t(m_ring->getSize()) / c) {
            // Sizes are in samples: with 1000 stereo frames unread and 512 arriving, a ring too
            // small for 1512 frames is replaced by one of 3024 samples.
            m_ring.reset(m_ring->resized(int((unread + frames) * c)));
        }

        // interleave only the channels the decoder delivered, mapped to the stream's count
        const int dc = info.channels;
        const float *const *from = pcm;
        if (size_t(dc) != c) {
            m_mapped.resize(c);
            m_mappedPtrs.resize(c);
            for (size_t ch = 0; ch < c; ++ch) {
                m_mapped[ch].resize(frames);
                m_mappedPtrs[ch] = m_mapped[ch].data();
            }
            v_reconfigure_channels(m_mappedPtrs.data(), int(c), pcm, dc, int(frames));
            from = m_mappedPtrs.data();
        }
        m_interleaved.resize(frames * c);
        v_interleave(m_interleaved.data(), from, int(c), int(frames));
        m_ring->write(m_interleaved.data(), int(frames * c));
    }

    OggVorbisReadStream *m_stream;
    OGGZ *m_oggz = nullptr;
    FishSound *m_fishSound = nullptr;
    std::unique_ptr<RingBuffer<float>> m_ring; // decoded interleaved samples
    bool m_finished = false;                   // no more file data will be read
    bool m_ended = false;                      // no more audio will be accepted
    bool m_tagsRead = false;
    bool m_haveSerial = false;
    bool m_linkEnded = false;
    bool m_linkChecked = false;
    long m_serial = 0;
    std::vector<float> m_interleaved;
    std::vector<std::vector<float>> m_mapped;
    std::vector<float *> m_mappedPtrs;
};

OggVorbisReadStream::OggVorbisReadStream(std::string path)
    : m_path(std::move(path))
    , m_d(std::make_unique<D>(this))
{
    // A file that cannot be read at all is reported as missing, as the other readers do.
    std::error_code ec;
    if (std::filesystem::is_directory(m_path, ec) || !std::ifstream(m_path, std::ios::binary)) {
        m_error = "File \"" + m_path + "\" could not be opened.";
        throw FileNotFound(m_path);
    }
    if (!m_d->open(m_path)) {
        m_error = "File \"" + m_path + "\" is not an Ogg file.";
        throw InvalidFileFormat(m_path, m_error);
    }
    // acceptDecoded sets the channel count during a read, which ends this loop. The audio decoded
    // by then stays in the ring for the first getFrames call.
    while (m_channelCount == 0 && m_d->readNextBlock()) { }
    if (m_channelCount == 0) {
        m_error = "File \"" + m_path + "\" is not a valid Ogg Vorbis file.";
        throw InvalidFileFormat(m_path, m_error);
    }
}

OggVorbisReadStream::~OggVorbisReadStream() = default;

std::string OggVorbisReadStream::getTrackName() const
{
    return m_d->m_title;
}

std::string OggVorbisReadStream::getArtistName() const
{
    return m_d->m_artist;
}

size_t OggVorbisReadStream::getFrames(size_t count, float *frames)
{
    if (m_channelCount == 0 || count == 0) {
        return 0;
    }
    // One step may yield no frames or more than were asked for; a surplus waits in the ring for
    // the next call. A result shorter than count means that the file data has ended.
    while (m_d->framesHeld() < count && m_d->readNextBlock()) { }
    return m_d->take(count, frames);
}

} // namespace zelvane
