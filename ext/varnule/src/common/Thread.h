// The engine's thin layer over POSIX threads: a thread base class, a mutex that remembers its
// owner and reports misuse on standard error, and a condition that bundles a condition variable
// with its own mutex and waits with a timeout in microseconds.
//
// Only the engine's offline worker threads, the scavenger's excess list and the profiler tables
// use this; the application's own threads are Qt threads.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include <pthread.h>
#include <time.h>

namespace Varnule {

// A non-recursive mutex that records which thread holds it. Relocking by the owner, unlocking
// while unlocked and unlocking from another thread are programming errors: each writes an
// "ERROR: ..." line to standard error and changes nothing. Non-copyable; must be unlocked when
// destroyed.
class Mutex
{
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex &) = delete;
    Mutex &operator=(const Mutex &) = delete;

    // Blocks until the mutex is held. If the calling thread already holds it, the deadlock is
    // reported and the call returns at once without blocking (the caller still holds the lock
    // from before): a report is more use than a hung audio application.
    void lock();

    // Releases the mutex if the calling thread holds it; otherwise reports and does nothing.
    void unlock();

private:
    pthread_mutex_t m_mutex;
    // Written only while m_mutex is held, but read without it by the misuse checks: atomics.
    std::atomic<pthread_t> m_owner;
    std::atomic<bool> m_locked;
};

// Holds a Mutex for the life of the scope.
class MutexLocker
{
public:
    explicit MutexLocker(Mutex *mutex)
        : m_mutex(mutex)
    {
        if (m_mutex) {
            m_mutex->lock();
        }
    }
    ~MutexLocker()
    {
        if (m_mutex) {
            m_mutex->unlock();
        }
    }
    MutexLocker(const MutexLocker &) = delete;
    MutexLocker &operator=(const MutexLocker &) = delete;

private:
    Mutex *m_mutex;
};

// A condition variable with its own mutex. Usage:
//     cond.lock();
//     if (nothing to do) cond.timedWait(50000); else cond.unlock();
// and producers call notify() after changing the state. A missed signal costs one timeout.
// Deadlines are measured on the monotonic clock, so a wall-clock step does not stretch a wait.
class Condition
{
public:
    explicit Condition(std::string name); // the name is for the reader of the code only
    ~Condition();
    Condition(const Condition &) = delete;
    Condition &operator=(const Condition &) = delete;

    void lock();
    void unlock();            // unlocks only if this object holds its mutex
    void notify();            // lock, signal one waiter, unlock
    void timedWait(int usec); // called locked; waits for a signal or the timeout, then unlocks

    // The absolute deadline `usec` microseconds after (sec, usecNow), normalised so that the
    // microseconds stay below one million; nanoseconds are microseconds x 1000.
    static timespec deadlineAfter(time_t sec, long usecNow, long usec);

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_condition;
    std::atomic<bool> m_locked;
};

// A thread running the derived class's run(). Launch once; the owner must join() before
// destroying the object, since by the time the base destructor runs the derived part (which
// run() uses) is already gone. The destructor joins as a last resort and says so on standard
// error.
class Thread
{
public:
    Thread();
    virtual ~Thread();
    Thread(const Thread &) = delete;
    Thread &operator=(const Thread &) = delete;

    // Starts the thread. If the system cannot create it, writes "ERROR: thread creation failed"
    // and ends the process with status 1.
    void launch();
    void join(); // waits for run() to return; no-op if not started or already joined

protected:
    virtual void run() = 0;

private:
    static void *staticRun(void *thread);

    pthread_t m_id;
    bool m_started; // touched only by the owning thread
};

// Answers whether the machine has more than one processor, from a cpuinfo-format file read once
// and cached. An unreadable file counts as one processor and is tried again on the next call.
class ProcessorCount
{
public:
    explicit ProcessorCount(std::string path = "/proc/cpuinfo")
        : m_path(std::move(path))
    { }
    bool isMultiprocessor();

private:
    std::string m_path;
    // Several engines may ask at once; a race only repeats the scan.
    std::atomic<bool> m_tested{false};
    std::atomic<bool> m_mp{false};
};

bool system_is_multiprocessor();

} // namespace Varnule
