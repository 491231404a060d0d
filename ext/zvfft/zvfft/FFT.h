// The FFT under the audio libraries' namespace. These are the engine's classes themselves, so
// behaviour, size choice and messages are identical.
#pragma once

#include "dsp/FFT.h"

namespace zelvane {

using FFT = Varnule::FFT;
using FFTImpl = Varnule::FFTImpl;
using SizeConstraint = Varnule::SizeConstraint;
using Varnule::getImplementationDetails;
using Varnule::SizeAny;
using Varnule::SizeEven;
using Varnule::SizePowerOfTwo;

namespace FFTs {
using D_Builtin = Varnule::FFTs::D_Builtin;
using D_DFT = Varnule::FFTs::D_DFT;
} // namespace FFTs

} // namespace zelvane
