// The resampler under the audio libraries' namespace. These are the engine's classes themselves,
// so behaviour and messages are identical.
#pragma once

#include "dsp/Resampler.h"

namespace zelvane {

using Resampler = Varnule::Resampler;

namespace Resamplers {
using D_SRC = Varnule::Resamplers::D_SRC;
} // namespace Resamplers

} // namespace zelvane
