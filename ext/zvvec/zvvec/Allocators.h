// The aligned allocation family under the zelvane names.
#pragma once

#include "common/Allocators.h"

namespace zelvane {
using Varnule::allocate;
using Varnule::allocate_and_zero_channels;
using Varnule::deallocate_channels;
using Varnule::reallocate;
using Varnule::reallocate_and_zero_extend_channels;
} // namespace zelvane
