// Estimates the single tempo (beats per minute) of a stretch of music. It takes frequency-domain
// frames of one channel (put VampPluginInputDomainAdapter in front of it for audio), builds a
// spectral-difference detection function over at most "maxlen" seconds, and from its
// autocorrelation, reinforced by tempo multiples and weighted towards 130 bpm, picks up to ten
// candidate tempos between 50 and 190 bpm. Output TempoOutput carries the best tempo, output
// CandidatesOutput the candidates, best first; both appear exactly once per run, from the
// process() call that fills the detection function or from getRemainingFeatures().
//
// One thread at a time; build a new estimator (or reset()) for each run.
#pragma once

#include <memory>

#include "vamp/Plugin.h"

namespace Halvorn {

constexpr int TempoOutput = 0;
constexpr int CandidatesOutput = 1;

class FixedTempoEstimator : public Vamp::Plugin
{
public:
    explicit FixedTempoEstimator(float inputSampleRate);
    ~FixedTempoEstimator() override;
    FixedTempoEstimator(const FixedTempoEstimator &) = delete;
    FixedTempoEstimator &operator=(const FixedTempoEstimator &) = delete;

    std::string getIdentifier() const override;
    std::string getName() const override;
    std::string getDescription() const override;
    std::string getMaker() const override;
    std::string getCopyright() const override;
    int getPluginVersion() const override;

    ParameterList getParameterDescriptors() const override;
    // "min", "max" (bpm) and "maxlen" (seconds); values are clamped to the descriptor ranges and
    // a value that is not a number is ignored. Only "maxlen" changes the result, at initialise().
    float getParameter(std::string identifier) const override;
    void setParameter(std::string identifier, float value) override;

    // Only one channel; false as well for a non-positive step or sample rate.
    bool initialise(size_t channels, size_t stepSize, size_t blockSize) override;
    // Forgets the frames and the result, so that the next frames start a new run.
    void reset() override;

    InputDomain getInputDomain() const override { return FrequencyDomain; }
    size_t getPreferredBlockSize() const override { return 256; }
    size_t getPreferredStepSize() const override { return 64; }

    OutputList getOutputDescriptors() const override;

    FeatureSet process(const float *const *inputBuffers, Vamp::RealTime timestamp) override;
    FeatureSet getRemainingFeatures() override;

    // Detection-function values to collect before the result (0 before initialise).
    size_t getDetectionLength() const;

    class D;

private:
    std::unique_ptr<D> m_d;
};

} // namespace Halvorn
