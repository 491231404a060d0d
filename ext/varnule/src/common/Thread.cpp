/*
 * Puts ownership checks, timed waits and join tracking on top of raw pthread calls, and counts
 * processors from a text file. A launched thread enters through a static trampoline that calls the
 * object's virtual run(), and the owner later joins it. Threads exchange wake-ups through a
 * condition whose wait is entered locked and left unlocked. Atomic flags beside each pthread mutex
 * record whether it is held, so the order of flag and mutex operations matters.
 */
#include "common/Thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace Varnule {

Mutex::Mutex()
    : m_owner(pthread_t())
    , m_locked(false)
{
    pthread_mutex_init(&m_mutex, nullptr);
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&m_mutex);
}

// A reported relock adds no count, so the first unlock() afterwards releases the mutex.
void Mutex::lock()
{
    const pthread_t self = pthread_self();
    if (m_locked.load(std::memory_order_acquire)
        && pthread_equal(m_owner.load(std::memory_order_acquire), self)) {
        std::cerr << "ERROR: Deadlock on mutex " << static_cast<const void *>(this) << std::endl;
        return;
    }
    pthread_mutex_lock(&m_mutex);
    // The owner is stored before the flag. In the other order, a previous owner could see the flag
    // set beside its own stale id and report a false deadlock.
    m_owner.store(self, std::memory_order_release);
    m_locked.store(true, std::memory_order_release);
}

void Mutex::unlock()
{
    if (!m_locked.load(std::memory_order_acquire)) {
        std::cerr << "ERROR: Mutex " << static_cast<const void *>(this) << " not locked in unlock"
                  << std::endl;
        return;
    }
    if (!pthread_equal(m_owner.load(std::memory_order_acquire), pthread_self())) {
        std::cerr << "ERROR: Mutex " << static_cast<const void *>(this)
                  << " not owned by unlocking thread" << std::endl;
        return;
    }
    // Cleared while the mutex is still held; cleared later, it could wipe out the flag just set by
    // the next holder.
    m_locked.store(false, std::memory_order_release);
    pthread_mutex_unlock(&m_mutex);
}

Condition::Condition(std::string)
    : m_locked(false)
{
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must match the clock read in timedWait(), as the deadline is an absolute time on it.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_condition, &attr);
    pthread_condattr_destroy(&attr);
}

Condition::~Condition()
{
    if (m_locked.load()) {
        unlock();
    }
    pthread_cond_destroy(&m_condition);
    pthread_mutex_destroy(&m_mutex);
}

void Condition::lock()
{
    pthread_mutex_lock(&m_mutex);
    m_locked.store(true);
}

void Condition::unlock()
{
    if (!m_locked.load()) {
        return;
    }
    m_locked.store(false);
    pthread_mutex_unlock(&m_mutex);
}

void Condition::notify()
{
    lock();
    pthread_cond_signal(&m_condition);
    unlock();
}

// For example, (10, 950000, 120000) sums to 1070000 us, which carries once to give 11 s and
// 70000000 ns.
timespec Condition::deadlineAfter(time_t sec, long usecNow, long usec)
{
    long us = usecNow + usec;
    while (us >= 1000000) {
        us -= 1000000;
        ++sec;
    }
    timespec ts;
    ts.tv_sec = sec;
    ts.tv_nsec = us * 1000;
    return ts;
}

void Condition::timedWait(int usec)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = deadlineAfter(now.tv_sec, now.tv_nsec / 1000, usec);
    // A signal, a spurious wake-up and the timeout all simply end the wait.
    pthread_cond_timedwait(&m_condition, &m_mutex, &deadline);
    // We hold the mutex again, whatever another thread did to the flag while we slept.
    m_locked.store(false);
    // Unlocked directly, because unlock() would see the cleared flag and return with the mutex
    // still held.
    pthread_mutex_unlock(&m_mutex);
}

Thread::Thread()
    : m_id()
    , m_started(false)
{ }

Thread::~Thread()
{
    if (m_started) {
        std::cerr << "WARNING: Thread destroyed before it was joined" << std::endl;
        pthread_join(m_id, nullptr);
        m_started = false;
    }
}

void Thread::launch()
{
    if (pthread_create(&m_id, nullptr, staticRun, this) != 0) {
        std::cerr << "ERROR: thread creation failed" << std::endl;
        exit(1);
    }
    m_started = true;
}

void Thread::join()
{
    if (m_started) {
        pthread_join(m_id, nullptr);
        // Cleared so that neither a second join() nor the destructor joins the same id again.
        m_started = false;
    }
}

void *Thread::staticRun(void *thread)
{
    static_cast<Thread *>(thread)->run();
    return nullptr;
}

bool ProcessorCount::isMultiprocessor()
{
    if (m_tested.load()) {
        return m_mp.load();
    }
    FILE *cpuinfo = fopen(m_path.c_str(), "r");
    if (!cpuinfo) {
        return false;
    }
    char line[256];
    int count = 0;
    // Two matches settle the answer, so the scan stops there.
    while (count < 2 && fgets(line, sizeof(line), cpuinfo)) {
        if (strncmp(line, "processor", 9) == 0) {
            ++count;
        }
    }
    fclose(cpuinfo);
    // The result goes in before m_tested, so a caller that sees m_tested set reads a finished
    // answer.
    m_mp.store(count > 1);
    m_tested.store(true);
    return count > 1;
}

bool system_is_multiprocessor()
{
    static ProcessorCount system;
    return system.isMultiprocessor();
}

} // namespace Varnule
