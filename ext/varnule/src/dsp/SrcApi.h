// The libsamplerate entry points the resampler calls, gathered so that a test can stand in for
// the library and watch the calls.
#pragma once

#include <samplerate.h>

namespace Varnule {
namespace Resamplers {

struct SrcApi
{
    SRC_STATE *(*create)(int converterType, int channels, int *error);
    SRC_STATE *(*destroy)(SRC_STATE *state);
    int (*setRatio)(SRC_STATE *state, double ratio);
    int (*process)(SRC_STATE *state, SRC_DATA *data);
    int (*reset)(SRC_STATE *state);
    const char *(*strerror)(int error);
};

// libsamplerate itself.
const SrcApi &libsamplerateApi();

} // namespace Resamplers
} // namespace Varnule
