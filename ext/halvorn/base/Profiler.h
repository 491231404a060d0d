// The application's wall-clock profiler: a scope object that measures from its construction to
// its destruction (or to end()) and adds the time to process-wide tables keyed by the section
// name's address, so that callers pass string literals and a measurement compares no text.
// add() may be called from any thread.
#pragma once

#include <map>
#include <utility>

#include <sys/time.h>

namespace Halvorn {

class Profiler
{
public:
    // (call count, total milliseconds) per section name address.
    using Profiles = std::map<const char *, std::pair<int, float>>;
    // Longest single measurement in milliseconds per section name address.
    using WorstCalls = std::map<const char *, float>;

    explicit Profiler(const char *name);
    ~Profiler();
    Profiler(const Profiler &) = delete;
    Profiler &operator=(const Profiler &) = delete;

    // Measures and records now; the destructor then records nothing.
    void end();

    static void add(const char *name, float milliseconds);

    // Copies of the tables.
    static Profiles getProfiles();
    static WorstCalls getWorstCalls();

private:
    static Profiles m_profiles;
    static WorstCalls m_worstCalls;

    const char *m_name;
    bool m_ended = false;
    struct timeval m_start;
};

} // namespace Halvorn
