// Behaviour that only the tests' build of the application (HookedMain.cpp) has, switched on
// through the environment variable VNA_TEST_HOOKS (a comma-separated list); without it nothing
// here runs. The shipped program has none of it.
//   flood  - while the event loop runs, four threads ("Flood1" to "Flood4") and the GUI thread
//            write debug-log lines in tight bursts, so that a test can deliver termination
//            signals while every thread is inside the log.
//   throw  - start-up throws a std::runtime_error "Test hook: failure during start-up" just
//            before it would enter the event loop.
//   hanging-portaudio - PortAudio never returns from starting a stream (Pa_StartStream), as
//            the library now and then does not. (The window tests link this file for it too.)
#pragma once

#include <QString>

#include <memory>

namespace TestHooks {

bool isSet(const char *hook);

// Runs the "flood" writers while it exists.
class LogFlood
{
public:
    LogFlood();
    ~LogFlood();
    LogFlood(const LogFlood &) = delete;
    LogFlood &operator=(const LogFlood &) = delete;

private:
    struct D;
    std::unique_ptr<D> m_d;
};

} // namespace TestHooks
