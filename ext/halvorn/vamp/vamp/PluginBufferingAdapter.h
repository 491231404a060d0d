// Lets a host feed a time-domain plugin in blocks of its own size: the host initialises with
// step == block (any size), and the adapter re-blocks the audio at the wrapped plugin's preferred
// block and step sizes (1024 and the block size when it has none). The wrapped plugin's k-th block
// is stamped with the first host time stamp plus k steps.
//
// getRemainingFeatures() zero-pads the buffered tail, runs the wrapped plugin over every block
// that starts before the end of the input, and returns what those calls produced followed by the
// wrapped plugin's own remaining features. Feature time stamps are passed through unchanged.
#pragma once

#include <vector>

#include "vamp/PluginWrapper.h"

namespace Vamp {
namespace HostExt {

class PluginBufferingAdapter : public PluginWrapper
{
public:
    explicit PluginBufferingAdapter(Plugin *plugin); // takes ownership
    ~PluginBufferingAdapter() override;

    // The host may choose any block size; these are the wrapped plugin's.
    size_t getPreferredBlockSize() const override;
    size_t getPreferredStepSize() const override;

    // False when stepSize differs from blockSize, when either is 0, when the wrapped plugin is
    // not a time-domain plugin or when the wrapped plugin's own initialise fails.
    bool initialise(size_t channels, size_t stepSize, size_t blockSize) override;
    void reset() override;
    FeatureSet process(const float *const *inputBuffers, RealTime timestamp) override;
    FeatureSet getRemainingFeatures() override;

    // The block and step the wrapped plugin was initialised with (0 before initialise).
    size_t getPluginBlockSize() const { return m_pluginBlock; }
    size_t getPluginStepSize() const { return m_pluginStep; }

private:
    FeatureSet runBlocks(size_t available);

    size_t m_channels = 0;
    size_t m_hostBlock = 0;                    // frames per host call
    size_t m_pluginBlock = 0;                  // frames per wrapped-plugin block
    size_t m_pluginStep = 0;                   // frames between wrapped-plugin blocks
    std::vector<std::vector<float>> m_buffers; // per channel: unconsumed input, oldest first
    size_t m_blocksRun = 0;                    // wrapped-plugin blocks processed so far
    bool m_haveStart = false;
    RealTime m_start; // time stamp of the first host block
    bool m_flushed = false;
};

} // namespace HostExt
} // namespace Vamp
