#include "TempoRules.h"

#include <gtest/gtest.h>

using namespace VNA;

namespace {

struct LogLines
{
    QStringList lines;
    TempoLog sink()
    {
        return [this](const QString &line) {
            lines << line;
        };
    }
};

std::set<float> setOf(std::initializer_list<float> values)
{
    return std::set<float>(values);
}

} // namespace

TEST(TempoCandidatesTest, AnEstimateOf120OffersItsMultiplesWithNotes)
{
    TempoCandidates c;
    LogLines log;
    c.takeEstimatorResult({120.f}, 120.f, 0.f, log.sink());
    EXPECT_EQ(c.getCandidates(), setOf({60.f, 80.f, 120.f, 180.f, 240.f}));
    EXPECT_EQ(c.getMyEstimate(), 120.f);
    EXPECT_EQ(log.lines,
              QStringList({"Processor::estimateTempo: Estimate 1 of 1: 120",
                           "Processor::estimateTempo: Noting this tempo",
                           "Processor::estimateTempo: Tempo estimator also returns 120 as actual; "
                           "using that"}));

    EXPECT_EQ(tempoMenuTexts(c.getCandidates(), 120.f, c.getMyEstimate()),
              QStringList({"60.0 (half)", "80.0 (two-thirds)", "120.0 (current)",
                           "180.0 (three/two)", "240.0 (double)"}));
    // The estimate is marked where no relation to the current tempo comes first.
    EXPECT_EQ(tempoMenuTexts(c.getCandidates(), 100.f, c.getMyEstimate()),
              QStringList({"60.0", "80.0", "120.0 (my estimate)", "180.0", "240.0"}));
    EXPECT_EQ(tempoMenuTexts(c.getCandidates(), 0.f, c.getMyEstimate()),
              QStringList({"60.0", "80.0", "120.0", "180.0", "240.0"}));

    EXPECT_EQ(c.settleEstimate(), 120.f);
    EXPECT_EQ(c.getCandidates().size(), 5u);
}

TEST(TempoCandidatesTest, EstimatorCandidatesAreFiltered)
{
    TempoCandidates c;
    LogLines log;
    // Out of range at both ends, one too close to a better one, and a fifth after four.
    c.takeEstimatorResult({59.9f, 180.1f, 100.f, 102.9f, 70.f, 130.f, 150.f, 160.f}, std::nullopt,
                          0.f, log.sink());
    EXPECT_EQ(c.getCandidates(), setOf({70.f, 100.f, 130.f, 150.f}));
    EXPECT_EQ(c.getMyEstimate(), 0.f);
    ASSERT_EQ(log.lines.size(), 16);
    EXPECT_EQ(log.lines[0], "Processor::estimateTempo: Estimate 1 of 8: 59.9");
    EXPECT_EQ(log.lines[1],
              "Processor::estimateTempo: Estimate out of auto range 60 - 180, ignoring");
    EXPECT_EQ(log.lines[3],
              "Processor::estimateTempo: Estimate out of auto range 60 - 180, ignoring");
    EXPECT_EQ(log.lines[7],
              "Processor::estimateTempo: Estimate is close to an existing "
              "higher-confidence estimate, ignoring");
    EXPECT_EQ(log.lines[14], "Processor::estimateTempo: Estimate 8 of 8: 160");
    EXPECT_EQ(log.lines[15], "Processor::estimateTempo: Have enough estimates already, ignoring");

    // Without an estimate, 120 becomes one.
    EXPECT_EQ(c.settleEstimate(), 120.f);
    EXPECT_TRUE(c.getCandidates().count(120.f));
}

TEST(TempoCandidatesTest, TwoSecondLoopOffersItsDurationTempi)
{
    // 2 seconds read completely: the whole file lasts one beat at 30 bpm; 8x, 2x, 4x, x are
    // 240, 60, 120, 30 at distances 168, 68, 8, 98 from 128, so 120 is preferred.
    for (auto estimator : {std::optional<float>(), std::optional<float>(120.3f)}) {
        TempoCandidates c;
        LogLines log;
        c.takeEstimatorResult({}, estimator, 30.f, log.sink());
        // 120.3 from the estimator is replaced by the duration's 120 (within 1 bpm); the
        // multiples of the estimate that are then added all lie near existing candidates.
        EXPECT_EQ(c.getCandidates(), setOf({30.f, 60.f, 80.f, 120.f, 180.f, 240.f}))
                << (estimator ? "with" : "without") << " an estimator tempo";
        EXPECT_EQ(c.getMyEstimate(), 120.f);
    }
}

TEST(TempoCandidatesTest, AddTempoMaybeRules)
{
    TempoCandidates c;
    c.addTempoMaybe(9.9f, true, false);
    c.addTempoMaybe(260.1f, true, false);
    EXPECT_TRUE(c.isEmpty());

    c.addTempoMaybe(100.f, false, false);
    EXPECT_EQ(c.getMyEstimate(), 0.f);
    c.addTempoMaybe(101.f, true, false); // within 1 bpm, not replacing: nothing
    EXPECT_EQ(c.getCandidates(), setOf({100.f}));
    EXPECT_EQ(c.getMyEstimate(), 0.f);
    c.addTempoMaybe(99.5f, false, true); // replaces, and takes the empty estimate
    EXPECT_EQ(c.getCandidates(), setOf({99.5f}));
    EXPECT_EQ(c.getMyEstimate(), 99.5f);
    c.addTempoMaybe(98.7f, false, true); // replaces the estimate itself
    EXPECT_EQ(c.getMyEstimate(), 98.7f);
    c.addTempoMaybe(150.f, true, false); // new, but there is an estimate already
    EXPECT_EQ(c.getMyEstimate(), 98.7f);
    c.addTempoMaybe(150.4f, true, true); // replaces, not whole: the estimate stays
    EXPECT_EQ(c.getMyEstimate(), 98.7f);
    c.addTempoMaybe(150.02f, true, true); // a whole number (within 0.05) becomes the estimate
    EXPECT_EQ(c.getMyEstimate(), 150.02f);
    EXPECT_EQ(c.getCandidates(), setOf({98.7f, 150.02f}));
}

TEST(TempoCandidatesTest, ShortDurationsGiveNoTempi)
{
    // A 3-minute file: 0.33 bpm, and every multiple below 10.
    TempoCandidates c;
    LogLines log;
    c.takeEstimatorResult({}, std::nullopt, 60.f / 180.f, log.sink());
    EXPECT_TRUE(c.isEmpty());
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST(TempoMenu, ParsesTheNumberBeforeTheNote)
{
    EXPECT_EQ(tempoFromMenuText("120.0 (current)"), 120.f);
    EXPECT_EQ(tempoFromMenuText("98.5"), 98.5f);
    EXPECT_EQ(tempoFromMenuText("80.0 (two-thirds)"), 80.f);
    EXPECT_FALSE(tempoFromMenuText("(current)"));
    EXPECT_FALSE(tempoFromMenuText(""));
    EXPECT_FALSE(tempoFromMenuText("fast"));
}

TEST(SavedTempoKey, IsTheSha1OfThePath)
{
    EXPECT_EQ(savedTempoKey("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(savedTempoKey("/music/x.wav").size(), 40);
    EXPECT_NE(savedTempoKey("/music/x.wav"), savedTempoKey("/music/y.wav"));
}
