// Opens a file under an address-space limit and exits with the file-reading thread's outcome:
// the status number, 96 when memory ran out but blocks were left, or 99 when it never ended. Usage:
// probe FILE HEADROOM_MB
#include "Processor.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

long virtualBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmSize:") {
            long kb = 0;
            status >> kb;
            return kb * 1024;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        return 98;
    }
    QCoreApplication::setOrganizationName("VarnuleTests");
    QCoreApplication::setApplicationName("ProcessorOomProbe");
    QCoreApplication app(argc, argv);
    VNA::Processor p(nullptr);

    // Enough for the stretcher, its buffers and the reading thread, far too little for the file.
    const long headroom = std::atol(argv[2]) * 1024L * 1024L;
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(virtualBytes() + headroom);
    setrlimit(RLIMIT_AS, &limit);

    try {
        p.open(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "open failed: %s\n", e.what());
        return 97;
    }
    for (int i = 0; i < 3000; ++i) {
        const auto s = p.getFileReadStatus();
        if (s && *s != VNA::Processor::ReadInProgress) {
            std::printf("status %d blocks %d\n", int(*s), p.getBlockCount());
            if (*s == VNA::Processor::ReadOutOfMemory && p.getBlockCount() != 0) {
                return 96; // blocks left behind
            }
            return int(*s);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 99;
}
