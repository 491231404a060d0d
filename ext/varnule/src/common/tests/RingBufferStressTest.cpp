#include "common/RingBuffer.h"
#include "common/Scavenger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

// One writer and one reader move a counting sequence through a small ring in random chunk sizes
// (larger than the ring at times, so that both sides also meet a full and an empty ring); the
// reader checks every element. A missing fence or a torn index shows up as a wrong value.
TEST(RingBufferStress, CountingSequenceSurvivesTwoThreads)
{
    const int total = 4000000;
    const int maxChunk = 300;
    Varnule::RingBuffer<int> ring(255);
    std::atomic<bool> failed{false};

    std::thread writer([&] {
        std::mt19937 rng(17);
        std::uniform_int_distribution<int> chunk(1, maxChunk);
        std::vector<int> buf(maxChunk);
        int next = 0;
        while (next < total && !failed) {
            const int want = std::min(chunk(rng), total - next);
            const int n = std::min(want, ring.getWriteSpace());
            if (n == 0) {
                std::this_thread::yield();
                continue;
            }
            for (int i = 0; i < n; ++i) {
                buf[size_t(i)] = next + i;
            }
            ASSERT_EQ(ring.write(buf.data(), n), n);
            next += n;
        }
    });

    std::mt19937 rng(29);
    std::uniform_int_distribution<int> chunk(1, maxChunk);
    std::vector<int> buf(maxChunk);
    int expected = 0;
    while (expected < total) {
        const int n = std::min(chunk(rng), ring.getReadSpace());
        if (n == 0) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(ring.read(buf.data(), n), n);
        for (int i = 0; i < n; ++i) {
            if (buf[size_t(i)] != expected + i) {
                failed = true;
                writer.join();
                FAIL() << "element " << expected + i << " read as " << buf[size_t(i)];
            }
        }
        expected += n;
    }
    writer.join();
    EXPECT_EQ(ring.getReadSpace(), 0);
}

struct Counted
{
    static std::atomic<int> deleted;
    ~Counted() { ++deleted; }
};
std::atomic<int> Counted::deleted{0};

TEST(ScavengerStress, RetireFromSeveralThreadsDeletesEachObjectOnce)
{
    Counted::deleted = 0;
    const int perThread = 2000;
    {
        Varnule::Scavenger<Counted> scavenger(0, 4); // delay 0: a later second collects
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < perThread; ++i) {
                    scavenger.retire(new Counted);
                }
            });
        }
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                scavenger.collect();
            }
        });
        for (auto &t : threads) {
            t.join();
        }
    }
    EXPECT_EQ(Counted::deleted.load(), 4 * perThread);
}

} // namespace
