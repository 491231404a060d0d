// Interleaving and deinterleaving against memcpy of the same number of bytes, and the channel
// mappings the processor and the back-ends use, at block sizes from a device period upwards.
#include "common/Allocators.h"
#include "common/VectorOps.h"

#include "BenchUtil.h"

#include <cstdio>
#include <cstring>

// Times each channel operation beside a memcpy that writes the same number of bytes, and prints
// both with their quotient. The first loop covers interleaving and deinterleaving, the second
// covers remapping from one channel count to another, both over the same block sizes. Buffers are
// allocated and freed within one pass, and each time is the best round from nsPerCall.
int main()
{
    const int sizes[] = {256, 1024, 4096, 16384};
    const int channelCounts[] = {1, 2, 6};
    std::printf("%-26s %8s %10s %10s %8s\n", "operation", "frames", "ns/call", "memcpy ns",
                "ratio");
    for (int channels : channelCounts) {
        for (int frames : sizes) {
            float **split = Varnule::allocate_and_zero_channels<float>(channels, frames);
            float *inter = Varnule::allocate<float>(uint64_t(channels) * frames);
            float *copy = Varnule::allocate<float>(uint64_t(channels) * frames);
            // The memcpy baseline reads inter before v_interleave has written it, so it needs
            // defined contents first.
            std::memset(inter, 0, sizeof(float) * channels * frames);
            // Keeps the samples moved per round near 4 million whatever the size: 2 channels of
            // 1024 frames give 1963 calls. The 10 added bring the largest case, 6 channels of
            // 16384 frames, from 40 calls to 50.
            const int iterations = int(4000000 / (channels * frames)) + 10;
            const size_t bytes = sizeof(float) * size_t(channels) * size_t(frames);
            // Measured first because both rows below divide by it: 300 ns against a 200 ns copy
            // prints 1.50.
            const double base = vnabench::nsPerCall(
                    [&] {
                        std::memcpy(copy, inter, bytes);
                        vnabench::consume(copy);
                    },
                    iterations);
            const double il = vnabench::nsPerCall(
                    [&] {
                        Varnule::v_interleave(inter, split, channels, frames);
                        vnabench::consume(inter);
                    },
                    iterations);
            const double dl = vnabench::nsPerCall(
                    [&] {
                        Varnule::v_deinterleave(split, inter, channels, frames);
                        // One channel pointer is enough, because the memory clobber in consume
                        // makes the compiler assume that all reachable memory is read, the other
                        // channels included.
                        vnabench::consume(split[0]);
                    },
                    iterations);
            char name[64];
            std::snprintf(name, sizeof(name), "v_interleave %dch", channels);
            std::printf("%-26s %8d %10.1f %10.1f %8.2f\n", name, frames, il, base, il / base);
            std::snprintf(name, sizeof(name), "v_deinterleave %dch", channels);
            std::printf("%-26s %8d %10.1f %10.1f %8.2f\n", name, frames, dl, base, dl / base);
            Varnule::deallocate_channels(split, channels);
            free(inter);
            free(copy);
        }
    }
    struct Mapping
    {
        int from, to;
    } const mappings[] = {{6, 2}, {2, 1}, {2, 6}};
    for (const auto &m : mappings) {
        for (int frames : sizes) {
            float **from = Varnule::allocate_and_zero_channels<float>(m.from, frames);
            float **to = Varnule::allocate_and_zero_channels<float>(m.to, frames);
            // Both buffers are sized by the output count, since the baseline copies output bytes:
            // 6->2 at 1024 frames is set against a copy of 8192 bytes, although its input holds
            // 24576.
            float *a = Varnule::allocate<float>(uint64_t(m.to) * frames);
            float *b = Varnule::allocate<float>(uint64_t(m.to) * frames);
            std::memset(a, 0, sizeof(float) * m.to * frames);
            const int iterations = int(4000000 / (m.to * frames)) + 10;
            const double base = vnabench::nsPerCall(
                    [&] {
                        std::memcpy(b, a, sizeof(float) * m.to * frames);
                        vnabench::consume(b);
                    },
                    iterations);
            const double t = vnabench::nsPerCall(
                    [&] {
                        Varnule::v_reconfigure_channels(to, m.to, from, m.from, frames);
                        vnabench::consume(to[0]);
                    },
                    iterations);
            char name[64];
            std::snprintf(name, sizeof(name), "v_reconfigure %d->%d", m.from, m.to);
            std::printf("%-26s %8d %10.1f %10.1f %8.2f\n", name, frames, t, base, t / base);
            Varnule::deallocate_channels(from, m.from);
            Varnule::deallocate_channels(to, m.to);
            free(a);
            free(b);
        }
    }
    std::printf("ratio: time of the operation over memcpy of its output bytes "
                "(goal for 2 channels at 1024+ frames: at most 2)\n");
    return 0;
}
