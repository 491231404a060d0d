// Level scales: conversions between linear gain, decibels, IEC meter percent and the positions
// of a fader with `maxLevel` steps under one of the laws of faderTypes. Silence is -1000 dB
// exactly. Pure functions, callable from any thread.
#pragma once

namespace Halvorn {

// A fader law: the range it spans and where on its travel 0 dB lies.
struct FaderDescription
{
    float minDb;     // dB at the bottom of the travel (above silence)
    float maxDb;     // dB at the top of the travel
    float zeroPoint; // fraction of the travel at which 0 dB lies
};

// Indexed by fader type: 0 square-root law -40..+6 dB; 1 square-root law -70..+10 dB (the
// playback level); 2 IEC law -70..0 dB; 3 IEC law -70..+10 dB; 4 square-root law -40..0 dB.
extern const FaderDescription faderTypes[5];

constexpr float silentDb = -1000.f;

float gain_to_dB(float gain);
float dB_to_gain(float dB);

// Percent of an IEC meter's travel for a level; 0 dB is 100, and the result has no upper bound.
float iec_dB_to_fader(float dB);
float iec_percent_to_dB(float percent);

// Positions run from 0 to maxLevel. Silence, and a level that is not a number, give 0.
int dB_to_fader_position(float dB, int maxLevel, int faderType);
float fader_position_to_dB(int position, int maxLevel, int faderType);
int gain_to_fader_position(float gain, int maxLevel, int faderType);
float fader_position_to_gain(int position, int maxLevel, int faderType);

} // namespace Halvorn
