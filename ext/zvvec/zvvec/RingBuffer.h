// The lock-free single-reader single-writer ring under the zelvane name.
#pragma once

#include "common/RingBuffer.h"

namespace zelvane {
template<typename T>
using RingBuffer = Varnule::RingBuffer<T>;
} // namespace zelvane
