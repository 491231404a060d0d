// Runs the tempo estimator over ten seconds of the processor's decoded audio, as the main window
// does once per opened file.
//
// GUI thread. Each block is copied under the block mutex and fed after releasing it, because the
// file-reading thread may still append blocks (or free them all when memory runs out) while the
// estimator runs. Never holds the state mutex and the block mutex at once.
#pragma once

#include "TempoRules.h"

#include <tempo/TempoEstimation.h>

namespace VNA {

class Processor;

struct TempoDriverResult
{
    Halvorn::TempoEstimate estimate;
    // 60 / the file's length in seconds once the whole file is read; 0 while it is not.
    float durationTempo = 0.f;
};

// The middle ten seconds of a file read completely, or seconds 30 to 40 (or the last ten seconds)
// of one still loading; feeding stops early at a block that is not decoded. An estimator that
// does not start is reported on `log` and yields no tempo.
TempoDriverResult runTempoEstimator(const Processor &processor, const TempoLog &log);

// The number of decoded blocks beyond which a file still loading is estimated: four excerpts'
// worth (about 40 seconds).
int tempoEstimationThresholdBlocks(int sampleRate, int blockSize);

} // namespace VNA
