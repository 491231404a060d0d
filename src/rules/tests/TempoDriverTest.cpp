#include "TempoDriver.h"

#include "ProcessorTestSupport.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

using namespace VNA;

namespace {

::testing::Environment *const qtEnv
        = ::testing::AddGlobalTestEnvironment(new vnaproc::QtEnvironment);

// A processor that has read a stereo click track at `bpm`, `seconds` long, from a float WAV.
class TempoDriverTest : public ::testing::Test
{
protected:
    void load(double bpm, int rate, double seconds)
    {
        const auto frames = size_t(seconds * rate);
        const auto clicks = vnatest::clickTrack(bpm, rate, frames);
        const QString path = m_dir.filePath("clicks.wav");
        vnaproc::writeFloatWav(path.toStdString(), 2, rate, vnatest::interleave({clicks, clicks}));
        m_processor.open(path);
        ASSERT_TRUE(vnaproc::waitForRead(m_processor));
    }

    QTemporaryDir m_dir;
    Processor m_processor{std::make_shared<vnaproc::RecordingLogger>()};
};

bool hasNear(const std::vector<float> &values, float bpm, float tolerance)
{
    for (float v : values) {
        if (std::fabs(v - bpm) <= tolerance) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(TempoDriverTest, EstimatesAFileReadCompletely)
{
    load(120, 44100, 60);

    QStringList log;
    const TempoDriverResult r = runTempoEstimator(m_processor, [&](const QString &l) { log << l; });
    EXPECT_TRUE(r.estimate.initialised);
    EXPECT_NEAR(r.estimate.tempo, 120.f, 1.5f);
    EXPECT_TRUE(hasNear(r.estimate.candidates, 120.f, 1.5f));
    EXPECT_NEAR(r.durationTempo, 1.f, 1e-6f); // one beat per minute makes the whole minute
    EXPECT_TRUE(log.isEmpty());

    // The candidates that follow: the estimate and its multiples.
    TempoCandidates c;
    c.takeEstimatorResult(r.estimate.candidates, r.estimate.tempo, r.durationTempo, [](auto &) {});
    const float e = c.getMyEstimate();
    EXPECT_NEAR(e, 120.f, 1.5f);
    for (float m : {e / 2.f, e * 2.f, e * 1.5f, e * 2.f / 3.f}) {
        EXPECT_TRUE(c.getCandidates().count(m)
                    || hasNear({c.getCandidates().begin(), c.getCandidates().end()}, m, 1.f))
                << m;
    }
}

TEST_F(TempoDriverTest, ShortFileIsEstimatedOverWhatThereIs)
{
    // Five seconds at 48 kHz: the excerpt runs past the end and feeding stops at the last block.
    load(120, 48000, 5);
    const TempoDriverResult r = runTempoEstimator(m_processor, [](const QString &) {});
    EXPECT_NEAR(r.estimate.tempo, 120.f, 1.5f);
    EXPECT_NEAR(r.durationTempo, 12.f, 1e-4f);
}

TEST(TempoDriverThreshold, IsFourExcerpts)
{
    EXPECT_EQ(tempoEstimationThresholdBlocks(44100, 256), 6888);
    EXPECT_EQ(tempoEstimationThresholdBlocks(48000, 256), 7500);
    EXPECT_EQ(tempoEstimationThresholdBlocks(44100, 0), 0);
}
