/*
 * Defines the default debug level and the constructors; the default one leaves the callbacks
 * empty, which log() checks.
 */
#include "common/Log.h"

namespace Varnule {

int Log::m_defaultDebugLevel = 0;

Log::Log()
    : m_debugLevel(m_defaultDebugLevel)
{ }

Log::Log(Callback0 log0, Callback1 log1, Callback2 log2)
    : m_log0(std::move(log0))
    , m_log1(std::move(log1))
    , m_log2(std::move(log2))
    , m_debugLevel(m_defaultDebugLevel)
{ }

} // namespace Varnule
