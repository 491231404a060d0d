/*
 * Covers the lock-free ring buffer, its silent single-threaded counterpart and the scavenger that
 * delays deletion of retired objects. Ring tests write known values, read them back and compare
 * the captured warnings word for word. The scavenger tests share a hand-moved clock and a deletion
 * counter, both reset before each test, so each step is exact and needs no sleeping.
 */
#include "common/RingBuffer.h"
#include "common/Scavenger.h"
#include "common/SingleThreadRingBuffer.h"

#include "Interpose.h"
#include "StreamCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Ring = Varnule::RingBuffer<float>;

// Asks for exactly the readable amount, so it empties the ring without causing a short-read
// warning.
std::vector<float> readAll(Ring &ring)
{
    std::vector<float> out(size_t(ring.getReadSpace()));
    EXPECT_EQ(ring.read(out.data(), int(out.size())), int(out.size()));
    return out;
}

// The ring must have room for all the values. A failed ASSERT returns from this helper only, and
// the calling test goes on.
void writeValues(Ring &ring, std::vector<float> values)
{
    ASSERT_EQ(ring.write(values.data(), int(values.size())), int(values.size()));
}

TEST(RingBuffer, FillsToCapacityThenWarnsOnWrite)
{
    Ring ring(4);
    EXPECT_EQ(ring.getSize(), 4);
    EXPECT_EQ(ring.getWriteSpace(), 4);
    writeValues(ring, {1, 2, 3, 4});
    EXPECT_EQ(ring.getWriteSpace(), 0);
    EXPECT_EQ(ring.getReadSpace(), 4);
    vnatest::StreamCapture err;
    const float five = 5;
    EXPECT_EQ(ring.write(&five, 1), 0);
    EXPECT_EQ(ring.zero(3), 0);
    EXPECT_EQ(err.text(),
              "WARNING: RingBuffer::write: 1 requested, only room for 0\n"
              "WARNING: RingBuffer::zero: 3 requested, only room for 0\n");
}

TEST(RingBuffer, WrapsAroundTheEndOfStorageInOrder)
{
    Ring ring(4);
    writeValues(ring, {1, 2, 3, 4});
    float out[3];
    ASSERT_EQ(ring.read(out, 3), 3);
    // Only 4 is still unread, so exactly three more values fit and the ring is full again.
    writeValues(ring, {5, 6, 7}); // crosses the end of the 5 slots
    EXPECT_EQ(ring.getWriteSpace(), 0);
    std::vector<double> peeked(4);
    EXPECT_EQ(ring.peek(peeked.data(), 4), 4); // float ring into doubles, across the wrap
    EXPECT_EQ(peeked, (std::vector<double>{4, 5, 6, 7}));
    EXPECT_EQ(readAll(ring), (std::vector<float>{4, 5, 6, 7}));
    // Many more laps, each in two pieces.
    for (int lap = 0; lap < 20; ++lap) {
        // The fractions 0.5 and 0.25 are exact in binary, so comparing floats for equality is
        // sound here.
        writeValues(ring, {float(lap), float(lap) + 0.5f, float(lap) + 0.25f});
        EXPECT_EQ(readAll(ring),
                  (std::vector<float>{float(lap), float(lap) + 0.5f, float(lap) + 0.25f}));
    }
}

TEST(RingBuffer, ShortReadsAreClampedWithTheirWarnings)
{
    Ring ring(4);
    vnatest::StreamCapture err;
    float out[5] = {};
    EXPECT_EQ(ring.read(out, 1), 0);
    EXPECT_EQ(ring.readOne(), 0.f);
    writeValues(ring, {1, 2});
    EXPECT_EQ(ring.read(out, 5), 2);
    EXPECT_EQ(out[0], 1.f);
    EXPECT_EQ(out[1], 2.f);
    writeValues(ring, {3});
    // Peeking does not consume the 3, which is why the skip that follows still finds one element.
    EXPECT_EQ(ring.peek(out, 2), 1);
    EXPECT_EQ(ring.skip(4), 1);
    EXPECT_EQ(err.text(),
              "WARNING: RingBuffer::read: 1 requested, only 0 available\n"
              "WARNING: RingBuffer::readOne: no sample available\n"
              "WARNING: RingBuffer::read: 5 requested, only 2 available\n"
              "WARNING: RingBuffer::peek: 2 requested, only 1 available\n"
              "WARNING: RingBuffer::skip: 4 requested, only 1 available\n");
    // The captured text accumulates, so it is emptied before checking that zero-length requests on
    // an empty ring print nothing.
    err.clear();
    EXPECT_EQ(ring.read(out, 0), 0);
    EXPECT_EQ(ring.skip(0), 0);
    EXPECT_EQ(err.text(), "");
}

TEST(RingBuffer, PeekSkipZeroAndReset)
{
    Ring ring(8);
    writeValues(ring, {1, 2, 3, 4, 5, 6});
    float a[3], b[3];
    ASSERT_EQ(ring.peek(a, 3), 3);
    // Reads the same three elements that were just peeked, which leaves 4, 5 and 6: two are
    // skipped and the last is read singly.
    ASSERT_EQ(ring.read(b, 3), 3);
    EXPECT_TRUE(std::equal(a, a + 3, b));
    EXPECT_EQ(ring.skip(2), 2);
    EXPECT_EQ(ring.readOne(), 6.f);

    writeValues(ring, {9, 9, 9, 9, 9}); // the zeros below wrap
    ring.skip(5);
    EXPECT_EQ(ring.zero(6), 6);
    EXPECT_EQ(readAll(ring), std::vector<float>(6, 0.f));

    writeValues(ring, {7, 8});
    ring.reset();
    EXPECT_EQ(ring.getReadSpace(), 0);
    EXPECT_EQ(ring.getWriteSpace(), 8);
    writeValues(ring, {10, 11});
    EXPECT_EQ(readAll(ring), (std::vector<float>{10, 11}));

    // Reading an empty ring of pointers must give null, not a leftover value.
    Varnule::RingBuffer<double *> pointers(2);
    vnatest::StreamCapture err;
    EXPECT_EQ(pointers.readOne(), nullptr);
}

TEST(RingBuffer, ResizedKeepsTheUnreadElements)
{
    Ring ring(4);
    writeValues(ring, {0, 0, 0, 1});
    ring.skip(3);
    writeValues(ring, {2, 3}); // 1, 2, 3 wrapped around the end of storage
    // resized returns a new ring that the caller owns, hence the unique_ptr.
    std::unique_ptr<Ring> bigger(ring.resized(8));
    EXPECT_EQ(bigger->getSize(), 8);
    EXPECT_EQ(ring.getReadSpace(), 3) << "the original is unchanged";
    EXPECT_EQ(readAll(*bigger), (std::vector<float>{1, 2, 3}));

    vnatest::StreamCapture err;
    // Copying starts with the oldest element: 1 and 2 fill the new ring, and 3 is refused with the
    // warning below.
    std::unique_ptr<Ring> smaller(ring.resized(2));
    EXPECT_EQ(err.text(), "WARNING: RingBuffer::write: 1 requested, only room for 0\n");
    EXPECT_EQ(readAll(*smaller), (std::vector<float>{1, 2}));
}

TEST(RingBuffer, TransfersNeitherAllocateNorLock)
{
    Varnule::RingBuffer<float> ring(64);
    // The buffers are created before counting starts, so their own allocations do not show up.
    std::vector<float> in(48, 1.f), out(48);
    std::vector<double> wide(48);
    vnatest::g_allocations = 0;
    vnatest::g_locks = 0;
    vnatest::g_counting = true;
    // Each lap puts in 40 + 8 = 48 elements and takes out 10 + 1 + 37 = 48, as peeks consume
    // nothing. The ring is therefore empty between laps and no call falls short and prints a
    // warning.
    for (int lap = 0; lap < 10; ++lap) { // laps wrap the indices round the storage
        ring.write(in.data(), 40);
        ring.zero(8);
        ring.peek(out.data(), 20);
        ring.peek(wide.data(), 20);
        ring.skip(10);
        (void)ring.readOne();
        ring.read(out.data(), 37);
        (void)ring.getReadSpace();
        (void)ring.getWriteSpace();
    }
    // Counting stops before the assertions, because the test framework may allocate or lock
    // itself.
    vnatest::g_counting = false;
    EXPECT_EQ(vnatest::g_allocations.load(), 0);
    EXPECT_EQ(vnatest::g_locks.load(), 0);
    EXPECT_EQ(ring.getReadSpace(), 0);

    // The hooks themselves are live: a lock and an allocation are seen.
    Varnule::Mutex mutex;
    vnatest::g_counting = true;
    mutex.lock();
    mutex.unlock();
    std::unique_ptr<Ring> copy(ring.resized(4));
    vnatest::g_counting = false;
    EXPECT_GE(vnatest::g_locks.load(), 1);
    // One allocation is for the new ring object and one for its storage.
    EXPECT_GE(vnatest::g_allocations.load(), 2);
}

TEST(SingleThreadRingBuffer, DropsAndUnderrunsSilently)
{
    vnatest::StreamCapture err;
    Varnule::SingleThreadRingBuffer<int> ring(3);
    EXPECT_EQ(ring.getSize(), 3);
    EXPECT_EQ(ring.readOne(), 0);
    for (int i = 1; i <= 5; ++i) {
        ring.appendOne(i); // 4 and 5 dropped
    }
    EXPECT_EQ(ring.getReadSpace(), 3);
    EXPECT_EQ(ring.getWriteSpace(), 0);
    EXPECT_EQ(ring.readOne(), 1);
    // One read made room, so 6 is accepted and comes out after 2 and 3.
    ring.appendOne(6); // wraps
    EXPECT_EQ(ring.readOne(), 2);
    EXPECT_EQ(ring.readOne(), 3);
    EXPECT_EQ(ring.readOne(), 6);
    EXPECT_EQ(ring.readOne(), 0);
    ring.appendOne(7);
    ring.reset();
    EXPECT_EQ(ring.getReadSpace(), 0);
    EXPECT_EQ(err.text(), "");
}

// A scavenger under a clock the test moves by hand.
long g_now = 1000;
// Passed to the scavenger as its time source; it reads a global, so a test moves time by assigning
// g_now.
long testClock()
{
    return g_now;
}

struct Counted
{
    static int deleted;
    ~Counted() { ++deleted; }
};
int Counted::deleted = 0;

class ScavengerTest : public ::testing::Test
{
protected:
    // The clock and the counter are globals that outlive a test, so each one starts again from
    // 1000 and 0.
    void SetUp() override
    {
        g_now = 1000;
        Counted::deleted = 0;
    }
};

TEST_F(ScavengerTest, DeletesOnlyAfterTheDelay)
{
    // The arguments are a delay of 10 seconds, a single slot and the clock. With one slot, the
    // second object retired before a collection overflows to the excess list.
    auto scavenger = std::make_unique<Varnule::Scavenger<Counted>>(10, 1, testClock);
    scavenger->retire(new Counted); // slot, at 1000
    scavenger->retire(new Counted); // excess, at 1000
    // The age is exactly 10 here, and deletion needs more than the delay, so nothing goes until
    // 1011.
    g_now = 1010;
    scavenger->collect();
    EXPECT_EQ(Counted::deleted, 0) << "not more than 10 s yet";
    g_now = 1011;
    scavenger->collect();
    EXPECT_EQ(Counted::deleted, 2) << "the slot object and the old excess object";
    EXPECT_EQ(scavenger->getExcessDeleted(), 1u);

    // The collection freed the slot, so the first new object takes it and the next two overflow.
    // None is old enough to collect, so the destructor brings the count from 2 to 5.
    scavenger->retire(new Counted); // slot, at 1011
    scavenger->retire(new Counted); // excess, at 1011
    scavenger->retire(new Counted); // excess, at 1011
    scavenger.reset();
    EXPECT_EQ(Counted::deleted, 5) << "the destructor deletes whatever remains";
}

TEST_F(ScavengerTest, ExcessObjectsKeepTheirOwnRetireTime)
{
    Varnule::Scavenger<Counted> scavenger(10, 1, testClock);
    scavenger.retire(new Counted); // slot, at 1000
    g_now = 1010;
    scavenger.retire(new Counted); // excess, at 1010: still in use elsewhere
    g_now = 1011;
    scavenger.collect(); // deletes the slot object
    EXPECT_EQ(Counted::deleted, 1) << "a young excess object must survive";
    scavenger.retire(new Counted); // slot again, at 1011
    // The excess object is 11 seconds old by now, but the slot object is only 10. Excess is looked
    // at only when a slot object is deleted, so both wait until 1022.
    g_now = 1021;
    scavenger.collect();
    EXPECT_EQ(Counted::deleted, 1);
    g_now = 1022;
    scavenger.collect();
    EXPECT_EQ(Counted::deleted, 3);
}

TEST_F(ScavengerTest, ExcessWaitsForTheNextSlotObjectOnceSlotsAreEmpty)
{
    auto scavenger = std::make_unique<Varnule::Scavenger<Counted>>(10, 1, testClock);
    scavenger->retire(new Counted); // slot, at 1000
    g_now = 1005;
    scavenger->retire(new Counted); // excess, at 1005
    // The slot object is 11 seconds old and goes, while the excess object is only 6 and stays.
    g_now = 1011;
    scavenger->collect();
    EXPECT_EQ(Counted::deleted, 1);
    // Age alone does not release the excess object: at 95 seconds it still waits, because no slot
    // object is there to trigger the pass.
    g_now = 1100;
    scavenger->collect(); // nothing in a slot: returns at once
    EXPECT_EQ(Counted::deleted, 1);
    scavenger->retire(new Counted); // slot, at 1100
    g_now = 1111;
    scavenger->collect();
    EXPECT_EQ(Counted::deleted, 3);
    // Nothing is left to delete, so an unchanged count shows that no object is deleted twice.
    scavenger.reset();
    EXPECT_EQ(Counted::deleted, 3);
}

} // namespace
