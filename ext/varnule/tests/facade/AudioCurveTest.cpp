#include "CompoundAudioCurve.h"
#include "HighFrequencyAudioCurve.h"
#include "PercussiveAudioCurve.h"
#include "SilentAudioCurve.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Varnule;

namespace {

// With an 8-point FFT at 32 kHz every bin 0..4 is perceived (16 kHz is the top bin).
const AudioCurveCalculator::Parameters tiny(32000, 8);

TEST(AudioCurve, LastPerceivedBinStopsAt16kHz)
{
    struct Case
    {
        int rate;
        int fftSize;
        int lastBin;
    };
    for (const Case &c : {Case{48000, 2048, 682}, Case{22050, 2048, 1024}, Case{44100, 2048, 743},
                          Case{32000, 8, 4}, Case{0, 2048, 0}}) {
        PercussiveAudioCurve curve(AudioCurveCalculator::Parameters(c.rate, c.fftSize));
        EXPECT_EQ(curve.getLastPerceivedBin(), c.lastBin) << c.rate << " Hz, " << c.fftSize;
    }
    PercussiveAudioCurve curve(AudioCurveCalculator::Parameters(48000, 2048));
    curve.setFftSize(4096);
    EXPECT_EQ(curve.getLastPerceivedBin(), 1365);
    curve.setSampleRate(22050);
    EXPECT_EQ(curve.getLastPerceivedBin(), 2048);
}

TEST(AudioCurve, BinsAbove16kHzAreIgnored)
{
    // At 48 kHz and 2048 points bin 683 is above 16 kHz.
    const AudioCurveCalculator::Parameters p(48000, 2048);
    std::vector<double> mag(1025, 0.0);
    mag[683] = 1.0;
    PercussiveAudioCurve percussive(p);
    HighFrequencyAudioCurve hf(p);
    SilentAudioCurve silent(p);
    EXPECT_EQ(percussive.processDouble(mag.data(), 512), 0.0);
    EXPECT_EQ(hf.processDouble(mag.data(), 512), 0.0);
    EXPECT_EQ(silent.processDouble(mag.data(), 512), 1.0);
    mag[682] = 1.0;
    EXPECT_EQ(hf.processDouble(mag.data(), 512), 682.0);
    EXPECT_EQ(silent.processDouble(mag.data(), 512), 0.0);
}

TEST(AudioCurve, PercussiveCountsBinsRisingBy3dB)
{
    PercussiveAudioCurve curve(tiny);
    EXPECT_STREQ(curve.getUnit(), "bin/total");
    // Each row follows the previous one; bin 0 never counts.
    struct Step
    {
        std::vector<double> mag;
        double expected;
    };
    const double rise = 1.4125375446227544; // exactly 3 dB counts
    const std::vector<Step> steps = {
            {{9, 1, 1, 0, 1}, 1.0},       // everything appears out of silence: 3 of 3
            {{0, 1.5, 1.41, 2, 1}, 0.5},  // bins 1 (x1.5) and 3 (from 0) rise: 2 of 4
            {{0, 1.5, 1.41, 2, 1}, 0.0},  // identical: nothing rises
            {{0, 1, 1, 2, 1}, 0.0},       // falls and holds
            {{0, rise, 1.41, 0, 0}, 0.5}, // bin 1 at exactly 3 dB, bin 2 just under: 1 of 2
            {{0, 0, 0, 0, 0}, 0.0},       // nothing non-zero
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_DOUBLE_EQ(curve.processDouble(steps[i].mag.data(), 0), steps[i].expected)
                << "step " << i;
    }

    // The single-precision entry point gives the same table.
    PercussiveAudioCurve floatCurve(tiny);
    for (size_t i = 0; i < steps.size(); ++i) {
        std::vector<float> mag(steps[i].mag.begin(), steps[i].mag.end());
        EXPECT_FLOAT_EQ(floatCurve.processFloat(mag.data(), 0), float(steps[i].expected))
                << "step " << i;
    }
}

TEST(AudioCurve, PercussiveIgnoresBinsFarBelowTheLoudest)
{
    // A steady tone's far bins hold only window leakage, which flickers from frame to frame:
    // bins more than 60 dB below the loudest one of the frame count neither as rising nor at all.
    PercussiveAudioCurve curve(tiny);
    struct Step
    {
        std::vector<double> mag;
        double expected;
    };
    const std::vector<Step> steps = {
            {{0, 1, 1e-4, 1e-4, 0}, 1.0},      // bins 2 and 3 at -80 dB do not count: 1 of 1
            {{0, 1, 3e-4, 1e-5, 3e-4}, 0.0},   // leakage that trebles is still not an onset
            {{0, 1, 1e-5, 3e-4, 1e-5}, 0.0},   // ... nor when it flickers back
            {{0, 1, 1e-3, 9e-4, 0}, 0.5},      // bin 2 at exactly -60 dB rises; bin 3 is below
            {{0, 1e-6, 2e-9, 5e-9, 0}, 0.0},   // quiet frames keep the absolute floor of 1e-8
            {{0, 1e-6, 4e-7, 3e-8, 0}, 2. / 3} // rising from below 1e-8 counts as appearing
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_DOUBLE_EQ(curve.processDouble(steps[i].mag.data(), 0), steps[i].expected)
                << "step " << i;
    }
}

TEST(AudioCurve, PercussiveHistoryClearedByResetAndFftSize)
{
    const std::vector<double> mag = {1, 1, 1, 1, 1};
    for (int how = 0; how < 2; ++how) {
        PercussiveAudioCurve curve(tiny);
        EXPECT_EQ(curve.processDouble(mag.data(), 0), 1.0);
        EXPECT_EQ(curve.processDouble(mag.data(), 0), 0.0);
        if (how == 0) {
            curve.reset();
        } else {
            curve.setFftSize(8);
        }
        EXPECT_EQ(curve.processDouble(mag.data(), 0), 1.0) << (how ? "setFftSize" : "reset");
    }
}

TEST(AudioCurve, HighFrequencyAndSilence)
{
    HighFrequencyAudioCurve hf(tiny);
    SilentAudioCurve silent(tiny);
    EXPECT_STREQ(hf.getUnit(), "Vbin");
    EXPECT_STREQ(silent.getUnit(), "bool");

    const std::vector<double> ramp = {1, 2, 3, 4, 5};
    EXPECT_DOUBLE_EQ(hf.processDouble(ramp.data(), 0), 0 * 1 + 1 * 2 + 2 * 3 + 3 * 4 + 4 * 5);
    const std::vector<float> rampf(ramp.begin(), ramp.end());
    EXPECT_FLOAT_EQ(hf.processFloat(rampf.data(), 0), 40.f);

    const std::vector<double> atThreshold(5, 1e-6);
    std::vector<double> dcOnly(5, 0.0);
    dcOnly[0] = 2e-6;
    EXPECT_EQ(silent.processDouble(atThreshold.data(), 0), 1.0);
    EXPECT_EQ(silent.processDouble(dcOnly.data(), 0), 0.0);
    EXPECT_EQ(silent.processDouble(ramp.data(), 0), 0.0);
}

TEST(AudioCurve, NoSampleRateMeansNoPerceivedRange)
{
    const AudioCurveCalculator::Parameters none(0, 8);
    const std::vector<double> mag = {1, 2, 3, 4, 5};
    PercussiveAudioCurve percussive(none);
    HighFrequencyAudioCurve hf(none);
    SilentAudioCurve silent(none);
    EXPECT_EQ(percussive.processDouble(mag.data(), 0), 0.0);
    EXPECT_EQ(hf.processDouble(mag.data(), 0), 0.0);
    EXPECT_EQ(silent.processDouble(mag.data(), 0), 1.0);
}

// A spectrum whose high-frequency value (bin 1 only, weight 1) is `hf`.
std::vector<double> hfSpectrum(double hf)
{
    return {0.0, hf, 0.0, 0.0, 0.0};
}

// Feeds an accelerating ramp (hf = k^2, so each rise exceeds the usual rise and the residue is 2
// from the second chunk on) for `rising` chunks, then holds the value (the residue falls). Returns
// every result.
std::vector<double> rampThenHold(CompoundAudioCurve &curve, int rising)
{
    std::vector<double> results;
    for (int k = 1; k <= rising; ++k) {
        results.push_back(curve.processDouble(hfSpectrum(double(k * k)).data(), 0));
    }
    results.push_back(curve.processDouble(hfSpectrum(double(rising * rising)).data(), 0));
    return results;
}

TEST(AudioCurve, CompoundReportsOnsetWhenRisingResidueFalls)
{
    // Type 2 (high frequency only): 0 while the rise goes on, 0.5 at the first fall, provided
    // more than three non-falling chunks came before and the residue before the fall was
    // positive.
    struct Case
    {
        int rising;
        double atFall;
    };
    for (const Case &c : {Case{3, 0.0}, Case{4, 0.5}, Case{8, 0.5}}) {
        CompoundAudioCurve curve(tiny, CompoundAudioCurve::HighFrequencyOnly);
        std::vector<double> results = rampThenHold(curve, c.rising);
        for (int k = 0; k < c.rising; ++k) {
            EXPECT_EQ(results[size_t(k)], 0.0) << "rising chunk " << k;
        }
        EXPECT_EQ(results.back(), c.atFall) << c.rising << " rising chunks";
        // The fall restarted the count: the next chunk reports nothing.
        EXPECT_EQ(curve.processDouble(hfSpectrum(0.0).data(), 0), 0.0);
    }
}

TEST(AudioCurve, CompoundTypes)
{
    // After silence, a full spectrum is entirely percussive (1.0).
    const std::vector<double> full = {1, 1, 1, 1, 1};
    const std::vector<double> weak = {1, 1, 0, 0, 0}; // after `full`: nothing rises
    {
        CompoundAudioCurve curve(tiny); // compound is the default type
        EXPECT_EQ(curve.getType(), CompoundAudioCurve::Compound);
        EXPECT_EQ(curve.processDouble(full.data(), 0), 1.0);
        EXPECT_EQ(curve.processDouble(weak.data(), 0), 0.0); // percussive 0 is below 0.35
    }
    {
        CompoundAudioCurve curve(tiny, CompoundAudioCurve::PercussiveOnly);
        EXPECT_EQ(curve.processDouble(full.data(), 0), 1.0);
        const std::vector<double> half = {0, 2, 2, 1, 1}; // 2 of 4 bins rise
        EXPECT_EQ(curve.processDouble(half.data(), 0), 0.5);
    }
    {
        CompoundAudioCurve curve(tiny, CompoundAudioCurve::HighFrequencyOnly);
        EXPECT_EQ(curve.processDouble(full.data(), 0), 0.0);
        std::vector<float> fullf(full.begin(), full.end());
        EXPECT_EQ(curve.processFloat(fullf.data(), 0), 0.f);
    }
    {
        // setType changes the behaviour at the next spectrum.
        CompoundAudioCurve curve(tiny, CompoundAudioCurve::HighFrequencyOnly);
        curve.setType(CompoundAudioCurve::PercussiveOnly);
        EXPECT_EQ(curve.processDouble(full.data(), 0), 1.0);
    }
}

TEST(AudioCurve, CompoundResetKeepsRisingCount)
{
    // Two rising chunks after a reset are not enough for an onset on a fresh curve, but are when
    // the count carried over from before the reset.
    auto twoRisesAndFall = [](CompoundAudioCurve &curve) {
        curve.processDouble(hfSpectrum(1.0).data(), 0);
        curve.processDouble(hfSpectrum(4.0).data(), 0);
        return curve.processDouble(hfSpectrum(4.0).data(), 0);
    };
    CompoundAudioCurve fresh(tiny, CompoundAudioCurve::HighFrequencyOnly);
    EXPECT_EQ(twoRisesAndFall(fresh), 0.0);

    CompoundAudioCurve carried(tiny, CompoundAudioCurve::HighFrequencyOnly);
    for (int k = 1; k <= 4; ++k) {
        carried.processDouble(hfSpectrum(double(k * k)).data(), 0);
    }
    carried.reset();
    EXPECT_EQ(twoRisesAndFall(carried), 0.5);
}

} // namespace
