// The application end to end: the built varnule-audio on the X server of the test services,
// driven by key presses through xdotool, playing to the PulseAudio null sink, whose monitor is
// recorded and measured (frequency in cents, durations, gaps and clicks).
#include "AudioServices.h"
#include "RealTimeBuild.h"
#include "TestSignals.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <utility>
#include <vector>

extern char **environ;

namespace {

constexpr double kRecordRate = 48000.0;

// Where a click lands in the target-tempo box once the detailed options are shown, in the
// window's pixels: from its right edge and from its top.
constexpr int kTempoBoxFromRight = 110;
constexpr int kTempoBoxFromTop = 58;
// The target-duration box, in the same column three rows below.
constexpr int kDurationBoxFromTop = 110;

// In a build that does not keep real time the key scenario still runs, each step waiting for the
// sound to end rather than for the time it takes in real time.
constexpr bool kRealTime = vnatest::kRealTimeBuild;

std::string run(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) {
            out += buf;
        }
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

std::string firstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

void sleepSeconds(double s)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(int(s * 1000)));
}

// Writes a stereo 32-bit float WAV.
void writeFloatWav(const QString &path, int rate, const std::vector<float> &mono)
{
    ASSERT_TRUE(
            vnatest::writeFloatWav(path.toStdString(), 2, rate, vnatest::interleave({mono, mono})));
}

// Writes 440 Hz at a quarter of full scale for `seconds`, faded in and out over 10 ms so that
// neither end clicks of its own.
void writeToneWav(const QString &path, int rate, int seconds)
{
    std::vector<float> s = vnatest::sine(440, rate, size_t(rate) * size_t(seconds), 0.25);
    const size_t fade = size_t(rate) / 100;
    for (size_t i = 0; i < fade; ++i) {
        const float g = float(i) / float(fade);
        s[i] *= g;
        s[s.size() - 1 - i] *= g;
    }
    writeFloatWav(path, rate, s);
}

// The application in a home folder of its own on the test X server.
class App
{
public:
    App(const std::string &display, const QString &file)
    {
        EXPECT_TRUE(m_home.isValid());
        const std::string home = m_home.path().toStdString();
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0
                || entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0
                || entry.rfind("XDG_DATA_HOME=", 0) == 0
                || entry.rfind("JACK_DEFAULT_SERVER=", 0) == 0) {
                continue;
            }
            env.push_back(entry);
        }
        env.push_back("DISPLAY=" + display);
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("HOME=" + home);
        env.push_back("XDG_CONFIG_HOME=" + home + "/config");
        env.push_back("XDG_DATA_HOME=" + home + "/data");
        // No JACK server by that name: the automatic device choice takes PulseAudio, whose
        // default sink is the null sink.
        env.push_back("JACK_DEFAULT_SERVER=vna-e2e-none");
        std::vector<char *> envp;
        for (auto &e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string app = VNA_APP_PATH;
        std::string arg = file.toStdString();
        char *argv[] = {app.data(), arg.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = home + "/output.txt";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~App()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool started() const { return m_pid > 0; }

    // The exit status once the process has ended within `seconds`; -1 otherwise.
    int waitForExit(double seconds)
    {
        for (int i = 0; i < int(seconds * 100); ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            sleepSeconds(0.01);
        }
        return -1;
    }

    // What the program wrote to its standard output and error.
    std::string output() const
    {
        QFile f(m_home.path() + "/output.txt");
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }

    QString debugLog() const
    {
        QFile f(m_home.path() + "/data/Trevanth Ltd/Varnule Audio/log/debug.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir m_home;
    pid_t m_pid = -1;
};

// The recording from the first to the last sample above the threshold.
std::vector<float> active(const std::vector<float> &x, float threshold = 0.02f)
{
    return zvtest::activePart(x, threshold, 0);
}

double seconds(const std::vector<float> &x)
{
    return double(x.size()) / kRecordRate;
}

// How long the recording holds sound: its 5 ms pieces that reach the threshold. A dropout of a
// device that a busy machine does not keep fed delays the sound but does not lengthen this.
double soundingSeconds(const std::vector<float> &x, float threshold = 0.05f)
{
    const size_t piece = size_t(kRecordRate / 200);
    size_t n = 0;
    for (size_t i = 0; i + piece <= x.size(); i += piece) {
        float peak = 0.f;
        for (size_t k = i; k < i + piece; ++k) {
            peak = std::max(peak, std::fabs(x[k]));
        }
        n += peak >= threshold ? 1 : 0;
    }
    return double(n * piece) / kRecordRate;
}

// Waits at least `minimum` seconds and then until the recorder has heard half a second of
// silence, for at most `limit` seconds in all.
void waitUntilQuiet(zvtest::MonitorRecorder &recorder, double minimum, double limit)
{
    sleepSeconds(minimum);
    for (double waited = minimum; waited < limit; waited += 0.1) {
        if (recorder.peakOfLast(size_t(kRecordRate / 2)) < 0.01f) {
            return;
        }
        sleepSeconds(0.1);
    }
}

// Frequency of the middle of a recording, guessed near `guess`.
double frequencyOf(const std::vector<float> &x, double guess)
{
    const std::vector<float> a = active(x);
    if (a.size() < size_t(kRecordRate * 0.4)) {
        return 0.0;
    }
    const size_t n = size_t(kRecordRate * 0.25);
    return vnatest::estimateFrequency(a.data() + a.size() / 2 - n / 2, n, kRecordRate, guess);
}

// The longest run of samples below the threshold inside the active part, in seconds.
double longestGap(const std::vector<float> &x, float threshold = 0.01f)
{
    const std::vector<float> a = active(x, 0.05f);
    size_t run = 0, longest = 0;
    for (float v : a) {
        run = std::fabs(v) < threshold ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return double(longest) / kRecordRate;
}

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *display = getenv("VNA_XVFB_DISPLAY");
        if (!display || !*display || !getenv("PULSE_SERVER")) {
            GTEST_SKIP() << "needs the X server and the sound server of scripts/services.sh";
        }
        m_display = display;
        ASSERT_TRUE(m_dir.isValid());
    }

    std::string xdotool(const std::string &args)
    {
        return run("DISPLAY=" + m_display + " xdotool " + args + " 2>/dev/null");
    }

    void key(const std::string &keys) { xdotool("key --delay 60 " + keys); }

    // A screenshot of the window as a PNG in the build tree; returns its path.
    QString screenshot(const std::string &window, const char *name)
    {
        const std::string path = std::string(VNA_SCREENSHOT_DIR) + "/" + name;
        run("DISPLAY=" + m_display + " import -window " + window + " '" + path + "' 2>/dev/null");
        return QString::fromStdString(path);
    }

    QSize windowSize(const std::string &window)
    {
        // "Geometry: 291x579" among the lines.
        const QString text = QString::fromStdString(xdotool("getwindowgeometry " + window));
        const QString size = text.section("Geometry: ", 1).section('\n', 0, 0);
        return QSize(size.section('x', 0, 0).toInt(), size.section('x', 1, 1).toInt());
    }

    // The program's window, the first visible one of its name (the program may have more,
    // unmapped), given the keyboard once the file is read and the window has settled. Empty
    // when none shows.
    std::string focusWindow()
    {
        const std::string window
                = firstLine(xdotool("search --sync --onlyvisible --name '^Varnule Audio$'"));
        if (!window.empty()) {
            xdotool("windowfocus --sync " + window);
            sleepSeconds(1.0);
        }
        return window;
    }

    // Clicks the "more" button (the bottom right of the compact window), which shows the
    // detailed options with the level control: the window grows to the right. Returns the
    // window's size before and after.
    std::pair<QSize, QSize> clickMore(const std::string &window)
    {
        const QSize compact = windowSize(window);
        xdotool("mousemove --window " + window + " " + std::to_string(compact.width() - 26) + " "
                + std::to_string(compact.height() - 28) + " click 1");
        sleepSeconds(0.5);
        return {compact, windowSize(window)};
    }

    // Pixels in the level meter's colours for a normal level (greens, which nothing else in
    // the day theme uses).
    static int meterPixels(const QString &png)
    {
        const QImage image(png);
        int n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.green() > c.red() + 60 && c.green() > c.blue() + 60 ? 1 : 0;
            }
        }
        return n;
    }

    // Starts the program on a 440 Hz tone of `seconds`, shows the detailed options, clicks into
    // the number box at `fromTop` in the column of the tempo and duration boxes (measured in
    // the day theme's layout), presses `keys` there and then Space; `played` is what the sink
    // heard until it was quiet again. The program is closed with Ctrl+W.
    void editABoxAndPlay(int seconds, int fromTop, const std::string &keys, const char *shot,
                         std::vector<float> &played)
    {
        const QString tone = m_dir.filePath("tone.wav");
        writeToneWav(tone, 48000, seconds);
        App app(m_display, tone);
        ASSERT_TRUE(app.started());
        const std::string window = focusWindow();
        ASSERT_FALSE(window.empty());
        const auto [compact, wide] = clickMore(window);
        ASSERT_GT(wide.width(), compact.width() * 2) << "the extras did not open";

        xdotool("mousemove --window " + window + " "
                + std::to_string(wide.width() - kTempoBoxFromRight) + " " + std::to_string(fromTop)
                + " click 1");
        key(keys);
        sleepSeconds(0.3);
        screenshot(window, shot);

        zvtest::MonitorRecorder recorder("vna_null.monitor");
        ASSERT_TRUE(recorder.waitForData());
        recorder.clear();
        key("space");
        waitUntilQuiet(recorder, seconds + 1.0, 60.0);
        played = recorder.channel(0);
        key("ctrl+w");
        EXPECT_EQ(app.waitForExit(10), 0) << app.output();
    }

    std::string m_display;
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(EndToEnd, KeysDriveThePlayerAndTheSinkHearsIt)
{
    // 440 Hz at 56320 Hz: exactly two cycles in every 256-frame block, so that a loop between
    // any two block boundaries (where the range keys put it) is seamless in the file itself and
    // a click in the recording is the player's own.
    const QString tone = m_dir.filePath("tone.wav");
    const int rate = 56320;
    writeToneWav(tone, rate, 4);

    App app(m_display, tone);
    ASSERT_TRUE(app.started());
    const std::string window = focusWindow();
    ASSERT_FALSE(window.empty());
    screenshot(window, "e2e-window.png");

    const auto [compact, wide] = clickMore(window);
    EXPECT_GT(wide.width(), compact.width() * 2) << "the extras did not open";
    const QString stopped = screenshot(window, "e2e-extras.png");

    zvtest::MonitorRecorder recorder("vna_null.monitor");
    ASSERT_TRUE(recorder.waitForData());

    // Space plays the whole file at the original speed: 440 Hz for four seconds. Meanwhile
    // the level meter lights in its level colour; it is dark before and after.
    recorder.clear();
    key("space");
    sleepSeconds(1.5);
    const QString playing = screenshot(window, "e2e-playing.png");
    waitUntilQuiet(recorder, 3.5, 40.0);
    std::vector<float> plain = recorder.channel(0);
    const QString ended = screenshot(window, "e2e-ended.png");
    EXPECT_EQ(meterPixels(stopped), 0);
    EXPECT_GT(meterPixels(playing), 50);
    EXPECT_EQ(meterPixels(ended), 0);
    const double plainSeconds = soundingSeconds(plain);
    EXPECT_GT(plainSeconds, 0.5) << "nothing reached the sink";
    if (kRealTime) {
        EXPECT_NEAR(vnatest::cents(frequencyOf(plain, 440), 440), 0.0, 3.0);
        EXPECT_NEAR(plainSeconds, 4.0, 0.12);
    }

    // Up raises the pitch a semitone.
    zvtest::MonitorRecorder up("vna_null.monitor");
    ASSERT_TRUE(up.waitForData());
    up.clear();
    key("Up a space");
    sleepSeconds(2.0);
    key("space");
    std::vector<float> raised = up.channel(0);
    const double semitone = 440.0 * std::pow(2.0, 1.0 / 12.0);
    if (kRealTime) {
        EXPECT_NEAR(vnatest::cents(frequencyOf(raised, semitone), semitone), 0.0, 3.0);
    }

    // Right, 25 times: +100 %, so the whole file plays in half the time.
    zvtest::MonitorRecorder fast("vna_null.monitor");
    ASSERT_TRUE(fast.waitForData());
    std::string rights;
    for (int i = 0; i < 25; ++i) {
        rights += " Right";
    }
    key(rights);
    fast.clear();
    key("a space");
    waitUntilQuiet(fast, 3.5, 40.0);
    std::vector<float> quick = fast.channel(0);
    const double quickSeconds = soundingSeconds(quick);
    if (kRealTime) {
        EXPECT_NEAR(quickSeconds / plainSeconds, 0.5, 0.5 * 0.03)
                << quickSeconds << " s against " << plainSeconds << " s";
        EXPECT_NEAR(vnatest::cents(frequencyOf(quick, semitone), semitone), 0.0, 3.0);
    }

    // "l" loops the range that "s" and "d" set while it plays: no gap and no click. A fault of
    // the loop shows at every wrap (about every 0.7 s) in every attempt; a machine too busy to
    // keep the device fed drops out now and then, so a clean attempt out of three will do.
    const double naturalJump = 2 * vnatest::kPi * semitone / kRecordRate * 0.25;
    key("l");
    double gap = 1.0, jump = 1.0;
    const int attempts = kRealTime ? 3 : 1;
    for (int attempt = 0; attempt < attempts && (gap >= 0.002 || jump >= 1.5 * naturalJump);
         ++attempt) {
        zvtest::MonitorRecorder loop("vna_null.monitor");
        ASSERT_TRUE(loop.waitForData());
        key("a space");
        sleepSeconds(0.4);
        key("s");
        sleepSeconds(0.6);
        key("d");
        // The end falls behind what has been fed ahead of the device: playback goes back to
        // the range's start at once, through the fade of a seek. The wraps come after it.
        sleepSeconds(0.2);
        loop.clear();
        sleepSeconds(3.0);
        screenshot(window, "e2e-looping.png");
        key("space");
        std::vector<float> looped = loop.channel(0);
        // The pause at the end cuts the tone: the checks end before it.
        ASSERT_GT(looped.size(), size_t(2.9 * kRecordRate));
        looped.resize(size_t(2.8 * kRecordRate));
        if (kRealTime) {
            EXPECT_GT(seconds(active(looped)), 2.7);
        }
        gap = longestGap(looped);
        const std::vector<float> a = active(looped, 0.05f);
        jump = vnatest::maxJump(a.data(), a.size());
        std::cout << "looping, attempt " << attempt + 1 << ": longest gap " << gap * 1000
                  << " ms, largest step " << jump << " (the tone's own " << naturalJump << ")\n";
        key("d s"); // stopped at the range's ends: both go back to the whole file
    }
    if (kRealTime) {
        EXPECT_LT(gap, 0.002);
        EXPECT_LT(jump, 1.5 * naturalJump);
    }
    std::cout << "440 Hz played as " << frequencyOf(plain, 440) << " Hz over " << plainSeconds
              << " s; a semitone up " << frequencyOf(raised, semitone) << " Hz; at +100 % "
              << quickSeconds << " s (ratio " << quickSeconds / plainSeconds << ")\n";

    // Ctrl+W closes the window and the program ends cleanly.
    key("ctrl+w");
    EXPECT_EQ(app.waitForExit(10), 0) << app.output();
    const QString log = app.debugLog();
    EXPECT_TRUE(log.contains("[Playback]")) << log.toStdString();
}

// A user types a tempo into the target-tempo box and presses Return, then Space: the keyboard
// is back with the window's shortcuts, so the file plays, at the typed tempo.
TEST_F(EndToEnd, ReturnInATempoBoxGivesSpaceBackToPlay)
{
    std::vector<float> played;
    // The target-tempo box: the second row of the tempo group, at the top of the detailed
    // options.
    editABoxAndPlay(2, kTempoBoxFromTop, "ctrl+a 7 5 Return", "e2e-typed-tempo.png", played);
    const double sounding = soundingSeconds(played);
    EXPECT_GT(sounding, 0.5) << "Space did not play: nothing reached the sink";
    if (kRealTime) {
        // 75 bpm against the source tempo (120, or what the estimator heard in a plain tone):
        // slower than the file's 2 seconds, at the file's pitch.
        EXPECT_GT(sounding, 2.0 * 1.2);
        EXPECT_NEAR(vnatest::cents(frequencyOf(played, 440), 440), 0.0, 3.0);
    }
    std::cout << "after typing 75 and Return, Space played " << sounding << " s\n";
}

// Up in a number box steps the box, not the pitch: twice in the target-duration box makes a
// 4-second file last 6 seconds, at the file's own pitch.
TEST_F(EndToEnd, UpInADurationBoxStepsTheBoxNotThePitch)
{
    std::vector<float> played;
    editABoxAndPlay(4, kDurationBoxFromTop, "Up Up Return", "e2e-stepped-duration.png", played);
    const double sounding = soundingSeconds(played);
    ASSERT_GT(sounding, 0.5) << "nothing reached the sink";
    const double frequency = frequencyOf(played, 440);
    if (kRealTime) {
        EXPECT_NEAR(vnatest::cents(frequency, 440), 0.0, 3.0);
        EXPECT_NEAR(sounding, 6.0, 0.15);
    }
    std::cout << "after Up twice in the duration box: " << sounding << " s at " << frequency
              << " Hz\n";
}
