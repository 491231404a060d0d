// Log sinks for the tests: one that keeps every message, for checks on the engine's log texts
// and levels, and one that drops them.
#pragma once

#include "common/Log.h"
#include "varnule/VarnuleStretcher.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vnatest {

struct LogEntry
{
    std::string message;
    int values; // how many numbers came with it: 0, 1 or 2
    double a;
    double b;
};

class RecordingLogger : public Varnule::VarnuleStretcher::Logger
{
public:
    void log(const char *message) override { entries.push_back({message, 0, 0.0, 0.0}); }
    void log(const char *message, double a) override { entries.push_back({message, 1, a, 0.0}); }
    void log(const char *message, double a, double b) override
    {
        entries.push_back({message, 2, a, b});
    }

    // Entries whose text equals `message`.
    std::vector<LogEntry> find(const std::string &message) const
    {
        std::vector<LogEntry> found;
        std::copy_if(entries.begin(), entries.end(), std::back_inserter(found),
                     [&](const LogEntry &e) { return e.message == message; });
        return found;
    }
    size_t count(const std::string &message) const { return find(message).size(); }

    std::vector<LogEntry> entries;
};

// A log sink that drops everything, for runs whose log does not matter.
class SilentLogger : public Varnule::VarnuleStretcher::Logger
{
public:
    void log(const char *) override { }
    void log(const char *, double) override { }
    void log(const char *, double, double) override { }
};

// An engine log that records into `sink` at debug level `level`.
inline Varnule::Log makeRecordingLog(std::shared_ptr<RecordingLogger> sink, int level)
{
    Varnule::Log log([sink](const char *m) { sink->log(m); },
                     [sink](const char *m, double a) { sink->log(m, a); },
                     [sink](const char *m, double a, double b) { sink->log(m, a, b); });
    log.setDebugLevel(level);
    return log;
}

} // namespace vnatest
