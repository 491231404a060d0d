// The exception boundary of the device callbacks: errors become silence, a thread cancellation
// goes on unwinding (the sound system cancels its callback thread when a client closes).
#include "../src/CallbackGuard.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <stdexcept>
#include <unistd.h>

namespace {

TEST(CallbackGuard, ThrowsBecomeFalseAndNormalRunsTrue)
{
    zelvane::CallbackGuard guard("test: ");
    EXPECT_TRUE(guard.run([] {}));
    EXPECT_FALSE(guard.run([] { throw std::runtime_error("boom"); }));
    EXPECT_FALSE(guard.run([] { throw 42; }));
}

void *cancelledInsideTheGuard(void *)
{
    zelvane::CallbackGuard guard("test: ");
    guard.run([] {
        for (;;) {
            pthread_testcancel();
            usleep(1000);
        }
    });
    return nullptr; // never reached: the cancellation unwinds past the guard
}

TEST(CallbackGuard, ACancelledThreadEndsCancelled)
{
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, cancelledInsideTheGuard, nullptr), 0);
    usleep(20000);
    ASSERT_EQ(pthread_cancel(thread), 0);
    void *result = nullptr;
    ASSERT_EQ(pthread_join(thread, &result), 0);
    EXPECT_EQ(result, PTHREAD_CANCELED);
}

} // namespace
