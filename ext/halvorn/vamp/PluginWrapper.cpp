/*
 * Passes each virtual Plugin call straight to the wrapped object, which holds the parameters,
 * programs and processing state, and returns its results unaltered. The wrapper itself keeps only
 * the pointer and a copy of the input sample rate. A derived adapter inherits forwarding for
 * whatever it does not override, so calls that depend on each other, such as initialise() and
 * process(), must be overridden together when the block or channel layout changes.
 */
#include "vamp/PluginWrapper.h"

namespace Vamp {
namespace HostExt {

// The rate is read through plugin in the base initialiser, so the pointer must already be valid
// there. getInputSampleRate() is not virtual and answers from this copy.
PluginWrapper::PluginWrapper(Plugin *plugin)
    : Plugin(plugin->getInputSampleRate())
    , m_plugin(plugin)
{ }

// The virtual destructor in PluginBase lets this reach the concrete plugin's own destructor.
// Copying is deleted in the class, so two wrappers cannot come to share one pointer by copying.
PluginWrapper::~PluginWrapper()
{
    delete m_plugin;
}

// clang-format off
unsigned int PluginWrapper::getVampApiVersion() const { return m_plugin->getVampApiVersion(); }
std::string PluginWrapper::getIdentifier() const { return m_plugin->getIdentifier(); }
std::string PluginWrapper::getName() const { return m_plugin->getName(); }
std::string PluginWrapper::getDescription() const { return m_plugin->getDescription(); }
std::string PluginWrapper::getMaker() const { return m_plugin->getMaker(); }
std::string PluginWrapper::getCopyright() const { return m_plugin->getCopyright(); }
int PluginWrapper::getPluginVersion() const { return m_plugin->getPluginVersion(); }
Plugin::ParameterList PluginWrapper::getParameterDescriptors() const { return m_plugin->getParameterDescriptors(); }
float PluginWrapper::getParameter(std::string id) const { return m_plugin->getParameter(id); }
void PluginWrapper::setParameter(std::string id, float value) { m_plugin->setParameter(id, value); }
Plugin::ProgramList PluginWrapper::getPrograms() const { return m_plugin->getPrograms(); }
std::string PluginWrapper::getCurrentProgram() const { return m_plugin->getCurrentProgram(); }
void PluginWrapper::selectProgram(std::string program) { m_plugin->selectProgram(program); }
std::string PluginWrapper::getType() const { return m_plugin->getType(); }
bool PluginWrapper::initialise(size_t channels, size_t step, size_t block) { return m_plugin->initialise(channels, step, block); }
void PluginWrapper::reset() { m_plugin->reset(); }
Plugin::InputDomain PluginWrapper::getInputDomain() const { return m_plugin->getInputDomain(); }
size_t PluginWrapper::getPreferredBlockSize() const { return m_plugin->getPreferredBlockSize(); }
size_t PluginWrapper::getPreferredStepSize() const { return m_plugin->getPreferredStepSize(); }
size_t PluginWrapper::getMinChannelCount() const { return m_plugin->getMinChannelCount(); }
size_t PluginWrapper::getMaxChannelCount() const { return m_plugin->getMaxChannelCount(); }
Plugin::OutputList PluginWrapper::getOutputDescriptors() const { return m_plugin->getOutputDescriptors(); }
Plugin::FeatureSet PluginWrapper::process(const float *const *in, RealTime ts) { return m_plugin->process(in, ts); }
Plugin::FeatureSet PluginWrapper::getRemainingFeatures() { return m_plugin->getRemainingFeatures(); }
// clang-format on

} // namespace HostExt
} // namespace Vamp
