// The option bits the faster engine reads, under short names for its own sources.
#pragma once

#include "varnule/VarnuleStretcher.h"

namespace Varnule {
namespace V2Options {

enum : int {
    OptionRealTimeMode = VarnuleStretcher::OptionRealTimeMode,
    OptionTransientsBandLimited = VarnuleStretcher::OptionTransientsBandLimited,
    OptionTransientsOff = VarnuleStretcher::OptionTransientsOff,
    // Cleared by the detector setter with the soft-onset bit; read by nothing.
    OptionDetectorUnnamed = 0x00000400,
    OptionDetectorSoftOnset = VarnuleStretcher::OptionDetectorSoftOnset,
    OptionPhaseUnlaminated = VarnuleStretcher::OptionPhaseUnlaminated,
    OptionWorkersOff = VarnuleStretcher::OptionWorkersOff,
    OptionWorkersAlways = VarnuleStretcher::OptionWorkersAlways,
    OptionWindowShort = VarnuleStretcher::OptionWindowShort,
    OptionWindowLong = VarnuleStretcher::OptionWindowLong,
    OptionWindowDoubled = VarnuleStretcher::OptionWindowDoubled,
    OptionFormantPreserving = VarnuleStretcher::OptionFormantPreserving,
    OptionPitchFavourQuality = VarnuleStretcher::OptionPitchFavourQuality,
    OptionPitchSteady = VarnuleStretcher::OptionPitchSteady,
    OptionStereoCenterFocus = VarnuleStretcher::OptionStereoCenterFocus,
};

} // namespace V2Options
} // namespace Varnule
