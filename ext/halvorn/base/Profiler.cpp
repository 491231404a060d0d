/*
 * Turns two gettimeofday() readings into milliseconds and folds them into two static maps, one
 * with count and sum, one with the maximum. The destructor goes through end(), which hands its
 * result to add(); code that has timed something itself can call add() directly. One mutex covers
 * both maps, so an update changes them together, and readers get copies taken under the same lock.
 */
#include "Profiler.h"

#include "Mutex.h"

namespace Halvorn {

// Guards both tables; held only inside add() and the copies.
static Mutex profileMutex;
Profiler::Profiles Profiler::m_profiles;
Profiler::WorstCalls Profiler::m_worstCalls;

Profiler::Profiler(const char *name)
    : m_name(name)
{
    gettimeofday(&m_start, nullptr);
}

Profiler::~Profiler()
{
    end();
}

void Profiler::end()
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    struct timeval now;
    gettimeofday(&now, nullptr);
    long seconds = long(now.tv_sec - m_start.tv_sec);
    long micros = long(now.tv_usec - m_start.tv_usec);
    // Borrows a second when the microseconds run backwards: from 1.9 s to 3.1 s the differences
    // are 2 and -800000, which become 1 and 200000, hence 1200 ms.
    if (micros < 0) {
        micros += 1000000;
        seconds -= 1;
    }
    const double ms = (double(micros) / 1e6 + double(seconds)) * 1000.0;
    add(m_name, float(ms));
}

void Profiler::add(const char *name, float milliseconds)
{
    MutexLocker locker(&profileMutex);
    auto p = m_profiles.find(name);
    if (p != m_profiles.end()) {
        p->second.first += 1;
        p->second.second += milliseconds;
    } else {
        m_profiles[name] = {1, milliseconds};
    }
    auto w = m_worstCalls.find(name);
    if (w != m_worstCalls.end()) {
        if (milliseconds > w->second) {
            w->second = milliseconds;
        }
    } else {
        m_worstCalls[name] = milliseconds;
    }
}

Profiler::Profiles Profiler::getProfiles()
{
    MutexLocker locker(&profileMutex);
    return m_profiles;
}

Profiler::WorstCalls Profiler::getWorstCalls()
{
    MutexLocker locker(&profileMutex);
    return m_worstCalls;
}

} // namespace Halvorn
