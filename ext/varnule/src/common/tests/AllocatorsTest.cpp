/*
 * Exercises the aligned allocation helpers: alignment of the blocks, overflow of the size
 * calculation, which elements survive a reallocation, and cleanup when an allocation fails midway.
 * Plain blocks are released with free, while channel arrays go back through deallocate_channels
 * together with their channel count. Failures are injected through a countdown in vnatest that the
 * interposed posix_memalign consumes, so each test that arms it must disarm it again.
 */
#include "common/Allocators.h"

#include "Interpose.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Three doubles make 24 bytes, which does not divide 64, so counts 1 and 3 ask for 24 and 72 bytes
// and the request size alone cannot produce the alignment.
struct Record24
{
    double a, b, c;
};

// Null also satisfies this, since 0 % 64 is 0; a test that needs a real block checks for null
// separately.
template<typename T>
bool aligned(const T *p)
{
    return reinterpret_cast<uintptr_t>(p) % 64 == 0;
}

TEST(Allocators, BlocksAreAlignedForEveryTypeAndCount)
{
    for (uint64_t count : {0, 1, 3, 1000}) {
        float *f = Varnule::allocate<float>(count);
        double *d = Varnule::allocate<double>(count);
        void **p = Varnule::allocate<void *>(count);
        Record24 *r = Varnule::allocate<Record24>(count);
        EXPECT_TRUE(aligned(f) && aligned(d) && aligned(p) && aligned(r)) << count;
        free(f);
        free(d);
        free(p);
        free(r);
    }
}

TEST(Allocators, SizeOverflowThrowsInsteadOfReturningATinyBlock)
{
    // 2^62 + 1 doubles wraps to an 8-byte request if the multiplication is unchecked.
    EXPECT_THROW(Varnule::allocate<double>((uint64_t(1) << 62) + 1), std::bad_alloc);
    EXPECT_THROW(Varnule::allocate<float>(UINT64_MAX), std::bad_alloc);
    // The channel count is small here and the length of one channel overflows, so the exception
    // has to come from sizing a channel, not the pointer array.
    EXPECT_THROW(Varnule::allocate_and_zero_channels<double>(2, (uint64_t(1) << 62) + 1),
                 std::bad_alloc);
}

TEST(Allocators, ReallocateKeepsThePrefix)
{
    float *p = Varnule::allocate<float>(8);
    for (int i = 0; i < 8; ++i) {
        p[i] = float(i + 1);
    }
    p = Varnule::reallocate(p, 8, 4); // shrink: first 4 kept
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p[i], float(i + 1));
    }
    // Elements 4 to 7 are not compared afterwards, because only the overlap of the old and new
    // counts is promised.
    p = Varnule::reallocate(p, 4, 8); // grow: first 4 kept
    EXPECT_TRUE(aligned(p));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p[i], float(i + 1));
    }
    free(p);

    float *fresh = Varnule::reallocate<float>(nullptr, 0, 16);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(aligned(fresh));
    // old count 0: the old block is freed (LeakSanitizer checks) and nothing copied
    fresh = Varnule::reallocate(fresh, 0, 2);
    free(fresh);
}

TEST(Allocators, ChannelArraysZeroExtendOverTheOverlap)
{
    float **ch = Varnule::allocate_and_zero_channels<float>(2, 4);
    for (int c = 0; c < 2; ++c) {
        for (int f = 0; f < 4; ++f) {
            EXPECT_EQ(ch[c][f], 0.f);
            // Every cell gets its own nonzero value, 10 to 13 and 20 to 23, so a misplaced or
            // stale frame shows up in the later comparisons.
            ch[c][f] = float(10 * (c + 1) + f);
        }
    }
    // The arguments are old channels, old frames, new channels, new frames: 2x4 becomes 3x2, so
    // frames 2 and 3 are cut and the third channel starts as zeros.
    ch = Varnule::reallocate_and_zero_extend_channels(ch, 2, 4, 3, 2);
    const float expected[3][2] = {{10, 11}, {20, 21}, {0, 0}};
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(aligned(ch[c]));
        for (int f = 0; f < 2; ++f) {
            EXPECT_EQ(ch[c][f], expected[c][f]) << c << "," << f;
        }
    }
    // Now 3x2 becomes 1x6. Frames 2 to 5 must read 0, even though channel 0 held 12 and 13 there
    // before the first reallocation.
    ch = Varnule::reallocate_and_zero_extend_channels(ch, 3, 2, 1, 6);
    const float expected1[6] = {10, 11, 0, 0, 0, 0};
    for (int f = 0; f < 6; ++f) {
        EXPECT_EQ(ch[0][f], expected1[f]);
    }
    Varnule::deallocate_channels(ch, 1);

    float **fromNull = Varnule::reallocate_and_zero_extend_channels<float>(nullptr, 0, 0, 2, 3);
    EXPECT_EQ(fromNull[1][2], 0.f);
    Varnule::deallocate_channels(fromNull, 2);
    Varnule::deallocate_channels<float>(nullptr, 4); // a no-op
}

TEST(Allocators, ChannelAllocationFailureLeaksNothing)
{
    // Fail the pointer array, then each channel in turn; LeakSanitizer reports anything left
    // behind.
    for (int failAt = 0; failAt < 4; ++failAt) {
        vnatest::g_failAlignedAfter = failAt;
        EXPECT_THROW(Varnule::allocate_and_zero_channels<float>(3, 100), std::bad_alloc) << failAt;
        // The hook disarms itself when it fires; this covers the case where it did not, so that a
        // leftover count cannot fail some later allocation.
        vnatest::g_failAlignedAfter = -1;
    }
    // A failed grow leaves the old array with its owner.
    float **ch = Varnule::allocate_and_zero_channels<float>(2, 8);
    ch[1][7] = 5.f;
    // One aligned allocation succeeds and the second fails, which breaks the grow off partway.
    vnatest::g_failAlignedAfter = 1;
    // The throw comes before the assignment, so ch still points to the old array and can be read
    // and freed below.
    EXPECT_THROW(ch = Varnule::reallocate_and_zero_extend_channels(ch, 2, 8, 2, 16),
                 std::bad_alloc);
    vnatest::g_failAlignedAfter = -1;
    EXPECT_EQ(ch[1][7], 5.f);
    Varnule::deallocate_channels(ch, 2);
}

} // namespace
