#pragma once

#include "AudioIOLog.h"

#include <atomic>
#include <exception>
#include <string>

namespace zelvane {

/**
 * The exception boundary of a device callback. No exception may unwind into the sound system's
 * C code, so each back-end runs its calls into the application through run(): a throw is caught,
 * reported once per back-end object, and the caller carries on with silence for that cycle.
 */
class CallbackGuard
{
public:
    explicit CallbackGuard(const char *prefix)
        : m_prefix(prefix)
    { }

    /// Runs f; returns false if it threw.
    template<typename F>
    bool run(F &&f) noexcept
    {
        try {
            f();
            return true;
        } catch (const std::exception &e) {
            report(e.what());
        } catch (...) {
            report("unknown exception");
        }
        return false;
    }

private:
    void report(const char *what) noexcept
    {
        if (m_shown.exchange(true)) {
            return;
        }
        try {
            Log::log(std::string(m_prefix) + "ERROR: exception in audio callback: " + what
                     + "; playing silence (this error will not be reported again)");
        } catch (...) { }
    }

    const char *m_prefix;
    std::atomic<bool> m_shown{false};
};

} // namespace zelvane
