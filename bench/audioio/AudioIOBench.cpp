// Measures the device layer on the real servers:
//  1. the resampling wrapper: pull throughput converting 44.1 -> 48 kHz against passing through,
//     and the allocations made by steady pulls (should be none);
//  2. JACK: callback time percentiles and xruns over a stretch of playback, with and without the
//     owner's thread holding the source's lock for 20 ms now and then (as opening a file does
//     when it builds a new stretcher);
//  3. PulseAudio: CPU time of the back-end's main-loop thread while suspended and while playing;
//  4. the time a PortAudio device listing takes on the GUI thread.
// Usage: audioio_bench [seconds per JACK run, default 20]
#include "AudioFactory.h"
#include "ResamplerWrapper.h"
#include "SystemPlaybackTarget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

// Replaces posix_memalign and operator new with counting versions, then pulls audio from a sine
// source through the wrapper and the back-ends and prints one group of figures per section.
// Counting is off except around the wrapper section's timed loop. Source's pull takes m_state, so
// the JACK section can stall the callback by holding that lock, and the pull records its own
// duration while m_timing is set. The sections run one after another from main, and the first
// three build their own Source objects.
extern "C" void *__libc_memalign(size_t, size_t);

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

} // namespace

// Count every aligned and ordinary allocation made while counting is on.
extern "C" int posix_memalign(void **out, size_t alignment, size_t size)
{
    if (g_counting) {
        ++g_allocations;
    }
    // Calling glibc's own entry point keeps this replacement from calling itself. Failure is
    // reported through the return value, with out left untouched.
    void *p = __libc_memalign(alignment, size);
    if (!p) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

// (malloc and free stand behind new and delete here, hence the pragma)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(size_t size)
{
    if (g_counting) {
        ++g_allocations;
    }
    // malloc(0) may return null, which would be taken for exhaustion and throw, so a zero-size
    // request asks for one byte.
    if (void *p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using Clock = std::chrono::steady_clock;

class Quiet : public zelvane::AudioFactory::LogCallback
{
public:
    void log(std::string) const override { }
};

// A source that plays a sine and, like the application, holds its state lock for the pull.
class Source : public zelvane::ApplicationPlaybackSource
{
public:
    explicit Source(int rate)
        : m_rate(rate)
    {
        // Room for 1,048,576 timings is taken up front so that push_back in the callback never
        // reallocates; once it is full, getSourceSamples drops further timings.
        m_times.reserve(1 << 20);
    }

    std::string getClientName() const override { return "audioio bench"; }
    int getApplicationSampleRate() const override { return m_rate; }
    int getApplicationChannelCount() const override { return 0; }
    void setSystemPlaybackBlockSize(int) override { }
    void setSystemPlaybackSampleRate(int rate) override { m_deviceRate = rate; }
    void setSystemPlaybackChannelCount(int) override { }
    void setSystemPlaybackLatency(int) override { }
    int getSourceSamples(float *const *samples, int nchannels, int nframes) override
    {
        // The clock starts before the lock is requested, so a pull that waits for the owner's 20
        // ms hold has that wait in its time.
        const auto start = Clock::now();
        std::lock_guard<std::mutex> lock(m_state);
        // A source built with rate 0 follows the rate last given to setSystemPlaybackSampleRate,
        // or 48000 until there is one.
        const double rate = m_rate ? m_rate : m_deviceRate.load();
        for (int i = 0; i < nframes; ++i) {
            const float v = float(0.3 * std::sin(2 * M_PI * 440.0 * double(m_phase++) / rate));
            for (int c = 0; c < nchannels; ++c) {
                samples[c][i] = v;
            }
        }
        if (m_timing && m_times.size() < m_times.capacity()) {
            m_times.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        return nframes;
    }
    void setOutputLevels(float, float) override { }
    void audioProcessingOverload() override { ++m_xruns; }

    int m_rate;
    std::atomic<int> m_deviceRate{48000};
    long m_phase = 0;
    std::mutex m_state;
    std::atomic<bool> m_timing{false};
    std::vector<double> m_times; // microseconds per pull, written by the callback thread only
    std::atomic<int> m_xruns{0};
};

// Takes the vector by value so that sorting leaves the caller's order alone. With 1000 values, p =
// 50 picks index 500; p = 100 would give index 1000, one past the end, and the clamp makes it 999,
// the maximum.
double percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

void wrapperBench()
{
    std::printf("1. resampling wrapper, stereo pulls of 512 frames\n");
    for (int sourceRate : {48000, 44100}) {
        Source source(sourceRate);
        zelvane::ResamplerWrapper wrapper(&source);
        wrapper.setSystemPlaybackSampleRate(48000);
        wrapper.setSystemPlaybackChannelCount(2);
        std::vector<float> l(512), r(512);
        float *out[2] = {l.data(), r.data()};
        // These pulls run before counting starts, so buffers allocated or grown on first use stay
        // out of the steady-state figure.
        for (int i = 0; i < 100; ++i) {
            wrapper.getSourceSamples(out, 2, 512); // settle
        }
        g_allocations = 0;
        g_counting = true;
        const auto start = Clock::now();
        const int pulls = 20000;
        for (int i = 0; i < pulls; ++i) {
            wrapper.getSourceSamples(out, 2, 512);
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        // Counting stops before the printf so that its own allocations cannot enter the figure.
        g_counting = false;
        std::printf("   %5d -> 48000 Hz: %8.1f x real time, %ld allocations in %d pulls\n",
                    sourceRate, pulls * 512.0 / 48000.0 / s, g_allocations.load(), pulls);
    }
}

void jackBench(int seconds)
{
    std::printf("2. JACK, %d s per run (server's block size and rate)\n", seconds);
    for (bool contended : {false, true}) {
        Source source(0);
        std::string error;
        // Declared after source so that it is destroyed first, since it was given a pointer to
        // source.
        std::unique_ptr<zelvane::SystemPlaybackTarget> target(
                zelvane::AudioFactory::createCallbackPlayTarget(&source, {"jack", "", ""}, error));
        if (!target) {
            std::printf("   no JACK target: %s\n", error.c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Xruns from the first half second, while the stream starts up, are discarded, and timing
        // begins only now.
        source.m_xruns = 0;
        source.m_timing = true;
        int holds = 0;
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < end) {
            if (contended) {
                // The lock is released at the end of this block, before the 500 ms pause. A round
                // therefore takes about 520 ms, and a 20 s run makes up to 39 holds.
                std::lock_guard<std::mutex> lock(source.m_state);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++holds;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        source.m_timing = false;
        // The target goes before the figures are read, because m_times is read below without
        // taking m_state.
        target.reset();
        std::printf("   %-26s pulls %6zu  p50 %7.1f us  p99 %7.1f us  max %8.1f us  xruns %d"
                    "  (lock held 20 ms x %d)\n",
                    contended ? "with owner holding lock:" : "undisturbed:", source.m_times.size(),
                    percentile(source.m_times, 50), percentile(source.m_times, 99),
                    percentile(source.m_times, 100), source.m_xruns.load(), holds);
    }
}

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
            + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void pulseBench()
{
    std::printf("3. PulseAudio main-loop thread, CPU per second of wall time\n");
    Source source(0);
    std::string error;
    std::unique_ptr<zelvane::SystemPlaybackTarget> target(
            zelvane::AudioFactory::createCallbackPlayTarget(&source, {"pulse", "", ""}, error));
    if (!target) {
        std::printf("   no PulseAudio target: %s\n", error.c_str());
        return;
    }
    for (bool playing : {false, true}) {
        if (playing) {
            target->resume();
        } else {
            target->suspend();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // The CPU time is that of the whole process, but this thread sleeps through the window and
        // adds next to nothing. 0.1 s used over 5 s prints 2.0 %.
        const double cpu = processCpuSeconds();
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("   %-10s %5.1f %% of one core\n", playing ? "playing:" : "suspended:",
                    100.0 * (processCpuSeconds() - cpu) / wall);
    }
}

void listingBench()
{
    std::printf("4. PortAudio device listing (initialises PortAudio, probes ALSA)\n");
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        const size_t n = zelvane::AudioFactory::getPlaybackDeviceNames("port").size();
        std::printf("   %zu devices in %.1f ms\n", n,
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
}

} // namespace

int main(int argc, char **argv)
{
    // atoi gives 0 for text that is not a number, so such an argument, like a negative one,
    // becomes 1 second.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    Quiet quiet;
    zelvane::AudioFactory::installLogCallback(&quiet);
    wrapperBench();
    jackBench(seconds);
    pulseBench();
    listingBench();
    // quiet is a local of main, so the library must let go of it before main returns.
    zelvane::AudioFactory::installLogCallback(nullptr);
    return 0;
}
