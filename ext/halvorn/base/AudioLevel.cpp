/*
 * Converts levels between linear gain, decibels and fader positions. The gain versions go through
 * the decibel versions, which pick a row of the law table and follow either the piecewise-linear
 * IEC curve or a square-root curve with separate branches above and below 0 dB. Positions are
 * truncated to whole steps, so a level converted to a position and back is only approximate.
 */
#include "AudioLevel.h"

#include <cmath>

namespace Halvorn {

const FaderDescription faderTypes[5] = {
        {-40.f, 6.f, 0.75f}, // square-root law
        {-70.f, 10.f, 0.8f}, // square-root law
        {-70.f, 0.f, 1.0f},  // IEC meter law
        {-70.f, 10.f, 0.8f}, // IEC meter law
        {-40.f, 0.f, 1.0f},  // square-root law
};

static bool isIec(int faderType)
{
    return faderType == 2 || faderType == 3;
}

static const FaderDescription &faderRow(int faderType)
{
    // An unknown type falls back to row 0, and isIec() is false for it, so row and law still
    // agree.
    return faderTypes[faderType >= 0 && faderType < 5 ? faderType : 0];
}

// Truncates toward zero after clamping to 0..maxLevel, so that no value is out of int range.
static int clampedPosition(double value, int maxLevel)
{
    // Negated so that NaN also ends up at 0 instead of reaching the int cast.
    if (!(value > 0.0)) {
        return 0;
    }
    if (value >= double(maxLevel)) {
        return maxLevel;
    }
    return int(value);
}

float gain_to_dB(float gain)
{
    if (gain == 0.f) {
        return silentDb;
    }
    return 20.f * log10f(gain);
}

float dB_to_gain(float dB)
{
    if (dB == silentDb) {
        return 0.f;
    }
    return powf(10.f, dB / 20.f);
}

float iec_dB_to_fader(float dB)
{
    if (dB < -70.f) {
        return 0.f;
    } else if (dB < -60.f) {
        return (dB + 70.f) * 0.25f;
    } else if (dB < -50.f) {
        return (dB + 60.f) * 0.5f + 2.5f;
    } else if (dB < -40.f) {
        return (dB + 50.f) * 0.75f + 7.5f;
    } else if (dB < -30.f) {
        return (dB + 40.f) * 1.5f + 15.f;
    } else if (dB < -20.f) {
        return (dB + 30.f) * 2.f + 30.f;
    }
    return (dB + 20.f) * 2.5f + 50.f;
}

float iec_percent_to_dB(float percent)
{
    // The thresholds are the percentages iec_dB_to_fader() gives at its own breakpoints, e.g. 50
    // at -20 dB and 30 at -30 dB; change both functions together.
    if (percent >= 50.f) {
        return (percent - 50.f) / 2.5f - 20.f;
    } else if (percent >= 30.f) {
        return (percent - 30.f) * 0.5f - 30.f;
    } else if (percent >= 15.f) {
        return (percent - 15.f) / 1.5f - 40.f;
    } else if (percent >= 7.5f) {
        return (percent - 7.5f) / 0.75f - 50.f;
    } else if (percent >= 2.5f) {
        return (percent - 2.5f) * 2.f - 60.f;
    }
    return percent * 4.f - 70.f;
}

int dB_to_fader_position(float dB, int maxLevel, int faderType)
{
    if (dB == silentDb || std::isnan(dB) || maxLevel <= 0) {
        return 0;
    }
    const FaderDescription &row = faderRow(faderType);
    if (isIec(faderType)) {
        const float maxPercent = iec_dB_to_fader(row.maxDb);
        const float percent = iec_dB_to_fader(dB);
        // The 0.01 keeps a result rounded just under a whole step from losing that step. Type 3
        // with 100 steps: 0 dB is 100 percent of a 125 percent top, so position 80.
        return clampedPosition(double(float(maxLevel) * percent / maxPercent) + 0.01, maxLevel);
    }
    const int zeroLevel = int(float(maxLevel) * row.zeroPoint);
    if (dB >= 0.f) {
        if (row.maxDb <= 0.f) {
            // No travel above 0 dB: the top of the fader.
            return maxLevel;
        }
        const float step = float(maxLevel - zeroLevel) / sqrtf(row.maxDb) * sqrtf(dB);
        return clampedPosition(double(zeroLevel) + std::trunc(double(step) + 0.01), maxLevel);
    }
    // Type 0 with 100 steps: zeroLevel is 75 and -10 dB lies 37.5 steps below it, cut to 37, so
    // position 38.
    const float step = float(zeroLevel) / sqrtf(-row.minDb) * sqrtf(-dB);
    return clampedPosition(double(zeroLevel) - std::trunc(double(step) + 0.01), maxLevel);
}

float fader_position_to_dB(int position, int maxLevel, int faderType)
{
    if (maxLevel <= 0) {
        return silentDb;
    }
    const FaderDescription &row = faderRow(faderType);
    if (isIec(faderType)) {
        const float percent = iec_dB_to_fader(row.maxDb) * float(position) / float(maxLevel);
        return iec_percent_to_dB(percent);
    }
    const int zeroLevel = int(float(maxLevel) * row.zeroPoint);
    if (position < zeroLevel) {
        const float x = float(zeroLevel - position) / (float(zeroLevel) / sqrtf(-row.minDb));
        return -(x * x);
    }
    // With no travel above 0 dB, as in type 4, the division below would yield NaN.
    if (maxLevel == zeroLevel || row.maxDb <= 0.f) {
        return 0.f;
    }
    const float x = float(position - zeroLevel) / (float(maxLevel - zeroLevel) / sqrtf(row.maxDb));
    return x * x;
}

int gain_to_fader_position(float gain, int maxLevel, int faderType)
{
    if (gain == 0.f) {
        return 0;
    }
    return dB_to_fader_position(gain_to_dB(gain), maxLevel, faderType);
}

float fader_position_to_gain(int position, int maxLevel, int faderType)
{
    // The bottom means silence here, whereas fader_position_to_dB() gives the law's minDb, -40 dB
    // for type 0.
    if (position == 0) {
        return 0.f;
    }
    return dB_to_gain(fader_position_to_dB(position, maxLevel, faderType));
}

} // namespace Halvorn
