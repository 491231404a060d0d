// The output fade on its own: its states, the events that move it, and the gains it applies.
#include "OutputFade.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using VNA::OutputFade;
using Event = OutputFade::Event;
using State = OutputFade::State;

namespace {

constexpr int kLength = 100;

// Runs n frames of full-level sound through the fade as the pull does, one span at a time, and
// returns the gains it applied. Stops early at a turn, as the pull does to make its change.
std::vector<float> run(OutputFade &fade, int n)
{
    std::vector<float> gains;
    while (int(gains.size()) < n && !fade.atTurn()) {
        const int span = fade.span(n - int(gains.size()));
        std::vector<float> block(size_t(span), 1.f);
        float *channel = block.data();
        fade.apply(&channel, 1, 0, span);
        gains.insert(gains.end(), block.begin(), block.end());
    }
    return gains;
}

// The largest change of gain from one frame to the next, starting from the gain before.
double largestStep(float before, const std::vector<float> &gains)
{
    double step = 0.0;
    for (float g : gains) {
        step = std::max(step, double(std::fabs(g - before)));
        before = g;
    }
    return step;
}

// The steepest step a raised cosine over kLength frames takes.
const double kRampStep = 3.14159265358979323846 / (2.0 * kLength) * 1.0001;

OutputFade openFade()
{
    OutputFade fade(kLength);
    fade.handle(Event::Start);
    run(fade, kLength);
    return fade;
}

} // namespace

TEST(OutputFade, EveryEventMovesTheFadeAsItsTableSays)
{
    struct Row
    {
        const char *from;
        std::function<OutputFade()> make;
        Event event;
        State expected;
        bool changeNow; // what handle() returns
    };
    const auto silent = [] {
        return OutputFade(kLength);
    };
    const auto halfIn = [] {
        OutputFade f(kLength);
        f.handle(Event::Start);
        run(f, kLength / 2);
        return f;
    };
    const auto halfOut = [] {
        OutputFade f = openFade();
        f.handle(Event::Pause);
        run(f, kLength / 2);
        return f;
    };
    const auto halfOutToTurn = [] {
        OutputFade f = openFade();
        f.handle(Event::Jump);
        run(f, kLength / 2);
        return f;
    };
    const auto turning = [] {
        OutputFade f = openFade();
        f.handle(Event::Rebuild);
        run(f, 2 * kLength);
        return f;
    };
    const auto startedNothingDelivered = [] {
        OutputFade f(kLength);
        f.handle(Event::Start);
        return f;
    };
    const Row rows[] = {
            {"silent", silent, Event::Start, State::FadingIn, false},
            {"silent", silent, Event::Resume, State::FadingIn, false},
            {"silent", silent, Event::Pause, State::Silent, false},
            {"silent", silent, Event::End, State::Silent, false},
            {"silent", silent, Event::Jump, State::Turning, true},
            {"silent", silent, Event::DeviceChange, State::Turning, true},
            {"open", openFade, Event::Start, State::Open, false},
            {"open", openFade, Event::Pause, State::FadingOut, false},
            {"open", openFade, Event::Jump, State::FadingOut, false},
            {"open", openFade, Event::Rebuild, State::FadingOut, false},
            {"open", openFade, Event::DeviceChange, State::FadingOut, false},
            {"open", openFade, Event::End, State::Silent, false},
            {"half faded in", halfIn, Event::Pause, State::FadingOut, false},
            {"half faded in", halfIn, Event::Jump, State::FadingOut, false},
            {"started, nothing delivered", startedNothingDelivered, Event::Rebuild, State::Turning,
             true},
            {"pausing", halfOut, Event::Resume, State::FadingIn, false},
            {"pausing", halfOut, Event::Jump, State::FadingOut, false},
            {"fading to a turn", halfOutToTurn, Event::Resume, State::FadingOut, false},
            {"fading to a turn", halfOutToTurn, Event::Pause, State::FadingOut, false},
            {"fading to a turn", halfOutToTurn, Event::End, State::Turning, false},
            {"turning", turning, Event::Start, State::Turning, false},
            {"turning", turning, Event::Jump, State::Turning, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.from) + ", event " + std::to_string(int(r.event)));
        OutputFade fade = r.make();
        const float before = fade.gain();
        EXPECT_EQ(fade.handle(r.event), r.changeNow);
        EXPECT_EQ(fade.state(), r.expected);
        if (r.event != Event::End && !r.changeNow) {
            EXPECT_EQ(fade.gain(), before) << "an event moves the fade, not its level";
        }
    }
}

TEST(OutputFade, EventsDuringAFadeTurnItFromTheLevelReachedWithoutASingleStep)
{
    // A start, a pause 30 frames into the fade-in, a resume 20 frames into that fade-out, a jump
    // once open and a device change while that fade-out runs: every gain moves by no more than
    // the ramp's own steepest step, and each fade-out takes as many frames as the level reached.
    OutputFade fade(kLength);
    std::vector<float> gains;
    auto go = [&](int n) {
        const std::vector<float> g = run(fade, n);
        EXPECT_LE(largestStep(gains.empty() ? 0.f : gains.back(), g), kRampStep);
        gains.insert(gains.end(), g.begin(), g.end());
        return g;
    };
    fade.handle(Event::Start);
    go(30);
    EXPECT_EQ(fade.state(), State::FadingIn);
    fade.handle(Event::Pause);
    go(20);
    EXPECT_EQ(fade.state(), State::FadingOut);
    fade.handle(Event::Resume);
    EXPECT_EQ(go(90).size(), 90u);
    EXPECT_EQ(fade.state(), State::Open);
    EXPECT_EQ(gains.back(), 1.f);

    fade.handle(Event::Jump);
    go(40);
    fade.handle(Event::DeviceChange); // joins the change that waits
    const std::vector<float> rest = go(1000);
    EXPECT_EQ(rest.size(), size_t(kLength - 40)) << "the fade-out stops at its bottom";
    EXPECT_TRUE(fade.atTurn());
    EXPECT_EQ(gains.back(), 0.f);

    fade.turned(true);
    EXPECT_EQ(fade.state(), State::FadingIn);
    EXPECT_EQ(go(kLength).size(), size_t(kLength));
    EXPECT_EQ(fade.state(), State::Open);

    // Paused at the top and then stopped by a change: the change waits for the bottom, and with
    // nothing to hear afterwards the fade stays silent.
    fade.handle(Event::Pause);
    go(10);
    fade.handle(Event::Jump);
    go(1000);
    ASSERT_TRUE(fade.atTurn());
    fade.turned(false);
    EXPECT_EQ(fade.state(), State::Silent);
    const std::vector<float> silence = run(fade, 50);
    EXPECT_EQ(silence, std::vector<float>(50, 0.f));
}

TEST(OutputFade, OpenSoundPassesUntouchedAndTheFilesOwnStartSkipsTheFadeIn)
{
    OutputFade fade(kLength);
    fade.handle(Event::Start);
    fade.skipFadeIn();
    EXPECT_EQ(fade.state(), State::Open);
    std::vector<float> x = {0.1f, -0.7f, 0.3f};
    float *channel = x.data();
    fade.apply(&channel, 1, 0, 3);
    EXPECT_EQ(x, (std::vector<float>{0.1f, -0.7f, 0.3f}));

    // After a fade-out (a jump back to the file's start while playing) the start fades in too.
    OutputFade jumped = openFade();
    jumped.handle(Event::Jump);
    run(jumped, kLength);
    jumped.turned(true);
    jumped.skipFadeIn();
    EXPECT_EQ(jumped.state(), State::FadingIn);

    // Once any of a fade-in has been delivered it runs to its end.
    OutputFade started(kLength);
    started.handle(Event::Start);
    run(started, 1);
    started.skipFadeIn();
    EXPECT_EQ(started.state(), State::FadingIn);

    // A plain pause fades out to silence, frames past its bottom are zeroed in the same block.
    OutputFade pausing = openFade();
    pausing.handle(Event::Pause);
    EXPECT_EQ(pausing.span(3 * kLength), 3 * kLength) << "no change waits: one span";
    const std::vector<float> g = run(pausing, 3 * kLength);
    EXPECT_EQ(pausing.state(), State::Silent);
    EXPECT_GT(g[size_t(kLength) - 2], 0.f);
    for (size_t i = size_t(kLength) - 1; i < g.size(); ++i) {
        ASSERT_EQ(g[i], 0.f) << i;
    }
}
