// A plugin that records what it is given, for checking what the adapters pass on.
#pragma once

#include <vector>

#include "vamp/Plugin.h"

namespace tempotest {

// Writes what each call receives into a Log held outside the plugin, so a test can still read it
// after an adapter has deleted the plugin. The log must therefore outlive the plugin, whose
// destructor writes to it as well. Nothing clears it: reset() is empty and a second initialise()
// only replaces the sizes.
class RecordingPlugin : public Vamp::Plugin
{
public:
    struct Log
    {
        bool initialised = false;
        size_t channels = 0, step = 0, block = 0;
        std::vector<std::vector<std::vector<float>>> inputs; // call -> channel -> samples
        std::vector<Vamp::RealTime> timestamps;
        bool deleted = false;
    };

    RecordingPlugin(Log &log, InputDomain domain, size_t preferredBlock, size_t preferredStep,
                    size_t maxChannels = 1, float rate = 44100.f)
        : Plugin(rate)
        , m_log(log)
        , m_domain(domain)
        , m_block(preferredBlock)
        , m_step(preferredStep)
        , m_maxChannels(maxChannels)
    { }
    ~RecordingPlugin() override { m_log.deleted = true; }

    std::string getIdentifier() const override { return "recording"; }
    std::string getName() const override { return {}; }
    std::string getDescription() const override { return {}; }
    std::string getMaker() const override { return {}; }
    std::string getCopyright() const override { return {}; }
    int getPluginVersion() const override { return 1; }

    bool initialise(size_t channels, size_t step, size_t block) override
    {
        // Accepts whatever sizes it gets, so a failed initialise() seen through an adapter was the
        // adapter's own refusal, and a flag still false shows that the call never arrived.
        m_log.initialised = true;
        m_log.channels = channels;
        m_log.step = step;
        m_log.block = block;
        return true;
    }
    void reset() override { }
    InputDomain getInputDomain() const override { return m_domain; }
    size_t getPreferredBlockSize() const override { return m_block; }
    size_t getPreferredStepSize() const override { return m_step; }
    size_t getMaxChannelCount() const override { return m_maxChannels; }
    OutputList getOutputDescriptors() const override { return {}; }

    // Every call reports its index on output 0; the remaining features are one on output 1.
    FeatureSet process(const float *const *in, Vamp::RealTime ts) override
    {
        // Interleaved real and imaginary parts for block / 2 + 1 bins take block + 2 floats, 258
        // for 256. The size is the one given to initialise(), not the preferred one.
        const size_t n = m_domain == FrequencyDomain ? m_log.block + 2 : m_log.block;
        std::vector<std::vector<float>> call;
        for (size_t c = 0; c < m_log.channels; ++c) {
            // Copied, because the caller may reuse its buffers for the next call.
            call.emplace_back(in[c], in[c] + n);
        }
        m_log.inputs.push_back(call);
        m_log.timestamps.push_back(ts);
        Feature f;
        f.values.push_back(float(m_log.inputs.size() - 1));
        return {{0, {f}}};
    }
    FeatureSet getRemainingFeatures() override
    {
        Feature f;
        // Call indexes start at 0, so -1 can't be mistaken for one.
        f.values.push_back(-1.f);
        return {{1, {f}}};
    }

private:
    Log &m_log;
    InputDomain m_domain;
    size_t m_block, m_step, m_maxChannels;
};

} // namespace tempotest
