// Opens each input as a WAV file with the playback processor, lets it decode, and (for a third of
// the inputs) pulls the first device buffers while playing. An input that begins with "RIFF" is the
// file itself; any other input gives the header values (format, channels, rate, block alignment,
// bits) in its first 14 bytes and the sample data in the rest, so that every run tries a header of
// its own. A crash, hang, leak, sanitizer report or an exception that open does not declare is a
// bug; refusing the file with a standard exception is the processor's normal answer.
#include "Processor.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Stretcher messages are of no interest here.
class QuietLogger : public Varnule::VarnuleStretcher::Logger
{
public:
    void log(const char *) override { }
    void log(const char *, double) override { }
    void log(const char *, double, double) override { }
};

const std::string &scratchPath()
{
    static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp")
            + "/vna-processor-fuzz-" + std::to_string(getpid()) + ".wav";
    return path;
}

void le(std::vector<uint8_t> &out, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i) {
        out.push_back(uint8_t(v >> (8 * i)));
    }
}

uint32_t take(const uint8_t *data, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v |= uint32_t(data[i]) << (8 * i);
    }
    return v;
}

// The file for one input: the input itself, or a header made from its first bytes.
std::vector<uint8_t> fileFor(const uint8_t *data, size_t size)
{
    if (size >= 4 && std::memcmp(data, "RIFF", 4) == 0) {
        return std::vector<uint8_t>(data, data + size);
    }
    std::vector<uint8_t> header(14, 0);
    std::memcpy(header.data(), data, std::min<size_t>(size, 14));
    const uint8_t *h = header.data();
    const size_t payload = size > 14 ? size - 14 : 0;
    std::vector<uint8_t> out;
    for (char c : std::string("RIFF")) {
        out.push_back(uint8_t(c));
    }
    le(out, uint32_t(36 + payload), 4);
    for (char c : std::string("WAVEfmt ")) {
        out.push_back(uint8_t(c));
    }
    le(out, 16, 4);
    le(out, take(h, 2), 2);     // format
    le(out, take(h + 2, 2), 2); // channels
    le(out, take(h + 4, 4), 4); // rate
    le(out, take(h + 4, 4) * take(h + 8, 2), 4);
    le(out, take(h + 8, 2), 2);  // block alignment
    le(out, take(h + 10, 2), 2); // bits
    for (char c : std::string("data")) {
        out.push_back(uint8_t(c));
    }
    le(out, take(h + 12, 2) == 0xFFFF ? 0xFFFFFFFFu : uint32_t(payload), 4);
    out.insert(out.end(), data + std::min<size_t>(size, 14), data + size);
    return out;
}

bool writeFile(const std::vector<uint8_t> &bytes)
{
    const int fd = open(scratchPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            break;
        }
        done += size_t(n);
    }
    close(fd);
    return done == bytes.size();
}

VNA::Processor *processor = nullptr;
std::string runFolder;

void removeRunFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(runFolder, ec);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Settings and the debug log go to a folder of this run's own.
    char pattern[] = "/tmp/vna-processor-fuzz.XXXXXX";
    if (const char *home = mkdtemp(pattern)) {
        runFolder = home;
        std::atexit(removeRunFolder);
        setenv("HOME", home, 1);
        setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (std::string(home) + "/data").c_str(), 1);
    }
    static auto *app = new QCoreApplication(*argc, *argv);
    (void)app;
    QCoreApplication::setOrganizationName("VarnuleFuzz");
    QCoreApplication::setApplicationName("ProcessorFuzz");
    // One processor for every input, as in the application: each file follows the one before.
    processor = new VNA::Processor(std::make_shared<QuietLogger>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeFile(fileFor(data, size))) {
        return 0;
    }
    VNA::Processor &p = *processor;
    // both engines, each built for the file by open
    p.setFinerEngine(size % 2 == 0);
    try {
        p.open(QString::fromStdString(scratchPath()));
    } catch (const std::exception &) {
        // refused: the processor's normal answer to a file it cannot play
        unlink(scratchPath().c_str());
        return 0;
    }
    unlink(scratchPath().c_str());

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (p.getFileReadStatus() == VNA::Processor::ReadInProgress
           && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    // Stretching is most of the time a run takes, and the same whatever the header said: a third
    // of the files that open are also pulled from.
    if (size % 3 != 0) {
        return 0;
    }
    p.setPlaying(true);
    std::vector<float> left(512), right(512);
    float *channels[2] = {left.data(), right.data()};
    // The first pull already feeds the stretcher until its start delay has passed.
    for (int i = 0; i < 2; ++i) {
        p.getSourceSamples(channels, 2, 512);
        for (int k = 0; k < 512; ++k) {
            // the pull delivers numbers, whatever the file holds
            if (!std::isfinite(left[size_t(k)]) || !std::isfinite(right[size_t(k)])) {
                std::abort();
            }
        }
    }
    p.setPlaying(false);
    return 0;
}
