// The per-bin loops of the faster engine that dominate its cost: the polar conversions on either
// side of the transforms and the phase deviation of each bin from its expected advance.
//
// Each loop has a portable form and, on x86-64 processors with AVX2 and FMA, a vector form chosen
// at run time. The vector forms give the same magnitudes and phase deviations as the portable
// ones, bit for bit; their arctangent, sine and cosine are this file's own and agree with the C
// library's to within a few units in the last place. Safe to call from the audio thread: nothing
// here allocates, locks or waits.
#pragma once

namespace Varnule {
namespace V2Kernels {

// Whether this processor can run the vector forms.
bool vectorFormAvailable();
// Whether the loops below run their vector forms: by default exactly when they are available.
bool vectorFormEnabled();
// Chooses the portable forms (false) or, where available, the vector forms (true); for tests and
// benchmarks that compare the two. Takes effect at the next call of each loop.
void setVectorFormEnabled(bool enabled);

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
