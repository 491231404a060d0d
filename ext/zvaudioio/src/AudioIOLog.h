#pragma once

#include <string>

namespace zelvane {

/**
 * The device layer's log. Any thread may log; messages go to the callback installed through
 * AudioFactory::installLogCallback, or to standard error while none is installed. The log's
 * mutex stays held while the callback runs, so a callback must not log through this layer again.
 */
class Log
{
public:
    static void log(const std::string &message);
};

} // namespace zelvane
