// Onset and silence measures: each reduces one magnitude spectrum to a single number.
#pragma once

namespace Varnule {

// Base of the curves. Spectra are magnitudes of bins 0 .. fftSize / 2; bins above 16 kHz are
// ignored by every curve. Each curve belongs to one engine and is used by the thread that drives
// it; processing allocates nothing.
class AudioCurveCalculator
{
public:
    struct Parameters
    {
        Parameters(int rate, int size)
            : sampleRate(rate)
            , fftSize(size)
        { }
        int sampleRate; // Hz
        int fftSize;    // frames
    };

    explicit AudioCurveCalculator(Parameters parameters);
    virtual ~AudioCurveCalculator();

    AudioCurveCalculator(const AudioCurveCalculator &) = delete;
    AudioCurveCalculator &operator=(const AudioCurveCalculator &) = delete;

    virtual void setSampleRate(int rate);
    virtual void setFftSize(int size);

    // The curve's value for one spectrum `mag` (fftSize / 2 + 1 magnitudes). The increment is
    // accepted for curves that would need it; none of these does.
    virtual float processFloat(const float *mag, int increment) = 0;
    virtual double processDouble(const double *mag, int increment) = 0;

    virtual double getConfidence() const { return 1.0; }
    // Clears the history a curve keeps between spectra.
    virtual void reset() = 0;
    virtual const char *getUnit() const { return ""; }

    int getSampleRate() const { return m_sampleRate; }
    int getFftSize() const { return m_fftSize; }
    // Highest bin any curve looks at: min(fftSize / 2, the bin of 16 kHz); 0 at rate 0.
    int getLastPerceivedBin() const { return m_lastPerceivedBin; }

protected:
    int m_sampleRate;       // Hz
    int m_fftSize;          // frames
    int m_lastPerceivedBin; // bin index

private:
    void recalculateLastPerceivedBin();
};

} // namespace Varnule
