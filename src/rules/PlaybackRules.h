// The arithmetic behind the main window's speed, tempo, duration and pitch fields, and tap tempo.
// Plain functions and small value classes without widgets, so that the rules are tested on their
// own; the window calls them from its slots on the GUI thread.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace VNA {

// ---- speed, time ratio, tempo and duration
// -------------------------------------------------------

// Time ratio (output duration over input duration) for a speed change of p percent:
// 1 - p/100 for p <= 0 (slower), 1 / (1 + p/100) for p > 0 (faster), rounded to single precision.
double ratioForSpeedChange(double percent);

// The inverse, with the ratio taken in single precision: (1/r - 1) x 100 for r < 1,
// (1 - r) x 100 otherwise.
float speedChangeForRatio(double ratio);

// The speed dial position one step faster or slower: steps of 2 from the even position at or
// below (toward zero) the current one. The dial clamps the result to its range.
int speedDialStepUp(int position);
int speedDialStepDown(int position);

// Target tempo for a source tempo at a time ratio: S / r (0 for a ratio that is not positive).
double targetTempoFor(double sourceTempo, double ratio);

// Length of `frames` at `sampleRate` in seconds; 0 without a rate.
double sourceDurationSeconds(int64_t frames, int sampleRate);

// The target duration: r x frames rounded to whole frames, over the rate. None when that rounds
// to no frame at all or there is no rate.
std::optional<double> targetDurationSeconds(double ratio, int64_t frames, int sampleRate);

// The time ratio that gives a target duration of `seconds`; none while the source has no length.
std::optional<double> ratioForTargetDuration(double seconds, int64_t frames, int sampleRate);

// The source-duration field's text: seconds with four decimals.
QString durationText(double seconds);

// ---- pitch
// ----------------------------------------------------------------------------------------

// Pitch scale (output frequency over input frequency) from the three pitch boxes.
double pitchScaleFor(int cents, int semitones, int octaves);

// The field whose edit caused a pitch change; None for a change made elsewhere (the dialog).
enum class PitchSource { None, CentsBox, PitchDial, SemitoneBox, OctaveBox };

// What the pitch fields show for a pitch scale.
struct PitchFields
{
    int cents = 0;     // -50..50
    int semitones = 0; // semitone box
    int octaves = 0;   // octave box
    int dial = 0;      // pitch dial position, -12..12
    // The octave marks beside the dial ("8va", "15ma" on the right; "8vb", "15mb" on the left),
    // or none when the marks are to stay as they are (a mark beyond two octaves).
    std::optional<QString> noteLeft;
    std::optional<QString> noteRight;
};

// Splits the pitch scale q into octaves, semitones and cents (each rounded toward zero after a
// nudge of 0.00001 away from it, and cents beyond +-50 carried into the semitones). A shown
// semitone count of 0 becomes +-12 with the octave moved the other way when the field that was
// edited (the dial, or for any source but the octave box the semitone box) already shows +-12,
// so that stepping to 12 does not jump to "0 and one octave up". `dialShows` and
// `semitoneBoxShows` are those widgets' values before the refresh. The octave mark is the octave
// box plus whatever octave the dial leaves out ((semitones - dial) / 12). Whole octaves beyond
// the octave box's range (+-maxOctaves) are shown as +-12 semitones and one octave less.
PitchFields pitchFieldsFor(double pitchScale, PitchSource source, int dialShows,
                           int semitoneBoxShows, int maxOctaves = 2);

// A dial edit while the dial stands in for a whole octave (semitone box 0, octave box not 0, so
// the dial shows +-12): the octave box value to use before the dial's value is taken, folding
// that octave back into the dial. Otherwise the octave box as it is.
int octavesBeforeDialEdit(int semitoneBox, int octaveBox);

// ---- tap tempo
// ------------------------------------------------------------------------------------

// The last four intervals between taps, in milliseconds, newest last; all 0 at first.
class TapTempo
{
public:
    // Adds the newest interval and returns the tempo the taps give, if any: the mean of the
    // newest run of valid intervals (100 to 6000 ms) in which each older interval is at least
    // half and at most 1.7 times the next newer one. A newer interval that an older one
    // disagrees with is left out as well.
    std::optional<double> addInterval(int64_t milliseconds);

    const std::array<int64_t, 4> &getIntervals() const { return m_intervals; }

    // The tempo for a given set of intervals, newest last.
    static std::optional<double> tempoFor(const std::array<int64_t, 4> &intervals);

private:
    std::array<int64_t, 4> m_intervals{};
};

} // namespace VNA
