// The transport on its own, without audio: which requests wait for a turn, what the turn makes of
// them, and what holds it.
#include "Transport.h"

#include <gtest/gtest.h>

#include <vector>

using VNA::Transport;
using Source = Transport::Source;
using State = VNA::OutputFade::State;

namespace {

constexpr int kFade = 64;
constexpr int kCount = 100; // decoded blocks

// Plays frames through the fade until it is at rest or open (or n frames have gone), as the pull
// does; a pull's turn is left to the caller.
void run(Transport &t, int n = 4 * kFade)
{
    std::vector<float> block(size_t(n), 1.f);
    float *channel = block.data();
    int done = 0;
    while (done < n && !t.fade().atTurn()) {
        const int span = t.fade().span(n - done);
        t.fade().apply(&channel, 1, done, span);
        done += span;
    }
}

// A transport with a file in place and nothing heard.
Transport loaded(bool looping = false)
{
    Transport t(looping);
    t.beginOpen();
    t.fileOpened(kFade);
    EXPECT_TRUE(t.canTurn());
    const Transport::Turn turn = t.turn(kCount);
    EXPECT_TRUE(turn.reset);
    EXPECT_EQ(t.fade().state(), State::Silent);
    EXPECT_EQ(t.playPosition(), 0);
    EXPECT_EQ(t.previewPosition(), -1);
    return t;
}

// Playing at full level from block `at`.
Transport playingAt(int at, bool looping = false)
{
    Transport t = loaded(looping);
    t.jump(at, std::nullopt);
    t.turn(kCount);
    t.play(kCount);
    EXPECT_TRUE(t.canTurn());
    EXPECT_TRUE(t.turn(kCount).reset);
    run(t);
    EXPECT_EQ(t.fade().state(), State::Open);
    EXPECT_EQ(t.heard(), Source::Play);
    return t;
}

} // namespace

TEST(Transport, APauseTurnsRoundAndAPausedRangeEditMovesThePositionThroughATurn)
{
    Transport t = playingAt(30);
    t.stop();
    EXPECT_EQ(t.fade().state(), State::FadingOut);
    EXPECT_FALSE(t.fade().changeWaiting());
    t.play(kCount); // the pause's fade-out turns round: the stretcher plays on
    EXPECT_EQ(t.fade().state(), State::FadingIn);
    EXPECT_FALSE(t.canTurn());
    run(t);

    // Paused, the range start moves past the position (and, in another run, the end before
    // it): the position moves while nothing is heard, and play starts afresh from the range.
    for (const bool endBefore : {false, true}) {
        SCOPED_TRACE(endBefore ? "range end before the position" : "range start past it");
        Transport p = playingAt(30, true);
        p.stop();
        run(p);
        EXPECT_EQ(p.fade().state(), State::Silent);
        if (endBefore) {
            p.setRange(0.1f, 0.2f, kCount);
        } else {
            p.setRange(0.5f, 0.9f, kCount);
        }
        ASSERT_TRUE(p.canTurn());
        const Transport::Turn turn = p.turn(kCount);
        EXPECT_TRUE(turn.reset);
        EXPECT_FALSE(turn.ended);
        EXPECT_EQ(p.playPosition(), endBefore ? 10 : 50);
        EXPECT_EQ(p.fed().rangeStart, endBefore ? 0.1f : 0.5f);
        p.play(kCount);
        ASSERT_TRUE(p.canTurn());
        EXPECT_TRUE(p.turn(kCount).reset);
        EXPECT_EQ(p.fade().state(), State::FadingIn);
    }
}

TEST(Transport, ARangeEditWhilePlayingFollowsAtOnceOrThroughATurn)
{
    struct Row
    {
        const char *what;
        float start, end;
        bool looping;
        bool turn;
        int position;
        bool ended;
    } rows[] = {
            {"end moved on", 0.f, 0.8f, false, false, 30, false},
            {"start moved before the position", 0.2f, 1.f, false, false, 30, false},
            {"start moved past it", 0.4f, 1.f, false, true, 40, false},
            {"end moved before it, looping", 0.1f, 0.2f, true, true, 10, false},
            {"end moved before it, no loop: playback ends", 0.1f, 0.2f, false, true, 10, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Transport t = playingAt(30, r.looping);
        t.setRange(r.start, r.end, kCount);
        if (!r.turn) {
            EXPECT_EQ(t.fade().state(), State::Open);
            EXPECT_EQ(t.fed().rangeEnd, r.end);
            continue;
        }
        // What is heard fades out with the range it had; the turn follows the new one.
        EXPECT_EQ(t.fade().state(), State::FadingOut);
        EXPECT_EQ(t.fed().rangeEnd, 1.f);
        run(t);
        ASSERT_TRUE(t.canTurn());
        const Transport::Turn turn = t.turn(kCount);
        EXPECT_TRUE(turn.reset);
        EXPECT_EQ(turn.ended, r.ended);
        EXPECT_EQ(t.playPosition(), r.position);
        EXPECT_EQ(t.isPlaying(), !r.ended);
        EXPECT_EQ(t.fed().rangeEnd, r.end);
    }
}

TEST(Transport, AnEdgeOnceBegunHoldsTheRangeAndLoopingUntilItEnds)
{
    Transport t = playingAt(30, true);
    t.edge().kind = Transport::Edge::LeadIn;
    t.setLooping(false, kCount);
    t.setRange(0.5f, 0.9f, kCount);
    EXPECT_TRUE(t.fed().looping);
    EXPECT_EQ(t.fed().rangeStart, 0.f);
    EXPECT_EQ(t.fade().state(), State::Open);
    // The wrap has run its course: the edits are followed, the start through a turn.
    t.playCursor() = 0;
    t.edgeDone(kCount);
    EXPECT_EQ(t.fade().state(), State::FadingOut);
    run(t);
    ASSERT_TRUE(t.canTurn());
    t.turn(kCount);
    EXPECT_EQ(t.playPosition(), 50);
    EXPECT_FALSE(t.fed().looping);
    EXPECT_EQ(t.fed().rangeStart, 0.5f);
}

TEST(Transport, ChangesInFlightMergeIntoOneTurnThatWaitsForTheFileAndTheDevice)
{
    Transport t = playingAt(30);
    // A device change, then a file opened while it is in flight, then a seek.
    t.beginDeviceChange();
    t.beginOpen();
    t.jump(70, std::nullopt);
    run(t);
    EXPECT_TRUE(t.fade().atTurn());
    EXPECT_FALSE(t.canTurn());
    t.fileOpened(kFade);
    EXPECT_FALSE(t.canTurn()); // the device is still changing
    EXPECT_EQ(t.fade().state(), State::Turning);
    t.deviceChanged();
    ASSERT_TRUE(t.canTurn());
    const Transport::Turn turn = t.turn(kCount);
    EXPECT_TRUE(turn.reset);
    EXPECT_EQ(t.playPosition(), 0); // the new file starts at its start
    EXPECT_EQ(t.fade().state(), State::FadingIn);

    // A device change alone keeps the stretcher and the position.
    Transport d = playingAt(30);
    d.beginDeviceChange();
    run(d);
    EXPECT_FALSE(d.canTurn());
    d.deviceChanged();
    ASSERT_TRUE(d.canTurn());
    EXPECT_FALSE(d.turn(kCount).reset);
    EXPECT_EQ(d.playPosition(), 30);
    EXPECT_EQ(d.fade().state(), State::FadingIn);
}

TEST(Transport, TheEndOfPlaybackIsDueOnceAndAPreviewThatEndsWhileLoopingIsNot)
{
    Transport t = playingAt(30);
    EXPECT_TRUE(t.ended(kCount));
    EXPECT_FALSE(t.isPlaying());
    EXPECT_EQ(t.heard(), Source::None);
    EXPECT_EQ(t.fade().state(), State::Silent);

    Transport p = loaded(true);
    p.jump(std::nullopt, 90);
    ASSERT_TRUE(p.canTurn());
    p.turn(kCount);
    EXPECT_EQ(p.heard(), Source::Preview);
    EXPECT_FALSE(p.ended(kCount));
}
