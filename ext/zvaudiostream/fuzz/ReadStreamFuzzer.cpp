// Feeds arbitrary bytes to the reader that the factory chooses for one file extension
// (ZV_FUZZ_EXTENSION) and decodes to the end. Any crash, hang, leak or sanitizer report is a bug;
// exceptions are the readers' normal way of refusing a file.
#include "zvaudiostream/AudioReadStreamFactory.h"
#include "zvresample/Resampler.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// libopusfile 0.12 itself leaks the comment header it has parsed when it then refuses the file
// (op_open_file returns no file, so there is nothing to free): the one leak suppressed, by the
// library's function that made the allocation. Naming it needs the whole stack of each
// allocation, which the library's own frames hide from the fast unwinder.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:opus_tags_parse\n";
}

extern "C" const char *__asan_default_options()
{
    return std::string_view(ZV_FUZZ_EXTENSION) == "opus" ? "fast_unwind_on_malloc=0" : "";
}

namespace {

// The input goes to a file of this process's own, memory-backed where possible (a disk round trip
// per input would dominate the run). It is removed after each input: the readers keep it open.
const std::string &scratchPath()
{
    static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp")
            + "/zvstream-fuzz-" + std::to_string(getpid()) + "." + ZV_FUZZ_EXTENSION;
    return path;
}

bool writeInput(const uint8_t *data, size_t size)
{
    const int fd = open(scratchPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        size -= size_t(n);
    }
    close(fd);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeInput(data, size)) {
        return 0;
    }
    std::unique_ptr<zelvane::AudioReadStream> stream;
    try {
        stream.reset(zelvane::AudioReadStreamFactory::createReadStream(scratchPath()));
    } catch (const std::exception &) {
        // refused at open: the readers' normal answer to a bad file
    }
    unlink(scratchPath().c_str());
    if (!stream) {
        return 0;
    }
    try {
        const size_t channels = stream->getChannelCount();
        if (channels == 0) {
            return 0;
        }
        // a third of the inputs also go through the resampling retrieval
        if (size % 3 == 0) {
            stream->setDeliverySampleRate(48000);
        }
        std::vector<float> buffer(1024 * channels);
        while (stream->readInterleavedFrames(1024, buffer.data()) > 0) { }
    } catch (const std::exception &) {
        // a decoding failure part-way
    } catch (zelvane::Resampler::Exception) {
        // the converter refused (and said why on standard error)
    }
    return 0;
}
