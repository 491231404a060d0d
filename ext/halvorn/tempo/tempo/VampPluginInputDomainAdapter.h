// Lets a host that has only time-domain audio drive a frequency-domain plugin. It presents
// itself as a time-domain plugin; for each block it windows the samples with a Hann window,
// rotates the block by half its length (so the window's centre comes first), takes a forward
// real FFT and hands the plugin blockSize/2 + 1 bins as interleaved real and imaginary parts,
// stamped with the time of the block's centre. A time-domain plugin passes through unchanged.
// Every other operation is forwarded. Owns the wrapped plugin.
#pragma once

#include <memory>

#include "vamp/PluginWrapper.h"

namespace Halvorn {

class VampPluginInputDomainAdapter : public Vamp::HostExt::PluginWrapper
{
public:
    explicit VampPluginInputDomainAdapter(Vamp::Plugin *plugin); // takes ownership
    ~VampPluginInputDomainAdapter() override;

    // For a frequency-domain plugin: false, after an error line on standard error, when the
    // block size is below 2 or not a power of two.
    bool initialise(size_t channels, size_t stepSize, size_t blockSize) override;
    InputDomain getInputDomain() const override { return TimeDomain; }
    // For a frequency-domain plugin: its preference moved to a power of two (1024 when it has
    // none), with a warning on standard error at each call when it had to be moved.
    size_t getPreferredBlockSize() const override;
    // The plugin's preference, or half the preferred block size for a frequency-domain plugin
    // that has none.
    size_t getPreferredStepSize() const override;
    FeatureSet process(const float *const *inputBuffers, Vamp::RealTime timestamp) override;

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace Halvorn
