// Ring buffer throughput: one writer thread and one reader thread moving floats in fixed chunks
// (busy-waiting on a full or empty ring), beside single-thread write+read of the same chunks.
#include "common/RingBuffer.h"

#include "BenchUtil.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Moves total floats from a writer thread to the calling thread through one ring and divides by
// the wall time, thread start and join included. main runs this three times per chunk size and
// keeps the fastest, then times a write followed by a read on one thread for comparison. The chunk
// must not exceed the ring's capacity, or both loops would spin forever.
double crossThreadFloatsPerSecond(int chunk, long total)
{
    Varnule::RingBuffer<float> ring(4096);
    std::vector<float> in(size_t(chunk), 1.f), out(static_cast<size_t>(chunk));
    const auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (long moved = 0; moved < total;) {
            if (ring.getWriteSpace() < chunk) {
                continue;
            }
            moved += ring.write(in.data(), chunk);
        }
    });
    for (long moved = 0; moved < total;) {
        if (ring.getReadSpace() < chunk) {
            continue;
        }
        moved += ring.read(out.data(), chunk);
        vnabench::consume(out.data());
    }
    writer.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return double(total) / took.count();
}

} // namespace

int main()
{
    std::printf("%-10s %22s %22s\n", "chunk", "cross-thread floats/s", "one-thread floats/s");
    for (int chunk : {1, 64, 256, 1024}) {
        const long total = chunk == 1 ? 4000000L : 200000000L;
        double cross = 0.0;
        for (int round = 0; round < 3; ++round) {
            // Rounding down to whole chunks makes both sides stop exactly at total: for 1024 that
            // is 195312 chunks, or 199999488 floats.
            cross = std::max(cross, crossThreadFloatsPerSecond(chunk, (total / chunk) * chunk));
        }
        Varnule::RingBuffer<float> ring(4096);
        std::vector<float> in(size_t(chunk), 1.f), out(static_cast<size_t>(chunk));
        // Each call drains what it wrote, so the ring never fills up. A chunk of 256 gives 78135
        // calls per round, and 100 ns per call would print 2.56e+09.
        const double ns = vnabench::nsPerCall(
                [&] {
                    ring.write(in.data(), chunk);
                    ring.read(out.data(), chunk);
                    vnabench::consume(out.data());
                },
                int(20000000 / chunk) + 10);
        std::printf("%-10d %22.3g %22.3g\n", chunk, cross, double(chunk) / ns * 1e9);
    }
    std::printf("goal: at least 5e+08 floats/s cross-thread at 256-float chunks\n");
    return 0;
}
