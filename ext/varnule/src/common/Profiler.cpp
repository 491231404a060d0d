/*
 * Times a scope from construction to the first end(), which merges the duration into two static
 * maps; getReport() formats both under the same mutex.
 */
#include "common/Profiler.h"

#include <cstdio>

namespace Varnule {

Mutex profileMutex;
// Pointer keys compare by address, so equal text at two addresses gives two entries, and the
// report is not sorted alphabetically.
std::map<const char *, std::pair<int, double>> Profiler::m_profiles;
std::map<const char *, double> Profiler::m_worstCalls;

Profiler::Profiler(const char *name)
    : m_name(name)
    , m_start(std::chrono::steady_clock::now())
    , m_ended(false)
{ }

void Profiler::end()
{
    if (m_ended) {
        return;
    }
    m_ended = true;
    // The clock is read before the lock is taken, so time spent waiting for the mutex is not
    // counted.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now() - m_start)
                            .count();
    // Dividing as double keeps the fraction: 1500 ns becomes 1.5 us.
    const double elapsed = double(ns) / 1000.0;

    MutexLocker locker(&profileMutex);
    auto pi = m_profiles.find(m_name);
    if (pi != m_profiles.end()) {
        ++pi->second.first;
        pi->second.second += elapsed;
    } else {
        m_profiles.emplace(m_name, std::make_pair(1, elapsed));
    }
    auto wi = m_worstCalls.find(m_name);
    if (wi != m_worstCalls.end()) {
        if (elapsed > wi->second) {
            wi->second = elapsed;
        }
    } else {
        m_worstCalls.emplace(m_name, elapsed);
    }
}

std::string Profiler::getReport()
{
    MutexLocker locker(&profileMutex);
    std::string report;
    char line[512];
    for (const auto &p : m_profiles) {
        const auto wi = m_worstCalls.find(p.first);
        const double worst = wi != m_worstCalls.end() ? wi->second : 0.0;
        // end() inserts each entry with a count of 1, so the mean does not divide by zero.
        std::snprintf(line, sizeof(line),
                      "%s: %d calls, %.1f us total, %.3f us mean, %.3f us worst\n", p.first,
                      p.second.first, p.second.second, p.second.second / double(p.second.first),
                      worst);
        report += line;
    }
    return report;
}

} // namespace Varnule
