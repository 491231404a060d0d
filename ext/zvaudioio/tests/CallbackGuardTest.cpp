// The exception boundary of the device callbacks: errors become silence and are reported once;
// a thread cancellation goes on unwinding (the sound system cancels its callback thread when a
// client closes while the callback runs).
#include "../src/CallbackGuard.h"
#include "AudioFactory.h"
#include "ToneSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

namespace {

TEST(CallbackGuard, ThrowsBecomeFalseAndAreReportedOnce)
{
    zvtest::RecordingCallback log;
    zelvane::AudioFactory::installLogCallback(&log);
    zelvane::CallbackGuard guard("test: ");
    EXPECT_TRUE(guard.run([] {}));
    EXPECT_FALSE(guard.run([] { throw std::runtime_error("boom"); }));
    EXPECT_FALSE(guard.run([] { throw std::bad_alloc(); }));
    EXPECT_FALSE(guard.run([] { throw 42; }));
    EXPECT_TRUE(guard.run([] {}));
    zelvane::AudioFactory::installLogCallback(nullptr);
    EXPECT_EQ(log.messages,
              std::vector<std::string>{"test: ERROR: exception in audio callback: boom; playing "
                                       "silence (this error will not be reported again)"});

    zelvane::AudioFactory::installLogCallback(&log);
    zelvane::CallbackGuard other("other: ");
    EXPECT_FALSE(other.run([] { throw 42; }));
    zelvane::AudioFactory::installLogCallback(nullptr);
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[1],
              "other: ERROR: exception in audio callback: unknown exception; playing silence "
              "(this error will not be reported again)");
}

struct Inside
{
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
};

// Waits inside the guard, at a cancellation point, until the thread is cancelled.
void *cancelledInsideTheGuard(void *arg)
{
    auto *inside = static_cast<Inside *>(arg);
    zelvane::CallbackGuard guard("test: ");
    guard.run([inside] {
        inside->entered = true;
        for (;;) {
            pthread_testcancel();
            usleep(1000);
        }
    });
    inside->returned = true; // never reached: the cancellation unwinds past the guard
    return nullptr;
}

TEST(CallbackGuard, ACancelledThreadEndsCancelled)
{
    zvtest::RecordingCallback log;
    zelvane::AudioFactory::installLogCallback(&log);
    Inside inside;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, cancelledInsideTheGuard, &inside), 0);
    while (!inside.entered) {
        usleep(1000);
    }
    ASSERT_EQ(pthread_cancel(thread), 0);
    void *result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    zelvane::AudioFactory::installLogCallback(nullptr);
    EXPECT_EQ(result, PTHREAD_CANCELED);
    EXPECT_FALSE(inside.returned);
    EXPECT_TRUE(log.messages.empty()); // a cancellation is not an error
}

} // namespace
