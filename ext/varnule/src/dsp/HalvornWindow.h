// The analysis windows under the in-house library's namespace: the engine's template, holding
// its cosine-sum coefficients in single precision.
#pragma once

#include "dsp/Window.h"

namespace Halvorn {

template<typename T>
using Window = Varnule::Window<T, float>;

using WindowType = Varnule::WindowType;
using Varnule::AsymmetricReversedWindow;
using Varnule::AsymmetricWindow;
using Varnule::BartlettWindow;
using Varnule::BlackmanHarrisWindow;
using Varnule::BlackmanWindow;
using Varnule::GaussianWindow;
using Varnule::HammingWindow;
using Varnule::HannWindow;
using Varnule::NuttallWindow;
using Varnule::ParzenWindow;
using Varnule::RectangularWindow;

} // namespace Halvorn
