// Element-wise mathematics over arrays of doubles for the engines' per-bin loops and the
// transforms' polar forms: arctangents, exponentials, sines and cosines, magnitudes, and the
// polar conversions built on them, vectorised for the instruction set chosen when the program
// loads (InstructionSet.h).
//
// Every function names the accuracy it promises, one of the contracts below; a caller picks the
// contract its output needs, and the kernels pick the form.
//
// Thread safety: reentrant, no state, no allocation, no locks: safe on audio threads. Buffers
// belong to the caller and hold at least `count` elements; outputs overlap no input unless a
// function says otherwise. A count of 0 or less does nothing.
#pragma once

namespace Varnule {

enum class Accuracy {
    // The C library's own values (atan2, exp, sincos), bit for bit, one element at a time.
    Library,
    // Within two units in the last place of the C library's values, with its signs of zero and
    // its values at zeros, infinities and NaN (sines and cosines: within two units of the exact
    // values for |x| <= 1e6, the library's beyond). Vectorised without fused multiply-adds, so
    // the same bits come out on every processor and every instruction set: an engine built on
    // these sounds the same everywhere.
    Reproducible,
    // Within two units in the last place of the C library's values, with its signs of zero; the
    // fused multiply-add forms where the processor has AVX2 and FMA (atan2 of two infinities is
    // then NaN), the C library's values elsewhere. The last bit may depend on the processor. The
    // exponential has no such form and gives the Reproducible values.
    Fast
};

// phase[i] = atan2(im[i], re[i]).
void v_atan2(Accuracy accuracy, double *phase, const double *im, const double *re, int count);

// x[i] = exp(x[i]).
void v_exp(Accuracy accuracy, double *x, int count);

// sines[i] = sin(x[i]) and cosines[i] = cos(x[i]). Either output may be x itself; the two
// outputs must not overlap each other.
void v_sincos(Accuracy accuracy, const double *x, double *sines, double *cosines, int count);

// mag[i] = sqrt(re[i] * re[i] + im[i] * im[i]), each product and the sum rounded on their own
// (never fused): the same bits as that scalar expression, on every instruction set.
void v_magnitudes(double *mag, const double *re, const double *im, int count);

// Polar form: magnitudes as v_magnitudes, phases as v_atan2 with `accuracy`.
void v_to_polar(Accuracy accuracy, const double *re, const double *im, double *mag, double *phase,
                int count);

// Cartesian form: re[i] = mag[i] * cos(phase[i]), im[i] = mag[i] * sin(phase[i]), the sines and
// cosines as v_sincos with `accuracy`.
void v_from_polar(Accuracy accuracy, const double *mag, const double *phase, double *re, double *im,
                  int count);

} // namespace Varnule
