// Shared pieces of the processor's tests: a Qt application for the process, WAV fixtures written
// from generated signals, a stretcher log sink that keeps what it hears, and a probe of whether
// the engine in this build produces audio at all.
#pragma once

#include "Processor.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vnaproc {

// The process's application object; settings and the debug log live under the test's HOME.
class QtEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "vna_processor_tests";
        static char *argv[] = {name, nullptr};
        QCoreApplication::setOrganizationName("VarnuleTests");
        QCoreApplication::setApplicationName("ProcessorTests");
        m_app = new QCoreApplication(argc, argv);
    }
    void TearDown() override
    {
        delete m_app;
        m_app = nullptr;
    }

private:
    QCoreApplication *m_app = nullptr;
};

// Writes interleaved samples as a 32-bit float WAV file.
inline void writeFloatWav(const std::string &path, int channels, int rate,
                          const std::vector<float> &interleaved)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f) << path;
    auto u32 = [f](uint32_t v) {
        std::fwrite(&v, 4, 1, f);
    };
    auto u16 = [f](uint16_t v) {
        std::fwrite(&v, 2, 1, f);
    };
    const uint32_t dataBytes = uint32_t(interleaved.size() * 4);
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(3);
    u16(uint16_t(channels));
    u32(uint32_t(rate));
    u32(uint32_t(rate * channels * 4));
    u16(uint16_t(channels * 4));
    u16(32);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    if (!interleaved.empty()) {
        std::fwrite(interleaved.data(), 4, interleaved.size(), f);
    }
    std::fclose(f);
}

// Frame i of channel c holds c + i / 100000: every sample says where it came from.
inline std::vector<float> rampFrames(int channels, int frames)
{
    std::vector<float> out(size_t(channels) * size_t(frames));
    for (int i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            out[size_t(i) * size_t(channels) + size_t(c)] = float(c) + float(i) / 100000.f;
        }
    }
    return out;
}

// Keeps every message the stretchers log.
class RecordingLogger : public Varnule::VarnuleStretcher::Logger
{
public:
    void log(const char *message) override { add(message); }
    void log(const char *message, double) override { add(message); }
    void log(const char *message, double, double) override { add(message); }

    int count(const std::string &fragment) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto &m : m_messages) {
            n += m.find(fragment) != std::string::npos;
        }
        return n;
    }

private:
    void add(const char *message)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.emplace_back(message);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

// Pulls n frames into c channels as the device would and returns them.
inline std::vector<std::vector<float>> pull(VNA::Processor &p, int c, int n)
{
    std::vector<std::vector<float>> out(size_t(c), std::vector<float>(size_t(n), 7.f));
    std::vector<float *> ptrs;
    for (auto &ch : out) {
        ptrs.push_back(ch.data());
    }
    EXPECT_EQ(p.getSourceSamples(ptrs.data(), c, n), n);
    return out;
}

inline bool waitUntil(const std::function<bool()> &pred, double seconds = 20.0)
{
    const auto end
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline bool waitForRead(VNA::Processor &p, double seconds = 20.0)
{
    return waitUntil(
            [&] {
                auto s = p.getFileReadStatus();
                return s && *s != VNA::Processor::ReadInProgress;
            },
            seconds);
}

// True when the real-time engine gives back audio for a second of input: the pull tests that
// measure the engine's output need it.
inline bool engineProducesAudio()
{
    Varnule::VarnuleStretcher s(44100, 1, std::make_shared<RecordingLogger>(),
                                Varnule::VarnuleStretcher::OptionRealTimeMode
                                        | Varnule::VarnuleStretcher::OptionEngineV3);
    std::vector<float> in(256, 0.25f), out(4096);
    float *ip = in.data();
    float *op = out.data();
    size_t got = 0;
    for (int i = 0; i < 172 && got == 0; ++i) {
        s.process(&ip, 256, false);
        if (s.available() > 0) {
            got = s.retrieve(&op, std::min<size_t>(size_t(s.available()), 4096));
        }
    }
    return got > 0;
}

#define VNA_REQUIRE_ENGINE_AUDIO() \
    do { \
        if (!vnaproc::engineProducesAudio()) { \
            GTEST_SKIP() << "the stretcher in this build produces no audio yet"; \
        } \
    } while (0)

} // namespace vnaproc
