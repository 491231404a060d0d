#include "zvaudiostream/MiniMP3ReadStream.h"

#include "zvaudiostream/AudioStreamBuilders.h"
#include "zvaudiostream/Exceptions.h"

#include <mpg123.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace zelvane {

static AudioReadStreamBuilder<MiniMP3ReadStream>
        minimp3builder(streamBuilderIdentifier("MiniMP3ReadStream"), {"mp3"});

namespace builtin {
void linkMiniMP3ReadStream() { }
} // namespace builtin

namespace {
// The code reported for a file that cannot be read at all.
constexpr int ioErrorCode = -3;

std::string openError(long code)
{
    return "MiniMP3ReadStream: Unable to open file (error code " + std::to_string(code) + ")";
}

// The decoder reads through the standard library's buffered stream: given a bare descriptor it
// reads a byte per system call while it searches for frames, which makes a file without any take
// a tenth of a second and more to refuse.
ssize_t readFile(void *file, void *buffer, size_t bytes)
{
    FILE *f = static_cast<FILE *>(file);
    const size_t got = std::fread(buffer, 1, bytes, f);
    if (got == 0 && std::ferror(f)) {
        return -1;
    }
    return ssize_t(got);
}

off_t seekFile(void *file, off_t offset, int whence)
{
    FILE *f = static_cast<FILE *>(file);
    if (fseeko(f, offset, whence) != 0) {
        return -1;
    }
    return ftello(f);
}
} // namespace

struct MiniMP3ReadStream::D
{
    mpg123_handle *handle = nullptr;
    int fd = -1;          // until the buffered stream takes it over
    FILE *file = nullptr; // ours: the decoder does not close what it was given

    ~D()
    {
        if (handle) {
            mpg123_close(handle);
            mpg123_delete(handle);
        }
        if (file) {
            std::fclose(file);
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
};

MiniMP3ReadStream::MiniMP3ReadStream(std::string path)
    : m_path(std::move(path))
    , m_d(std::make_unique<D>())
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { mpg123_init(); });

    std::error_code ec;
    if (!std::filesystem::is_directory(m_path, ec)) {
        m_d->fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (m_d->fd < 0) {
        m_error = openError(ioErrorCode);
        throw FileNotFound(m_path);
    }

    int err = MPG123_OK;
    m_d->handle = mpg123_new(nullptr, &err);
    if (!m_d->handle) {
        m_error = openError(err);
        throw InvalidFileFormat(m_path, "failed to open audio file");
    }
    mpg123_param(m_d->handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // decode to 32-bit float at whatever rate and channel count the file has
    mpg123_format_none(m_d->handle);
    const long *rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i) {
        mpg123_format(m_d->handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    }
    m_d->file = fdopen(m_d->fd, "rb");
    if (!m_d->file) {
        m_error = openError(ioErrorCode);
        throw FileNotFound(m_path);
    }
    if (mpg123_replace_reader_handle(m_d->handle, readFile, seekFile, nullptr) != MPG123_OK
        || mpg123_open_handle(m_d->handle, m_d->file) != MPG123_OK) {
        m_error = openError(mpg123_errcode(m_d->handle));
        throw InvalidFileFormat(m_path, "failed to open audio file");
    }

    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(m_d->handle, &rate, &channels, &encoding) != MPG123_OK || channels < 1
        || rate < 1) {
        // no MPEG frames in the file: the caller decides what an empty stream means
        return;
    }
    // keep this format for the whole file: later frames are converted to it
    mpg123_format_none(m_d->handle);
    mpg123_format(m_d->handle, rate, channels, MPG123_ENC_FLOAT_32);

    m_channelCount = size_t(channels);
    m_sampleRate = size_t(rate);
    // frames per channel: exact with a LAME/Info header, otherwise estimated from the file size
    const off_t length = mpg123_length(m_d->handle);
    m_estimatedFrameCount = length > 0 ? size_t(length) : 0;
}

MiniMP3ReadStream::~MiniMP3ReadStream() = default;

void MiniMP3ReadStream::close()
{
    m_d.reset();
}

size_t MiniMP3ReadStream::getFrames(size_t count, float *frames)
{
    if (m_failed) {
        // the frames decoded before the failure were delivered by the previous call
        m_failed = false;
        close();
        throw InvalidFileFormat(m_path, "error in decoder");
    }
    if (count == 0 || !m_d || m_channelCount == 0) {
        return 0;
    }
    const size_t frameBytes = m_channelCount * sizeof(float);
    const size_t wanted = count * frameBytes;
    unsigned char *out = reinterpret_cast<unsigned char *>(frames);
    size_t done = 0;
    while (done < wanted) {
        size_t got = 0;
        const int rc = mpg123_read(m_d->handle, out + done, wanted - done, &got);
        done += got;
        if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) {
            if (got == 0 && rc == MPG123_OK) {
                break;
            }
            continue;
        }
        if (rc == MPG123_DONE) {
            break;
        }
        // a decoding failure: keep the error for getError and end the stream with an exception
        m_error = "MiniMP3ReadStream: Failed to read from file (error code "
                + std::to_string(rc == MPG123_ERR ? mpg123_errcode(m_d->handle) : rc) + ")";
        if (done >= frameBytes) {
            m_failed = true;
            break;
        }
        close();
        throw InvalidFileFormat(m_path, "error in decoder");
    }
    return done / frameBytes;
}

} // namespace zelvane
