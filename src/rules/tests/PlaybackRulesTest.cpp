/*
 * Pins down the playback arithmetic with worked values: speed against time ratio, tempo and
 * duration, the split of a pitch into its fields, and tap tempo. Conversions with an inverse are
 * also checked there and back, and the pitch and tap rules, which have many branches, run from
 * tables whose row names appear in failure messages. Expected values are mostly exact; tolerances
 * appear where single precision, cent rounding or a rounded reference value limits the result.
 */
#include "PlaybackRules.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace VNA;

TEST(SpeedRatio, KnownPoints)
{
    EXPECT_DOUBLE_EQ(ratioForSpeedChange(0), 1.0);
    EXPECT_DOUBLE_EQ(ratioForSpeedChange(100), 0.5);
    EXPECT_DOUBLE_EQ(ratioForSpeedChange(-50), 1.5);
    EXPECT_DOUBLE_EQ(ratioForSpeedChange(-400), 5.0);
    // 1 / (1 + 4) is 0.2, which single precision cannot hold exactly, so the expected value goes
    // through float as well. The 5.0 above is exact in both.
    EXPECT_DOUBLE_EQ(ratioForSpeedChange(400), double(0.2f));
    EXPECT_FLOAT_EQ(speedChangeForRatio(0.5), 100.f);
    EXPECT_FLOAT_EQ(speedChangeForRatio(2.0), -100.f);
    EXPECT_FLOAT_EQ(speedChangeForRatio(1.0), 0.f);
    // The ratio is stored in single precision.
    EXPECT_EQ(ratioForSpeedChange(33), double(float(1.0 / 1.33)));
}

TEST(SpeedRatio, RoundTripOverTheDialRange)
{
    for (int p = -400; p <= 400; ++p) {
        const double r = ratioForSpeedChange(p);
        EXPECT_GT(r, 0.0);
        // The ratio's rounding to single precision comes back as an error in percent, so the
        // tolerance grows with the change: 0.0002 up to 1 percent, 0.08 at 400.
        EXPECT_NEAR(speedChangeForRatio(r), p, 2e-4 * std::max(1, std::abs(p))) << p;
        // Slower is a longer ratio, faster a shorter one, with no jump at 0.
        if (p > -400) {
            // The lowest position has no predecessor within the range, hence the guard.
            EXPECT_LT(r, ratioForSpeedChange(p - 1)) << p;
        }
    }
}

TEST(SpeedRatio, DialStepsAreEvenAndTruncateTowardZero)
{
    EXPECT_EQ(speedDialStepUp(100), 102);
    // From 101 the step starts at 100, so up moves by 1 and down by 3. Likewise -1 is first cut to
    // 0, and the step up then gives 2.
    EXPECT_EQ(speedDialStepUp(101), 102);
    EXPECT_EQ(speedDialStepDown(101), 98);
    EXPECT_EQ(speedDialStepDown(0), -2); // the dial clamps this to 0
    EXPECT_EQ(speedDialStepUp(-1), 2);
}

TEST(TempoAndDuration, TargetTempoAndDurations)
{
    EXPECT_DOUBLE_EQ(targetTempoFor(120, 0.5), 240);
    EXPECT_DOUBLE_EQ(targetTempoFor(100, 100.0 / 240.0), 240);
    EXPECT_DOUBLE_EQ(targetTempoFor(120, 0), 0);

    EXPECT_DOUBLE_EQ(sourceDurationSeconds(441000, 44100), 10.0);
    EXPECT_DOUBLE_EQ(sourceDurationSeconds(441000, 0), 0.0);
    // r x frames is rounded to whole frames first: 3 x 1/3 of a frame is one frame.
    EXPECT_DOUBLE_EQ(*targetDurationSeconds(2.0, 44100, 44100), 2.0);
    // A third of 10 frames is 3.33, which becomes 3 frames, or 0.3 s at 10 frames per second.
    EXPECT_DOUBLE_EQ(*targetDurationSeconds(1.0 / 3.0, 10, 10), 3.0 / 10.0);
    EXPECT_FALSE(targetDurationSeconds(0.4, 1, 44100)); // rounds to no frame
    EXPECT_FALSE(targetDurationSeconds(1.0, 44100, 0));
    EXPECT_FALSE(targetDurationSeconds(1.0, 0, 44100));

    // 20 s at 44100 Hz are 882000 frames, twice the source's 441000.
    EXPECT_DOUBLE_EQ(*ratioForTargetDuration(20.0, 441000, 44100), 2.0);
    EXPECT_FALSE(ratioForTargetDuration(20.0, 0, 44100));
    EXPECT_FALSE(ratioForTargetDuration(20.0, 441000, 0));

    EXPECT_EQ(durationText(10.0), "10.0000");
    EXPECT_EQ(durationText(2.0 / 3.0), "0.6667");
}

TEST(Pitch, ScaleFromTheBoxes)
{
    EXPECT_DOUBLE_EQ(pitchScaleFor(0, 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(pitchScaleFor(0, 12, 0), 2.0);
    EXPECT_DOUBLE_EQ(pitchScaleFor(0, 0, -2), 0.25);
    // 440 Hz is A4 and 466.1638 Hz the semitone above it; the reference has only four decimals,
    // hence the wider tolerance.
    EXPECT_NEAR(pitchScaleFor(0, 1, 0), 466.1638 / 440.0, 1e-6);
    // 50 cents, 12 semitones and two octaves add up to 0.5 + 12 + 24 = 36.5 semitones.
    EXPECT_NEAR(pitchScaleFor(50, 12, 2), std::pow(2.0, 36.5 / 12.0), 1e-12);
}

namespace {

// One row of the decomposition table: the pitch and the state of the widgets before the refresh,
// then the fields expected afterwards.
struct PitchCase
{
    const char *what;
    double semitones; // the pitch shown, as 12 x log2(q)
    PitchSource source;
    int dialShows;
    int semitoneBoxShows;
    int cents, semis, octs, dial;
    const char *left; // nullptr: marks stay as they are
    const char *right;
};

// Three rules meet in these rows. Carry: 11.6 semitones split into 11 and 60 cents, and 60 is
// beyond 50, so they become 12 and -40. Substitution: a pitch of 24 is 0 semitones and 2 octaves,
// but 12 and 1 if the semitone box already shows 12. Marks: in both forms the dial stands at 12,
// so one octave is left over, 2 + (0 - 12) / 12 or 1 + (12 - 12) / 12, and both show "8va". At 48
// the leftover is three octaves, for which there is no mark.
const PitchCase pitchCases[] = {
        {"unison", 0, PitchSource::None, 0, 0, 0, 0, 0, 0, "", ""},
        {"semitone box at 12 stays 12", 12, PitchSource::SemitoneBox, 12, 12, 0, 12, 0, 12, "", ""},
        {"dial at 12 stays 12", 12, PitchSource::PitchDial, 12, 11, 0, 12, 0, 12, "", ""},
        {"dial at -12 stays -12", -12, PitchSource::PitchDial, -12, -11, 0, -12, 0, -12, "", ""},
        {"octave box: 0 semitones and an octave", 12, PitchSource::OctaveBox, 0, 12, 0, 0, 1, 12,
         "", ""},
        {"11.6 carries into 12 and -40 cents, no mark", 11.6, PitchSource::None, 0, 0, -40, 12, 0,
         12, "", ""},
        {"-11.6 carries into -12 and 40 cents, no mark", -11.6, PitchSource::None, 0, 0, 40, -12, 0,
         -12, "", ""},
        {"-0.6 is -1 and 40 cents", -0.6, PitchSource::None, 0, 0, 40, -1, 0, -1, "", ""},
        {"dialog 24 with the box at 0", 24, PitchSource::None, 0, 0, 0, 0, 2, 12, "", "8va"},
        {"dialog 24 with the box at 12", 24, PitchSource::None, 0, 12, 0, 12, 1, 12, "", "8va"},
        {"13 semitones", 13, PitchSource::None, 0, 0, 0, 1, 1, 1, "", "8va"},
        {"-13 semitones", -13, PitchSource::None, 0, 0, 0, -1, -1, -1, "8vb", ""},
        {"26 semitones", 26, PitchSource::None, 0, 0, 0, 2, 2, 2, "", "15ma"},
        {"-25 semitones", -25, PitchSource::None, 0, 0, 0, -1, -2, -1, "15mb", ""},
        {"35.99 semitones", 35.99, PitchSource::None, 0, 0, -1, 12, 2, 12, "", "15ma"},
        {"36 semitones fit the boxes as 12 and two octaves", 36, PitchSource::None, 0, 0, 0, 12, 2,
         12, "", "15ma"},
        {"so do they from the octave box", 36, PitchSource::OctaveBox, 12, 12, 0, 12, 2, 12, "",
         "15ma"},
        {"-36 semitones", -36, PitchSource::None, 0, 0, 0, -12, -2, -12, "15mb", ""},
        {"four octaves leave the marks", 48, PitchSource::None, 0, 0, 0, 12, 3, 12, nullptr,
         nullptr},
        {"cents box: 50 cents", 0.5, PitchSource::CentsBox, 0, 0, 50, 0, 0, 0, "", ""},
};

} // namespace

TEST(Pitch, DecompositionTable)
{
    for (const PitchCase &c : pitchCases) {
        SCOPED_TRACE(c.what);
        const PitchFields f = pitchFieldsFor(std::pow(2.0, c.semitones / 12.0), c.source,
                                             c.dialShows, c.semitoneBoxShows);
        EXPECT_EQ(f.cents, c.cents);
        EXPECT_EQ(f.semitones, c.semis);
        EXPECT_EQ(f.octaves, c.octs);
        EXPECT_EQ(f.dial, c.dial);
        if (c.left) {
            // Stops the test before an empty optional is dereferenced; rows after a failure here
            // are not run.
            ASSERT_TRUE(f.noteLeft && f.noteRight);
            EXPECT_EQ(*f.noteLeft, c.left);
            EXPECT_EQ(*f.noteRight, c.right);
        } else {
            EXPECT_FALSE(f.noteLeft);
            EXPECT_FALSE(f.noteRight);
        }
        // What the fields show always adds up to the pitch that plays.
        if (c.octs >= -2 && c.octs <= 2) { // what the boxes can hold
            // Measured in semitones. Cents are cut toward zero, so up to one cent, 0.01 semitone,
            // may be missing; the rest of the tolerance covers the nudge and floating point error.
            EXPECT_NEAR(f.cents / 100.0 + f.semitones + 12.0 * f.octaves, c.semitones, 0.0101);
        }
    }
}

TEST(Pitch, DialEditAtASubstitutedTwelveFoldsTheOctave)
{
    // Boxes 0 semitones and +1 octave show the dial at 12: a dial edit starts from octave 0.
    EXPECT_EQ(octavesBeforeDialEdit(0, 1), 0);
    EXPECT_EQ(octavesBeforeDialEdit(0, -1), 0);
    // Only one octave moves into the dial: 0 semitones and 2 octaves become 12 on the dial and 1
    // in the box. With 5 in the semitone box the dial shows 5 and stands in for nothing, so the
    // octave stays.
    EXPECT_EQ(octavesBeforeDialEdit(0, 2), 1);
    EXPECT_EQ(octavesBeforeDialEdit(0, -2), -1);
    EXPECT_EQ(octavesBeforeDialEdit(5, 1), 1);
    EXPECT_EQ(octavesBeforeDialEdit(0, 0), 0);
    // Stepping the dial down to 11 from there plays 11 semitones up, not 23.
    EXPECT_DOUBLE_EQ(pitchScaleFor(0, 11, octavesBeforeDialEdit(0, 1)), std::pow(2.0, 11.0 / 12));
    EXPECT_DOUBLE_EQ(pitchScaleFor(0, -11, octavesBeforeDialEdit(0, -1)),
                     std::pow(2.0, -11.0 / 12));
}

namespace {

struct TapCase
{
    const char *what;
    std::array<int64_t, 4> intervals; // newest last
    double bpm;                       // 0: no result
};

// The tempo is 60000 divided by the mean interval. An invalid interval merely ends the run, while
// a disagreeing one also takes its newer neighbour out: in {500, 2000, 500, 400} the 2000 is four
// times the 500 after it, so both go and 400 alone gives 150. In {0, 0, 500, 2000} the neighbour
// is the newest interval itself, so nothing is left. The rows at 0.5 and 1.7 show that both limits
// are inclusive, and 851 and 249 lie just outside.
const TapCase tapCases[] = {
        {"all agree", {500, 500, 500, 500}, 120},
        {"newest invalid (too long)", {500, 500, 500, 6001}, 0},
        {"newest invalid (too short)", {500, 500, 500, 99}, 0},
        {"newest at the lower bound", {0, 0, 0, 100}, 600},
        {"newest at the upper bound", {0, 0, 0, 6000}, 10},
        {"second invalid: the newest alone", {500, 500, 99, 400}, 150},
        {"second disagrees: nothing", {0, 0, 500, 2000}, 0},
        {"third invalid: the two newest", {500, 6001, 500, 750}, 60000.0 / 625.0},
        {"third disagrees: the newest alone", {500, 2000, 500, 400}, 150},
        {"oldest invalid: the three newest", {0, 400, 500, 600}, 120},
        {"oldest disagrees: the two newest", {2000, 500, 500, 500}, 120},
        {"ratio exactly 0.5 agrees", {0, 0, 250, 500}, 60000.0 / 375.0},
        {"ratio exactly 1.7 agrees", {0, 0, 850, 500}, 60000.0 / 675.0},
        {"ratio just over 1.7 disagrees", {0, 0, 851, 500}, 0},
        {"ratio just under 0.5 disagrees", {0, 0, 249, 500}, 0},
};

} // namespace

TEST(TapTempoRules, OutcomeTable)
{
    for (const TapCase &c : tapCases) {
        SCOPED_TRACE(c.what);
        const auto bpm = TapTempo::tempoFor(c.intervals);
        // A row's 0 can stand for "no result" because valid intervals give tempi from 10 to 600
        // bpm.
        if (c.bpm == 0) {
            EXPECT_FALSE(bpm);
        } else {
            ASSERT_TRUE(bpm);
            EXPECT_NEAR(*bpm, c.bpm, 1e-3);
        }
    }
}

TEST(TapTempoRules, IntervalsShiftTowardTheOldest)
{
    TapTempo tap;
    // The three untouched zeros are invalid intervals, so the newest one counts alone and a tempo
    // is available straight away.
    EXPECT_NEAR(*tap.addInterval(500), 120, 1e-9);
    EXPECT_FALSE(tap.addInterval(2000)); // 500 then 2000 (newest) disagree
    tap.addInterval(500);
    tap.addInterval(500);
    EXPECT_EQ(tap.getIntervals(), (std::array<int64_t, 4>{500, 2000, 500, 500}));
    // 2000 has now moved to the oldest place. It disagrees with the 500 next to it, so both are
    // left out and the two newest give 120; a further interval would push it out of the array.
    EXPECT_NEAR(*tap.addInterval(500), 120, 1e-9); // 2000 drops out
    EXPECT_EQ(tap.getIntervals(), (std::array<int64_t, 4>{2000, 500, 500, 500}));
}
