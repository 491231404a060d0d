// A plugin that forwards every operation to the plugin it wraps and owns. Adapters derive from
// it and override what they change.
#pragma once

#include <memory>

#include "vamp/Plugin.h"

namespace Vamp {
namespace HostExt {

class PluginWrapper : public Plugin
{
public:
    ~PluginWrapper() override;
    PluginWrapper(const PluginWrapper &) = delete;
    PluginWrapper &operator=(const PluginWrapper &) = delete;

    unsigned int getVampApiVersion() const override;
    std::string getIdentifier() const override;
    std::string getName() const override;
    std::string getDescription() const override;
    std::string getMaker() const override;
    std::string getCopyright() const override;
    int getPluginVersion() const override;
    ParameterList getParameterDescriptors() const override;
    float getParameter(std::string identifier) const override;
    void setParameter(std::string identifier, float value) override;
    ProgramList getPrograms() const override;
    std::string getCurrentProgram() const override;
    void selectProgram(std::string program) override;
    std::string getType() const override;

    bool initialise(size_t channels, size_t stepSize, size_t blockSize) override;
    void reset() override;
    InputDomain getInputDomain() const override;
    size_t getPreferredBlockSize() const override;
    size_t getPreferredStepSize() const override;
    size_t getMinChannelCount() const override;
    size_t getMaxChannelCount() const override;
    OutputList getOutputDescriptors() const override;
    FeatureSet process(const float *const *inputBuffers, RealTime timestamp) override;
    FeatureSet getRemainingFeatures() override;

    Plugin *getWrappedPlugin() const { return m_plugin; }

protected:
    // Takes ownership of plugin (not null); the input rate is the plugin's.
    explicit PluginWrapper(Plugin *plugin);

    Plugin *m_plugin;
};

} // namespace HostExt
} // namespace Vamp
