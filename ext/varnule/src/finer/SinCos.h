// Sine and cosine of whole arrays, for turning the finer engine's output magnitudes and phases
// into the spectra it resynthesises: several bins at a time, the same values on every machine.
// Stateless and allocation-free; any thread.
#pragma once

namespace Varnule {

// sines[i] = sin(x[i]) and cosines[i] = cos(x[i]) for 0 <= i < n, within two units in the last
// place of the exact values for |x| <= 1e6, and the C library's values beyond that and for
// infinities and NaN. Either output may be x itself; the outputs must not overlap each other.
// Runs four bins at a time on CPUs with AVX2 (see lanes::useAvx2) and two at a time elsewhere.
void sinCos(const double *x, double *sines, double *cosines, int n);

// The two ways sinCos may run, for tests and benchmarks.
namespace SinCosPaths {
void portable(const double *x, double *sines, double *cosines, int n);
bool hasAvx2();
// Only where hasAvx2() is true.
void avx2(const double *x, double *sines, double *cosines, int n);
} // namespace SinCosPaths

} // namespace Varnule
