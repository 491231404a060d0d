/*
 * Lets a host feed blocks of any fixed size to a plugin that runs at its own block and step.
 * process() appends the input to one buffer per channel, and runBlocks() hands over each whole
 * plugin block and drops what later blocks no longer need. getRemainingFeatures() pads the tail,
 * runs it once and then closes the stream until reset() or a new initialise().
 */
#include "vamp/PluginBufferingAdapter.h"

#include <algorithm>
#include <cmath>

namespace Vamp {
namespace HostExt {

PluginBufferingAdapter::PluginBufferingAdapter(Plugin *plugin)
    : PluginWrapper(plugin)
{ }

PluginBufferingAdapter::~PluginBufferingAdapter() = default;

size_t PluginBufferingAdapter::getPreferredBlockSize() const
{
    return m_plugin->getPreferredBlockSize();
}

size_t PluginBufferingAdapter::getPreferredStepSize() const
{
    return m_plugin->getPreferredStepSize();
}

bool PluginBufferingAdapter::initialise(size_t channels, size_t stepSize, size_t blockSize)
{
    // Host blocks must not overlap, because process() appends each one whole and shared samples
    // would be buffered twice.
    if (stepSize != blockSize || blockSize == 0 || m_plugin->getInputDomain() != TimeDomain) {
        return false;
    }
    size_t block = m_plugin->getPreferredBlockSize();
    if (block == 0) {
        block = 1024;
    }
    size_t step = m_plugin->getPreferredStepSize();
    // A nonzero step is essential: it advances the loop in runBlocks() and is the divisor in the
    // flush.
    if (step == 0) {
        step = block;
    }
    m_channels = channels;
    m_hostBlock = blockSize;
    m_pluginBlock = block;
    m_pluginStep = step;
    m_buffers.assign(channels, {});
    m_blocksRun = 0;
    m_haveStart = false;
    m_flushed = false;
    return m_plugin->initialise(channels, step, block);
}

void PluginBufferingAdapter::reset()
{
    for (auto &b : m_buffers) {
        b.clear();
    }
    m_blocksRun = 0;
    m_haveStart = false;
    m_flushed = false;
    m_plugin->reset();
}

Plugin::FeatureSet PluginBufferingAdapter::runBlocks(size_t available)
{
    FeatureSet result;
    std::vector<const float *> ptrs(m_channels);
    const unsigned int rate = unsigned(std::lround(std::max(0.f, m_inputSampleRate)));
    size_t offset = 0;
    while (available >= offset + m_pluginBlock) {
        for (size_t c = 0; c < m_channels; ++c) {
            ptrs[c] = m_buffers[c].data() + offset;
        }
        // Counting from the start time rounds once per timestamp, so errors do not build up over a
        // long stream.
        const RealTime ts
                = m_start + RealTime::frame2RealTime(long(m_blocksRun * m_pluginStep), rate);
        appendFeatures(result, m_plugin->process(ptrs.data(), ts));
        ++m_blocksRun;
        offset += m_pluginStep;
    }
    // A step larger than the block can carry offset past the data, so the erase is capped at what
    // is there.
    const size_t consumed = std::min(offset, available);
    for (auto &b : m_buffers) {
        b.erase(b.begin(), b.begin() + long(consumed));
    }
    return result;
}

Plugin::FeatureSet PluginBufferingAdapter::process(const float *const *inputBuffers,
                                                   RealTime timestamp)
{
    if (m_hostBlock == 0 || m_flushed) {
        return {};
    }
    if (!m_haveStart) {
        m_start = timestamp;
        m_haveStart = true;
    }
    for (size_t c = 0; c < m_channels; ++c) {
        m_buffers[c].insert(m_buffers[c].end(), inputBuffers[c], inputBuffers[c] + m_hostBlock);
    }
    // All channels grow and shrink together, so the first one's size stands for every buffer.
    return runBlocks(m_channels > 0 ? m_buffers[0].size() : 0);
}

Plugin::FeatureSet PluginBufferingAdapter::getRemainingFeatures()
{
    FeatureSet result;
    if (m_hostBlock == 0 || m_flushed) {
        return result;
    }
    m_flushed = true;
    const size_t tail = m_channels > 0 ? m_buffers[0].size() : 0;
    if (tail > 0 && m_haveStart) {
        // Every block that starts inside the real input runs, padded with silence.
        const size_t blocks = (tail + m_pluginStep - 1) / m_pluginStep;
        // For a tail of 236 with step 64 and block 256, four blocks start at 0, 64, 128 and 192.
        // The last ends at 448, so padding to that length makes runBlocks() run exactly four.
        const size_t padded = (blocks - 1) * m_pluginStep + m_pluginBlock;
        for (auto &b : m_buffers) {
            b.resize(std::max(padded, b.size()), 0.f);
        }
        result = runBlocks(padded);
    }
    // The plugin's own remainder comes last, since the padded blocks may still add to it.
    appendFeatures(result, m_plugin->getRemainingFeatures());
    return result;
}

} // namespace HostExt
} // namespace Vamp
