/*
 * Stands between a host with any channel count and a wrapped plugin that has its own limits.
 * initialise() fixes both counts, the block length and the sizes of the work buffers, and it has
 * to run before any audio. process() then builds a table of channel pointers for each block and
 * hands it to the wrapped plugin. processInterleaved() splits the frames into per-channel arrays
 * and carries on through process().
 */
#include "vamp/PluginChannelAdapter.h"

#include <limits>

namespace Vamp {
namespace HostExt {

PluginChannelAdapter::PluginChannelAdapter(Plugin *plugin)
    : PluginWrapper(plugin)
{ }

PluginChannelAdapter::~PluginChannelAdapter() = default;

size_t PluginChannelAdapter::getMaxChannelCount() const
{
    return std::numeric_limits<size_t>::max();
}

bool PluginChannelAdapter::initialise(size_t channels, size_t stepSize, size_t blockSize)
{
    if (channels == 0) {
        return false;
    }
    const size_t minc = m_plugin->getMinChannelCount();
    const size_t maxc = m_plugin->getMaxChannelCount();
    // Clamped to the plugin's range: if it takes 2 to 4 channels, a host count of 6 becomes 4 and
    // a count of 1 becomes 2.
    size_t pluginChannels = channels;
    if (channels > maxc) {
        pluginChannels = maxc;
    } else if (channels < minc) {
        pluginChannels = minc;
    }
    m_inputChannels = channels;
    m_pluginChannels = pluginChannels;
    m_block = blockSize;
    m_deinterleaved.assign(channels, std::vector<float>(blockSize));
    m_converted.assign(pluginChannels == 1 && channels > 1 ? 1 : 0, std::vector<float>(blockSize));
    m_inPtrs.assign(channels, nullptr);
    m_outPtrs.assign(pluginChannels, nullptr);
    return m_plugin->initialise(pluginChannels, stepSize, blockSize);
}

Plugin::FeatureSet PluginChannelAdapter::process(const float *const *inputBuffers,
                                                 RealTime timestamp)
{
    // Still 0 until initialise() has accepted a count; the pointer tables are empty until then.
    if (m_inputChannels == 0) {
        return {};
    }
    if (m_pluginChannels == 1 && m_inputChannels > 1) {
        float *mix = m_converted[0].data();
        const float scale = 1.f / float(m_inputChannels);
        for (size_t i = 0; i < m_block; ++i) {
            float sum = 0.f;
            for (size_t c = 0; c < m_inputChannels; ++c) {
                sum += inputBuffers[c][i];
            }
            mix[i] = sum * scale;
        }
        m_outPtrs[0] = mix;
    } else {
        // Only pointers are copied here. With 2 host and 5 plugin channels the modulo picks 0, 1,
        // 0, 1, 0.
        for (size_t c = 0; c < m_pluginChannels; ++c) {
            m_outPtrs[c] = inputBuffers[c % m_inputChannels];
        }
    }
    return m_plugin->process(m_outPtrs.data(), timestamp);
}

Plugin::FeatureSet PluginChannelAdapter::processInterleaved(const float *inputBuffer,
                                                            RealTime timestamp)
{
    if (m_inputChannels == 0) {
        return {};
    }
    for (size_t c = 0; c < m_inputChannels; ++c) {
        float *out = m_deinterleaved[c].data();
        for (size_t i = 0; i < m_block; ++i) {
            // With 2 channels, frame 3 of channel 1 is read from index 7.
            out[i] = inputBuffer[i * m_inputChannels + c];
        }
        m_inPtrs[c] = out;
    }
    return process(m_inPtrs.data(), timestamp);
}

} // namespace HostExt
} // namespace Vamp
