// Random sequences of what a user does, played through the pull as the window calls the
// processor, with the sound checked after every step: no click, no gap where sound is expected,
// the level held through a loop's wrap, nothing heard once nothing plays, the position within
// the range, one playEnded per end and no allocation on the pull.
//
// One table of step kinds draws each step from the sequence's seed; one runner applies the steps
// and pulls device-sized blocks between them, noting for every frame pulled what it may hold;
// one checker measures the recording against that. All steps and pulls run on this thread, so a
// seed replays the same.
//
//   VNA_SEQUENCE_SEED=S     plays seed S alone and prints its steps and measurements
//                           (with VNA_SEQUENCE_PULLS=1, every pull too)
//   VNA_SEQUENCE_SECONDS=N  plays random seeds for N seconds and prints each failing one
#include "Processor.h"
#include "ProcessorTestSupport.h"

#include "AllocationCounter.h"
#include "TemporaryHome.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using VNA::Processor;
using namespace vnaproc;

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr double kTone = 440.0;        // Hz, of every fixture
constexpr double kAmp = 0.5;           // amplitude of every fixture
constexpr int kChannelsOut = 2;        // the device's channels
constexpr int kSteps = 40;             // steps per sequence
constexpr int kLargestPull = 2048;     // frames
constexpr double kStartLatency = 1536; // frames of a fresh stretcher before its full level
constexpr double kFadeMs = 8.0;        // a fade of what is heard

// Bounds against the tone's own step and level.
constexpr double kStepBound = 1.1;
constexpr double kStepBoundOpposite = 1.3; // a blend whose range's ends meet in opposite phase
// A fresh stretcher's first output (after a reset, a rebuild or an open, under the fade-in): the
// engines' onset rises a little faster than the tone, up to 1.28 times its step. From the
// file's own start, which plays as it is, the first-note tests' bound for the engines' onset.
constexpr double kStepBoundFresh = 1.3;
constexpr double kStepBoundFileStart = 2.4;
constexpr double kLevelDb = 3.0;  // within this of the tone's level
constexpr double kGapDb = 20.0;   // this far below it is a gap
constexpr double kQuietDb = 40.0; // at least this far below it while nothing plays
// Ends in opposite phase: the blend passes through silence, and the faster engine can lose the
// tone's phase there until the next wrap. The lowest 50 ms level below the tone's.
constexpr double kOppositeFloorFinerDb = 7.0;
constexpr double kOppositeFloorFasterDb = 23.0;

std::string fmt(const char *f, double v)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

struct Fixture
{
    const char *name;
    int channels;
    int rate;
    QString path;
};

// The fixtures: 4 s of the tone (a whole number of its periods, so that the whole file's end
// meets its start in phase), at two rates and channel counts.
std::vector<Fixture> &fixtures()
{
    static QTemporaryDir dir;
    static std::vector<Fixture> files = [] {
        std::vector<Fixture> f = {{"mono 44.1 kHz", 1, 44100, {}},
                                  {"stereo 44.1 kHz", 2, 44100, {}},
                                  {"stereo 22.05 kHz", 2, 22050, {}},
                                  {"mono 8 kHz", 1, 8000, {}}};
        for (Fixture &x : f) {
            const std::string path
                    = dir.filePath(QString("tone-%1-%2.wav").arg(x.channels).arg(x.rate))
                              .toStdString();
            const size_t frames = size_t(x.rate) * 4;
            std::vector<std::vector<float>> chans(size_t(x.channels),
                                                  vnatest::sine(kTone, x.rate, frames, kAmp));
            writeFloatWav(path, x.channels, x.rate, vnatest::interleave(chans));
            x.path = QString::fromStdString(path);
        }
        return f;
    }();
    return files;
}

// The tone's largest sample step at a pitch scale and gain.
double ownStep(double pitch, int rate, double gain)
{
    return gain * 2.0 * kAmp * std::sin(vnatest::kPi * std::min(kTone * pitch, rate / 4.0) / rate);
}

double toneDb(double gain)
{
    return 20.0 * std::log10(std::max(gain, 1e-6) * kAmp / std::sqrt(2.0));
}

// The range in blocks as the pull plays it, and whether its end meets its start in opposite
// phase.
struct BlockRange
{
    int first = 0, end = 0; // blocks
    bool whole = true;
    bool opposite = false;
};

BlockRange blockRange(const Processor &p)
{
    BlockRange r;
    const int count = p.getBlockCount();
    const float s = p.getRangeStart(), e = p.getRangeEnd();
    r.end = count;
    if (!(s == e || (s <= 0.f && e >= 1.f))) {
        const int m = std::max(0, int(s * float(count)));
        const int x = std::min(int(e * float(count)), count);
        if (x > m) {
            r.first = m;
            r.end = x;
            r.whole = false;
        }
    }
    const int rate = p.getSampleRate();
    if (rate > 0 && count > 0) {
        const int total = Processor::getTotalAudioFrames(p.getBlockRec());
        const int endFrame = r.end >= count ? total : r.end * p.getBlockSize();
        const double cycles = kTone * double(endFrame - r.first * p.getBlockSize()) / rate;
        const double phase = 2.0 * vnatest::kPi * (cycles - std::floor(cycles));
        r.opposite = std::cos(phase) < 0.0; // more than a quarter period apart
    }
    return r;
}

// What a frame of the recording may hold, noted as it is pulled.
struct FrameNote
{
    float stepBound; // largest step allowed into this frame
    float levelLo;   // dB, lowest level allowed around it
    float levelHi;   // dB
    // 0 unchecked level, 1 the tone's level, 2 a blend in opposite phase, 3 silence
    uint8_t mode;
    bool finer;        // the engine in force
    int step;          // the step it was pulled after
    int rate;          // the pull's rate
    double ownStepVal; // the tone's own step it is measured against
};

// Counts the lines that each engine's new stretcher logs, and keeps nothing: the faster engine
// logs at its reset too, on the pull, and a logger that stored the line would allocate there.
class BuildCounter : public Varnule::VarnuleStretcher::Logger
{
public:
    void log(const char *message) override { note(message); }
    void log(const char *message, double) override { note(message); }
    void log(const char *message, double, double) override { note(message); }

    // Stretchers built so far for the engine.
    int built(bool finer) const { return m_built[finer].load(); }

private:
    void note(const char *message)
    {
        static const char *const lines[2] = {"V2Stretcher::V2Stretcher: rate", "Guide: rate"};
        for (int finer = 0; finer < 2; ++finer) {
            if (std::strncmp(message, lines[finer], std::strlen(lines[finer])) == 0) {
                ++m_built[finer];
            }
        }
    }
    std::atomic<int> m_built[2] = {0, 0};
};

struct Failure
{
    int step;
    std::string check;
    std::string detail;
};

struct StepMeasure
{
    size_t from = 0;          // first frame of the recording pulled after the step
    std::string state;        // after the step's pulls
    double largestStep = 0.0; // against the tone's own
    double lowestDb = 99.0, highestDb = -99.0;
};

// One sequence of steps from one seed.
class Sequence
{
public:
    Sequence(uint32_t seed, bool verbose)
        : m_seed(seed)
        , m_verbose(verbose)
        , m_rng(seed)
        , m_logger(std::make_shared<BuildCounter>())
        , m_p(m_logger)
    {
        QObject::connect(&m_p, &Processor::playEnded, [this] { ++m_ended; });
        for (auto &b : m_buffers) {
            b.assign(4096, 0.f);
        }
    }

    std::vector<Failure> run();
    const std::vector<std::string> &steps() const { return m_stepText; }
    size_t framesPulled() const { return m_heard[0].size(); }
    double secondsPulled() const { return m_seconds; }

private:
    struct Kind
    {
        const char *name;
        int weight;
        bool settles; // what is heard may fade out and back in
        std::function<std::string()> apply;
    };

    std::vector<Kind> kinds();
    void openFile(int index);
    void pullFor(double ms);
    void pullOnce(int n);
    void checkPosition();
    void noteState();
    std::string at(size_t t) const
    {
        const FrameNote &n = m_notes[t];
        return fmt(" %.1f ms into the step",
                   1000.0 * double(t - m_measures[size_t(n.step)].from) / n.rate);
    }
    void checkRecording();
    // The first of each check's failures in a step.
    void fail(int step, const std::string &check, const std::string &detail)
    {
        for (const Failure &f : m_failures) {
            if (f.step == step && f.check == check) {
                return;
            }
        }
        m_failures.push_back({step, check, detail});
    }
    double uniform(double a, double b)
    {
        return std::uniform_real_distribution<double>(a, b)(m_rng);
    }
    int pick(int a, int b) { return std::uniform_int_distribution<int>(a, b)(m_rng); }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
    double framesFor(double ms) const { return ms * m_p.getSampleRate() / 1000.0; }
    // Frames for what is heard to fade out and back in, with the stretcher's start latency
    // (frames at the file's rate, so longer in time at a low rate).
    double settleFrames() const
    {
        const double stretch = std::max(1.0, m_p.getTimeRatio());
        return framesFor(2 * kFadeMs * stretch + 20.0) + kStartLatency * stretch;
    }
    void waitForRebuild(const int builtBefore[2]);

    uint32_t m_seed;
    bool m_verbose;
    std::mt19937 m_rng;
    std::shared_ptr<BuildCounter> m_logger;
    Processor m_p;
    int m_ended = 0; // playEnded emissions, counted on this thread (the pull's)

    std::vector<float> m_buffers[kChannelsOut];
    std::vector<float> m_heard[kChannelsOut];
    std::vector<FrameNote> m_notes;
    std::vector<std::string> m_stepText;
    std::vector<StepMeasure> m_measures;
    std::vector<Failure> m_failures;
    int m_step = 0;
    double m_seconds = 0.0; // of sound pulled

    // What the runner knows of the timeline, in frames of the recording.
    size_t m_settleUntil = 0;     // levels unchecked before this (a change fades out and in)
    bool m_fromFileStart = false; // the change that settles starts the sound at the file's start
    size_t m_pitchUntil = 0;      // the previous pitch may still be heard before this
    double m_previousPitch = 1.0; //
    size_t m_gainUntil = 0;       // the level moves from the previous gain before this
    double m_previousGain = 1.0;  //
    size_t m_oppositeUntil = 0;   // a blend in opposite phase may be heard before this
    size_t m_movedAt = 0;         // the last step that moves the position
    bool m_liveChange = false;    // the next pull is the first after a ratio or pitch change
    bool m_tracePulls = std::getenv("VNA_SEQUENCE_PULLS") != nullptr;
    bool m_growing = false; // the pull may grow the output buffers (the first, largest)
    int m_largestPull = 0;  // the largest pull of the sequence
    bool m_openCut = false; // the next pull is the first after an open
    size_t m_idleSince = 0; // nothing has played or previewed since this frame
    bool m_ending = false;  // the range's or the file's end was fed: its end is under way
    bool m_endOwed = false; // a preview ran into the file's end: its playEnded is to come
    bool m_rebuildFiner = true, m_rebuildFocus = false;
    int m_rebuildClass = 1;
};

int windowClassFor(int crispness)
{
    return crispness == 6 ? 0 : crispness <= 1 ? 2 : 1;
}

std::vector<Sequence::Kind> Sequence::kinds()
{
    return {
            {"play", 8, true,
             [this] {
                 m_p.setPlaying(true);
                 m_endOwed = false;
                 return std::string("play");
             }},
            {"pause", 4, true,
             [this] {
                 m_p.pause();
                 return std::string("pause");
             }},
            {"toggle play", 3, true,
             [this] {
                 const bool to = !m_p.isPlaying();
                 m_p.setPlaying(to);
                 return std::string(to ? "toggle play (plays)" : "toggle play (pauses)");
             }},
            {"seek", 5, true,
             [this] {
                 const double at = uniform(0.0, 1.0);
                 m_p.jumpToProportion(float(at));
                 return fmt("seek %.3f", at);
             }},
            {"rewind", 2, true,
             [this] {
                 m_p.rewind();
                 return std::string("rewind");
             }},
            {"range start", 5, true,
             [this] {
                 // The play position (the window's key), just past it, or anywhere.
                 const double here = m_p.getPlayProportion();
                 const int how = pick(0, 9);
                 const double at = how == 0 ? 0.0
                         : how <= 3         ? here
                         : how <= 5         ? std::min(1.0, here + uniform(0.005, 0.05))
                                            : uniform(0, 1);
                 // As the window's slot: a paused position before the new start goes to it.
                 m_p.setRangeStart(float(at));
                 if (!m_p.isPlaying() && m_p.getPlayProportion() < float(at)) {
                     m_p.rewind();
                 }
                 return fmt(how >= 1 && how <= 3 ? "range start %.3f (the play position)"
                                                 : "range start %.3f",
                            at);
             }},
            {"range end", 5, true,
             [this] {
                 // The play position, just before it, a short passage after the start (so that
                 // wraps come round), or anywhere.
                 const double here = m_p.getPlayProportion();
                 const int how = pick(0, 9);
                 const double at = how == 0 ? 1.0
                         : how <= 2         ? here
                         : how <= 4         ? std::max(0.0, here - uniform(0.005, 0.05))
                         : how <= 7 ? std::min(1.0, m_p.getRangeStart() + uniform(0.01, 0.15))
                                    : uniform(0, 1);
                 m_p.setRangeEnd(float(at));
                 return fmt(how >= 1 && how <= 2 ? "range end %.3f (the play position)"
                                                 : "range end %.3f",
                            at);
             }},
            {"loop", 5, true,
             [this] {
                 m_p.toggleLoop();
                 return std::string(m_p.isLooping() ? "loop on" : "loop off");
             }},
            {"speed", 6, false,
             [this] {
                 const double ratio
                         = std::round(std::exp(uniform(std::log(0.5), std::log(2.0))) * 100.0)
                         / 100.0;
                 m_p.setTimeRatio(ratio);
                 m_liveChange = true;
                 return fmt("speed: ratio %.2f", ratio);
             }},
            {"pitch", 4, false,
             [this] {
                 const int semitones = pick(-12, 12);
                 m_previousPitch = std::max(m_previousPitch, m_p.getPitchScale());
                 m_pitchUntil = framesPulled() + size_t(framesFor(250.0));
                 m_p.setPitchScale(std::pow(2.0, semitones / 12.0));
                 m_previousPitch = std::max(m_previousPitch, m_p.getPitchScale());
                 m_liveChange = true;
                 return fmt("pitch %+.0f semitones", semitones);
             }},
            {"engine", 2, true,
             [this] {
                 m_p.setFinerEngine(!m_p.isFinerEngine());
                 return std::string(m_p.isFinerEngine() ? "engine: finer" : "engine: faster");
             }},
            {"crispness", 2, true,
             [this] {
                 const int c = pick(0, 6);
                 m_p.setCrispness(c);
                 return fmt("crispness %.0f", c);
             }},
            {"centre focus", 1, true,
             [this] {
                 m_p.setCenterFocus(!m_p.isCenterFocus());
                 return std::string(m_p.isCenterFocus() ? "centre focus on" : "centre focus off");
             }},
            {"level", 3, false,
             [this] {
                 const double db = chance(0.3) ? 0.0 : double(pick(-12, 6));
                 m_previousGain = m_p.getOutputGain();
                 m_gainUntil = framesPulled() + size_t(framesFor(15.0));
                 m_p.setOutputGain(float(std::pow(10.0, db / 20.0)));
                 return fmt("level %+.0f dB", db);
             }},
            {"open", 3, true,
             [this] {
                 const int index = pick(0, int(fixtures().size()) - 1);
                 openFile(index);
                 return std::string("open ") + fixtures()[size_t(index)].name;
             }},
            {"preview", 2, true,
             [this] {
                 const double at = uniform(0.0, 1.0);
                 m_p.preview(float(at));
                 return fmt("preview %.3f", at);
             }},
            {"end preview", 2, true,
             [this] {
                 m_p.endPreview();
                 return std::string("end preview");
             }},
    };
}

void Sequence::openFile(int index)
{
    m_p.open(fixtures()[size_t(index)].path);
    ASSERT_TRUE(waitForRead(m_p)) << "the fixture was not read";
    m_openCut = true;
    m_rebuildFiner = m_p.isFinerEngine();
    m_rebuildFocus = m_p.isCenterFocus();
    m_rebuildClass = windowClassFor(m_p.getCrispness());
}

// A stretcher for other engine settings is built on the rebuilding thread; the pulls go on only
// once it is there, so that the sequence hears the same on every run.
void Sequence::waitForRebuild(const int builtBefore[2])
{
    const int cls = windowClassFor(m_p.getCrispness());
    if (m_p.getBlockCount() == 0
        || (m_p.isFinerEngine() == m_rebuildFiner && m_p.isCenterFocus() == m_rebuildFocus
            && cls == m_rebuildClass)) {
        return;
    }
    m_rebuildFiner = m_p.isFinerEngine();
    m_rebuildFocus = m_p.isCenterFocus();
    m_rebuildClass = cls;
    waitUntil([&] { return m_logger->built(m_rebuildFiner) > builtBefore[m_rebuildFiner]; }, 5.0);
    // the line comes at the start of the build, which may take long on a loaded machine
    waitUntil([&] { return !m_p.isRebuilding(); }, 10.0);
}

void Sequence::pullOnce(int n)
{
    Processor &p = m_p;
    const bool wasPlaying = p.isPlaying();
    const bool wasPreviewing = !wasPlaying && p.getPreviewPosition() >= 0;
    const int endsBefore = m_ended;
    const int blockBefore = p.getPlayingAudioBlock();
    const int rate = std::max(1, p.getSampleRate());
    const size_t at = framesPulled();

    std::vector<float *> ptrs;
    for (auto &b : m_buffers) {
        ptrs.push_back(b.data());
    }
    enginetest::clearAllocationCount();
    enginetest::armAllocationCounterOnThisThread(true);
    p.getSourceSamples(ptrs.data(), kChannelsOut, n);
    enginetest::armAllocationCounterOnThisThread(false);
    const long allocations = enginetest::allocationCount();
    m_seconds += double(n) / rate;

    for (int c = 0; c < kChannelsOut; ++c) {
        m_heard[c].insert(m_heard[c].end(), m_buffers[c].begin(), m_buffers[c].begin() + n);
    }
    if (allocations > 0 && !m_liveChange && !m_growing) {
        fail(m_step, "allocation",
             std::to_string(allocations) + " in a pull of " + std::to_string(n)
                     + " frames, against 0 (" + (p.isFinerEngine() ? "finer" : "faster")
                     + " engine)");
    }
    m_liveChange = false;
    m_growing = false;

    // playEnded: once per end, and only for an end.
    const int ends = m_ended - endsBefore;
    const bool nowPlaying = p.isPlaying();
    // A preview that runs into the file's end stops at once, and its end is reported once its
    // tail has played out.
    // So is one that had fallen silent while playing, when a pause came before its report.
    bool silent = true;
    for (int i = 0; i < n && silent; ++i) {
        silent = m_buffers[0][size_t(i)] == 0.f;
    }
    m_endOwed = m_endOwed || (wasPreviewing && !nowPlaying && p.getPreviewPosition() < 0)
            || (wasPlaying && silent);
    if (ends > 0 && !wasPlaying && !wasPreviewing && !m_endOwed) {
        fail(m_step, "playEnded", "emitted while nothing played");
    } else if (ends > 1) {
        fail(m_step, "playEnded", std::to_string(ends) + " times in one pull");
    }
    if (ends > 0) {
        m_endOwed = false;
    }
    if (wasPlaying && !nowPlaying && ends == 0) {
        fail(m_step, "playEnded", "playback stopped without it");
    }

    // What the frames may hold.
    const double gain = p.getOutputGain();
    const bool pitchMoving = at < m_pitchUntil;
    const double pitch
            = pitchMoving ? std::max(m_previousPitch, p.getPitchScale()) : p.getPitchScale();
    if (!pitchMoving) {
        m_previousPitch = p.getPitchScale();
    }
    const bool gainMoving = at < m_gainUntil;
    const double gainHi = gainMoving ? std::max(gain, m_previousGain) : gain;
    const double gainLo = gainMoving ? std::min(gain, m_previousGain) : gain;
    const BlockRange range = blockRange(p);
    if (p.isLooping() && range.opposite) {
        m_oppositeUntil = at + size_t(n) + size_t(framesFor(300.0 * p.getTimeRatio()));
    }
    // Without looping, the play position goes back to the range's start once the range's last
    // block is fed: the sound fades out and its end follows, and nothing is expected until
    // something moves the position again.
    // A range of up to 16 blocks (4096 frames) can be fed whole by one pull, since the
    // stretcher's first pulls take thousands of frames: the position is then back at its start
    // without having been seen to move.
    const bool endFed = wasPlaying && !p.isLooping()
            && (blockBefore > range.first
                || (range.end - range.first <= 16 && blockBefore == range.first))
            && p.getPlayingAudioBlock() == range.first;
    m_ending = m_ending || endFed;
    const bool expected = (wasPlaying && nowPlaying && !m_ending)
            || (wasPreviewing && !nowPlaying && p.getPreviewPosition() >= 0);
    const bool opposite = at < m_oppositeUntil;
    // Nothing plays or previews: once a fade, the stretcher's tail and the silence behind it
    // for what the device holds are over, nothing is heard.
    const bool quiet = !wasPlaying && !wasPreviewing && !nowPlaying && p.getPreviewPosition() < 0;
    if (!quiet) {
        m_idleSince = at + size_t(n);
    }
    const double quietAfter
            = 2.0 * m_largestPull + framesFor(300.0 * std::max(1.0, p.getTimeRatio()));
    const double own = ownStep(pitch, rate, gainHi);
    for (int i = 0; i < n; ++i) {
        const size_t t = at + size_t(i);
        FrameNote note;
        note.ownStepVal = own;
        const double fresh = t >= m_settleUntil ? kStepBound
                : m_fromFileStart               ? kStepBoundFileStart
                                                : kStepBoundFresh;
        note.stepBound = float(own * std::max(opposite ? kStepBoundOpposite : kStepBound, fresh));
        note.levelLo = float(toneDb(gainLo) - kLevelDb);
        note.levelHi = float(toneDb(gainHi) + kLevelDb);
        note.mode = quiet && double(t - m_idleSince) > quietAfter ? 3
                : !expected || t < m_settleUntil                  ? 0
                : opposite                                        ? 2
                                                                  : 1;
        note.finer = p.isFinerEngine();
        note.step = m_step;
        note.rate = rate;
        m_notes.push_back(note);
    }
    m_largestPull = std::max(m_largestPull, n);
    if (m_openCut) {
        // Without a device nothing is heard to the processor, so an open cannot fade the old
        // file out: the seam of the cut is not the processor's click.
        m_notes[at].stepBound = 1e9f;
        m_openCut = false;
    }
    if (ends > 0 || (wasPlaying && !nowPlaying) || endFed) {
        // The sound fades out before the end, the stretcher's tail plays out and silence
        // follows it for what the device holds (the largest pull, without a device): none of
        // that is a gap.
        const double back = 2.0 * m_largestPull
                + framesFor((3 * kFadeMs + 150.0) * std::max(1.0, p.getTimeRatio()));
        for (size_t t = at + size_t(n); t-- > 0 && double(at + size_t(n) - t) <= back;) {
            m_notes[t].mode = 0;
            // The engine's answer to its input fading out: as for its first output.
            m_notes[t].stepBound = std::max(m_notes[t].stepBound,
                                            float(m_notes[t].ownStepVal * kStepBoundFresh));
        }
    }
    if (m_tracePulls) {
        std::printf("    pull %4d: %s%s, preview %d, block %d, %.1f dB, largest step %.2fx%s\n", n,
                    wasPlaying              ? "playing"
                            : wasPreviewing ? "previewing"
                                            : "idle",
                    nowPlaying ? "" : " -> not playing", p.getPreviewPosition(),
                    p.getPlayingAudioBlock(), vnatest::rmsDb(m_buffers[0].data(), size_t(n)),
                    vnatest::maxJump(m_buffers[0].data(), size_t(n)) / own,
                    ends ? ", playEnded" : "");
    }
    if (ends > 0) {
        // The window pauses on playEnded, by a queued call: before its next pull.
        p.pause();
    }
}

void Sequence::pullFor(double ms)
{
    static const int sizes[] = {64, 128, 256, 441, 512, 1024, kLargestPull};
    const int n = sizes[pick(0, int(std::size(sizes)) - 1)];
    const int pulls = std::max(1, int(std::ceil(framesFor(ms) / n)));
    for (int i = 0; i < pulls; ++i) {
        pullOnce(n);
    }
}

void Sequence::noteState()
{
    const BlockRange r = blockRange(m_p);
    std::ostringstream o;
    o << (m_p.isFinerEngine() ? "finer, " : "faster, ") << fmt("ratio %.2f, ", m_p.getTimeRatio())
      << fmt("pitch %.2f, ", m_p.getPitchScale()) << m_p.getSampleRate() << " Hz, "
      << (m_p.isPlaying()                         ? "playing"
                  : m_p.getPreviewPosition() >= 0 ? "previewing"
                                                  : "paused")
      << (m_p.isLooping() ? ", looping" : "") << ", block " << m_p.getPlayingAudioBlock() << " of "
      << m_p.getBlockCount() << ", range " << r.first << "-" << r.end
      << (r.opposite ? " (ends in opposite phase)" : "") << ", ended " << m_ended;
    m_measures.back().state = o.str();
}

void Sequence::checkPosition()
{
    if (!m_p.isPlaying() || m_p.getBlockCount() == 0
        || double(framesPulled() - m_movedAt) < framesFor(50.0)) {
        return;
    }
    const BlockRange r = blockRange(m_p);
    const int q = m_p.getPlayingAudioBlock();
    if (q < r.first || q > r.end) {
        fail(m_step, "position",
             "block " + std::to_string(q) + " outside the range's blocks " + std::to_string(r.first)
                     + " to " + std::to_string(r.end));
    }
}

// Steps against each frame's bound, and the level in windows of 10 ms (50 ms for a blend in
// opposite phase) where the tone is expected.
void Sequence::checkRecording()
{
    const size_t frames = framesPulled();
    std::map<std::pair<int, std::string>, std::string> first; // the worst per step and check
    std::map<std::pair<int, std::string>, double> worst;
    auto note = [&](int step, const std::string &check, double excess, const std::string &text) {
        auto key = std::make_pair(step, check);
        if (!worst.count(key) || excess > worst[key]) {
            worst[key] = excess;
            first[key] = text;
        }
    };
    for (int c = 0; c < kChannelsOut; ++c) {
        const std::vector<float> &x = m_heard[c];
        for (size_t t = 1; t < frames; ++t) {
            const double step = std::fabs(double(x[t]) - double(x[t - 1]));
            const FrameNote &n = m_notes[t];
            StepMeasure &m = m_measures[size_t(n.step)];
            m.largestStep = std::max(m.largestStep, step / n.ownStepVal);
            if (step > n.stepBound) {
                note(n.step, "step", step / n.ownStepVal,
                     fmt("%.2fx the tone's own step", step / n.ownStepVal) + at(t)
                             + fmt(", against %.1fx", double(n.stepBound) / n.ownStepVal));
            }
        }
    }
    const std::vector<float> &x = m_heard[0];
    for (size_t t = 0; t < frames;) {
        const FrameNote &n0 = m_notes[t];
        const size_t len = size_t((n0.mode == 2 ? 0.05 : 0.01) * n0.rate);
        const size_t hop = len / 2;
        if (n0.mode == 0 || t + len > frames) {
            ++t;
            continue;
        }
        if (n0.mode == 3) {
            bool all = true;
            for (size_t i = t; i < t + len && all; ++i) {
                all = m_notes[i].mode == 3 && m_notes[i].rate == n0.rate;
            }
            const double db = vnatest::rmsDb(x.data() + t, len);
            const double tone = double(n0.levelLo) + kLevelDb;
            if (all && db > tone - kQuietDb) {
                note(n0.step, "sound", db - tone,
                     fmt("%.1f dB against the tone in 10 ms while nothing plays", db - tone) + at(t)
                             + fmt(", against %.0f dB", -kQuietDb));
            }
            t += all ? hop : 1;
            continue;
        }
        bool checked = true;
        double lo = 99.0, hi = -99.0;
        int mode = 1;
        for (size_t i = t; i < t + len && checked; ++i) {
            const FrameNote &n = m_notes[i];
            checked = n.mode != 0 && n.rate == n0.rate;
            lo = std::min(lo, double(n.levelLo));
            hi = std::max(hi, double(n.levelHi));
            mode = std::max(mode, int(n.mode));
        }
        if (!checked) {
            ++t;
            continue;
        }
        const double db = vnatest::rmsDb(x.data() + t, len);
        StepMeasure &m = m_measures[size_t(n0.step)];
        m.lowestDb = std::min(m.lowestDb, db);
        m.highestDb = std::max(m.highestDb, db);
        const double tone = lo + kLevelDb;
        const std::string where = at(t);
        if (mode == 2) {
            const double floor = tone - (n0.finer ? kOppositeFloorFinerDb : kOppositeFloorFasterDb);
            if (db < floor) {
                note(n0.step, "level", floor - db,
                     fmt("%.1f dB in 50 ms (ends in opposite phase)", db - tone) + where
                             + fmt(", against %.0f dB", floor - tone));
            }
        } else if (db < tone - kGapDb) {
            note(n0.step, "gap", tone - db,
                 fmt("%.1f dB against the tone in 10 ms", db - tone) + where
                         + fmt(", against %.0f dB", -kGapDb));
        } else if (db < lo || db > hi) {
            note(n0.step, "level", std::max(lo - db, db - hi),
                 fmt("%+.1f dB against the tone in 10 ms", db - tone) + where
                         + fmt(", against +-%.0f dB", kLevelDb));
        }
        t += hop;
    }
    for (const auto &[key, text] : first) {
        fail(key.first, key.second, text);
    }
}

std::vector<Failure> Sequence::run()
{
    const std::vector<Kind> table = kinds();
    std::vector<int> weights;
    for (const Kind &k : table) {
        weights.push_back(k.weight);
    }
    std::discrete_distribution<int> kindOf(weights.begin(), weights.end());

    // A start of the seed's own: the engine, a file, the loop off, playing.
    m_p.setFinerEngine(chance(0.5));
    if (m_p.isLooping()) {
        m_p.toggleLoop();
    }
    const int firstFile = pick(0, int(fixtures().size()) - 1);
    openFile(firstFile);
    m_stepText.push_back(std::string("start: ") + (m_p.isFinerEngine() ? "finer" : "faster")
                         + " engine, " + fixtures()[size_t(firstFile)].name + ", play");
    m_measures.emplace_back();
    m_p.setPlaying(true);
    m_settleUntil = size_t(settleFrames());
    m_fromFileStart = true;
    // The first pull is the largest, so that it grows the output buffers once for all.
    m_growing = true;
    pullOnce(kLargestPull);
    pullFor(200.0);
    checkPosition();
    noteState();

    for (m_step = 1; m_step <= kSteps; ++m_step) {
        const Kind &k = table[size_t(kindOf(m_rng))];
        const size_t at = framesPulled();
        const int builtBefore[2] = {m_logger->built(false), m_logger->built(true)};
        std::string text = k.apply();
        waitForRebuild(builtBefore);
        // Short waits land changes in one another's fades and blends; long ones reach wraps
        // and ends.
        const double ms = std::exp(uniform(std::log(2.0), std::log(600.0)));
        text += fmt(", then %.0f ms", ms);
        m_stepText.push_back(text);
        if (m_tracePulls) {
            std::printf("  step %d: %s\n", m_step, text.c_str());
        }
        m_measures.emplace_back();
        m_measures.back().from = at;
        if (k.settles) {
            m_settleUntil = std::max(m_settleUntil, at + size_t(settleFrames()));
            m_fromFileStart
                    = (m_p.isPlaying() ? m_p.getPlayingAudioBlock() : m_p.getPreviewPosition())
                    == 0;
            m_movedAt = at;
            const std::string name = k.name;
            // A range edit once the end has been fed is followed, but does not bring the
            // sound back: the end plays out.
            m_ending = m_ending
                    && (name == "pause" || name == "loop" || name == "engine" || name == "crispness"
                        || name == "centre focus" || name == "range start" || name == "range end");
        }
        pullFor(ms);
        checkPosition();
        noteState();
    }
    checkRecording();
    std::stable_sort(m_failures.begin(), m_failures.end(),
                     [](const Failure &a, const Failure &b) { return a.step < b.step; });
    if (m_verbose) {
        for (size_t i = 0; i < m_stepText.size(); ++i) {
            const StepMeasure &m = m_measures[i];
            std::printf("  step %2zu %-60s largest step %5.2fx", i, m_stepText[i].c_str(),
                        m.largestStep);
            if (m.lowestDb < 99.0) {
                std::printf("  level %.1f to %.1f dB", m.lowestDb, m.highestDb);
            }
            std::printf("\n           %s\n", m.state.c_str());
        }
    }
    return m_failures;
}

std::string describe(uint32_t seed, const Sequence &s, const std::vector<Failure> &failures)
{
    std::ostringstream out;
    for (const Failure &f : failures) {
        out << "seed " << seed << " step " << f.step << " (" << s.steps()[size_t(f.step)]
            << "): " << f.check << ": " << f.detail << "\n";
    }
    return out.str();
}

// Counts over a run of seeds, by check.
struct Tally
{
    int sequences = 0, failing = 0;
    long steps = 0;
    double seconds = 0.0; // of sound pulled
    std::map<std::string, int> byCheck;

    void add(const Sequence &s, const std::vector<Failure> &failures)
    {
        ++sequences;
        steps += long(s.steps().size());
        seconds += s.secondsPulled();
        std::map<std::string, bool> seen;
        for (const Failure &f : failures) {
            seen[f.check] = true;
        }
        for (const auto &[check, _] : seen) {
            ++byCheck[check];
        }
        failing += !failures.empty();
    }

    void print() const
    {
        std::printf("%d sequences, %ld steps, %.0f s of sound: %d failing", sequences, steps,
                    seconds, failing);
        for (const auto &[check, n] : byCheck) {
            std::printf("; %s in %d", check.c_str(), n);
        }
        std::printf("\n");
    }
};

struct SequenceTest : ::testing::Test
{
    static void SetUpTestSuite() { Varnule::VarnuleStretcher::setDefaultDebugLevel(1); }
    static void TearDownTestSuite() { Varnule::VarnuleStretcher::setDefaultDebugLevel(0); }
    vnatest::TemporaryHome home;
};

const char *env(const char *name)
{
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

} // namespace

TEST_F(SequenceTest, FixedSeeds)
{
    VNA_REQUIRE_ENGINE_AUDIO();
    if (env("VNA_SEQUENCE_SEED") || env("VNA_SEQUENCE_SECONDS")) {
        GTEST_SKIP() << "a seed or a time was asked for";
    }
    Tally tally;
    for (uint32_t seed = 1; seed <= 32; ++seed) {
        Sequence s(seed, false);
        const std::vector<Failure> failures = s.run();
        tally.add(s, failures);
        EXPECT_TRUE(failures.empty()) << describe(seed, s, failures);
    }
    tally.print();
}

TEST_F(SequenceTest, OneSeed)
{
    const char *seed = env("VNA_SEQUENCE_SEED");
    if (!seed) {
        GTEST_SKIP() << "VNA_SEQUENCE_SEED is not set";
    }
    VNA_REQUIRE_ENGINE_AUDIO();
    const uint32_t s = uint32_t(std::strtoul(seed, nullptr, 10));
    Sequence seq(s, true);
    const std::vector<Failure> failures = seq.run();
    std::printf("%s", describe(s, seq, failures).c_str());
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures";
}

TEST_F(SequenceTest, RandomSeedsForAWhile)
{
    const char *seconds = env("VNA_SEQUENCE_SECONDS");
    if (!seconds) {
        GTEST_SKIP() << "VNA_SEQUENCE_SECONDS is not set";
    }
    VNA_REQUIRE_ENGINE_AUDIO();
    const auto until = std::chrono::steady_clock::now()
            + std::chrono::seconds(std::strtol(seconds, nullptr, 10));
    std::random_device device;
    Tally tally;
    while (std::chrono::steady_clock::now() < until) {
        const uint32_t seed = device();
        Sequence s(seed, false);
        const std::vector<Failure> failures = s.run();
        tally.add(s, failures);
        if (!failures.empty()) {
            std::printf("seed %u fails:\n", seed);
            for (size_t i = 0; i < s.steps().size(); ++i) {
                std::printf("  step %2zu %s\n", i, s.steps()[i].c_str());
            }
            std::printf("%s", describe(seed, s, failures).c_str());
            std::fflush(stdout);
        }
    }
    tally.print();
    EXPECT_EQ(tally.failing, 0);
}
