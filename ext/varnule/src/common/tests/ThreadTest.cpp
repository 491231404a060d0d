/*
 * Checks the threading wrappers: mutex misuse is reported without hanging, condition waits end by
 * timeout or notification, and threads are joined before their objects disappear. It also covers
 * processor counting from a file and profiler scopes entered concurrently. Error messages are
 * captured and compared exactly, and timing checks use generous upper bounds to tolerate a busy
 * machine.
 */
#include "common/Thread.h"
#include "common/Profiler.h"

#include "StreamCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Streams the pointer so that its text can be compared with the address in the mutex messages.
std::string addressOf(const void *p)
{
    std::ostringstream s;
    s << p;
    return s.str();
}

TEST(Mutex, UnlockWithoutLockIsReportedAndHarmless)
{
    Varnule::Mutex m;
    vnatest::StreamCapture err;
    m.unlock();
    EXPECT_EQ(err.text(), "ERROR: Mutex " + addressOf(&m) + " not locked in unlock\n");
    err.clear();
    m.lock();
    m.unlock();
    EXPECT_EQ(err.text(), "");
}

TEST(Mutex, RelockByTheOwnerIsReportedWithoutHanging)
{
    Varnule::Mutex m;
    vnatest::StreamCapture err;
    m.lock();
    // The owner's second lock must return after reporting; a plain mutex could block here forever.
    m.lock();
    EXPECT_EQ(err.text(), "ERROR: Deadlock on mutex " + addressOf(&m) + "\n");
    m.unlock();
}

TEST(Mutex, UnlockFromAnotherThreadLeavesItHeld)
{
    Varnule::Mutex m;
    m.lock();
    std::string text;
    std::atomic<bool> acquired{false};
    {
        vnatest::StreamCapture err;
        std::thread other([&] { m.unlock(); });
        // Joined while the capture is still active, so the other thread's message is complete when
        // it is read.
        other.join();
        text = err.text();
    }
    EXPECT_EQ(text, "ERROR: Mutex " + addressOf(&m) + " not owned by unlocking thread\n");
    // Still held: another thread blocks until the owner lets go.
    std::thread waiter([&] {
        m.lock();
        acquired = true;
        m.unlock();
    });
    // Gives the waiter time to reach the lock. If it starts late, the check below still passes, so
    // a slow machine cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(acquired.load());
    // Must come before the join, since the waiter cannot finish while this thread holds the mutex.
    m.unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

TEST(Condition, DeadlineArithmeticNormalisesMicroseconds)
{
    struct Case
    {
        // wantSecs is relative to the base of 1000. For example, 950000 + 50000 microseconds
        // carries into exactly 1 second and 0 ns, while 0 + 1999999 gives 1 second and 999999000
        // ns. Nanoseconds must stay below one billion for a valid timespec.
        long nowUs, add, wantSecs, wantNs;
    } const cases[] = {
            {950000, 50000, 1, 0}, {0, 1999999, 1, 999999000}, {999999, 1, 1, 0},
            {100, 500, 0, 600000}, {0, 3000000, 3, 0},
    };
    for (const auto &c : cases) {
        const timespec t = Varnule::Condition::deadlineAfter(1000, c.nowUs, c.add);
        EXPECT_EQ(t.tv_sec, 1000 + c.wantSecs) << c.nowUs << "+" << c.add;
        EXPECT_EQ(t.tv_nsec, c.wantNs) << c.nowUs << "+" << c.add;
    }
}

TEST(Condition, TimedWaitTimesOutOrEndsOnNotify)
{
    Varnule::Condition cond("data A");
    auto start = Clock::now();
    cond.lock();
    cond.timedWait(50000);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    EXPECT_LT(waited, std::chrono::milliseconds(500));

    // The usage pattern: the waiter checks shared state under the lock.
    bool ready = false; // guarded by the condition's mutex
    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cond.lock();
        ready = true;
        cond.unlock();
        // The flag was set under the lock, so the waiter either sees it at its check or is already
        // waiting and gets this notification.
        cond.notify();
    });
    start = Clock::now();
    for (;;) {
        // timedWait returns with the mutex released, so each turn locks again before looking at
        // the flag.
        cond.lock();
        if (ready) {
            cond.unlock();
            break;
        }
        cond.timedWait(5000000);
    }
    // The wait allows 5 seconds, so finishing within 1 shows that the notification ended it, not
    // the timeout.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    producer.join();
    cond.unlock(); // not held: nothing happens
}

class Sleeper : public Varnule::Thread
{
public:
    explicit Sleeper(std::atomic<bool> &done)
        : m_done(done)
    { }
    // run() is virtual and uses m_done, so the thread has to finish while the derived part still
    // exists.
    ~Sleeper() override { join(); } // owners join before the base class is reached

protected:
    void run() override
    {
        // Long enough that a join which failed to wait would find the flag still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_done = true;
    }

private:
    std::atomic<bool> &m_done;
};

TEST(Thread, JoinWaitsForRun)
{
    std::atomic<bool> done{false};
    Sleeper s(done);
    s.join(); // not started: a no-op
    s.launch();
    s.join();
    EXPECT_TRUE(done.load());
    s.join(); // already joined: a no-op
}

TEST(Thread, DestroyingALaunchedThreadWaitsForRun)
{
    // Declared outside the inner block because the thread writes to it and it is read after the
    // Sleeper is gone.
    std::atomic<bool> done{false};
    vnatest::StreamCapture err;
    {
        Sleeper s(done);
        s.launch();
    }
    EXPECT_TRUE(done.load());
    EXPECT_EQ(err.text(), "");
}

TEST(ProcessorCount, CountsProcessorLinesOnceAndCaches)
{
    const std::string path = ::testing::TempDir() + "/cpuinfo-test";
    // Overwrites the file with one stanza per processor, so the same path can describe different
    // machines in turn.
    auto writeFile = [&](int processors) {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < processors; ++i) {
            fprintf(f, "processor\t: %d\nvendor_id\t: Test\nflags\t\t: fpu\n\n", i);
        }
        fclose(f);
    };
    writeFile(4);
    Varnule::ProcessorCount four(path);
    // The first query has to happen before the file is rewritten for one processor; later ones use
    // the remembered answer.
    EXPECT_TRUE(four.isMultiprocessor());
    writeFile(1);
    Varnule::ProcessorCount one(path);
    EXPECT_FALSE(one.isMultiprocessor());
    remove(path.c_str());
    EXPECT_TRUE(four.isMultiprocessor()) << "the second call must not read the file again";

    // The file is gone, so the answer falls back to false, but that result is not remembered.
    Varnule::ProcessorCount missing(path);
    EXPECT_FALSE(missing.isMultiprocessor());
    writeFile(2);
    EXPECT_TRUE(missing.isMultiprocessor()) << "an unreadable file is tried again";
    remove(path.c_str());

    (void)Varnule::system_is_multiprocessor();
}

TEST(Profiler, ScopesFromManyThreadsAreAllCounted)
{
    // Static, so the lambda can use it without a capture, and all threads pass the same address
    // and share one profile entry.
    static const char name[] = "ProfilerTest::threads";
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 10000; ++i) {
                Varnule::Profiler p(name);
            }
        });
    }
    for (auto &t : threads) {
        t.join();
    }
    Varnule::MutexLocker locker(&Varnule::profileMutex);
    // 8 threads times 10000 scopes; an update lost between threads would leave the count lower.
    EXPECT_EQ(Varnule::Profiler::m_profiles.at(name).first, 80000);
}

} // namespace
