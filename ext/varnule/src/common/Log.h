// The engine's log: three callbacks (plain message, message with one value, message with two
// values) and a debug level. A message of level L (0 warnings and refusals, 1 set-up values,
// 2 size decisions and transients, 3 per-chunk tracing) is passed on only when L is at most the
// debug level, which each Log copies from m_defaultDebugLevel when it is made.
//
// Every engine object holds its own copy and calls it from its own thread; the Log takes no lock,
// so the callbacks must be safe to call from any thread that logs.
#pragma once

#include <functional>

namespace Varnule {

class Log
{
public:
    using Callback0 = std::function<void(const char *)>;
    using Callback1 = std::function<void(const char *, double)>;
    using Callback2 = std::function<void(const char *, double, double)>;

    // Process-wide default debug level for Logs made from now on; 0 at start. Set once by the
    // application at start-up, before any engine exists.
    static int m_defaultDebugLevel;

    // A Log that discards everything.
    Log();
    Log(Callback0 log0, Callback1 log1, Callback2 log2);

    void log(int level, const char *message) const
    {
        if (level <= m_debugLevel && m_log0) {
            m_log0(message);
        }
    }
    void log(int level, const char *message, double a) const
    {
        if (level <= m_debugLevel && m_log1) {
            m_log1(message, a);
        }
    }
    void log(int level, const char *message, double a, double b) const
    {
        if (level <= m_debugLevel && m_log2) {
            m_log2(message, a, b);
        }
    }

    int getDebugLevel() const { return m_debugLevel; }
    void setDebugLevel(int level) { m_debugLevel = level; }

private:
    Callback0 m_log0;
    Callback1 m_log1;
    Callback2 m_log2;
    int m_debugLevel; // highest message level passed on
};

} // namespace Varnule
