// The kernels' lock-free ring for exactly one reader thread and one writer thread, under the
// Halvorn name: one implementation.
#pragma once

#include "common/RingBuffer.h"

namespace Halvorn {
template<typename T>
using RingBuffer = Varnule::RingBuffer<T>;
} // namespace Halvorn
