// Lets a host feed a plugin any number of channels. When the plugin takes the host's count the
// audio passes through; when the plugin takes one channel it gets the mean of the host's
// channels; when it takes fewer (but more than one) it gets the first ones; when it needs more,
// the host's channels are repeated in turn. processInterleaved() accepts interleaved frames.
#pragma once

#include <vector>

#include "vamp/PluginWrapper.h"

namespace Vamp {
namespace HostExt {

class PluginChannelAdapter : public PluginWrapper
{
public:
    explicit PluginChannelAdapter(Plugin *plugin); // takes ownership
    ~PluginChannelAdapter() override;

    // Any channel count above 0 is accepted; the wrapped plugin is initialised with the count it
    // can take nearest to channels.
    size_t getMinChannelCount() const override { return 1; }
    size_t getMaxChannelCount() const override;

    bool initialise(size_t channels, size_t stepSize, size_t blockSize) override;
    FeatureSet process(const float *const *inputBuffers, RealTime timestamp) override;
    // inputBuffer holds blockSize frames of `channels` interleaved samples.
    FeatureSet processInterleaved(const float *inputBuffer, RealTime timestamp);

private:
    size_t m_inputChannels = 0;
    size_t m_pluginChannels = 0;
    size_t m_block = 0;
    std::vector<std::vector<float>> m_deinterleaved; // per input channel
    std::vector<std::vector<float>> m_converted;     // per plugin channel, when mixing down
    std::vector<const float *> m_inPtrs;
    std::vector<const float *> m_outPtrs;
};

} // namespace HostExt
} // namespace Vamp
