// What audio the time-stretcher can be built for, asked by everything that builds one for a
// file: playback when a file opens, and the exports before they render one. A file's header
// can claim any channel count and rate; these are refused before anything is sized from them.
#pragma once

#include <QString>

#include <cstddef>

namespace VNA {

// The finer engine's resampler takes at most 128 channels, and the engines are made for rates
// from 8 to 192 kHz. Either engine may be chosen for any file, so both limits hold for both.
constexpr size_t maxPlayableChannels = 128;
constexpr size_t minPlayableSampleRate = 8000;
constexpr size_t maxPlayableSampleRate = 192000;

// Why audio of this channel count and sample rate cannot be played or rendered, as the reason
// of an invalid-format error; empty when it can.
QString playableFormatProblem(size_t channels, size_t sampleRate);

} // namespace VNA
