// Moving median push+get cost, and the resampler facade against direct src_process calls on the
// same audio, side by side; both also report whether anything was allocated while they ran.
#include "BenchTiming.h"

#include "dsp/FFT.h"
#include "dsp/MovingMedian.h"
#include "dsp/Resampler.h"

#include <samplerate.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <vector>

namespace {

// Only ever counts up; each benchmark takes the difference of two readings. It sees operator new
// and posix_memalign, not direct calls of malloc.
std::atomic<long> g_allocations{0};

void benchMedian()
{
    std::printf("\nMovingMedian<double> push + get (goal: under 60 ns, no allocation)\n");
    std::printf("%4s %6s %10s %12s\n", "N", "pct", "ns", "allocations");
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    // Drawn ahead so that the random generator stays out of the timing. The size is a power of
    // two, which lets the mask below wrap the index: 4096 becomes 0.
    std::vector<double> values(4096);
    for (double &v : values) {
        v = dist(rng);
    }
    for (int n : {7, 9, 19}) {
        for (float pct : {50.f, 90.f}) {
            Varnule::MovingMedian<double> mm(n, pct);
            size_t i = 0;
            double sink = 0;
            // Made a std::function before the counter is read, because wrapping the lambda can
            // itself allocate and would otherwise be counted.
            const std::function<void()> call = [&] {
                mm.push(values[i++ & 4095]);
                sink += mm.get();
            };
            const long before = g_allocations.load();
            const double s = vnabench::timePerCall(call);
            // A total over everything timePerCall ran, its search for the repeat count included,
            // not a figure per call.
            const long allocated = g_allocations.load() - before;
            // Reading sink here gives the results of get a use, so the compiler cannot drop them
            // as dead.
            std::printf("%4d %6.0f %10.1f %12ld%s\n", n, double(pct), s * 1e9, allocated,
                        sink == 12345.0 ? " " : "");
        }
    }
}

void benchResampler()
{
    std::printf("\nResampler facade against direct src_process, stereo, 44.1 -> 48 kHz\n"
                "(goal: overhead under 5%%, no allocation once maxBufferSize covers the calls)\n");
    std::printf("%8s %8s %12s %12s %9s %12s\n", "quality", "frames", "direct us", "facade us",
                "overhead", "allocations");
    const double ratio = 48000.0 / 44100.0;
    for (int quality : {1, 2}) {
        for (int frames : {256, 1024, 4096}) {
            // Room for the converted frames plus 16 spare: 256 frames become 278.6, rounded up to
            // 279, so 295.
            const int outRoom = int(std::ceil(frames * ratio)) + 16;
            std::vector<float> inL(static_cast<size_t>(frames)), inR(static_cast<size_t>(frames));
            for (int i = 0; i < frames; ++i) {
                inL[size_t(i)] = float(std::sin(i * 0.05));
                inR[size_t(i)] = float(std::cos(i * 0.05));
            }
            std::vector<float> outL(static_cast<size_t>(outRoom)),
                    outR(static_cast<size_t>(outRoom));
            std::vector<float> interIn(size_t(frames) * 2), interOut(size_t(outRoom) * 2);

            // The direct route does what a caller with per-channel buffers must do by hand.
            int error = 0;
            SRC_STATE *state = src_new(quality, 2, &error);
            src_set_ratio(state, ratio);
            // Interleaving and splitting the channels again are part of the timing, since the
            // facade also takes and returns separate channel buffers.
            const double direct = vnabench::timePerCall([&] {
                for (int i = 0; i < frames; ++i) {
                    interIn[size_t(i) * 2] = inL[size_t(i)];
                    interIn[size_t(i) * 2 + 1] = inR[size_t(i)];
                }
                // Zeroing leaves end_of_input at 0, so the repeated calls form one continuing
                // stream in the same state.
                SRC_DATA d{};
                d.data_in = interIn.data();
                d.input_frames = frames;
                d.data_out = interOut.data();
                d.output_frames = outRoom;
                d.src_ratio = ratio;
                src_process(state, &d);
                // Only the frames src_process reports as generated are copied; that number may
                // differ from call to call and stays within outRoom.
                for (long i = 0; i < d.output_frames_gen; ++i) {
                    outL[size_t(i)] = interOut[size_t(i) * 2];
                    outR[size_t(i)] = interOut[size_t(i) * 2 + 1];
                }
            });
            src_delete(state);

            Varnule::Resampler::Parameters p;
            p.quality = quality;
            p.maxBufferSize = frames;
            Varnule::Resampler r(p, 2);
            float *out[2] = {outL.data(), outR.data()};
            const float *in[2] = {inL.data(), inR.data()};
            // One call ahead of the measurement keeps whatever happens only on first use out of
            // both the time and the count.
            r.resample(out, outRoom, in, frames, ratio, false);
            const std::function<void()> call = [&] {
                r.resample(out, outRoom, in, frames, ratio, false);
            };
            const long before = g_allocations.load();
            const double facade = vnabench::timePerCall(call);
            const long allocated = g_allocations.load() - before;
            // Overhead is the extra time relative to the direct route: 10.5 us against 10 us
            // prints 5%.
            std::printf("%8d %8d %12.2f %12.2f %8.1f%% %12ld\n", quality, frames, direct * 1e6,
                        facade * 1e6, (facade / direct - 1.0) * 100.0, allocated);
        }
    }
}

void benchFftAllocation()
{
    std::printf("\nFFT transforms after construction (goal: no allocation)\n");
    for (int n : {1024, 4096}) {
        Varnule::FFT fft(n);
        // A real transform of n samples has n / 2 + 1 bins, 513 for 1024. All buffers exist before
        // the counter is read, so only the transforms can raise it.
        std::vector<double> x(size_t(n), 0.5), re(static_cast<size_t>(n / 2 + 1)),
                im(static_cast<size_t>(n / 2 + 1));
        std::vector<double> mag(static_cast<size_t>(n / 2 + 1)), ph(static_cast<size_t>(n / 2 + 1)),
                y(static_cast<size_t>(n));
        const long before = g_allocations.load();
        // 100 rounds of five transforms make the 500 in the printed line.
        for (int i = 0; i < 100; ++i) {
            fft.forward(x.data(), re.data(), im.data());
            fft.forwardPolar(x.data(), mag.data(), ph.data());
            fft.inverse(re.data(), im.data(), y.data());
            fft.inversePolar(mag.data(), ph.data(), y.data());
            fft.inverseCepstral(mag.data(), y.data());
        }
        std::printf("n = %5d: %ld allocations in 500 transforms\n", n,
                    g_allocations.load() - before);
    }
}

} // namespace

// Count every aligned allocation (the kernels' own) and every operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
extern "C" int posix_memalign(void **p, size_t alignment, size_t size)
{
    using Fn = int (*)(void **, size_t, size_t);
    // RTLD_NEXT finds the definition after this one, normally the C library's; calling
    // posix_memalign by name would recurse. The static keeps the lookup to the first call.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "posix_memalign"));
    ++g_allocations;
    return real(p, alignment, size);
}

// Replaces the global operator for the whole program. The default array form forwards here, so
// std::vector storage and new[] are both counted.
void *operator new(size_t size)
{
    ++g_allocations;
    // malloc(0) may return null, which would look like a failure, so an empty request asks for one
    // byte.
    void *p = std::malloc(size ? size : 1);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

// Memory from the operator new above comes from malloc, so it has to go back through free; the
// sized form below must match as well.
void operator delete(void *p) noexcept
{
    std::free(p);
}

void operator delete(void *p, size_t) noexcept
{
    std::free(p);
}

int main()
{
    benchMedian();
    benchResampler();
    benchFftAllocation();
    return 0;
}
