// Pieces shared by the processor's source files: its debug log.
#pragma once

#include "base/Debug.h"

namespace VNA::detail {

inline Halvorn::Debug &log()
{
    return Halvorn::getDebug();
}

} // namespace VNA::detail
