// The kernels' mutex under the Halvorn name: one implementation.
#pragma once

#include "common/Thread.h"

namespace Halvorn {
using Mutex = Varnule::Mutex;
using MutexLocker = Varnule::MutexLocker;
} // namespace Halvorn
