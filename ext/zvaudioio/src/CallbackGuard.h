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
 *
 * A thread cancellation is not an error and goes on unwinding: the sound system cancels its
 * callback thread when it cannot stop it otherwise (JACK does when a client closes while the
 * process callback runs), and a cancellation that is caught and not passed on aborts the
 * process. The C library unwinds a cancelled thread with an exception that is not a C++ one,
 * which catch (...) also stops; std::current_exception() is empty for it (it can hold only C++
 * exceptions), and that is how it is told apart and rethrown. It is not caught by its own type,
 * abi::__forced_unwind, because that binds a reference to an object that does not exist.
 * For the same reason run() is not noexcept: a cancellation passing a noexcept boundary ends
 * the process too.
 */
class CallbackGuard
{
public:
    explicit CallbackGuard(const char *prefix)
        : m_prefix(prefix)
    { }

    /// Runs f; returns false if it threw. Throws only to let a thread cancellation through.
    template<typename F>
    bool run(F &&f)
    {
        try {
            f();
            return true;
        } catch (const std::exception &e) {
            report(e.what());
        } catch (...) {
            if (!std::current_exception()) {
                throw; // not a C++ exception: the thread is being cancelled
            }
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
