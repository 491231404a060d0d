#pragma once

// The time for which no thread of this process did anything: none was on a processor, and none
// was waiting for one. A job that is told to stop and then sleeps, waits with a timeout or joins
// a thread that does either shows it as it is, however busy the machine: the time its threads
// spend waiting for a processor, or for the disk, is not counted. Measured from the kernel's
// per-thread counts and states (/proc/self/task/*/schedstat and stat), read every 2 ms on a
// thread of its own, which does not count itself.

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

namespace vnatest {

class IdleTime
{
public:
    IdleTime()
        : m_thread([this] { run(); })
    {
        // The first reading is the start: wait for it, so that nothing before is counted.
        while (!m_started.load()) {
            std::this_thread::yield();
        }
    }
    ~IdleTime() { stop(); }
    IdleTime(const IdleTime &) = delete;
    IdleTime &operator=(const IdleTime &) = delete;

    /// Ends the measure; the idle time in ms. The reading in progress when it ends is left out:
    /// a thread that ended during it took its last counts with it.
    long long stop()
    {
        if (m_thread.joinable()) {
            m_stop.store(true);
            m_thread.join();
        }
        return m_idleNs / 1000000;
    }

    /// Whether the kernel gives the counts (it keeps them unless built without scheduler
    /// statistics).
    static bool available() { return access("/proc/self/schedstat", R_OK) == 0; }

private:
    struct Thread
    {
        long long busyNs = 0; // on a processor or waiting for one
        bool active = false;  // running, runnable or in the disk's wait
    };

    // Every other thread of the process, by thread id.
    static std::map<long, Thread> threads(long self)
    {
        std::map<long, Thread> all;
        DIR *dir = opendir("/proc/self/task");
        if (!dir) {
            return all;
        }
        while (dirent *entry = readdir(dir)) {
            const long tid = std::atol(entry->d_name);
            if (tid <= 0 || tid == self) {
                continue;
            }
            Thread t;
            char name[64];
            std::snprintf(name, sizeof name, "/proc/self/task/%ld/schedstat", tid);
            if (FILE *f = std::fopen(name, "r")) {
                long long running = 0, waiting = 0;
                if (std::fscanf(f, "%lld %lld", &running, &waiting) == 2) {
                    t.busyNs = running + waiting;
                }
                std::fclose(f);
            }
            std::snprintf(name, sizeof name, "/proc/self/task/%ld/stat", tid);
            if (FILE *f = std::fopen(name, "r")) {
                char line[512] = {};
                const size_t n = std::fread(line, 1, sizeof line - 1, f);
                std::fclose(f);
                // the state follows the name, which is in parentheses and may hold any of them
                const char *end = std::strrchr(line, ')');
                t.active = end && end + 2 < line + n && (end[2] == 'R' || end[2] == 'D');
            }
            all[tid] = t;
        }
        closedir(dir);
        return all;
    }

    // The counts of a thread that runs, or waits for a processor, are brought up to date only
    // now and then (at a tick, when it gets a processor, when it stops): a reading in which any
    // thread is active at either end counts as busy, and one in which none is counts the time
    // beyond what the threads' counts grew by.
    void run()
    {
        using Clock = std::chrono::steady_clock;
        const long self = long(syscall(SYS_gettid));
        std::map<long, Thread> before = threads(self);
        Clock::time_point then = Clock::now();
        m_started.store(true);
        long long pending = 0; // the last reading's idle time, counted once another follows
        while (!m_stop.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const std::map<long, Thread> after = threads(self);
            const Clock::time_point now = Clock::now();
            bool active = false;
            long long busy = 0;
            for (const auto &[tid, t] : before) {
                active = active || t.active;
            }
            for (const auto &[tid, t] : after) {
                const auto was = before.find(tid);
                busy += t.busyNs - (was == before.end() ? 0 : was->second.busyNs);
                active = active || t.active;
            }
            const long long interval
                    = std::chrono::duration_cast<std::chrono::nanoseconds>(now - then).count();
            m_idleNs += pending;
            pending = active ? 0 : std::max(0LL, interval - busy);
            before = after;
            then = now;
        }
    }

    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stop{false};
    long long m_idleNs = 0;
    std::thread m_thread;
};

} // namespace vnatest
