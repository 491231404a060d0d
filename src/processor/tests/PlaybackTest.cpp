// Playback through the PulseAudio server that scripts/services.sh starts, checked by recording
// the null sink's monitor.
#include "Processor.h"
#include "ProcessorTestSupport.h"

#include "AudioFactory.h"
#include "AudioServices.h"
#include "RealTimeBuild.h"
#include "TemporaryHome.h"
#include "TestSignals.h"

#include "zvaudiostream/AudioReadStream.h"
#include "zvaudiostream/AudioReadStreamFactory.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

using VNA::Processor;
using namespace vnaproc;

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr double kRecordRate = 48000.0;

constexpr bool kRealTime = vnatest::kRealTimeBuild;

struct Playback : ::testing::Test
{
    // Settings of its own: the looping flag persists, and another test may leave it set.
    vnatest::TemporaryHome home;
    QTemporaryDir dir;
    std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
    Processor p{logger};
    std::atomic<int> ended{0};

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(p.selectPlaybackDevice({"pulse", "pulse", "pulse", ""}, error)) << error;
        if (p.isLooping()) {
            p.toggleLoop();
        }
        QObject::connect(&p, &Processor::playEnded, [this] { ++ended; });
    }

    void openTone(const char *name, int channels, double frequency, double seconds,
                  double amplitude = 0.5)
    {
        const std::string file = dir.filePath(name).toStdString();
        std::vector<std::vector<float>> chans(
                size_t(channels),
                vnatest::sine(frequency, 44100, size_t(seconds * 44100), amplitude));
        writeFloatWav(file, channels, 44100, vnatest::interleave(chans));
        p.open(QString::fromStdString(file));
        ASSERT_TRUE(waitForRead(p));
    }

    static void sleep(double seconds)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
    }

    // Plays until playEnded, as the window does: pause on the end. The limit is for real time;
    // the sanitized engine gets eight times as long.
    void playToTheEnd(double limitSeconds)
    {
        p.setPlaying(true);
        EXPECT_TRUE(waitUntil([this] { return ended.load() > 0; },
                              kRealTime ? limitSeconds : 8 * limitSeconds));
        p.pause();
    }
};

double span(const std::vector<float> &x, float threshold = 0.05f)
{
    return double(zvtest::activePart(x, threshold, 0).size()) / kRecordRate;
}

// A steady tone from its start to its end: no gap, no click. Where two phases of the tone are
// cross-faded, the level dips for a few milliseconds, by 6 dB where they meet a third of a
// period apart; a gap faded out and in again, however short, falls far lower in the 1.25 ms
// windows (half a period of the tone) that the level is taken in here, every 0.6 ms.
void expectSeamlessTone(const std::vector<float> &x)
{
    const std::vector<float> active = zvtest::activePart(x, 0.05f, 9600);
    ASSERT_GT(active.size(), size_t(3 * kRecordRate)) << "three seams or more";
    const double level = vnatest::rmsDb(active.data(), active.size());
    for (size_t i = 0; i + 60 <= active.size(); i += 30) {
        ASSERT_GT(vnatest::rmsDb(active.data() + i, 60), level - 10.0) << "gap at " << i;
    }
    for (size_t i = 0; i + 480 <= active.size(); i += 480) {
        ASSERT_LT(vnatest::rmsDb(active.data() + i, 480), level + 3.0) << "at " << i;
    }
    // one step of a 0.5-amplitude sine at this rate is at most 0.033
    EXPECT_LT(vnatest::maxJump(active.data(), active.size()), 0.1);
}

bool sounds(const std::vector<float> &x, size_t from, size_t n)
{
    return from + n <= x.size() && vnatest::rmsDb(x.data() + from, n) > -30.0;
}

// Runs a shell command quietly; true on exit status 0.
bool run(const std::string &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The first entry of the processor's own device list for the back-end and device name.
std::optional<Processor::PlaybackDevice> findDevice(Processor &p, const std::string &implementation,
                                                    const std::string &name)
{
    for (const Processor::PlaybackDevice &d : p.getPlaybackDevices()) {
        if (d.implementation == implementation && d.deviceName == name) {
            return d;
        }
    }
    return std::nullopt;
}

// The first channel of a WAV file, through the application's own reader.
std::vector<float> firstChannel(const std::string &path)
{
    std::unique_ptr<zelvane::AudioReadStream> s(
            zelvane::AudioReadStreamFactory::createReadStream(path));
    const size_t c = s->getChannelCount();
    std::vector<float> out, buf(1024 * c);
    size_t n;
    while ((n = s->readInterleavedFrames(1024, buf.data())) > 0) {
        for (size_t i = 0; i < n; ++i) {
            out.push_back(buf[i * c]);
        }
    }
    return out;
}

// The steady middle of a recording holds a tone of frequency f.
void expectTone(const std::vector<float> &x, double rate, double f, double seconds)
{
    const std::vector<float> active = zvtest::activePart(x, 0.05f, size_t(0.1 * rate));
    ASSERT_GT(active.size(), size_t(seconds * rate)) << "the tone was not heard long enough";
    const double got = vnatest::estimateFrequency(active.data() + active.size() / 2 - 8192, 16384,
                                                  rate, f, 50);
    EXPECT_NEAR(vnatest::cents(got, f), 0.0, 5.0);
}

// Sleeps while handling this thread's events: the processor finishes a pause on its own thread.
void settle(double seconds)
{
    const auto end
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Lets events run until done() holds, for at most the given seconds; whether it came to hold.
bool settleUntil(const std::function<bool()> &done, double seconds)
{
    const auto end
            = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The largest sample step of a recording against the tone's own largest step, taken from a tenth
// of a second from 0.3 s into the sound: a cut to silence steps by the level, a fade by no more
// than the tone itself.
struct Steps
{
    double overall = 0.0;
    double own = 0.0;
};

Steps stepsOf(const std::vector<float> &x)
{
    Steps s;
    size_t first = 0;
    while (first < x.size() && std::fabs(x[first]) < 0.05f) {
        ++first;
    }
    // from just after the first onset: a sine that starts at its steepest point overshoots in
    // the server's resampler
    const size_t onset = std::min(x.size(), first + size_t(0.05 * kRecordRate));
    s.overall = vnatest::maxJump(x.data() + onset, x.size() - onset);
    const size_t from = first + size_t(0.3 * kRecordRate), n = size_t(0.1 * kRecordRate);
    if (from + n <= x.size()) {
        s.own = vnatest::maxJump(x.data() + from, n);
    }
    return s;
}

void expectNoClick(const std::vector<float> &x)
{
    const Steps steps = stepsOf(x);
    ASSERT_GT(steps.own, 0.02) << "the tone was not heard";
    EXPECT_LT(steps.overall, 1.1 * steps.own) << "a step larger than the tone's own";
}

// Seconds of a recording that sound, in 10 ms steps.
double soundingSeconds(const std::vector<float> &x)
{
    const size_t n = size_t(0.01 * kRecordRate);
    double seconds = 0.0;
    for (size_t i = 0; i + n <= x.size(); i += n) {
        seconds += sounds(x, i, n) ? 0.01 : 0.0;
    }
    return seconds;
}

} // namespace

TEST_F(Playback, SpeedAndPitchChangeIndependentlyAndTheTailIsHeard)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    openTone("tone.wav", 2, 440.0, 6.0);
    p.setTimeRatio(1.0 / 1.25); // speed +25 %
    p.setPitchScale(std::pow(2.0, 3.0 / 12.0));
    zvtest::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.waitForData());
    playToTheEnd(15.0);
    sleep(1.0);
    const std::vector<float> left = recorder.channel(0);
    EXPECT_EQ(ended.load(), 1);
    if (!kRealTime) {
        GTEST_SKIP() << "the sanitizers' build does not keep real time: the scenario ran, what "
                        "reached the sink is measured only in the optimised build";
    }

    EXPECT_NEAR(span(left), 4.8, 4.8 * 0.03);
    const std::vector<float> active = zvtest::activePart(left, 0.05f, 12000);
    ASSERT_GT(active.size(), 96000u);
    const double f = vnatest::estimateFrequency(active.data() + active.size() / 2 - 16384, 32768,
                                                kRecordRate, 523.25, 100);
    EXPECT_NEAR(vnatest::cents(f, 523.2511), 0.0, 3.0);
}

// A looped range wraps from its end to its start with no gap and no click at any wrap, with
// either engine and at a ratio other than 1; without looping it plays from the range's start to
// its end once.
TEST_F(Playback, ALoopedRangeWrapsWithoutGapOrClickAndAnUnloopedOneEndsOnce)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    // 4 s of a 0.5-amplitude 440 Hz tone: 690 blocks. The range is blocks 172 to 343, 44032
    // frames, 439.32 periods of the tone: its end meets its start a third of a period out.
    openTone("loop.wav", 1, 440.0, 4.0);
    ASSERT_EQ(p.getBlockCount(), 690);
    const double ownStep = 2.0 * M_PI * 440.0 / kRecordRate * 0.5;
    p.setRangeStart(172.5f / 690.f);
    p.setRangeEnd(344.5f / 690.f);
    if (!p.isLooping()) {
        p.toggleLoop();
    }
    struct Row
    {
        bool finer;
        double ratio;
    };
    // (The faster engine at ratio 1.5 plays the tone up to 17 dB quieter after a wrap here,
    // as it did after the hard jump before the wraps were blended: it is measured through the
    // pulls, for its steps.)
    for (const Row r : {Row{true, 1.0}, Row{true, 1.5}, Row{false, 1.0}}) {
        SCOPED_TRACE(testing::Message()
                     << (r.finer ? "finer" : "faster") << " engine, ratio " << r.ratio);
        p.setFinerEngine(r.finer);
        p.setTimeRatio(r.ratio);
        // From inside the range (block 258), so that every wrap comes back to before where
        // playback started (and where it faded in).
        p.jumpToProportion(0.375f);
        std::vector<float> x;
        {
            zvtest::MonitorRecorder looped;
            ASSERT_TRUE(looped.waitForData());
            p.setPlaying(true);
            sleep(4.7);
            x = looped.channel(0);
        }
        p.pause();
        settle(0.5);
        ASSERT_GT(x.size(), size_t(4 * kRecordRate));
        EXPECT_EQ(ended.load(), 0);
        if (!kRealTime) {
            continue;
        }
        expectSeamlessTone(x);
        // The step at each wrap: the first comes after the 86 blocks from block 258 to the
        // range's end, the others a range later each.
        size_t onset = 0;
        while (onset < x.size() && std::fabs(x[onset]) < 0.05f) {
            ++onset;
        }
        const double toOutput = r.ratio * kRecordRate / 44100.0;
        const double period = 44032.0 * toOutput;
        const size_t margin = size_t(0.03 * kRecordRate);
        int wraps = 0, clicks = 0;
        double worst = 0.0;
        for (double at = onset + 22016.0 * toOutput; size_t(at) + margin <= x.size();
             at += period) {
            const double step = vnatest::maxJump(x.data() + size_t(at) - margin, 2 * margin);
            worst = std::max(worst, step);
            clicks += step > 1.1 * ownStep;
            ++wraps;
        }
        std::printf("looped range, %s engine, ratio %.1f: %d of %d wraps click, the worst "
                    "%.2fx\n",
                    r.finer ? "finer" : "faster", r.ratio, clicks, wraps, worst / ownStep);
        EXPECT_GE(wraps, 3);
        EXPECT_EQ(clicks, 0) << "the worst step at a wrap " << worst / ownStep << "x";
    }
    p.setFinerEngine(true);
    p.setTimeRatio(1.0);

    // Without looping: from the range start to its end once, then playEnded.
    p.toggleLoop();
    p.rewind();
    ended = 0;
    // The device stops a little after the pause (PulseAudio's loop thread backs off for
    // 100 ms before it sends the cork), so the looped tone still sounds for a moment.
    sleep(0.5);
    zvtest::MonitorRecorder once;
    ASSERT_TRUE(once.waitForData());
    playToTheEnd(10.0);
    sleep(0.8);
    const std::vector<float> y = once.channel(0);
    EXPECT_EQ(ended.load(), 1);
    EXPECT_EQ(p.getPlayingAudioBlock(), 172);
    if (kRealTime) {
        EXPECT_NEAR(span(y), 44032.0 / 44100.0, 0.05);
    }
}

TEST_F(Playback, PreviewIsHeardWhileStoppedAndEndPreviewSilencesIt)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    openTone("tone.wav", 2, 1000.0, 6.0);
    zvtest::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.waitForData());
    p.preview(0.5f);
    sleep(1.5);
    p.endPreview();
    sleep(1.2);
    const std::vector<float> x = recorder.channel(0);
    ASSERT_GT(x.size(), size_t(2.5 * kRecordRate));
    if (kRealTime) {
        const std::vector<float> active = zvtest::activePart(x, 0.05f, 4800);
        ASSERT_GT(active.size(), size_t(0.5 * kRecordRate)) << "the preview was not heard";
        EXPECT_NEAR(vnatest::cents(vnatest::estimateFrequency(active.data(), 16384, kRecordRate,
                                                              1000.0, 50),
                                   1000.0),
                    0.0, 5.0);
    }
    EXPECT_FALSE(sounds(x, x.size() - size_t(0.4 * kRecordRate), size_t(0.3 * kRecordRate)))
            << "still sounding after endPreview";
    EXPECT_FALSE(p.isPlaying());
}

// A preview that runs into the file's end ends there, looping or not: its sound fades out, and
// once the window ends the preview (or pauses on playEnded, which comes only without looping)
// the device is stopped as after a pause.
TEST_F(Playback, APreviewEndsAtTheFilesEndWithoutAClickLoopingOrNot)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    openTone("tone.wav", 2, 440.0, 6.0);
    for (const bool looping : {false, true}) {
        SCOPED_TRACE(looping ? "looping" : "not looping");
        if (p.isLooping() != looping) {
            p.toggleLoop();
        }
        ended = 0;
        std::vector<float> x;
        {
            zvtest::MonitorRecorder recorder;
            ASSERT_TRUE(recorder.waitForData());
            p.preview(0.9f);
            // The last 0.6 s of the file, the stretcher's tail and the device's latency; under
            // ThreadSanitizer the device now and then runs dry on the way, and it takes longer.
            settle(1.6);
            if (!looping) {
                EXPECT_TRUE(settleUntil([&] { return ended.load() > 0; }, 5.0))
                        << "the preview did not end";
            }
            EXPECT_EQ(p.getPreviewPosition(), -1);
            EXPECT_EQ(ended.load(), looping ? 0 : 1);
            // as the window does: the mouse is let go, and playEnded pauses
            p.endPreview();
            if (ended.load() > 0) {
                p.pause();
            }
            settle(0.8);
            x = recorder.channel(0);
        }
        EXPECT_TRUE(settleUntil(
                [] { return run("pactl list sink-inputs | grep -q 'Corked: yes'"); }, 3.0))
                << "the device still runs after the preview ended";
        if (kRealTime) {
            expectNoClick(x);
        }
    }
}

TEST_F(Playback, PlaybackGoesOnOnANewlySelectedDevice)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    openTone("tone.wav", 2, 1000.0, 20.0);
    p.setPlaying(true);
    sleep(1.0);
    std::string error;
    ASSERT_TRUE(p.selectPlaybackDevice({"pulse", "pulse", "pulse", ""}, error)) << error;
    zvtest::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.waitForData());
    sleep(2.0);
    const std::vector<float> x = recorder.channel(0);
    p.pause();
    EXPECT_TRUE(p.isPlaying() == false);
    EXPECT_TRUE(sounds(x, x.size() - size_t(1.2 * kRecordRate), size_t(kRecordRate)))
            << "silent after the device change";
}

TEST_F(Playback, PitchChangedWhilePlayingIsHeardSoonAndWithoutAClick)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    openTone("tone.wav", 1, 1000.0, 12.0);
    zvtest::MonitorRecorder recorder;
    ASSERT_TRUE(recorder.waitForData());
    const auto start = std::chrono::steady_clock::now();
    p.setPlaying(true);
    sleep(2.0);
    const double changedAt
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    p.setPitchScale(std::pow(2.0, 3.0 / 12.0));
    p.setTimeRatio(1.25);
    sleep(2.0);
    p.pause();
    const std::vector<float> x = recorder.channel(0);
    if (!kRealTime) {
        GTEST_SKIP() << "the sanitizers' build does not keep real time: the scenario ran, what "
                        "reached the sink is measured only in the optimised build";
    }

    size_t first = 0;
    while (first < x.size() && std::fabs(x[first]) < 0.05f) {
        ++first;
    }
    // The first window whose tone is nearer the new pitch than the old.
    const size_t win = 2048;
    size_t switched = 0;
    for (size_t i = first; i + win <= x.size(); i += win / 4) {
        const double fr = vnatest::estimateFrequency(x.data() + i, win, kRecordRate, 1090.0, 200);
        if (fr > 1090.0) {
            switched = i;
            break;
        }
    }
    ASSERT_GT(switched, first) << "the new pitch was never heard";
    const double delay = double(switched - first) / kRecordRate - changedAt;
    // at most one PulseAudio buffer (half a second) and the engine's latency; the start of the
    // sound itself came late by the engine's start delay
    EXPECT_LT(delay, 0.75);
    EXPECT_GT(delay, -0.3);
    const std::vector<float> active = zvtest::activePart(x, 0.05f, 4800);
    EXPECT_LT(vnatest::maxJump(active.data(), active.size()), 0.15);
}

TEST_F(Playback, AFailedDeviceChoiceLeavesNoTarget)
{
    std::string error;
    EXPECT_FALSE(p.selectPlaybackDevice({"x", "x", "alsa", ""}, error));
    EXPECT_FALSE(error.empty());
    p.setPlaying(true); // warns that nothing will be heard
    EXPECT_TRUE(p.isPlaying());
    p.setPlaying(false);

    const std::vector<Processor::PlaybackDevice> devices = p.getPlaybackDevices();
    ASSERT_GE(devices.size(), 2u);
    EXPECT_EQ(devices[0].label, "(auto)");
    EXPECT_TRUE(devices[0].implementation.empty());
    for (size_t i = 1; i < devices.size(); ++i) {
        EXPECT_TRUE(devices[i].label.startsWith(QString("%1. ").arg(i)))
                << devices[i].label.toStdString();
    }
}

// Files of every compressed format play end to end like WAV: the duration follows the time ratio
// and the pitch the pitch scale.
TEST_F(Playback, Mp3VorbisAndOpusPlayAtTheirPitchAndForTheirDuration)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    const std::string wav = dir.filePath("source.wav").toStdString();
    ASSERT_TRUE(
            run("sox -D -n -r 44100 -c 2 -b 16 -t wavpcm " + wav + " synth 3 sine 440 gain -6"));
    struct Case
    {
        const char *name;
        std::string encode; // the command that makes the file from the WAV source
    };
    const std::string mp3 = dir.filePath("tone.mp3").toStdString();
    const std::string ogg = dir.filePath("tone.ogg").toStdString();
    const std::string opus = dir.filePath("tone.opus").toStdString();
    const std::vector<Case> cases = {
            {"mp3", "lame --quiet -b 192 " + wav + " " + mp3},
            {"ogg", "oggenc -Q -q 6 -o " + ogg + " " + wav},
            {"opus", "opusenc --quiet --bitrate 128 " + wav + " " + opus},
    };
    const double ratio = 1.25, pitch = std::pow(2.0, 4.0 / 12.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run(c.encode));
        const std::string file = dir.filePath(QString("tone.") + c.name).toStdString();
        p.open(QString::fromStdString(file));
        ASSERT_TRUE(waitForRead(p));
        ASSERT_EQ(*p.getFileReadStatus(), Processor::ReadComplete);
        p.setTimeRatio(ratio);
        p.setPitchScale(pitch);
        ended = 0;
        zvtest::MonitorRecorder recorder;
        ASSERT_TRUE(recorder.waitForData());
        if (!kRealTime) {
            // the scenario only: the sanitizers' engine does not keep real time
            p.setPlaying(true);
            sleep(1.0);
            p.pause();
            continue;
        }
        playToTheEnd(15.0);
        sleep(0.8);
        const std::vector<float> left = recorder.channel(0);
        EXPECT_EQ(ended.load(), 1);
        EXPECT_NEAR(span(left), 3.0 * ratio, 3.0 * ratio * 0.03);
        expectTone(left, kRecordRate, 440.0 * pitch, 3.0);
    }
}

// The processor's own device list leads to PortAudio and to JACK as well: a file plays through
// an entry of each, recorded from the null sink's monitor and from the JACK port.
TEST_F(Playback, PlaysThroughAPortAudioEntryAndAJackEntryOfItsDeviceList)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    openTone("tone.wav", 2, 1000.0, 30.0);
    std::string error;

    // PortAudio's ALSA device "default" is the PulseAudio server's default sink.
    const auto port = findDevice(p, "port", "default");
    ASSERT_TRUE(port) << "no PortAudio entry \"default\" in the device list";
    EXPECT_TRUE(port->label.contains("PortAudio")) << port->label.toStdString();
    ASSERT_TRUE(p.selectPlaybackDevice(*port, error)) << error;
    {
        zvtest::MonitorRecorder recorder;
        ASSERT_TRUE(recorder.waitForData());
        p.setPlaying(true);
        sleep(2.0);
        p.pause();
        const std::vector<float> x = recorder.channel(0);
        if (kRealTime) {
            expectTone(x, kRecordRate, 1000.0, 1.0);
        }
    }

    // JACK's "Default Connection" connects our ports to the server's playback ports; the
    // recorder listens on our first port.
    const auto jack = findDevice(p, "jack", "Default Connection");
    ASSERT_TRUE(jack) << "no JACK entry in the device list";
    EXPECT_TRUE(jack->shortLabel.contains("JACK")) << jack->shortLabel.toStdString();
    ASSERT_TRUE(p.selectPlaybackDevice(*jack, error)) << error;
    p.rewind();
    p.setPlaying(true);
    const std::string recording = dir.filePath("jack.wav").toStdString();
    const bool recorded = run("jack_rec -f " + recording + " -d 2 -b 24 'Varnule Audio:out 1'");
    p.pause();
    ASSERT_TRUE(recorded);
    const std::vector<float> y = firstChannel(recording);
    const double jackRate = 48000.0; // the server's, as scripts/services.sh starts it
    ASSERT_GT(y.size(), size_t(1.5 * jackRate));
    if (kRealTime) {
        expectTone(y, jackRate, 1000.0, 1.0);
    }
}

// Stopping never cuts the sound: a pause, the end of a range and the end of the file all fade out
// before the device stops, so that no step is larger than the tone's own. The pause shows at once
// and the device is stopped once the fade has been heard; a later play goes on as before.
TEST_F(Playback, PauseAndTheEndOfARangeOrOfTheFileFadeOutWithoutAClick)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    openTone("tone.wav", 2, 440.0, 4.0);
    enum Stop { Pause, RangeEnd, FileEnd };
    for (const Stop stop : {Pause, RangeEnd, FileEnd}) {
        SCOPED_TRACE(stop == Pause ? "pause" : stop == RangeEnd ? "end of range" : "end of file");
        p.setRangeStart(stop == FileEnd ? 0.7f : 0.f);
        p.setRangeEnd(stop == RangeEnd ? 0.3f : 1.f);
        p.rewind();
        ended = 0;
        zvtest::MonitorRecorder recorder;
        ASSERT_TRUE(recorder.waitForData());
        if (stop == Pause) {
            for (int i = 0; i < 2; ++i) {
                p.setPlaying(true);
                settle(0.8);
                p.pause();
                EXPECT_FALSE(p.isPlaying());
                settle(1.0);
                EXPECT_TRUE(run("pactl list sink-inputs | grep -q 'Corked: yes'"))
                        << "the device still runs after the pause";
            }
        } else {
            playToTheEnd(10.0);
            settle(0.8);
            EXPECT_EQ(ended.load(), 1);
        }
        const std::vector<float> x = recorder.channel(0);
        if (!kRealTime) {
            continue;
        }
        expectNoClick(x);
        if (stop == Pause) {
            // both plays were heard, each for about as long as it lasted
            EXPECT_NEAR(soundingSeconds(x), 1.6, 0.4);
        }
    }
}

// Played from the file's start, a file that starts with a sine from phase 0 reaches the sink from
// silence at full level at once (the fade-in is left out there), and rises from it no more
// steeply than the tone itself, at any speed or pitch: the largest step of the first 50 ms of
// sound over the tone's own. The goal is 1.1; the engine gives up to 1.15 at ratios 1 and 2 and
// the server's resampler to 48 kHz, which the corner where the tone starts sets ringing, brings
// that to 1.16-1.36 as the corner falls between its samples.
TEST_F(Playback, PlayFromTheFileStartBeginsAtTheSinkAsTheFileDoes)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    const std::string file = dir.filePath("start.wav").toStdString();
    writeFloatWav(file, 1, 44100, vnatest::sine(440.0, 44100, 44100 * 2, 0.5));
    struct StartCase
    {
        double ratio, pitch;
    };
    for (const StartCase k : {StartCase{0.5, 1.0}, StartCase{1.0, 1.0}, StartCase{2.0, 1.0},
                              StartCase{1.0, 2.0}, StartCase{1.0, 0.5}}) {
        SCOPED_TRACE(testing::Message() << "ratio " << k.ratio << ", pitch " << k.pitch);
        Processor q(logger);
        std::string error;
        ASSERT_TRUE(q.selectPlaybackDevice({"pulse", "pulse", "pulse", ""}, error)) << error;
        q.setTimeRatio(k.ratio);
        q.setPitchScale(k.pitch);
        q.open(QString::fromStdString(file));
        ASSERT_TRUE(waitForRead(q));
        zvtest::MonitorRecorder recorder;
        ASSERT_TRUE(recorder.waitForData());
        q.setPlaying(true);
        settle(0.6);
        q.pause();
        settle(0.3);
        const std::vector<float> x = recorder.channel(0);
        if (!kRealTime) {
            continue;
        }
        size_t first = 0;
        while (first < x.size() && std::fabs(x[first]) < 1e-4f) {
            ++first;
        }
        ASSERT_LT(first + size_t(0.05 * kRecordRate), x.size()) << "the tone was not heard";
        const size_t from = first > 0 ? first - 1 : 0;
        const double worst
                = vnatest::maxJump(x.data() + from, size_t(0.05 * kRecordRate) + first - from);
        const double own = 0.5 * 2.0 * M_PI * 440.0 * k.pitch / kRecordRate;
        printf("ratio %.1f pitch %.1f: first sound %+.4f, largest step %.2f of the tone's\n",
               k.ratio, k.pitch, x[first], worst / own);
        EXPECT_LT(worst / own, 1.5);
    }
}

// What "the fade has been heard" means differs by back-end: PortAudio stops its stream only once
// the fade has played, and JACK, which a suspend does not stop, plays on in silence.
TEST_F(Playback, APauseFadesOutThroughPortAudioAndJackToo)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    openTone("tone.wav", 2, 440.0, 10.0);
    std::string error;

    const auto port = findDevice(p, "port", "default");
    ASSERT_TRUE(port) << "no PortAudio entry \"default\" in the device list";
    ASSERT_TRUE(p.selectPlaybackDevice(*port, error)) << error;
    std::vector<float> x;
    {
        zvtest::MonitorRecorder recorder;
        ASSERT_TRUE(recorder.waitForData());
        p.setPlaying(true);
        settle(1.0);
        p.pause();
        settle(1.0);
        x = recorder.channel(0);
    }

    const auto jack = findDevice(p, "jack", "Default Connection");
    ASSERT_TRUE(jack) << "no JACK entry in the device list";
    ASSERT_TRUE(p.selectPlaybackDevice(*jack, error)) << error;
    const std::string recording = dir.filePath("jack.wav").toStdString();
    bool recorded = false;
    std::thread rec([&] {
        recorded = run("jack_rec -f " + recording + " -d 3 -b 24 'Varnule Audio:out 1'");
    });
    p.setPlaying(true);
    settle(1.5);
    p.pause();
    settle(1.0);
    rec.join();
    ASSERT_TRUE(recorded);
    const std::vector<float> y = firstChannel(recording);
    if (!kRealTime) {
        GTEST_SKIP() << "the sanitizers' build does not keep real time: the scenario ran, what "
                        "reached the sink is measured only in the optimised build";
    }
    {
        SCOPED_TRACE("PortAudio");
        expectNoClick(x);
    }
    {
        SCOPED_TRACE("JACK");
        expectNoClick(y);
    }
}

namespace {

// What a recording of one action shows, in frames at the recording's 48 kHz: the largest sample
// step, and the level as the peak of 3 ms windows (longer than one period of the tone) every
// millisecond.
struct ActionSound
{
    double step = 0.0;       // largest sample-to-sample step
    double peak = 0.0;       // largest sample
    double lowest = 1.0;     // lowest window peak
    double longestDip = 0.0; // seconds of the longest run of windows below half the tone's level
    int silences = 0;        // runs of a millisecond or more of nothing at all
    bool endsSounding = false;
};

ActionSound measureAction(const std::vector<float> &x)
{
    ActionSound s;
    if (x.size() < size_t(kRecordRate)) {
        return s;
    }
    s.step = vnatest::maxJump(x.data(), x.size());
    for (float v : x) {
        s.peak = std::max(s.peak, double(std::fabs(v)));
    }
    const size_t window = 144, hop = 48;
    size_t run = 0, longest = 0;
    for (size_t i = 0; i + window <= x.size(); i += hop) {
        float peak = 0.f;
        for (size_t j = i; j < i + window; ++j) {
            peak = std::max(peak, std::fabs(x[j]));
        }
        s.lowest = std::min(s.lowest, double(peak));
        run = peak < 0.25f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    s.longestDip = longest == 0 ? 0.0 : double((longest - 1) * hop + window) / kRecordRate;
    // A fade passes through silence for a sample or two; a millisecond of it is a pause, a
    // device opening, or a dropout.
    size_t zeros = 0;
    for (float v : x) {
        zeros = std::fabs(v) < 1e-5f ? zeros + 1 : 0;
        s.silences += zeros == size_t(0.001 * kRecordRate);
    }
    s.endsSounding = sounds(x, x.size() - size_t(0.2 * kRecordRate), size_t(0.1 * kRecordRate));
    return s;
}

// The device layer's log, passed on to standard error, counting the underruns that a server
// reports: a cycle the JACK server dropped (an xrun), a PulseAudio stream that ran dry. (A
// PortAudio stream reports none.)
class UnderrunLog : public zelvane::AudioFactory::LogCallback
{
public:
    void log(std::string message) const override
    {
        if (message.find("xrun!") != std::string::npos
            || message.find("Underflow!") != std::string::npos) {
            ++m_underruns;
        }
        std::cerr << message << std::endl;
    }
    int count() const { return m_underruns.load(); }

private:
    mutable std::atomic<int> m_underruns{0};
};

// Installs a log callback for the device layer while it exists, so that a failed assertion that
// leaves the test early leaves no callback behind that points at a destroyed object.
class InstalledLog
{
public:
    explicit InstalledLog(zelvane::AudioFactory::LogCallback *callback)
    {
        zelvane::AudioFactory::installLogCallback(callback);
    }
    ~InstalledLog() { zelvane::AudioFactory::installLogCallback(nullptr); }
    InstalledLog(const InstalledLog &) = delete;
    InstalledLog &operator=(const InstalledLog &) = delete;
};

// The largest step in the quarter of a second a recording holds before its action: the tone's own
// as it reaches the sink.
double stepBeforeAction(const std::vector<float> &x)
{
    return vnatest::maxJump(x.data(), std::min(x.size(), size_t(0.25 * kRecordRate)));
}

// Records a JACK port of the processor's client for a few seconds in the background.
class JackRecording
{
public:
    JackRecording(const std::string &path, int seconds)
        : m_path(path)
    {
        m_thread = std::thread([this, seconds] {
            m_ok = run("jack_rec -f " + m_path + " -d " + std::to_string(seconds)
                       + " -b 24 'Varnule Audio:out 1'");
        });
    }
    ~JackRecording()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::vector<float> take()
    {
        m_thread.join();
        return m_ok ? firstChannel(m_path) : std::vector<float>();
    }

private:
    std::string m_path;
    std::thread m_thread;
    bool m_ok = false;
};

} // namespace

// Every way the sound starts, stops, jumps or is rebuilt while a tone plays is faded at the sink:
// no step larger than the tone's own, through each back-end. A jump or a rebuild fades the old
// sound out and the new one in, opening no gap longer than the two fades; a pause followed at
// once by a seek or a device change lets its fade play out. Each row is recorded on its own.
TEST_F(Playback, EveryStartStopJumpAndRebuildIsFadedAtTheSink)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    openTone("tone.wav", 2, 440.0, 60.0);
    // A 0.5-amplitude 440 Hz sine at 48 kHz steps by at most this much from sample to sample.
    const double ownStep = 2.0 * M_PI * 440.0 / kRecordRate * 0.5;
    enum Kind {
        Dips,    // a fade out and in around the change: no gap beyond the fades
        Stops,   // a pause: silence, then the sound again
        Reopens, // another device: a gap while it opens, then the sound again
        Turns,   // another file: the old sound fades out, the new one starts from its beginning
        Wraps,   // a loop's wrap: the range's end cross-fades into its start, with no gap
    };
    // JACK's dummy driver has no monitor of its output, so the recorder listens to our own port,
    // which goes away with the device: device changes are recorded through the other back-ends.
    struct Row
    {
        const char *action;
        Kind kind;
        std::function<void()> act;
        std::function<void()> before; // unrecorded set-up
        bool changesDevice = false;
    };
    std::string error;
    Processor::PlaybackDevice device;
    auto reselect = [&] {
        EXPECT_TRUE(p.selectPlaybackDevice(device, error)) << error;
    };
    bool nearStart = false;
    auto seek = [&] {
        nearStart = !nearStart;
        const float q = nearStart ? 0.3f : 0.6f;
        // a click on the play-position bar, as the bar and the window call the processor
        p.preview(q);
        p.jumpToProportion(q);
        p.endPreview();
        p.jumpToProportion(q);
    };
    // The same tone in two more files, opened in turn. Each starts as recordings do, from
    // silence over a few milliseconds: a sine that starts at its steepest point overshoots in
    // any resampler on the way to the sink.
    const std::string tones[2]
            = {dir.filePath("one.wav").toStdString(), dir.filePath("two.wav").toStdString()};
    {
        std::vector<float> tone = vnatest::sine(440.0, 44100, 44100 * 60, 0.5);
        for (size_t i = 0; i < 441; ++i) {
            tone[i] *= float(0.5 - 0.5 * std::cos(M_PI * double(i) / 441.0));
        }
        for (const std::string &t : tones) {
            writeFloatWav(t, 2, 44100, vnatest::interleave({tone, tone}));
        }
    }
    int opened = 0;
    auto openOther = [&] {
        opened = 1 - opened;
        p.open(QString::fromStdString(tones[opened]));
    };
    // The whole file, not looped.
    auto unloop = [&] {
        if (p.isLooping()) {
            p.toggleLoop();
        }
        p.setRangeStart(0.f);
        p.setRangeEnd(1.f);
    };
    // The faster engine at a crispness preset, as the row starts.
    auto faster = [&](int crispness) {
        return [this, crispness] {
            p.setFinerEngine(false);
            p.setCrispness(crispness);
        };
    };
    const std::vector<Row> rows = {
            {"resume after a pause", Stops,
             [&] {
                 p.togglePlay();
                 settle(0.4);
                 p.togglePlay();
             },
             nullptr},
            {"a click on the play-position bar", Dips, seek, nullptr},
            {"rewind to a range start inside the file", Dips, [&] { p.rewind(); },
             [&] {
                 p.setRangeStart(0.2f);
             }},
            {"rewind to the file's start", Dips, [&] { p.rewind(); },
             [&] {
                 p.setRangeStart(0.f);
             }},
            {"engine Finer (V3) to Faster (V2)", Dips, [&] { p.setFinerEngine(false); },
             [&] {
                 p.setFinerEngine(true);
             }},
            {"crispness 5 to 6", Dips, [&] { p.setCrispness(6); }, faster(5)},
            {"crispness 6 to 3", Dips, [&] { p.setCrispness(3); }, faster(6)},
            {"crispness 4 to 0", Dips, [&] { p.setCrispness(0); }, faster(4)},
            {"crispness 1 to 2", Dips, [&] { p.setCrispness(2); }, faster(1)},
            {"engine Faster (V2) to Finer (V3)", Dips, [&] { p.setFinerEngine(true); }, faster(5)},
            {"stereo focus Normal to Center Focus", Dips, [&] { p.setCenterFocus(true); },
             [&] {
                 p.setCenterFocus(false);
             }},
            {"stereo focus Center Focus to Normal", Dips, [&] { p.setCenterFocus(false); },
             [&] {
                 p.setCenterFocus(true);
             }},
            {"the range's start moved past the play position", Dips,
             [&] { p.setRangeStart(std::min(0.9f, p.getPlayProportion() + 0.05f)); }, unloop},
            {"the range's end moved before the play position, looping", Dips,
             [&] { p.setRangeEnd(std::max(0.1f, p.getPlayProportion() - 0.02f)); },
             [&] {
                 unloop();
                 p.setRangeStart(0.05f);
                 p.toggleLoop();
             }},
            {"a loop's wrap", Wraps, [&] { p.setRangeEnd(p.getPlayProportion() + 0.005f); },
             [&] {
                 unloop();
                 p.setRangeStart(0.05f);
                 p.toggleLoop();
             }},
            {"a pause and at once a seek, then play", Stops,
             [&] {
                 p.setPlaying(false);
                 p.jumpToProportion(0.4f);
                 settle(0.4);
                 p.setPlaying(true);
             },
             unloop},
            {"a pause and at once a device change, then play", Stops,
             [&] {
                 p.setPlaying(false);
                 reselect();
                 settle(0.4);
                 p.setPlaying(true);
             },
             nullptr, true},
            {"a device change while playing", Reopens, reselect, nullptr, true},
            {"another file opened while playing", Turns, openOther, nullptr},
    };

    struct Backend
    {
        const char *name;
        const char *implementation;
        const char *deviceName;
    };
    std::vector<Backend> backends = {{"PulseAudio", "pulse", ""}};
    if (kRealTime) {
        // the sanitizers' engine does not keep real time: the scenario once, unmeasured
        backends.push_back({"PortAudio", "port", "default"});
        backends.push_back({"JACK", "jack", "Default Connection"});
    }
    UnderrunLog underrunLog;
    const InstalledLog installed(&underrunLog);
    // Tries made again for an underrun, over the whole table: one is the machine's, more is a
    // fault (of the processor, when a slow rebuild starves the device).
    int retries = 0;
    for (const Backend &b : backends) {
        SCOPED_TRACE(b.name);
        if (std::string(b.implementation) == "pulse") {
            device = {"pulse", "pulse", "pulse", ""};
        } else {
            const auto found = findDevice(p, b.implementation, b.deviceName);
            ASSERT_TRUE(found) << "no " << b.name << " entry in the device list";
            device = *found;
        }
        const bool jack = std::string(b.implementation) == "jack";
        ASSERT_TRUE(p.selectPlaybackDevice(device, error)) << error;
        p.setRangeStart(0.f);
        p.jumpToProportion(0.1f);
        p.setPlaying(true);
        settle(1.0);
        for (const Row &r : rows) {
            if (jack && r.changesDevice) {
                continue;
            }
            SCOPED_TRACE(r.action);
            if (r.before) {
                r.before();
                settle(0.3);
            }
            std::vector<float> x;
            // An underrun that the server reports breaks what reaches the recorder whatever the
            // processor delivered: such a try is made again, and nothing else is.
            ActionSound s;
            for (int attempt = 0; attempt < 4; ++attempt) {
                if (attempt > 0 && r.before) {
                    r.before();
                    settle(0.3);
                }
                const int underruns = underrunLog.count();
                if (jack) {
                    JackRecording recording(dir.filePath("jack.wav").toStdString(), 2);
                    settle(0.8);
                    r.act();
                    settle(1.2);
                    x = recording.take();
                } else {
                    zvtest::MonitorRecorder recorder;
                    ASSERT_TRUE(recorder.waitForData());
                    settle(0.5);
                    r.act();
                    settle(1.0);
                    x = recorder.channel(0);
                }
                if (!kRealTime) {
                    break;
                }
                s = measureAction(x);
                const int reported = underrunLog.count() - underruns;
                if (reported == 0) {
                    break;
                }
                ++retries;
                std::printf("%-11s %-50s (the server reported %d underrun(s): again)\n", b.name,
                            r.action, reported);
            }
            ASSERT_TRUE(p.isPlaying());
            if (!kRealTime) {
                continue;
            }
            ASSERT_GT(x.size(), size_t(kRecordRate));
            const double before = stepBeforeAction(x);
            std::printf("%-11s %-50s step %5.2fx (tone before it %4.2fx)  peak %.3f  lowest %.2f  "
                        "longest dip %5.1f ms\n",
                        b.name, r.action, s.step / ownStep, before / ownStep, s.peak, s.lowest,
                        1000.0 * s.longestDip);
            // The step follows the level: the faster engine's long window (crispness 0) comes
            // out up to 9% above the tone's level after its rebuild (a peak of 0.546 measured),
            // and its largest step (1.09x) with it, at the bound. A click steps several times
            // as far.
            EXPECT_LT(s.step, 1.1 * ownStep) << "a step larger than the tone's own";
            EXPECT_TRUE(s.endsSounding) << "the tone did not come back";
            // a millisecond of nothing at all where no pause or device change puts one
            EXPECT_LE(s.silences, r.kind == Dips ? 0 : 1) << "a dropout";
            if (r.kind == Dips) {
                EXPECT_LT(s.lowest, 0.25) << "no fade heard: the action missed the recording";
                EXPECT_LT(s.longestDip, 0.025) << "a gap longer than the fades";
            } else if (r.kind == Stops) {
                EXPECT_GT(s.longestDip, 0.2) << "the pause was not heard";
            } else if (r.kind == Turns) {
                EXPECT_LT(s.lowest, 0.25) << "no fade heard: the action missed the recording";
            } else if (r.kind == Wraps) {
                // two phases of the tone meet: the level dips for a few ms at most
                EXPECT_LT(s.longestDip, 0.01) << "a gap at the wrap";
            }
        }
        p.setPlaying(false);
        settle(0.8);
    }
    EXPECT_LE(retries, 1) << "more than one try of the table was broken by an underrun";
}

// A file at another rate than the last one plays cleanly from its first play: 44.1 kHz played
// and paused, then a mono tone at each rate is opened and played. What reaches the sink in its
// first second has no dropout (a millisecond or more of silence inside the sound) and no step
// larger than the tone's own.
TEST_F(Playback, AFileAtAnotherRatePlaysCleanlyOnItsFirstPlay)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    const double ownStep = 2.0 * M_PI * 440.0 / kRecordRate * 0.5;
    for (const int rate : {8000, 11025, 22050, 96000, 192000}) {
        SCOPED_TRACE(rate);
        openTone("before.wav", 2, 440.0, 10.0);
        p.setPlaying(true);
        settle(0.6);
        p.pause();
        settle(0.6);
        const std::string file = dir.filePath("low.wav").toStdString();
        writeFloatWav(file, 1, rate, vnatest::sine(440.0, rate, size_t(rate) * 4, 0.5));
        p.open(QString::fromStdString(file));
        ASSERT_TRUE(waitForRead(p));
        zvtest::MonitorRecorder recorder;
        ASSERT_TRUE(recorder.waitForData());
        settle(0.3);
        p.setPlaying(true);
        settle(1.5);
        p.pause();
        settle(0.5);
        if (!kRealTime) {
            continue;
        }
        std::vector<float> x = recorder.channel(0);
        // the first second of sound, from just after its onset: a sine that starts at its
        // steepest point overshoots in the server's resampler
        size_t first = 0;
        while (first < x.size() && std::fabs(x[first]) < 0.05f) {
            ++first;
        }
        first += size_t(0.01 * kRecordRate);
        ASSERT_LT(first + size_t(kRecordRate), x.size()) << "the tone was not heard";
        x = std::vector<float>(x.begin() + long(first),
                               x.begin() + long(first) + long(kRecordRate));
        const ActionSound s = measureAction(x);
        size_t at = 0;
        for (size_t i = 1; i < x.size(); ++i) {
            if (std::fabs(x[i] - x[i - 1]) > std::fabs(x[at] - x[at > 0 ? at - 1 : 0])) {
                at = i;
            }
        }
        std::printf("%6d Hz: step %5.2fx at %.4f s, %d dropouts, lowest %.2f\n", rate,
                    s.step / ownStep, double(at) / kRecordRate, s.silences, s.lowest);
        EXPECT_EQ(s.silences, 0) << "a dropout";
        EXPECT_LT(s.step, 1.1 * ownStep) << "a step larger than the tone's own";
        EXPECT_GT(s.lowest, 0.25) << "a dip in the level";
    }
}

// Device changes and opens of a file at another rate while a tone plays, as a user makes them,
// recorded at the sink through each back-end: no step larger than the tone's own, no dropout
// other than the one silence of a device's reopening or of the turn between two files, the tone
// heard again after it, and the change answered in its usual time (well under 2 s), an open
// while it is pending notwithstanding.
TEST_F(Playback, DeviceChangesAndOpensAtAnotherRateWhilePlayingAreCleanAtTheSink)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    if (!kRealTime) {
        GTEST_SKIP() << "what reaches the sink is measured only in the optimised build";
    }
    const double ownStep = 2.0 * M_PI * 440.0 / kRecordRate * 0.5;
    auto toneAt = [this](int rate) {
        const std::string file = dir.filePath(QString("tone-%1.wav").arg(rate)).toStdString();
        const std::vector<float> tone = vnatest::sine(440.0, rate, size_t(rate) * 20, 0.5);
        writeFloatWav(file, 2, rate, vnatest::interleave({tone, tone}));
        return QString::fromStdString(file);
    };
    struct Row
    {
        const char *action;
        int rate;         // of the file playing
        int openRate;     // of the file opened, 0 for none
        bool change;      // the device is chosen again
        double openAfter; // seconds after choosing it
    };
    const Row rows[] = {
            {"a device change", 44100, 0, true, 0.0},
            {"an open 50 ms after a device change", 44100, 44100, true, 0.05},
            {"an open of an 8 kHz file 150 ms after a device change", 44100, 8000, true, 0.15},
            {"an open 400 ms after a device change", 8000, 44100, true, 0.4},
            {"an open of a 44.1 kHz file while an 8 kHz file plays", 8000, 44100, false, 0.0},
            {"an open of an 8 kHz file while a 44.1 kHz file plays", 44100, 8000, false, 0.0},
    };
    struct Backend
    {
        const char *name;
        const char *implementation;
        const char *deviceName;
    };
    const Backend backends[] = {{"PulseAudio", "pulse", ""},
                                {"PortAudio", "port", "default"},
                                {"JACK", "jack", "Default Connection"}};
    std::optional<double> answered; // seconds from the choice to its answer
    std::chrono::steady_clock::time_point chosen;
    QObject::connect(&p, &Processor::playbackDeviceSelected, [&](bool opened, QString) {
        EXPECT_TRUE(opened);
        answered = std::chrono::duration<double>(std::chrono::steady_clock::now() - chosen).count();
    });
    UnderrunLog underrunLog;
    const InstalledLog installed(&underrunLog);
    int retries = 0; // tries made again for an underrun: one is the machine's, more is a fault
    for (const Backend &b : backends) {
        SCOPED_TRACE(b.name);
        Processor::PlaybackDevice device{"pulse", "pulse", "pulse", ""};
        if (std::string(b.implementation) != "pulse") {
            const auto found = findDevice(p, b.implementation, b.deviceName);
            ASSERT_TRUE(found) << "no " << b.name << " entry in the device list";
            device = *found;
        }
        const bool jack = std::string(b.implementation) == "jack";
        std::string error;
        ASSERT_TRUE(p.selectPlaybackDevice(device, error)) << error;
        for (const Row &r : rows) {
            if (jack && r.change) {
                continue; // the JACK recording's port goes away with the device
            }
            SCOPED_TRACE(r.action);
            // An underrun that the server reports breaks what reaches the recorder whatever the
            // processor delivered: such a try is made again, and nothing else is.
            for (int attempt = 0; attempt < 4; ++attempt) {
                const int underruns = underrunLog.count();
                p.open(toneAt(r.rate));
                ASSERT_TRUE(waitForRead(p));
                p.jumpToProportion(0.1f);
                p.setPlaying(true);
                settle(0.6);
                std::vector<float> x;
                auto act = [&] {
                    answered.reset();
                    chosen = std::chrono::steady_clock::now();
                    if (r.change) {
                        p.selectPlaybackDeviceInBackground(device);
                        settle(r.openAfter);
                    }
                    if (r.openRate) {
                        p.open(toneAt(r.openRate));
                        // as the window does, the answer is taken while the file is read
                        ASSERT_TRUE(settleUntil(
                                [&] {
                                    auto s = p.getFileReadStatus();
                                    return s && *s != Processor::ReadInProgress;
                                },
                                20.0));
                    }
                    // a late answer, and the sound after it, are recorded too
                    settleUntil([&] { return !r.change || answered.has_value(); }, 3.0);
                    settle(0.8);
                };
                if (jack) {
                    JackRecording recording(dir.filePath("jack.wav").toStdString(), 2);
                    settle(0.5);
                    act();
                    x = recording.take();
                } else {
                    zvtest::MonitorRecorder recorder;
                    ASSERT_TRUE(recorder.waitForData());
                    settle(0.5);
                    act();
                    x = recorder.channel(0);
                }
                p.pause();
                settle(0.5);
                ASSERT_GT(x.size(), size_t(kRecordRate));
                // the recorder's own start is not the processor's
                x.erase(x.begin(), x.begin() + long(0.25 * kRecordRate));
                const ActionSound s = measureAction(x);
                const int reported = underrunLog.count() - underruns;
                if (reported > 0 && attempt < 3) {
                    ++retries;
                    std::printf("%-11s %-55s (the server reported %d underrun(s): again)\n", b.name,
                                r.action, reported);
                    continue;
                }
                size_t at = 1;
                for (size_t i = 1; i < x.size(); ++i) {
                    if (std::fabs(x[i] - x[i - 1]) > std::fabs(x[at] - x[at - 1])) {
                        at = i;
                    }
                }
                std::printf(
                        "%-11s %-55s step %5.2fx at %.3f s (tone before it %4.2fx)  dropouts %d  "
                        "lowest %.2f  answered %s\n",
                        b.name, r.action, s.step / ownStep, double(at) / kRecordRate,
                        stepBeforeAction(x) / ownStep, s.silences, s.lowest,
                        answered ? QString::number(*answered, 'f', 2).toUtf8().constData() : "-");
                // An open starts the new file at its own start, which plays as it is: the finer
                // engine's onset there, at ratio 1, rises 1.16-1.28 times as fast as the tone at
                // the sink (where ratio x pitch = 1 its bands recombine with a small error).
                const bool opens = r.openRate != 0;
                EXPECT_LT(s.step, (opens ? 1.3 : 1.1) * ownStep)
                        << "a step larger than the tone's own";
                // a device change reopens, an open turns from one file to the other: one silence
                EXPECT_LE(s.silences, 1) << "a dropout";
                EXPECT_TRUE(s.endsSounding) << "the tone did not come back";
                if (r.change) {
                    ASSERT_TRUE(answered) << "the device change was not answered";
                    // on its own: 0.5-0.6 s through PulseAudio, 0.9-1.3 s through PortAudio
                    EXPECT_LT(*answered, 1.5) << "the device change answered late";
                }
                break;
            }
        }
    }
    EXPECT_LE(retries, 1) << "more than one try of the table was broken by an underrun";
}
