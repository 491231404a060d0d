// Runs the built varnule-audio as a user would: command-line options, the debug log it writes,
// termination signals. Every run gets a home folder of its own.
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One run of the program in its own home folder.
class AppRun
{
public:
    // Only prepares the run: it makes the config folder and collects arguments and environment.
    // The program is launched by start, so a test can put files or settings into the home in
    // between.
    explicit AppRun(QStringList arguments = {}, std::map<std::string, std::string> env = {})
    {
        EXPECT_TRUE(m_home.isValid());
        QDir().mkpath(configDir());
        // emplace leaves a key that is already there alone, so values passed in by a test win over
        // these defaults.
        env.emplace("HOME", home());
        env.emplace("XDG_CONFIG_HOME", (m_home.path() + "/config").toStdString());
        env.emplace("XDG_DATA_HOME", (m_home.path() + "/data").toStdString());
        // Qt's offscreen platform draws without a display, so the tests also run on a machine that
        // has no desktop session.
        env.emplace("QT_QPA_PLATFORM", "offscreen");
        m_env = env;
        m_arguments = arguments;
    }

    // Covers a run that is still up, for example after a failed ASSERT left the test early. It is
    // killed and reaped here, before the members go, so the home folder is removed with no process
    // using it.
    ~AppRun()
    {
        // The guard matters: kill with -1 would signal every process this user may signal, and -1
        // is what m_pid holds when there is no child.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    void start()
    {
        // Everything the child needs is built before fork: several driver threads fork at
        // once, and a child of a threaded process may only make async-signal-safe calls (an
        // allocation there can hang on a lock another thread held at the fork).
        const std::string out = (m_home.path() + "/stdout").toStdString();
        const std::string err = (m_home.path() + "/stderr").toStdString();
        // The program path comes first because it serves both as argv[0] and as the file that
        // execve runs.
        std::vector<std::string> args = {VNA_APP_PATH};
        for (const QString &a : m_arguments) {
            args.push_back(a.toStdString());
        }
        std::vector<std::string> envStrings;
        for (char **e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            // DISPLAY is dropped to keep the child off the desktop, and VNA_TEST_HOOKS so that a
            // hook set in the calling shell does not leak in. Names found in m_env are skipped
            // because they are appended below; otherwise the child would see them twice.
            if (name != "DISPLAY" && name != "VNA_TEST_HOOKS" && !m_env.count(name)) {
                envStrings.push_back(entry);
            }
        }
        for (const auto &e : m_env) {
            envStrings.push_back(e.first + "=" + e.second);
        }
        // These hold pointers into args and envStrings, so neither of those may change from here
        // until execve.
        std::vector<char *> argv, envp;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        // execve finds the end of the argument list, and of the environment below, by its null
        // pointer.
        argv.push_back(nullptr);
        for (std::string &e : envStrings) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const std::string workingDirectory = home();
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            // Relative file arguments are taken from the run's home folder.
            if (chdir(workingDirectory.c_str()) != 0) {
                // _exit rather than exit: the child is a copy of the test process and must not run
                // its exit handlers or flush its buffered output a second time. Status 126 means
                // that the home could not be entered, 127 below that the program could not be
                // executed.
                _exit(126);
            }
            // O_TRUNC makes a second start on the same object replace the first run's output.
            // Plain files, unlike pipes, cannot fill up and block the child while nobody reads
            // them.
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }

    // Waits for the end of the run; -1 on timeout, -2 when a signal ended it.
    int wait(milliseconds timeout)
    {
        // Polls rather than blocks, so that a program that hangs gives -1 instead of hanging the
        // tests too.
        const auto end = Clock::now() + timeout;
        while (true) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                // The child is reaped and its pid may be given to another process, so it is
                // forgotten here; the destructor then has nothing to kill.
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            // Checked after waitpid, so even a zero timeout makes one attempt. m_pid is kept,
            // which leaves the child for a later wait or for the destructor.
            if (Clock::now() > end) {
                return -1;
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
    }

    // Runs to the end (for runs that do not stay up).
    int run()
    {
        start();
        // Gives -1 if the program is still up after a minute; the destructor then ends it.
        return wait(milliseconds(60000));
    }

    // Waits until start-up has reached the event loop.
    bool waitUntilRunning(milliseconds timeout = milliseconds(30000))
    {
        // The sign of a running program is a line in its debug log, so the log file is read again
        // every 2 ms until that line shows.
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            // A log left by an earlier run in the same home ends with its closing line.
            QFile file(logPath());
            // Reading at most 64 KiB keeps a poll cheap however long the log grows, but the line
            // looked for has to lie within that part. A log that does not exist yet reads as empty
            // and the wait goes on.
            const QByteArray head
                    = file.open(QIODevice::ReadOnly) ? file.read(65536) : QByteArray();
            if (head.contains("main: And we're running") && !head.contains("Debug log closed at")) {
                return true;
            }
            int status = 0;
            // A program that ended during start-up is noticed here without waiting for the
            // timeout. Its status is dropped and m_pid reset, so after false a caller must give up
            // on the run and not call wait.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
        return false;
    }

    // Needs a child that has been started and not yet reaped, since the pid is passed to kill as
    // it is.
    void signal(int number) { kill(m_pid, number); }

    QString logPath() const
    {
        // Follows from the XDG_DATA_HOME that the constructor sets, so it holds only for runs that
        // do not pass a value of their own.
        return m_home.path() + "/data/Trevanth Ltd/Varnule Audio/log/debug.log";
    }
    // Qt's native settings on Linux are a text file in INI style, which is why the tests can open
    // this path with QSettings::IniFormat.
    QString settingsPath() const { return configDir() + "/Varnule Audio.conf"; }
    QString homePath() const { return m_home.path(); }
    QStringList logLines() const
    {
        // Splitting text that ends in a newline leaves an empty last entry: "a\nb\n" gives a, b
        // and an empty string. Dropping it makes last() the final log line, and gives an empty
        // list for a missing log.
        QStringList lines = QString::fromUtf8(read(logPath())).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }
    // The lines' texts without their prefix, for lines written by `thread`.
    QStringList logTexts(const QString &thread = "Main") const
    {
        QStringList texts;
        // For Main, "@12 [Main]: main: Done" gives "main: Done". Lines without such a prefix, like
        // the opening line, are left out. The thread name goes into the pattern as it is, so
        // characters special to regular expressions would count as such.
        const QRegularExpression prefix("^@\\d+ \\[" + thread + "\\]: (.*)$");
        for (const QString &line : logLines()) {
            const auto match = prefix.match(line);
            if (match.hasMatch()) {
                texts << match.captured(1);
            }
        }
        return texts;
    }
    std::string out() const { return read(m_home.path() + "/stdout").toStdString(); }
    std::string err() const { return read(m_home.path() + "/stderr").toStdString(); }

private:
    QString configDir() const { return m_home.path() + "/config/Trevanth Ltd"; }
    std::string home() const { return m_home.path().toStdString(); }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        // A missing file reads as empty, so the checks fail on the contents instead of on the
        // opening.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The folder is deleted together with this object, so logs, output and settings must be read
    // while the AppRun still exists.
    QTemporaryDir m_home;
    std::map<std::string, std::string> m_env;
    QStringList m_arguments;
    // Above 0 exactly while there is a child that has not been reaped.
    pid_t m_pid = -1;
};

// A short stereo 16-bit WAV of a 440 Hz tone.
void writeTone(const QString &path, double seconds = 1.0)
{
    const int rate = 44100;
    const int frames = int(seconds * rate);
    QByteArray data;
    for (int i = 0; i < frames; ++i) {
        // The amplitude of 8000 stays well inside the 16-bit range of 32767. Both channels get the
        // same sample, low byte first as WAV requires.
        const auto v = qint16(std::lrint(8000.0 * std::sin(2 * M_PI * 440.0 * i / rate)));
        for (int c = 0; c < 2; ++c) {
            data.append(char(v & 0xff));
            data.append(char((v >> 8) & 0xff));
        }
    }
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    // QDataStream writes big-endian unless told otherwise, while the numbers in a RIFF file are
    // little-endian.
    stream.setByteOrder(QDataStream::LittleEndian);
    // writeRawData puts down the bare four characters; the stream operator for strings would add a
    // length in front.
    stream.writeRawData("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
    // samples. One second has 44100 * 4 = 176400 bytes of samples, which makes 176436.
    stream << quint32(36 + data.size());
    stream.writeRawData("WAVEfmt ", 8);
    // Uncompressed 16-bit stereo: a frame takes 4 bytes, hence rate * 4 bytes per second.
    stream << quint32(16) << quint16(1) << quint16(2) << quint32(rate) << quint32(rate * 4)
           << quint16(4) << quint16(16);
    stream.writeRawData("data", 4);
    stream << quint32(data.size());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(header + data);
}

// Runs the program until it is up, ends it with SIGTERM and checks that it ended well.
void runAndTerminate(AppRun &run)
{
    run.start();
    // A failed ASSERT leaves this helper only; the calling test goes on and its own checks run as
    // well.
    ASSERT_TRUE(run.waitUntilRunning()) << run.err();
    run.signal(SIGTERM);
    // Status 0 means that the program handled the signal and left by itself. Had the signal killed
    // it, wait would return -2.
    EXPECT_EQ(run.wait(milliseconds(10000)), 0)
            << run.err() << run.logLines().join('\n').toStdString();
}

TEST(VarnuleAudio, VersionOptionPrintsNameAndVersion)
{
    for (const char *option : {"--version", "-v"}) {
        AppRun run({option});
        EXPECT_EQ(run.run(), 0);
        EXPECT_EQ(run.out(), "Varnule Audio 3.0.1\n");
    }
}

TEST(VarnuleAudio, UnknownOptionsPrintTheHelpAndExitWithStatusZero)
{
    // --help and -h take the same way as an option nobody knows: usage on standard output, the
    // complaint on standard error, status 0.
    for (const char *option : {"--no-such-option", "--help", "-h"}) {
        AppRun run({option, "song.wav"});
        EXPECT_EQ(run.run(), 0) << option;
        const std::string out = run.out();
        // With position 0, rfind can match only at the very start, so this says that the output
        // begins with the usage line.
        EXPECT_EQ(out.rfind("Usage: ", 0), 0u) << out;
        EXPECT_NE(out.find("--clear-config"), std::string::npos);
        EXPECT_NE(run.err().find("Unknown option"), std::string::npos) << run.err();
        EXPECT_FALSE(run.logTexts().contains("main: And we're running")) << "it never ran";
        EXPECT_FALSE(run.logTexts().contains("main: Opening file argument from command line: "
                                             "song.wav"));
    }
}

TEST(VarnuleAudio, StartUpAndSignalLinesInTheDebugLog)
{
    // Relative names work because start makes the home the working directory. Just song.wav is
    // created there.
    AppRun run({"--verbose", "song.wav", "other.wav"});
    writeTone(run.homePath() + "/song.wav");
    runAndTerminate(run);
    const QStringList lines = run.logLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(QRegularExpression("^Debug log opened at .+$").match(lines[0]).hasMatch());
    // Starts at 1 because the opening line carries no time and thread prefix.
    for (int i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(QRegularExpression("^@\\d+ \\[(Main|FileRead|Playback)\\]: .+$")
                            .match(lines[i])
                            .hasMatch())
                << lines[i].toStdString();
    }
    const QStringList texts = run.logTexts();
    // Entries are compared as beginnings of lines, so parts that vary, such as the languages or
    // the closing time, are left off.
    const QStringList expected = {
            "Varnule Audio v3.0.1 (Linux 64-bit, Intel) starting",
            "main: Loading translations for current UI language [first of: ",
            "main: ",
            "main: Created processor",
            "main: Created interface",
            "main: Showed interface",
            "main: Opening file argument from command line: song.wav",
            "Processor::open: Succeeded",
            "main: And we're running",
            "Signal 15 caught, exiting",
            "main: Application closed, cleaning up",
            "main: Done",
            "Debug log closed at ",
    };
    // The index only moves forward: an entry must be found at or after the line that matched the
    // one before, and other lines in between are passed over. After a missing entry the index
    // stays at the end, so the first message names the real gap.
    int at = 0;
    for (const QString &want : expected) {
        while (at < texts.size() && !texts[at].startsWith(want)) {
            ++at;
        }
        EXPECT_LT(at, texts.size()) << "missing, or out of order: " << want.toStdString() << "\n"
                                    << texts.join('\n').toStdString();
    }
    EXPECT_FALSE(texts.contains("Note: Failed to find icon files in resources"));
    EXPECT_FALSE(texts.join('\n').contains("other.wav")) << "only the first file is taken";
}

TEST(VarnuleAudio, EverySignalEndsTheRunWithStatusZero)
{
    for (int number : {SIGINT, SIGHUP, SIGQUIT}) {
        AppRun other;
        other.start();
        ASSERT_TRUE(other.waitUntilRunning());
        other.signal(number);
        EXPECT_EQ(other.wait(milliseconds(10000)), 0) << number;
        EXPECT_TRUE(other.logTexts().contains(QString("Signal %1 caught, exiting").arg(number)));
    }
}

TEST(VarnuleAudio, ASecondRunStartsAFreshLog)
{
    AppRun run;
    runAndTerminate(run);
    // The same object means the same home, so this run finds the first run's log in place. Had it
    // been appended to, the counts below would be 2.
    runAndTerminate(run);
    const QStringList lines = run.logLines();
    EXPECT_EQ(lines.filter(QRegularExpression("^Debug log opened at ")).size(), 1);
    // The device layer's lines differ a little from run to run; the start-up's do not.
    EXPECT_EQ(lines.filter(QRegularExpression("Varnule Audio v.* starting$")).size(), 1);
    EXPECT_EQ(lines.filter(QRegularExpression("main: Done$")).size(), 1);
}

// The options act before the window exists; the window then writes its own keys (the theme and
// the device while it runs, the last-run version when it closes).
TEST(VarnuleAudio, ClearConfigAndWhatsNew)
{
    // The settings object is destroyed when the lambda returns, which writes the file. Call this
    // before start so that the program finds the values.
    const auto prepare = [](const AppRun &run) {
        QSettings settings(run.settingsPath(), QSettings::IniFormat);
        settings.setValue("General/looping", true);
        settings.setValue("Version/Last Run Version", "3.0.1");
    };
    {
        AppRun run({"--whats-new"});
        prepare(run);
        run.start();
        ASSERT_TRUE(run.waitUntilRunning()) << run.err();
        {
            QSettings settings(run.settingsPath(), QSettings::IniFormat);
            EXPECT_TRUE(settings.contains("Version/Last Run Version"));
            // The key is there but empty, which differs from a cleared configuration, where it is
            // absent. The looping value shows that --whats-new leaves other settings alone.
            EXPECT_EQ(settings.value("Version/Last Run Version").toString(), "");
            EXPECT_TRUE(settings.value("General/looping").toBool());
        }
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(milliseconds(10000)), 0);
        // A new object reads the file as the ended program left it: closing the window has put the
        // version back.
        QSettings settings(run.settingsPath(), QSettings::IniFormat);
        EXPECT_EQ(settings.value("Version/Last Run Version").toString(), "3.0.1");
    }
    for (QStringList options :
         {QStringList{"--clear-config"}, QStringList{"--clear-config", "--whats-new"}}) {
        AppRun run(options);
        prepare(run);
        run.start();
        ASSERT_TRUE(run.waitUntilRunning()) << run.err();
        {
            QSettings settings(run.settingsPath(), QSettings::IniFormat);
            QStringList keys = settings.allKeys();
            keys.sort();
            // Neither prepared key survives, and with both options the version key is absent too.
            // What remains are keys that the running window wrote itself.
            EXPECT_EQ(keys,
                      QStringList({"Audio Devices/Implementation", "Audio Devices/Playback Device",
                                   "General/theme"}))
                    << keys.join(',').toStdString();
        }
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(milliseconds(10000)), 0);
    }
}

TEST(VarnuleAudio, TranslationsForTheUserInterfaceLanguage)
{
    const struct
    {
        const char *language;
        const char *line;
    } cases[] = {
            {"de", "main: Loaded translations"},
            {"fr", "main: Failed to load any translations for preferred language"},
    };
    for (const auto &c : cases) {
        // The region is chosen by the first letter of the language, so a case beyond de and fr
        // needs this extended.
        const std::string locale
                = std::string(c.language) + "_" + (c.language[0] == 'd' ? "DE" : "FR");
        // Setting all three variables keeps anything inherited from the tests' own environment
        // from deciding the language.
        AppRun run({},
                   {{"LANGUAGE", c.language},
                    {"LC_ALL", locale + ".UTF-8"},
                    {"LANG", locale + ".UTF-8"}});
        runAndTerminate(run);
        const QStringList texts = run.logTexts();
        EXPECT_TRUE(texts.contains(c.line)) << texts.join('\n').toStdString();
        EXPECT_FALSE(
                texts.filter(QRegularExpression(
                                     QString("^main: Loading translations for current UI language "
                                             "\\[first of: %1.*\\]$")
                                             .arg(c.language)))
                        .isEmpty())
                << texts.join('\n').toStdString();
    }
}

TEST(VarnuleAudio, AnExceptionDuringStartUpEndsWithStatusOne)
{
    AppRun run({}, {{"VNA_TEST_HOOKS", "throw"}});
    EXPECT_EQ(run.run(), 1);
    const QStringList texts = run.logTexts();
    const int failure = texts.indexOf(
            "Uncaught exception at top level: Test hook: failure during start-up - exiting");
    ASSERT_GE(failure, 0) << texts.join('\n').toStdString();
    // Exactly one line of the main thread may follow the failure, the closing line checked next.
    ASSERT_EQ(failure + 2, texts.size());
    EXPECT_TRUE(texts.last().startsWith("Debug log closed at "));
}

// Terminations that land while every thread is writing to the debug log: each run must end
// with status 0 within 2 s of its signal, with the signal's line in its log.
TEST(VarnuleAudio, TwoHundredTerminationsWhileLoggingHeavily)
{
    constexpr int runs = 200;
    // Leave half the machine to the programs under test.
    const int parallel = int(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u));
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitized process needs a good part of a second just to unmap its shadow memory at
    // exit, more on a loaded machine; the optimised build ends within about 0.1 s.
    constexpr long boundMs = 6000;
#else
    constexpr long boundMs = 2000;
#endif
    struct Outcome
    {
        // wait returns an exit status from 0 up, -1 or -2, so -3 marks a run that never got as far
        // as being signalled.
        int status = -3;
        long msAfterSignal = 0;
        bool signalLine = false, closingLine = false, flooded = false;
        std::string err;
    };
    // Sized before the threads start and not resized, so drivers can fill in their own elements
    // without a lock.
    std::vector<Outcome> outcomes(runs);
    std::vector<std::thread> drivers;
    for (int d = 0; d < parallel; ++d) {
        drivers.emplace_back([d, parallel, &outcomes] {
            std::mt19937 random(20221 + d);
            std::uniform_int_distribution<int> delayMs(0, 40);
            // The runs are dealt out in steps: with 4 drivers, driver 1 takes 1, 5, 9 and so on up
            // to 197, and no two drivers share one.
            for (int r = d; r < runs; r += parallel) {
                Outcome &outcome = outcomes[size_t(r)];
                // The leak check that AddressSanitizer makes at exit takes the better part
                // of a second on its own; these runs measure how fast the program ends.
                const char *asan = getenv("ASAN_OPTIONS");
                // Options already set for the tests are kept, with this one added behind them.
                AppRun run({},
                           {{"VNA_TEST_HOOKS", "flood"},
                            {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}});
                run.start();
                if (!run.waitUntilRunning()) {
                    // The status stays at -3, so the check after the join fails for this run and
                    // shows its error output.
                    outcome.err = run.err();
                    continue;
                }
                std::this_thread::sleep_for(milliseconds(delayMs(random)));
                const auto signalled = Clock::now();
                run.signal(SIGTERM);
                // Waits far longer than the bound allows, so a slow end is reported with its time
                // and not just as a timeout.
                outcome.status = run.wait(milliseconds(10000));
                outcome.msAfterSignal = long(
                        std::chrono::duration_cast<milliseconds>(Clock::now() - signalled).count());
                QFile log(run.logPath());
                const QByteArray text
                        = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
                outcome.signalLine = text.contains(" [Main]: Signal 15 caught, exiting\n");
                // Searching from the last byte but one skips the final newline. In "a\nb\n" it
                // finds the newline at index 1, so the text from index 2, "b\n", is the last line.
                const int lastLine = text.lastIndexOf('\n', -2);
                outcome.closingLine
                        = text.mid(lastLine + 1).contains(" [Main]: Debug log closed at ");
                outcome.flooded = text.contains(" [Flood1]: flood line ");
                outcome.err = run.err();
            }
        });
    }
    for (std::thread &driver : drivers) {
        driver.join();
    }
    long slowest = 0;
    int flooded = 0;
    for (int r = 0; r < runs; ++r) {
        const Outcome &o = outcomes[size_t(r)];
        EXPECT_EQ(o.status, 0) << "run " << r << ": " << o.err;
        EXPECT_LE(o.msAfterSignal, boundMs) << "run " << r;
        EXPECT_TRUE(o.signalLine) << "run " << r;
        EXPECT_TRUE(o.closingLine) << "run " << r;
        // Runs that were really logging when the signal came are counted, since the test means
        // little without them: of 200 runs, more than 150 must qualify.
        flooded += o.flooded ? 1 : 0;
        slowest = std::max(slowest, o.msAfterSignal);
    }
    // A signal sent at once can come before the writers have started.
    EXPECT_GT(flooded, runs * 3 / 4) << "runs in which the writers were logging";
    std::cout << "slowest end after its signal: " << slowest << " ms; " << flooded
              << " runs with the writers logging\n";
}

} // namespace
