// Running out of memory while decoding is reported as such, with every block freed. The probe
// runs in a child process under a lowered address-space limit.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

int runProbe(const std::string &file, const char *headroomMb)
{
    const std::string probe = VNA_OOM_PROBE;
    char *argv[] = {const_cast<char *>(probe.c_str()), const_cast<char *>(file.c_str()),
                    const_cast<char *>(headroomMb), nullptr};
    // One malloc arena: each further arena reserves 64 MB of address space.
    setenv("MALLOC_ARENA_MAX", "1", 1);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

} // namespace

TEST(ProcessorOutOfMemory, ALongFileUnderALowLimitEndsInReadOutOfMemoryWithNoBlocks)
{
    QTemporaryDir dir;
    const std::string file = dir.filePath("long.wav").toStdString();
    // 8 channels, 3 minutes: 254 MB once decoded.
    const int channels = 8, frames = 44100 * 180;
    {
        std::vector<float> chunk(size_t(channels) * 44100, 0.25f);
        vnaproc::writeFloatWav(file, channels, 44100, {});
        FILE *f = std::fopen(file.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fseek(f, 0, SEEK_END);
        for (int s = 0; s < frames / 44100; ++s) {
            std::fwrite(chunk.data(), sizeof(float), chunk.size(), f);
        }
        const uint32_t data = uint32_t(size_t(frames) * channels * 4);
        const uint32_t riff = 36 + data;
        std::fseek(f, 4, SEEK_SET);
        std::fwrite(&riff, 4, 1, f);
        std::fseek(f, 40, SEEK_SET);
        std::fwrite(&data, 4, 1, f);
        std::fclose(f);
    }
    EXPECT_EQ(runProbe(file, "160"), int(VNA::Processor::ReadOutOfMemory));
    // The same file with room to spare decodes completely.
    EXPECT_EQ(runProbe(file, "2048"), int(VNA::Processor::ReadComplete));
}
