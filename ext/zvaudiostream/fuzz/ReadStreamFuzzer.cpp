// Feeds arbitrary bytes to the reader that the factory chooses for one file extension
// (ZV_FUZZ_EXTENSION) and decodes to the end. Any crash, hang, leak or sanitizer report is a bug;
// exceptions are the readers' normal way of refusing a file.
#include "zvaudiostream/AudioReadStreamFactory.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

const std::string &scratchPath()
{
    static const std::string path
            = "/tmp/zvstream-fuzz-" + std::to_string(getpid()) + "." + ZV_FUZZ_EXTENSION;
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
    try {
        std::unique_ptr<zelvane::AudioReadStream> stream(
                zelvane::AudioReadStreamFactory::createReadStream(scratchPath()));
        const size_t channels = stream->getChannelCount();
        if (channels == 0) {
            return 0;
        }
        std::vector<float> buffer(1024 * channels);
        while (stream->readInterleavedFrames(1024, buffer.data()) > 0) { }
    } catch (const std::exception &) { }
    return 0;
}
