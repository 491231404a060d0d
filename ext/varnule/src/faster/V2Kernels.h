// The per-bin loops of the faster engine that dominate its cost: the polar conversions on either
// side of the transforms and the phase deviation of each bin from its expected advance.
//
// The polar conversions are the kernels' own (common/VectorMath.h) with the Fast contract: on
// processors with AVX2 and FMA, vectorised and within two units in the last place of the C
// library's values, elsewhere the library's. The phase loops have a portable form and a vector
// form that gives the same values bit for bit, chosen by the kernels' one instruction-set choice
// (common/InstructionSet.h). Safe to call from the audio thread: nothing here allocates, locks
// or waits.
#pragma once

namespace Varnule {
namespace V2Kernels {

// Polar form of `count` complex values: mag = sqrt(re^2 + im^2), phase = atan2(im, re).
void toPolar(const double *re, const double *im, double *mag, double *phase, int count);

// Cartesian form of `count` values of magnitude mag x scale and angle phase; mag is left scaled.
void fromPolar(double *mag, const double *phase, double scale, double *re, double *im, int count);

// For bins `first` to end - 1 of a transform of `size` points whose frames lie `hop` frames apart:
// the deviation err of each bin's phase from the advance expected of its centre frequency, taken
// into (-pi, pi], and the phase advance over `increment` output frames at the frequency that the
// deviation reveals.
void phaseDeviation(const double *phase, const double *prevPhase, int size, int hop, int increment,
                    double *err, double *advance, int first, int end);

// What lamination needs to know of bins `first` to end - 1, from this chunk's phase deviations
// err and the last chunk's prevError (which then takes err): instability = |err - prevError|,
// and per bin cue bit 0 when the deviation grew (err > prevError) and bit 1 when the bin is less
// stable than the one above it (the top bin against 0).
void inheritanceCues(const double *err, double *prevError, double *instability, unsigned char *cues,
                     int first, int end);

} // namespace V2Kernels
} // namespace Varnule
