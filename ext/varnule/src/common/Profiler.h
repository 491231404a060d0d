// A scope timer for the engine: each finished scope adds one call and its duration (monotonic
// clock, microseconds) to process-wide tables keyed by the section name's address, and keeps the
// longest single call per name. Name scopes after the class and operation they time, with a
// string literal: "V2Stretcher::process".
//
// Scopes may end on any thread; the table updates are serialised by profileMutex, held only for
// two map updates. The first scope of each name inserts a map node (one allocation per name per
// process); later scopes of that name do not allocate.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>

#include "common/Thread.h"

namespace Varnule {

extern Mutex profileMutex;

class Profiler
{
public:
    explicit Profiler(const char *name);
    ~Profiler() { end(); }
    Profiler(const Profiler &) = delete;
    Profiler &operator=(const Profiler &) = delete;

    // Ends the scope early; later calls and the destructor then do nothing.
    void end();

    // name -> (call count, total microseconds); guarded by profileMutex.
    static std::map<const char *, std::pair<int, double>> m_profiles;
    // name -> longest single call in microseconds; guarded by profileMutex.
    static std::map<const char *, double> m_worstCalls;

    // A readable table of everything recorded so far, one line per name: count, total, mean and
    // worst, in microseconds. Not for the audio thread.
    static std::string getReport();

private:
    const char *m_name;
    std::chrono::steady_clock::time_point m_start;
    bool m_ended;
};

} // namespace Varnule
