// The plugin interface: a plugin takes blocks of audio (time domain) or spectra (frequency
// domain) for a fixed channel count and returns features on numbered outputs. A host constructs
// a plugin for an input sample rate, sets parameters, calls initialise() once, then process()
// for each block and getRemainingFeatures() at the end. Plugins are single-threaded objects:
// one thread at a time, no calls during another call.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vamp/RealTime.h"

namespace Vamp {

class PluginBase
{
public:
    virtual ~PluginBase() = default;

    // Version of this interface.
    virtual unsigned int getVampApiVersion() const { return 2; }

    virtual std::string getIdentifier() const = 0;
    virtual std::string getName() const = 0;
    virtual std::string getDescription() const = 0;
    virtual std::string getMaker() const = 0;
    virtual std::string getCopyright() const = 0;
    virtual int getPluginVersion() const = 0;

    struct ParameterDescriptor
    {
        std::string identifier;
        std::string name;
        std::string description;
        std::string unit;
        float minValue = 0.f;
        float maxValue = 0.f;
        float defaultValue = 0.f;
        bool isQuantized = false;
        float quantizeStep = 0.f;
        std::vector<std::string> valueNames;
    };
    using ParameterList = std::vector<ParameterDescriptor>;

    virtual ParameterList getParameterDescriptors() const { return {}; }
    virtual float getParameter(std::string) const { return 0.f; }
    virtual void setParameter(std::string, float) { }

    using ProgramList = std::vector<std::string>;
    virtual ProgramList getPrograms() const { return {}; }
    virtual std::string getCurrentProgram() const { return {}; }
    virtual void selectProgram(std::string) { }

    virtual std::string getType() const = 0;
};

class Plugin : public PluginBase
{
public:
    enum InputDomain { TimeDomain, FrequencyDomain };

    struct OutputDescriptor
    {
        enum SampleType { OneSamplePerStep, FixedSampleRate, VariableSampleRate };

        std::string identifier;
        std::string name;
        std::string description;
        std::string unit;
        bool hasFixedBinCount = false;
        size_t binCount = 0;
        std::vector<std::string> binNames;
        bool hasKnownExtents = false;
        float minValue = 0.f;
        float maxValue = 0.f;
        bool isQuantized = false;
        float quantizeStep = 0.f;
        SampleType sampleType = OneSamplePerStep;
        float sampleRate = 0.f; // features per second, for the fixed and variable types
        bool hasDuration = false;
    };
    using OutputList = std::vector<OutputDescriptor>;

    struct Feature
    {
        bool hasTimestamp = false;
        RealTime timestamp;
        bool hasDuration = false;
        RealTime duration;
        std::vector<float> values;
        std::string label;
    };
    using FeatureList = std::vector<Feature>;
    // Output index -> the features of that output, in time order.
    using FeatureSet = std::map<int, FeatureList>;

    // channels: the count the host will pass; stepSize: frames between the starts of successive
    // blocks; blockSize: frames per block. False when the plugin cannot run with these.
    virtual bool initialise(size_t channels, size_t stepSize, size_t blockSize) = 0;
    virtual void reset() = 0;

    virtual InputDomain getInputDomain() const = 0;
    // 0 means the plugin has no preference.
    virtual size_t getPreferredBlockSize() const { return 0; }
    virtual size_t getPreferredStepSize() const { return 0; }
    virtual size_t getMinChannelCount() const { return 1; }
    virtual size_t getMaxChannelCount() const { return 1; }

    virtual OutputList getOutputDescriptors() const = 0;

    // inputBuffers holds one array per channel: blockSize samples in the time domain, or
    // blockSize/2 + 1 bins as interleaved real and imaginary parts in the frequency domain.
    virtual FeatureSet process(const float *const *inputBuffers, RealTime timestamp) = 0;
    virtual FeatureSet getRemainingFeatures() = 0;

    std::string getType() const override { return "Feature Extraction Plugin"; }

    float getInputSampleRate() const { return m_inputSampleRate; }

protected:
    explicit Plugin(float inputSampleRate)
        : m_inputSampleRate(inputSampleRate)
    { }

    float m_inputSampleRate;
};

// Appends every output's features of `from` to those of `to`.
void appendFeatures(Plugin::FeatureSet &to, const Plugin::FeatureSet &from);

} // namespace Vamp
