#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace zelvane {

/// Calls given up that have not returned yet, in the whole process (AudioFactory tells).
inline std::atomic<int> &callsLeftRunning()
{
    static std::atomic<int> count{0}; // trivially destroyed: a late call may still count down
    return count;
}

/**
 * Runs `call` on a thread of its own and waits for it `limit` at most. True when it finished in
 * time; false when it did not, and it is then left to finish alone (whatever it uses must outlive
 * it: capture by value, or keep what it refers to). A call left to finish alone that returns
 * after all runs `lateReturn` next, on its thread.
 *
 * For the sound libraries' calls that now and then never return, so that whoever waits for them
 * (the window, the user's quit) waits a bounded time.
 */
template<typename Call, typename LateReturn>
bool runBounded(std::chrono::milliseconds limit, Call call, LateReturn lateReturn)
{
    struct Finish
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool givenUp = false;
    };
    auto finish = std::make_shared<Finish>();
    std::thread thread(
            [call = std::move(call), lateReturn = std::move(lateReturn), finish]() mutable {
                call();
                bool late = false;
                {
                    std::lock_guard<std::mutex> lock(finish->mutex);
                    finish->done = true;
                    late = finish->givenUp;
                }
                finish->finished.notify_all();
                if (late) {
                    lateReturn();
                    --callsLeftRunning();
                }
            });
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(finish->mutex);
        done = finish->finished.wait_for(lock, limit, [&] { return finish->done; });
        finish->givenUp = !done;
        if (!done) {
            ++callsLeftRunning(); // before the call can see that it was given up
        }
    }
    if (done) {
        thread.join();
    } else {
        thread.detach();
    }
    return done;
}

template<typename Call>
bool runBounded(std::chrono::milliseconds limit, Call call)
{
    return runBounded(limit, std::move(call), [] {});
}

} // namespace zelvane
