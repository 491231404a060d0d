/*
 * Turns blocks of audio into spectra for a plugin that wants them, and steps aside for one that
 * does not. The public class only forwards to Impl, which asks the plugin for its input domain and
 * picks the path from the answer. On the spectral path initialise() has to come before process(),
 * since it allocates the window, the FFT and the buffers that process() reuses for each block.
 * m_channels ties them together: above zero it says that the buffers exist, and release() sets it
 * back to zero.
 */
#include "tempo/VampPluginInputDomainAdapter.h"

#include <iostream>

#include "common/Allocators.h"
#include "dsp/HalvornWindow.h"
#include "zvfft/FFT.h"

namespace Halvorn {

namespace {
bool isPowerOfTwo(size_t n)
{
    // Subtracting one flips the lowest set bit and the zeros below it, so the AND is zero only for
    // a single set bit: 256 & 255 is 0, 384 & 383 is 256. Zero would pass too, hence the first
    // test.
    return n > 0 && (n & (n - 1)) == 0;
}
} // namespace

// Holds raw buffers that the destructor frees, which is why copying is deleted: two copies would
// free them twice.
class VampPluginInputDomainAdapter::Impl
{
public:
    explicit Impl(Vamp::Plugin *plugin)
        : m_plugin(plugin)
        , m_inputRate(plugin->getInputSampleRate())
    { }
    ~Impl() { release(); }
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;

    bool isFrequencyDomain() const
    {
        return m_plugin->getInputDomain() == Vamp::Plugin::FrequencyDomain;
    }
    size_t preferredBlockSize() const;
    size_t preferredStepSize() const;
    bool initialise(size_t channels, size_t step, size_t block);
    Vamp::Plugin::FeatureSet process(const float *const *inputBuffers, Vamp::RealTime timestamp);

private:
    void release();

    Vamp::Plugin *m_plugin; // not owned here
    float m_inputRate;
    int m_channels = 0;
    int m_blockSize = 0;
    float **m_spectra = nullptr; // per channel, blockSize + 2 floats: re0, im0, re1, im1, ...
    float *m_frame = nullptr;    // blockSize: one channel's windowed, rotated samples
    std::unique_ptr<Halvorn::Window<float>> m_window;
    std::unique_ptr<zelvane::FFT> m_fft;
    float *m_real = nullptr; // blockSize: FFT output
    float *m_imag = nullptr; // blockSize: FFT output
};

size_t VampPluginInputDomainAdapter::Impl::preferredBlockSize() const
{
    size_t block = m_plugin->getPreferredBlockSize();
    if (!isFrequencyDomain()) {
        return block;
    }
    if (block == 0) {
        return 1024;
    }
    if (block == 1) {
        std::cerr << "WARNING: VampPluginInputDomainAdapter::Impl::initialise: blocksize < 2 not"
                  << std::endl
                  << "supported, increasing from " << block << " to 2" << std::endl;
        return 2;
    }
    if (isPowerOfTwo(block)) {
        return block;
    }
    size_t lower = 1;
    // Ends with lower < block < upper, as exact powers have already returned: 300 gives 256 and
    // 512.
    while (lower * 2 < block) {
        lower *= 2;
    }
    const size_t upper = lower * 2;
    // The nearer power wins and a tie goes down: 400 is 112 from 512 and 144 from 256, so 512; 384
    // is 128 from both, so 256.
    const size_t chosen = (upper - block < block - lower) ? upper : lower;
    std::cerr << "WARNING: VampPluginInputDomainAdapter::Impl::initialise: non-power-of-two"
              << std::endl
              << "blocksize " << block << " not supported, using blocksize " << chosen << " instead"
              << std::endl;
    return chosen;
}

size_t VampPluginInputDomainAdapter::Impl::preferredStepSize() const
{
    const size_t step = m_plugin->getPreferredStepSize();
    if (step != 0) {
        return step;
    }
    return isFrequencyDomain() ? preferredBlockSize() / 2 : 0;
}

void VampPluginInputDomainAdapter::Impl::release()
{
    // Does nothing when the count is zero, so the destructor and a repeated initialise() may both
    // call it.
    if (m_channels > 0) {
        Varnule::deallocate_channels(m_spectra, uint64_t(m_channels));
        std::free(m_frame);
        std::free(m_real);
        std::free(m_imag);
        m_spectra = nullptr;
        m_frame = m_real = m_imag = nullptr;
        m_window.reset();
        m_fft.reset();
    }
    m_channels = 0;
}

bool VampPluginInputDomainAdapter::Impl::initialise(size_t channels, size_t step, size_t block)
{
    if (!isFrequencyDomain()) {
        m_blockSize = int(block);
        m_channels = 0; // nothing allocated on this path
        return m_plugin->initialise(channels, step, block);
    }
    // Both checks come before release(), so a refused block size leaves an earlier set-up as it
    // was.
    if (block < 2) {
        std::cerr << "ERROR: VampPluginInputDomainAdapter::Impl::initialise: blocksize < 2 not "
                     "supported"
                  << std::endl;
        return false;
    }
    if (!isPowerOfTwo(block)) {
        std::cerr << "ERROR: VampPluginInputDomainAdapter::Impl::initialise: non-power-of-two"
                  << std::endl
                  << "blocksize " << block << " not supported" << std::endl;
        return false;
    }
    release();
    // Counted first, so that release() frees whatever was allocated if a later block fails.
    m_channels = int(channels);
    m_blockSize = int(block);
    if (channels > 0) {
        // Bins 0 to block / 2 inclusive, two floats each: a block of 256 needs 129 * 2 = 258.
        m_spectra = Varnule::allocate_and_zero_channels<float>(channels, block + 2);
        m_frame = Varnule::allocate<float>(block);
        m_real = Varnule::allocate<float>(block);
        m_imag = Varnule::allocate<float>(block);
        m_window.reset(new Halvorn::Window<float>(Halvorn::HannWindow, int(block)));
        m_fft.reset(new zelvane::FFT(int(block)));
    }
    return m_plugin->initialise(channels, step, block);
}

Vamp::Plugin::FeatureSet
VampPluginInputDomainAdapter::Impl::process(const float *const *inputBuffers,
                                            Vamp::RealTime timestamp)
{
    if (!isFrequencyDomain()) {
        return m_plugin->process(inputBuffers, timestamp);
    }
    if (m_channels == 0) {
        return {}; // not initialised
    }
    const int half = m_blockSize / 2;
    // For a block of 256 at 44100 Hz this is 128 frames, about 2.9 ms, after the host's timestamp.
    // The rate is rounded to the nearest whole number because frame2RealTime() takes an unsigned.
    const Vamp::RealTime centre = timestamp
            + Vamp::RealTime::frame2RealTime(half, static_cast<unsigned int>(m_inputRate + 0.5f));
    for (int c = 0; c < m_channels; ++c) {
        m_window->cut(inputBuffers[c], m_frame);
        // Swapping the halves moves the sample at index half, where the window peaks, to index 0,
        // so phases are measured from the block's centre.
        for (int i = 0; i < half; ++i) {
            std::swap(m_frame[i], m_frame[i + half]);
        }
        m_fft->forward(m_frame, m_real, m_imag);
        // m_frame, m_real and m_imag are shared by the channels, so each spectrum is copied out
        // before the next channel overwrites them.
        float *out = m_spectra[c];
        for (int i = 0; i <= half; ++i) {
            out[i * 2] = m_real[i];
            out[i * 2 + 1] = m_imag[i];
        }
    }
    return m_plugin->process(m_spectra, centre);
}

VampPluginInputDomainAdapter::VampPluginInputDomainAdapter(Vamp::Plugin *plugin)
    : PluginWrapper(plugin)
    , m_impl(new Impl(plugin))
{ }

VampPluginInputDomainAdapter::~VampPluginInputDomainAdapter()
{
    m_impl.reset(); // before the wrapper base deletes the plugin
}

bool VampPluginInputDomainAdapter::initialise(size_t channels, size_t stepSize, size_t blockSize)
{
    return m_impl->initialise(channels, stepSize, blockSize);
}

size_t VampPluginInputDomainAdapter::getPreferredBlockSize() const
{
    return m_impl->preferredBlockSize();
}

size_t VampPluginInputDomainAdapter::getPreferredStepSize() const
{
    return m_impl->preferredStepSize();
}

Vamp::Plugin::FeatureSet VampPluginInputDomainAdapter::process(const float *const *inputBuffers,
                                                               Vamp::RealTime timestamp)
{
    return m_impl->process(inputBuffers, timestamp);
}

} // namespace Halvorn
