/*
 * Checks the channel layout, interleaving, magnitude, atan2 and exp kernels. The layout tests fill
 * Channels with values that name their origin, run a kernel, then compare every slot, including a
 * spare one past the end that must keep its sentinel. The numeric tests are parameterised by
 * instruction set: the fixture skips a set the processor lacks, and an OnInstructionSet guard caps
 * the kernels for the length of one run. Their results are held against the C library or the
 * scalar formula, and the atan2 and exp results also bit for bit against another instruction set.
 * The cap has to be lifted before the next run chooses its own, which the guard's scope takes care
 * of.
 */
#include "common/VectorOps.h"

#include "common/InstructionSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// A channel array backed by vectors. Channel c holds c + 1 + f / 100 at frame f, so that every
// value names its channel and frame; unused tail slots hold a sentinel.
struct Channels
{
    // Tags start at 1 and silence is 0, so this negative value cannot be mistaken for anything a
    // kernel should write.
    static constexpr float kSentinel = -99.f;
    std::vector<std::vector<float>> data;
    // These point into the inner vectors of data, so those vectors must not be resized once the
    // constructor has run.
    std::vector<float *> ptrs;

    // Each channel gets one slot more than frames, and that slot stays at the sentinel even when
    // tagged is true. With tagged false the whole array is sentinel, as suits a destination.
    Channels(int channels, int frames, bool tagged)
        : data(channels, std::vector<float>(frames + 1, kSentinel))
        , ptrs(channels)
    {
        for (int c = 0; c < channels; ++c) {
            ptrs[c] = data[c].data();
            for (int f = 0; tagged && f < frames; ++f) {
                data[c][f] = tag(c, f);
            }
        }
    }
    // For example tag(2, 5) is 3.05. Frames must stay below 100, since frame 100 of channel 0
    // would equal frame 0 of channel 1. Filling and checking both go through this function, so
    // copied samples can be compared exactly.
    static float tag(int c, int f) { return float(c + 1) + float(f) / 100.f; }
    float *const *get() { return ptrs.data(); }
};

// Both markers are negative so that they cannot clash with a source index.
constexpr int kSilence = -1;
constexpr int kMean = -2;

struct ReconfigureCase
{
    int from, to;
    std::vector<int> map; // per destination channel: a source index, kSilence or kMean
};

TEST(VectorOps, ReconfigureChannelsMapsLayouts)
{
    // The map depends on the layout and not just on the destination count: 3, 5 or 6 channels to 2
    // take sources 0 and 2, while 4 to 2 takes 0 and 1. Likewise 2 to 3 puts the silent channel in
    // the middle, but 2 to 4 puts the silent ones last.
    const ReconfigureCase cases[] = {
            {2, 2, {0, 1}},
            {6, 2, {0, 2}},
            {5, 2, {0, 2}},
            {3, 2, {0, 2}},
            {4, 2, {0, 1}},
            {2, 6, {0, kSilence, 1, kSilence, kSilence, kSilence}},
            {2, 3, {0, kSilence, 1}},
            {2, 4, {0, 1, kSilence, kSilence}},
            {3, 4, {0, 1, 2, kSilence}},
            {4, 3, {0, 1, 2}},
            {5, 3, {0, 1, 2}},
            {1, 3, {0, 0, 0}},
            {3, 1, {kMean}},
            {2, 1, {kMean}},
    };
    // Nine is no multiple of 2, 4 or 8, so a loop working in such groups has a remainder to
    // handle.
    const int frames = 9;
    for (const auto &tc : cases) {
        Channels src(tc.from, frames, true);
        Channels dst(tc.to, frames, false);
        Varnule::v_reconfigure_channels(dst.get(), tc.to, src.get(), tc.from, frames);
        for (int c = 0; c < tc.to; ++c) {
            for (int f = 0; f < frames; ++f) {
                float want = 0.f;
                if (tc.map[c] == kMean) {
                    for (int s = 0; s < tc.from; ++s) {
                        want += Channels::tag(s, f);
                    }
                    // At frame 0 of the 3 to 1 case this is (1 + 2 + 3) / 3 = 2.
                    want *= 1.f / float(tc.from);
                    // The mean gets a tolerance because its last bits depend on the order of
                    // additions and on how the division is done; copies and silence below must
                    // match exactly.
                    EXPECT_NEAR(dst.data[c][f], want, 1e-6) << tc.from << "->" << tc.to;
                    continue;
                }
                // A silent channel skips this and keeps the expected value of 0.
                if (tc.map[c] != kSilence) {
                    want = Channels::tag(tc.map[c], f);
                }
                EXPECT_EQ(dst.data[c][f], want) << tc.from << "->" << tc.to << " ch " << c;
            }
            EXPECT_EQ(dst.data[c][frames], Channels::kSentinel) << "wrote past the end";
        }
    }
}

TEST(VectorOps, ReconfigureInPlaceHasNoStereoLayouts)
{
    // In place, 3 to 2 leaves all channels alone instead of moving source 2 into channel 1, and 2
    // to 3 appends silence instead of opening a middle channel. The map may be longer than the
    // destination count, so that channels beyond it can be checked too.
    const ReconfigureCase cases[] = {
            {3, 2, {0, 1, 2}}, // untouched
            {1, 2, {0, 0}},           {1, 1, {0}},
            {2, 1, {kMean, 1}}, // channel 1 left as it was
            {2, 3, {0, 1, kSilence}}, {2, 5, {0, 1, kSilence, kSilence, kSilence}},
    };
    const int frames = 7;
    for (const auto &tc : cases) {
        // The array has to hold the larger of the two layouts, because the same channels are both
        // source and destination.
        const int room = std::max(tc.from, tc.to);
        // Channels beyond the source count are tagged as well, so a silent one passes only if the
        // kernel really writes zeros over it.
        Channels ch(room, frames, true);
        Varnule::v_reconfigure_channels_inplace(ch.get(), tc.to, tc.from, frames);
        // Runs over the map rather than the destination count: the 2 to 1 case also checks that
        // channel 1 keeps its tags.
        for (int c = 0; c < int(tc.map.size()); ++c) {
            for (int f = 0; f < frames; ++f) {
                if (tc.map[c] == kMean) {
                    // Computed from the tags, since channel 0 itself has already been overwritten
                    // by the mean. Frame 0 gives (1 + 2) * 0.5 = 1.5.
                    const float want = (Channels::tag(0, f) + Channels::tag(1, f)) * 0.5f;
                    EXPECT_NEAR(ch.data[c][f], want, 1e-6);
                } else if (tc.map[c] == kSilence) {
                    EXPECT_EQ(ch.data[c][f], 0.f) << tc.from << "->" << tc.to;
                } else {
                    EXPECT_EQ(ch.data[c][f], Channels::tag(tc.map[c], f))
                            << tc.from << "->" << tc.to << " ch " << c;
                }
            }
        }
    }
}

TEST(VectorOps, ZeroFramesWritesNothing)
{
    Channels src(6, 4, true);
    Channels dst(6, 4, false);
    std::vector<float> inter(24, Channels::kSentinel);
    Varnule::v_reconfigure_channels(dst.get(), 2, src.get(), 6, 0);
    Varnule::v_reconfigure_channels(dst.get(), 1, src.get(), 3, 0);
    Varnule::v_reconfigure_channels_inplace(dst.get(), 4, 1, 0);
    // A negative frame count must behave like zero.
    Varnule::v_reconfigure_channels_inplace(dst.get(), 1, 4, -3);
    Varnule::v_interleave(inter.data(), src.get(), 2, 0);
    Varnule::v_deinterleave(dst.get(), inter.data(), 2, -1);
    for (const auto &c : dst.data) {
        for (float v : c) {
            EXPECT_EQ(v, Channels::kSentinel);
        }
    }
    for (float v : inter) {
        EXPECT_EQ(v, Channels::kSentinel);
    }
}

TEST(VectorOps, InterleaveRoundTripIsExact)
{
    for (int channels : {1, 2, 3, 7}) {
        // 1..9 frames, and 16..21 for the wide vector paths with both tails
        for (int frames : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 19, 20, 21}) {
            Channels src(channels, frames, true);
            // The spare last slot catches a write past channels * frames.
            std::vector<float> inter(size_t(channels * frames) + 1, Channels::kSentinel);
            Varnule::v_interleave(inter.data(), src.get(), channels, frames);
            for (int f = 0; f < frames; ++f) {
                for (int c = 0; c < channels; ++c) {
                    // With 3 channels, channel 1 at frame 2 belongs in slot 2 * 3 + 1 = 7 and
                    // holds 2.02.
                    ASSERT_EQ(inter[f * channels + c], Channels::tag(c, f))
                            << channels << "ch " << frames << " frames";
                }
            }
            EXPECT_EQ(inter.back(), Channels::kSentinel);
            Channels back(channels, frames, false);
            Varnule::v_deinterleave(back.get(), inter.data(), channels, frames);
            for (int c = 0; c < channels; ++c) {
                // Compares whole vectors, so the spare slot, a sentinel on both sides, is covered
                // too.
                EXPECT_EQ(back.data[c], src.data[c]) << channels << "ch " << frames << " frames";
            }
        }
    }
}

TEST(VectorOps, DoubleInterleaveUsesTheGenericPath)
{
    std::vector<double> l{1, 2, 3, 4, 5}, r{-1, -2, -3, -4, -5}, inter(10);
    const double *src[] = {l.data(), r.data()};
    // Frame f puts l[f] in slot 2f and r[f] in slot 2f + 1, so five frames fill all ten slots.
    Varnule::v_interleave(inter.data(), src, 2, 5);
    EXPECT_EQ(inter, (std::vector<double>{1, -1, 2, -2, 3, -3, 4, -4, 5, -5}));
}

} // namespace

namespace {

// Distance in representable doubles (both finite, same sign or around zero).
int64_t ulpsApart(double a, double b)
{
    // Turns the bit pattern into an integer that rises with the value. Negative doubles are stored
    // as sign and magnitude, so subtracting from the minimum yields minus the magnitude: both
    // zeros map to 0, and the smallest subnormals map to 1 and -1, two apart.
    auto key = [](double d) {
        int64_t i;
        std::memcpy(&i, &d, sizeof i);
        return i < 0 ? std::numeric_limits<int64_t>::min() - i : i;
    };
    const int64_t ka = key(a);
    const int64_t kb = key(b);
    return ka > kb ? ka - kb : kb - ka;
}

using Varnule::InstructionSet;

// Every instruction set, from the portable loops up; one that this processor lacks is reported as
// skipped.
const InstructionSet allInstructionSets[]
        = {InstructionSet::Portable, InstructionSet::Sse2,    InstructionSet::Avx,
           InstructionSet::Avx2,     InstructionSet::Avx2Fma, InstructionSet::Avx512};

class VectorOpsPaths : public ::testing::TestWithParam<InstructionSet>
{
protected:
    void SetUp() override
    {
        // Relies on the enumerators being ordered from the least capable set to the most. Skipping
        // in SetUp keeps the test body from running.
        if (Varnule::detectedInstructionSet() < GetParam()) {
            GTEST_SKIP() << "this processor has no " << Varnule::instructionSetName(GetParam())
                         << ": its loops are not checked";
        }
    }
};

std::string pathName(const ::testing::TestParamInfo<InstructionSet> &p)
{
    std::string name = Varnule::instructionSetName(p.param);
    // GoogleTest does not accept a plus sign in a parameterised test name.
    std::replace(name.begin(), name.end(), '+', '_');
    return name;
}

// Runs the kernels on one instruction set for as long as it lives.
class OnInstructionSet
{
public:
    explicit OnInstructionSet(InstructionSet set) { Varnule::limitInstructionSet(set); }
    // Goes back to the widest set, not to the limit that held before, so guards must not be
    // nested.
    ~OnInstructionSet() { Varnule::limitInstructionSet(InstructionSet::Avx512); }
    // A copy's destructor would lift the limit while the first guard was still in use.
    OnInstructionSet(const OnInstructionSet &) = delete;
    OnInstructionSet &operator=(const OnInstructionSet &) = delete;
};

bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    // Compares bytes because == would call equal NaNs different and zeros of opposite sign the
    // same.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Spectra of every scale (including bins exactly on the axes, signed zeros and subnormals), then
// the values the library must decide (infinities, NaNs, huge values).
void atan2Inputs(std::vector<double> &re, std::vector<double> &im)
{
    // The fixed seed keeps the inputs the same from run to run, so a failing index can be found
    // again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-40, 40);
    for (int i = 0; i < 200000; ++i) {
        re.push_back(std::ldexp(mantissa(rng), exponent(rng)));
        im.push_back(std::ldexp(mantissa(rng), exponent(rng)));
    }
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const double specials[] = {0.0,
                               -0.0,
                               1.0,
                               -1.0,
                               3.5,
                               -2.25,
                               1e-310,
                               -1e-310,
                               tiny,
                               inf,
                               -inf,
                               nan,
                               1e300,
                               -1e301,
                               1e308,
                               -1e-300,
                               0.41421356237309503,
                               2.414213562373095};
    // Pairs each special value with every one, itself included: 18 * 18 = 324 pairs, in all sign
    // combinations of zero and infinity.
    for (double a : specials) {
        for (double b : specials) {
            re.push_back(a);
            im.push_back(b);
        }
    }
    // ratios right at the boundaries between the reductions
    for (int k = -200; k <= 200; ++k) {
        const double t = 0.41421356237309503 + double(k) * 1e-15;
        re.push_back(1.0);
        im.push_back(t);
        re.push_back(-t);
        // With k = 0 both parts are about -0.4142, so this pair lies near the diagonal of the
        // third quadrant, where the ratio is close to 1.
        im.push_back(-1.0 / t * 0.171572875253809902);
    }
}

} // namespace

// Every way the vector atan2 can run on this machine against the C library, with odd counts for
// the tails.
TEST_P(VectorOpsPaths, Atan2StaysWithinTwoUlpsOfTheLibrary)
{
    std::vector<double> re, im;
    atan2Inputs(re, im);
    // The inputs hold 200000 + 324 + 802 = 201126 pairs, so the count is 201123, three more than a
    // multiple of 8. The last three outputs must keep their 42.
    const int count = int(re.size()) - 3; // not a multiple of the vector width

    // The guard lives only inside the lambda, so the limit is lifted again before the results are
    // compared.
    const auto atan2On = [&](InstructionSet path) {
        OnInstructionSet on(path);
        std::vector<double> out(re.size(), 42.0);
        Varnule::v_atan2(Varnule::Accuracy::Reproducible, out.data(), im.data(), re.data(), count);
        return out;
    };
    const std::vector<double> portable = atan2On(InstructionSet::Portable);
    {
        const InstructionSet path = GetParam();
        const std::vector<double> out = atan2On(path);
        // the same bits on every instruction set
        EXPECT_TRUE(sameBits(out, portable)) << Varnule::instructionSetName(path);
        int64_t worst = 0;
        for (int i = 0; i < count; ++i) {
            const double want = std::atan2(im[size_t(i)], re[size_t(i)]);
            const double got = out[size_t(i)];
            // NaNs are matched by kind only, as a distance between their bit patterns means
            // nothing.
            if (std::isnan(want)) {
                ASSERT_TRUE(std::isnan(got)) << i;
                continue;
            }
            // The sign needs its own check because ulpsApart puts 0.0 and -0.0 at distance 0, yet
            // atan2(-0.0, 1.0) has to be -0.0.
            ASSERT_EQ(std::signbit(got), std::signbit(want))
                    << "path " << int(path) << " atan2(" << im[size_t(i)] << ", " << re[size_t(i)]
                    << ")";
            const int64_t d = ulpsApart(got, want);
            worst = std::max(worst, d);
            ASSERT_LE(d, 2) << "path " << int(path) << " atan2(" << im[size_t(i)] << ", "
                            << re[size_t(i)] << ") = " << got << ", library " << want;
        }
        for (size_t i = size_t(count); i < out.size(); ++i) {
            EXPECT_EQ(out[i], 42.0); // nothing written past the count
        }
        RecordProperty("worst_ulps_path_" + std::to_string(int(path)), int(worst));
    }

    std::vector<double> out(re.size());
    // These calls use the overload without an accuracy argument, and run with no guard in force.
    Varnule::v_atan2(out.data(), im.data(), re.data(), 0); // nothing to do
    Varnule::v_atan2(out.data(), im.data(), re.data(), count);
    EXPECT_LE(ulpsApart(out[5], std::atan2(im[5], re[5])), 2);
}

// The fused form four and eight lanes at a time gives the same bits, within two units of the
// library (both infinite, it gives NaN); below AVX2 with FMA it is the library itself.
TEST_P(VectorOpsPaths, FastAtan2IsTheSameOnEveryVectorWidth)
{
    std::vector<double> re, im;
    atan2Inputs(re, im);
    // Leaves 201121 pairs, one more than a multiple of 8, so the tail is a single element.
    const int count = int(re.size()) - 5;
    const auto atan2On = [&](InstructionSet path) {
        OnInstructionSet on(path);
        std::vector<double> out(re.size(), 42.0);
        Varnule::v_atan2(Varnule::Accuracy::Fast, out.data(), im.data(), re.data(), count);
        return out;
    };
    {
        const InstructionSet path = GetParam();
        const std::vector<double> out = atan2On(path);
        // Checked before the comparison with the library, because the narrower sets return early
        // below.
        for (size_t i = size_t(count); i < out.size(); ++i) {
            ASSERT_EQ(out[i], 42.0) << "written past the count";
        }
        if (path < InstructionSet::Avx2Fma) {
            for (int i = 0; i < count; ++i) {
                const double want = std::atan2(im[size_t(i)], re[size_t(i)]);
                // NaN never equals itself, so it is tested separately; every other value must
                // equal the library's.
                ASSERT_TRUE(std::isnan(want) ? std::isnan(out[size_t(i)]) : out[size_t(i)] == want)
                        << Varnule::instructionSetName(path) << " " << i;
            }
            return;
        }
        // the four-lane form, against which the wider ones are compared
        const std::vector<double> fused = atan2On(InstructionSet::Avx2Fma);
        {
            for (int i = 0; i < count; ++i) {
                const double want = std::atan2(im[size_t(i)], re[size_t(i)]);
                // Has to come first: for two infinities the library gives a finite angle, such as
                // pi/4, which the last branch would demand.
                if (std::isinf(re[size_t(i)]) && std::isinf(im[size_t(i)])) {
                    EXPECT_TRUE(std::isnan(out[size_t(i)])) << i;
                } else if (std::isnan(want)) {
                    ASSERT_TRUE(std::isnan(out[size_t(i)])) << i;
                } else {
                    ASSERT_EQ(std::signbit(out[size_t(i)]), std::signbit(want)) << i;
                    ASSERT_LE(ulpsApart(out[size_t(i)], want), 2) << i;
                }
            }
        }
        // Covers the NaN bits and the untouched tail as well. For Avx2Fma itself it compares two
        // runs of the same form.
        EXPECT_TRUE(sameBits(out, fused)) << Varnule::instructionSetName(path);
    }
}

TEST_P(VectorOpsPaths, MagnitudesAreTheScalarOnes)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> d(-1e3, 1e3);
    // Covers an empty call, counts shorter than a vector, exactly 8, and 1025, which leaves one
    // element over.
    for (int count : {0, 1, 2, 3, 5, 8, 1025}) {
        std::vector<double> re(size_t(count) + 1), im(size_t(count) + 1),
                mag(size_t(count) + 1, -1.0);
        for (int i = 0; i < count; ++i) {
            re[size_t(i)] = d(rng);
            // Every seventh bin lies on the real axis, where the magnitude comes from the real
            // part alone.
            im[size_t(i)] = i % 7 == 0 ? 0.0 : d(rng);
        }
        {
            const InstructionSet path = GetParam();
            OnInstructionSet on(path);
            Varnule::v_cartesian_to_magnitudes(mag.data(), re.data(), im.data(), count);
            for (int i = 0; i < count; ++i) {
                // Equality is exact, so the kernel must round in the same steps as this
                // expression; fusing a multiplication into the addition on one side only could
                // change the last bit.
                EXPECT_EQ(mag[size_t(i)],
                          std::sqrt(re[size_t(i)] * re[size_t(i)] + im[size_t(i)] * im[size_t(i)]))
                        << i << " " << Varnule::instructionSetName(path);
            }
            // No square root gives -1, so this shows that the spare slot was not written; with a
            // count of 0 it is slot 0.
            EXPECT_EQ(mag[size_t(count)], -1.0);
        }
    }
}

// The vector exp on every path against the C library, over the range the formant envelopes use
// and beyond it (overflow, underflow, infinities, NaNs), with odd counts for the tails.
TEST_P(VectorOpsPaths, ExpStaysWithinTwoUlpsOfTheLibrary)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> wide(-720.0, 720.0);
    std::uniform_real_distribution<double> near(-30.0, 30.0);
    std::vector<double> x;
    for (int i = 0; i < 100000; ++i) {
        x.push_back(i % 2 ? wide(rng) : near(rng));
    }
    const double inf = std::numeric_limits<double>::infinity();
    // Includes both ends of the range of double: 709.9 overflows to infinity, -708.5 gives a
    // subnormal and -745.2 gives zero.
    for (double v : {0.0, -0.0, 1.0, -1.0, 0.34657359027997264, -0.34657359027997264, 700.0, -700.0,
                     700.5, -708.5, 709.9, -745.2, 1e6, -1e6, inf, -inf,
                     std::numeric_limits<double>::quiet_NaN(), 1e-300, -1e-18}) {
        x.push_back(v);
    }
    // Of 100019 values the last, -1e-18, is left out. The 100018 that remain leave two over after
    // groups of four or eight.
    const int count = int(x.size()) - 1;
    const auto expOn = [&](InstructionSet path) {
        OnInstructionSet on(path);
        // The kernel works in place, so it gets a copy and x stays intact for the library's side
        // of the comparison.
        std::vector<double> out = x;
        Varnule::v_exp(Varnule::Accuracy::Reproducible, out.data(), count);
        return out;
    };
    const std::vector<double> portable = expOn(InstructionSet::Portable);
    {
        const InstructionSet path = GetParam();
        const std::vector<double> out = expOn(path);
        EXPECT_TRUE(sameBits(out, portable)) << Varnule::instructionSetName(path);
        for (int i = 0; i < count; ++i) {
            const double want = std::exp(x[size_t(i)]);
            const double got = out[size_t(i)];
            if (std::isnan(want)) {
                ASSERT_TRUE(std::isnan(got)) << i;
                continue;
            }
            // Where both sides overflow, the two infinities have the same bits and so a distance
            // of 0.
            ASSERT_LE(ulpsApart(got, want), 2) << "path " << int(path) << " exp(" << x[size_t(i)]
                                               << ") = " << got << ", library " << want;
        }
        // The exponential of -1e-18 rounds to 1, so processing this element by mistake would show.
        EXPECT_EQ(out.back(), x.back()); // nothing changed past the count
    }
}

// Runs each of the four parameterised tests once per instruction set, 24 in all, with pathName
// supplying the suffix.
INSTANTIATE_TEST_SUITE_P(Paths, VectorOpsPaths, ::testing::ValuesIn(allInstructionSets), pathName);
