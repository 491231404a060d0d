/*
 * Holds the arithmetic between what the controls show and the time ratio or pitch scale that is
 * played. A time ratio multiplies duration, so a larger one means slower playback. The functions
 * for speed, duration and pitch work from their arguments alone, and several come in pairs that
 * undo each other. Only the tap tempo has state, its last few intervals. Results that cannot be
 * computed come back as no value or as 0.
 */
#include "PlaybackRules.h"

#include <cmath>
#include <cstdlib>

namespace VNA {

// Slowing is linear in the ratio and speeding up is linear in its inverse: -50 gives 1.5, and 100
// gives 0.5.
double ratioForSpeedChange(double percent)
{
    const double r = percent <= 0.0 ? 1.0 - percent / 100.0 : 1.0 / (1.0 + percent / 100.0);
    // Rounded to float because speedChangeForRatio() also works on the ratio as a float.
    return double(float(r));
}

float speedChangeForRatio(double ratio)
{
    const float r = float(ratio);
    if (r < 1.f) {
        return (1.f / r - 1.f) * 100.f;
    }
    return (1.f - r) * 100.f;
}

// Integer division drops an odd unit first, so the result is even: 3 goes to 4, and 4 to 6. No
// limit is applied here.
int speedDialStepUp(int position)
{
    return 2 * (position / 2) + 2;
}

int speedDialStepDown(int position)
{
    return 2 * (position / 2) - 2;
}

double targetTempoFor(double sourceTempo, double ratio)
{
    return ratio > 0.0 ? sourceTempo / ratio : 0.0;
}

double sourceDurationSeconds(int64_t frames, int sampleRate)
{
    return sampleRate > 0 ? double(frames) / double(sampleRate) : 0.0;
}

std::optional<double> targetDurationSeconds(double ratio, int64_t frames, int sampleRate)
{
    // Counts whole output frames first, so a result that rounds to no frames has no duration.
    const long long n = std::llround(ratio * double(frames));
    if (n == 0 || sampleRate == 0) {
        return std::nullopt;
    }
    return double(n) / double(sampleRate);
}

std::optional<double> ratioForTargetDuration(double seconds, int64_t frames, int sampleRate)
{
    const double source = sourceDurationSeconds(frames, sampleRate);
    if (source > 0.0) {
        return seconds / source;
    }
    return std::nullopt;
}

QString durationText(double seconds)
{
    return QString("%1").arg(seconds, 0, 'f', 4);
}

// ---- pitch ------------------------------------------------------------------------------------

double pitchScaleFor(int cents, int semitones, int octaves)
{
    return std::pow(2.0, double(cents) / 1200.0 + double(semitones) / 12.0 + double(octaves));
}

namespace {

// The whole part of v after a nudge away from zero, so that 0.99999999 (the log of an exact
// ratio computed a little short) still counts as 1.
int wholePart(double v)
{
    return int(v >= 0.0 ? v + 0.00001 : v - 0.00001);
}

} // namespace

// Splits the base-2 logarithm of the scale, which must be above 0, into octaves, semitones and
// cents, then chooses between equal spellings of the same pitch. The source and the values now
// shown matter because 12 semitones and one octave sound alike.
PitchFields pitchFieldsFor(double pitchScale, PitchSource source, int dialShows,
                           int semitoneBoxShows, int maxOctaves)
{
    double c = std::log2(pitchScale);
    int octaves = wholePart(c);
    c = (c - octaves) * 12.0;
    const int semis = wholePart(c);
    c = (c - semis) * 100.0;
    const int cents = wholePart(c);

    PitchFields f;
    // Keeps cents within -50 to 50 by moving to the nearer semitone: 1 semitone and 70 cents
    // become 2 and -30.
    f.semitones = cents > 50 ? semis + 1 : cents < -50 ? semis - 1 : semis;
    f.cents = cents > 50 ? cents - 100 : cents < -50 ? cents + 100 : cents;

    // Keeps a control at 12 or -12 when the user has just put it there. For a scale of 2, a dial
    // showing 12 gives 12 semitones and 0 octaves, not 0 and 1; the sum is unchanged.
    if (f.semitones == 0 && source != PitchSource::OctaveBox) {
        const int shows = source == PitchSource::PitchDial ? dialShows : semitoneBoxShows;
        if (shows == 12) {
            f.semitones = 12;
            octaves -= 1;
        } else if (shows == -12) {
            f.semitones = -12;
            octaves += 1;
        }
    }
    // Three whole octaves (12 semitones and two octaves in the boxes) would not fit the octave
    // box, which would then show one octave less than plays.
    if (f.semitones == 0 && std::abs(octaves) > maxOctaves) {
        f.semitones = octaves > 0 ? 12 : -12;
        octaves += octaves > 0 ? -1 : 1;
    }
    f.octaves = octaves;
    f.dial = f.semitones != 0 ? f.semitones : octaves > 0 ? 12 : octaves < 0 ? -12 : 0;

    // The mark carries the octaves the dial does not show: all of the octave box, less the
    // octave the dial stands in for when it shows 12 for a semitone box of 0.
    const int mark = f.octaves + (f.semitones - f.dial) / 12;
    // With 0 semitones and 2 octaves the dial shows 12, so the mark is 2 - 1 = 1, "8va".
    switch (mark) {
    case 0:
        f.noteLeft = QString();
        f.noteRight = QString();
        break;
    case 1:
        f.noteLeft = QString();
        f.noteRight = QString("8va");
        break;
    case 2:
        f.noteLeft = QString();
        f.noteRight = QString("15ma");
        break;
    case -1:
        f.noteLeft = QString("8vb");
        f.noteRight = QString();
        break;
    case -2:
        f.noteLeft = QString("15mb");
        f.noteRight = QString();
        break;
    default:
        break;
    }
    return f;
}

// With a semitone box of 0, the dial's 12 or -12 already stands for one octave. Take that octave
// off before adding the new dial value: from one octave up, turning the dial to 11 must give 11
// semitones, not 23.
int octavesBeforeDialEdit(int semitoneBox, int octaveBox)
{
    if (semitoneBox == 0 && octaveBox != 0) {
        return octaveBox > 0 ? octaveBox - 1 : octaveBox + 1;
    }
    return octaveBox;
}

// ---- tap tempo ----------------------------------------------------------------------------------

std::optional<double> TapTempo::addInterval(int64_t milliseconds)
{
    for (size_t i = 0; i + 1 < m_intervals.size(); ++i) {
        m_intervals[i] = m_intervals[i + 1];
    }
    m_intervals.back() = milliseconds;
    return tempoFor(m_intervals);
}

// Walks back from the newest interval and averages the run that agrees, stopping at the first one
// that is out of range or too different from its neighbour.
std::optional<double> TapTempo::tempoFor(const std::array<int64_t, 4> &intervals)
{
    const auto valid = [](int64_t ms) {
        return ms >= 100 && ms <= 6000;
    };
    // Divides by the newer interval, so both must have passed valid() first.
    const auto agree = [](int64_t older, int64_t newer) {
        const float ratio = float(older) / float(newer);
        return !(ratio < 0.5f) && !(ratio > 1.7f);
    };

    int newest = int(intervals.size()) - 1;
    if (!valid(intervals[newest])) {
        return std::nullopt;
    }
    float sum = float(intervals[newest]);
    int count = 1;
    for (int i = newest - 1; i >= 0; --i) {
        if (!valid(intervals[i])) {
            break;
        }
        if (!agree(intervals[i], intervals[i + 1])) {
            // The interval next to the break is dropped too. For 2000, 500, 500 the walk leaves
            // one 500, which gives 120 beats a minute; for 2000, 500 nothing is left and there is
            // no tempo.
            sum -= float(intervals[i + 1]);
            --count;
            break;
        }
        sum += float(intervals[i]);
        ++count;
    }
    if (count == 0) {
        return std::nullopt;
    }
    const float mean = sum / float(count);
    return 60000.0 / double(mean);
}

} // namespace VNA
