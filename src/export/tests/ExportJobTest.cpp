// The export job against generated files: lengths, pitch and level of what it writes, onsets,
// cancelling, unwritable targets and batches with a bad file.
#include "ExportJob.h"

#include "IdleTime.h"
#include "RealTimeBuild.h"
#include "TestSignals.h"
#include "WavHeader.h"
#include "zvaudiostream/AudioReadStreamFactory.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

using namespace VNA;
using Varnule::VarnuleStretcher;

namespace {

using Channels = std::vector<std::vector<float>>;

void writeFile(const QString &path, const Channels &channels, size_t rate)
{
    std::unique_ptr<zelvane::AudioWriteStream> w(
            zelvane::AudioWriteStreamFactory::createWriteStream(
                    {path.toStdString(), channels.size(), rate}));
    const auto frames = vnatest::interleave(channels);
    w->putInterleavedFrames(channels[0].size(), frames.data());
    w->finish();
}

struct Decoded
{
    Channels channels;
    size_t rate = 0;
};

Decoded readFile(const QString &path)
{
    Decoded d;
    std::unique_ptr<zelvane::AudioReadStream> r(
            zelvane::AudioReadStreamFactory::createReadStream(path.toStdString()));
    const size_t c = r->getChannelCount();
    d.rate = r->getSampleRate();
    d.channels.resize(c);
    std::vector<float> buf(4096 * c);
    size_t got;
    while ((got = r->readInterleavedFrames(4096, buf.data())) > 0) {
        for (size_t i = 0; i < got; ++i) {
            for (size_t k = 0; k < c; ++k) {
                d.channels[k].push_back(buf[i * c + k]);
            }
        }
    }
    return d;
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    p.waitForFinished(60000);
    return QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

QByteArray hashOf(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

int offlineOptions(bool finer)
{
    int options = VarnuleStretcher::OptionIgnoredFlag | VarnuleStretcher::OptionPitchSteady;
    if (finer) {
        options |= VarnuleStretcher::OptionEngineV3;
    }
    return options;
}

ExportResult renderNow(const ExportItem &item)
{
    std::atomic<bool> cancel{false};
    return ExportJob::render(item, cancel, [](int) {});
}

// What a job still does after a cancel or a quit is measured in processor time, the whole
// process's (the faster engine renders on threads of its own): beside the other tests on a busy
// machine, the time on the clock also counts the turns the job waited for a processor, and the
// disk's time to remove a part file, which no cancel can shorten. The sanitizers make the same
// work several times slower.
class WorkClock
{
public:
    WorkClock() { m_start = now(); }
    long long elapsed() const { return (now() - m_start) / 1000000; }
    static constexpr long long kBound = vnatest::kRealTimeBuild ? 500 : 2000; // ms for a cancel

private:
    static long long now()
    {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
    }
    long long m_start;
};

// On the clock, the job ends soon too: its threads do not wait idly after the cancel. What the
// clock shows beyond that, the turns the threads waited for a processor, is left out of the idle
// time; removing the part file is the rest of it.
constexpr long long kIdleBound = 250; // ms

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

class ExportJobTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ExportJobTest, RatioTwoAndAnOctaveUpInBothEnginesAndBothFormats)
{
    struct Case
    {
        bool finer;
        const char *extension;
        size_t rate;
    };
    // Opus files are read back at 48 kHz, so their source is at that rate too.
    const Case cases[] = {{false, "wav", 44100},
                          {true, "wav", 44100},
                          {false, "opus", 48000},
                          {true, "opus", 48000}};
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << (k.finer ? "finer " : "faster ") << k.extension);
        const size_t frames = k.rate * 3 + 123;
        const auto tone = vnatest::sine(440.0, double(k.rate), frames, 0.5);
        const QString source = path(QString("tone%1.wav").arg(k.rate));
        writeFile(source, {tone, tone}, k.rate);
        const QString target = path(QString("out-%1.%2").arg(k.finer).arg(k.extension));

        const ExportResult r
                = renderNow({source, target, {2.0, 2.0, offlineOptions(k.finer), 0.0, 0.0}});
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.inputFrames, frames);
        EXPECT_EQ(r.outputFrames, 2 * frames);
        EXPECT_EQ(r.paddedFrames, 0u);

        Decoded d;
        if (QString(k.extension) == "wav") {
            // sox reads it, and counts the same frames.
            EXPECT_EQ(run("soxi", {"-s", target}), QString::number(2 * frames));
            d = readFile(target);
            EXPECT_EQ(d.channels[0].size(), 2 * frames);
        } else {
            const QString decoded = path("decoded.wav");
            run("opusdec", {"--quiet", "--rate", "48000", target, decoded});
            ASSERT_TRUE(QFile::exists(decoded));
            d = readFile(decoded);
            EXPECT_NEAR(double(d.channels[0].size()), double(2 * frames), 1.0);
            const Decoded ours = readFile(target);
            EXPECT_NEAR(double(ours.channels[0].size()), double(2 * frames), 1.0);
            QFile::remove(decoded);
        }
        ASSERT_EQ(d.channels.size(), 2u);
        const size_t from = d.channels[0].size() / 2 - 16384;
        const double f = vnatest::estimateFrequency(d.channels[0].data() + from, 32768,
                                                    double(d.rate), 880.0, 50.0);
        const double cents = vnatest::cents(f, 880.0);
        const double level = vnatest::rmsDb(d.channels[0].data() + from, 32768)
                - vnatest::rmsDb(tone.data() + tone.size() / 2 - 16384, 32768);
        printf("%s %s: %.3f cents, level %+.2f dB\n", k.finer ? "finer" : "faster", k.extension,
               cents, level);
        EXPECT_LT(std::fabs(cents), 2.0);
        EXPECT_LT(std::fabs(level), 1.0);
    }
}

// A damaged float file, its first second holding samples that are not numbers, or samples near
// the largest float: both engines render the rest of it at its level, and the file's whole length.
TEST_F(ExportJobTest, DamagedFloatSamplesNeitherSilenceNorFloodTheRest)
{
    const size_t rate = 44100;
    const auto tone = vnatest::sine(440.0, double(rate), 3 * rate, 0.5);
    std::vector<float> notNumbers = tone, huge = tone;
    notNumbers[1000] = std::numeric_limits<float>::quiet_NaN();
    notNumbers[2000] = std::numeric_limits<float>::infinity();
    notNumbers[3000] = -std::numeric_limits<float>::infinity();
    for (size_t i = 10000; i < 12000; ++i) {
        huge[i] = float(double(huge[i]) * 6.0e38); // up to 3e38
    }
    for (const std::vector<float> *damaged : {&notNumbers, &huge}) {
        const QString source = path("damaged.wav");
        vnatest::writeBytes(source.toStdString(),
                            vnatest::wavFile(3, 1, rate, 32, vnatest::floatBytes(*damaged)));
        for (const bool finer : {false, true}) {
            SCOPED_TRACE(testing::Message() << (finer ? "finer " : "faster ")
                                            << (damaged == &huge ? "huge" : "not numbers"));
            const QString target = path(QString("damaged-%1.wav").arg(finer));
            const ExportResult r
                    = renderNow({source, target, {1.5, 1.0, offlineOptions(finer), 0.0, 0.0}});
            ASSERT_TRUE(r.ok) << r.error.toStdString();
            EXPECT_EQ(r.outputFrames, size_t(4.5 * double(rate)));
            const Decoded d = readFile(target);
            ASSERT_EQ(d.channels.size(), 1u);
            ASSERT_EQ(d.channels[0].size(), r.outputFrames);
            // the undamaged last two seconds of the source, 1.5 times as long: a 0.5 sine, -9 dB
            const size_t from = size_t(2.5 * double(rate));
            EXPECT_NEAR(vnatest::rmsDb(d.channels[0].data() + from, 65536), -9.03, 1.0);
        }
    }
}

TEST_F(ExportJobTest, EveryCastanetHitComesOutOnceInBothEngines)
{
    const double rate = 44100.0;
    auto hits = vnatest::clickTrack(240.0, rate, size_t(rate * 4.0) - 4000, 7, 3.0, 0.8f);
    hits.insert(hits.begin(), size_t(rate * 0.3), 0.f);
    const auto in = vnatest::attacks(hits, rate);
    ASSERT_EQ(in.size(), 16u);
    const QString source = path("castanets.wav");
    writeFile(source, {hits, hits}, size_t(rate));
    for (const bool finer : {false, true}) {
        SCOPED_TRACE(finer ? "finer" : "faster");
        const QString target = path("castanets-out.wav");
        const ExportResult r = renderNow({source, target, {2.0, 1.0, offlineOptions(finer)}});
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        const auto out = vnatest::attacks(readFile(target).channels[0], rate);
        ASSERT_EQ(out.size(), in.size());
        double worst = 0.0;
        for (size_t k = 0; k < out.size(); ++k) {
            worst = std::max(worst, std::fabs(double(out[k]) - 2.0 * double(in[k])));
        }
        printf("%s: 16 of 16, worst offset %.1f ms\n", finer ? "finer" : "faster",
               1000.0 * worst / rate);
        EXPECT_LT(worst, rate * 0.010);
    }
}

TEST_F(ExportJobTest, CancelInTheMiddleLeavesNoFile)
{
    const size_t rate = 44100;
    const auto noise = vnatest::noise(rate * 30, 5, 0.3f);
    const QString source = path("long.wav");
    writeFile(source, {noise, noise}, rate);
    const QString target = path("long-out.wav");

    ExportJob job({{source, target, {1.5, 1.0, offlineOptions(true)}}});
    QSignalSpy finished(&job, &ExportJob::finished);
    job.start();
    while (job.getProgress() < 300 && job.isRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    job.cancel();
    job.wait();
    const auto results = job.getResults();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].cancelled);
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(filesIn(m_dir.path()), QStringList{"long.wav"});
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 1);

    // A job destroyed while it runs stops and leaves nothing either.
    {
        ExportJob running({{source, target, {1.5, 1.0, offlineOptions(false)}}});
        running.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(filesIn(m_dir.path()), QStringList{"long.wav"});
}

TEST_F(ExportJobTest, UnwritablePlacesGiveTheReasonAndKeepTheSource)
{
    const size_t rate = 44100;
    const auto tone = vnatest::sine(440.0, double(rate), rate * 4, 0.5);
    const QString source = path("source.wav");
    writeFile(source, {tone, tone}, rate);
    const QByteArray before = hashOf(source);

    // A full disk, as a file-size limit: the writer's failure comes back as its own reason, with
    // the name the user chose.
    {
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        const QString target = path("full.wav");
        const ExportResult r = renderNow({source, target, {1.0, 1.0, offlineOptions(false)}});
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.toStdString(),
                  "Failed to write to audio file '" + target.toStdString() + "'");
        EXPECT_EQ(filesIn(m_dir.path()), QStringList{"source.wav"});
    }

    // A folder the user may not write in. Root writes everywhere, so the render runs in a child
    // process as an ordinary user.
    const QString locked = path("locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    ASSERT_EQ(chmod(QFile::encodeName(m_dir.path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(source).constData(), 0644), 0);
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0555), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (geteuid() == 0 && setuid(65534) != 0) {
            _exit(2);
        }
        const ExportResult r
                = renderNow({source, locked + "/out.wav", {1.0, 1.0, offlineOptions(false)}});
        const QByteArray text = (r.ok ? QString("ok") : r.error).toUtf8();
        if (write(fds[1], text.constData(), size_t(text.size())) < 0) {
            _exit(3);
        }
        _exit(0);
    }
    close(fds[1]);
    QByteArray text;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) {
        text.append(buf, int(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(QString::fromUtf8(text),
              QString("Cannot write in the folder \"%1\": Permission denied").arg(locked));
    EXPECT_TRUE(filesIn(locked).isEmpty());
    chmod(QFile::encodeName(locked).constData(), 0755);

    EXPECT_EQ(hashOf(source), before);
}

TEST_F(ExportJobTest, RefusedInputsAndTargets)
{
    const size_t rate = 44100;
    const auto tone = vnatest::sine(440.0, double(rate), rate, 0.5);
    const QString source = path("a.wav");
    writeFile(source, {tone}, rate);
    const QString fifo = path("pipe.wav");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString link = path("same.wav");
    ASSERT_TRUE(QFile::link(source, link));

    struct Case
    {
        QString source, target, error;
    };
    const Case cases[] = {
            {fifo, path("x.wav"), QString("\"%1\" is not a regular file.").arg(fifo)},
            {path("missing.wav"), path("x.wav"),
             QString("The file \"%1\" no longer exists.").arg(path("missing.wav"))},
            {source, source,
             QString("The file would overwrite its own source \"%1\".").arg(source)},
            {source, link, QString("The file would overwrite its own source \"%1\".").arg(source)},
            {source, path("x.mp3"), "Audio can be saved as .wav or .opus only, not as \"x.mp3\"."},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.target.toStdString());
        const ExportResult r = renderNow({k.source, k.target, {}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, k.error);
    }
    EXPECT_EQ(filesIn(m_dir.path()), (QStringList{"a.wav", "pipe.wav", "same.wav"}));
}

TEST_F(ExportJobTest, BatchWithACorruptFileWritesTheOthersAndReportsIt)
{
    const size_t rate = 44100;
    const QString one = path("one.wav"), three = path("three.wav"), bad = path("two.wav");
    writeFile(one, {vnatest::sine(440.0, double(rate), rate, 0.5)}, rate);
    writeFile(three, {vnatest::sine(660.0, double(rate), rate / 2, 0.5)}, rate);
    {
        QFile f(bad);
        f.open(QIODevice::WriteOnly);
        f.write("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24);
    }
    const QString out = path("out");
    QDir().mkdir(out);
    std::vector<ExportItem> items;
    for (const QString &s : {one, bad, three}) {
        items.push_back(
                {s, out + "/" + QFileInfo(s).fileName(), {1.25, 1.0, offlineOptions(false)}});
    }
    ExportJob job(items);
    QSignalSpy progress(&job, &ExportJob::progressChanged);
    QSignalSpy itemDone(&job, &ExportJob::itemFinished);
    job.start();
    job.wait();
    QCoreApplication::processEvents();
    const auto results = job.getResults();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0].ok);
    EXPECT_FALSE(results[1].ok);
    EXPECT_TRUE(
            results[1].error.startsWith(QString("Invalid file format for file \"%1\"").arg(bad)))
            << results[1].error.toStdString();
    EXPECT_TRUE(results[2].ok);
    EXPECT_EQ(results[2].outputFrames, size_t(std::llrint(double(rate / 2) * 1.25)));
    EXPECT_EQ(filesIn(out), (QStringList{"one.wav", "three.wav"}));
    EXPECT_EQ(itemDone.count(), 3);
    ASSERT_GE(progress.count(), 2);
    EXPECT_EQ(progress.last().at(0).toInt(), 1000);
}

TEST_F(ExportJobTest, TargetTempoSetsTheRatioFromTheSourceTempo)
{
    const size_t rate = 44100;
    const auto beats = vnatest::clickTrack(120.0, double(rate), rate * 16, 3, 10.0, 0.8f);
    const QString source = path("beats.wav");
    writeFile(source, {beats}, rate);
    // A saved source tempo is taken as it is; without one the file's tempo is estimated.
    const ExportResult saved = renderNow(
            {source, path("saved.wav"), {1.0, 1.0, offlineOptions(false), 100.0, 125.0}});
    ASSERT_TRUE(saved.ok);
    EXPECT_DOUBLE_EQ(saved.timeRatio, 1.25);
    const ExportResult estimated
            = renderNow({source, path("estimated.wav"), {1.0, 1.0, offlineOptions(false), 100.0}});
    ASSERT_TRUE(estimated.ok);
    EXPECT_NEAR(estimated.sourceTempo, 120.0, 1.5);
    EXPECT_NEAR(estimated.timeRatio, 1.2, 0.015);
    EXPECT_EQ(estimated.outputFrames,
              size_t(std::llrint(double(beats.size()) * estimated.timeRatio)));
}

// Files whose headers claim what no stretcher can be built for, each in a batch between two good
// files: the job refuses it as playback does, within moments, and writes the other two. Before,
// such a file ended the program (more channels than the engine's resampler takes), overflowed
// (2^31 Hz), or took minutes and gigabytes (100 MHz).
struct HostileCase
{
    const char *name;
    uint32_t channels;
    uint32_t rate;
    uint32_t frames;
    const char *extension; // of the target
    const char *error;     // %1 stands for the file, %2 for the target
};

void PrintTo(const HostileCase &k, std::ostream *os)
{
    *os << k.name;
}

class HostileHeader
    : public ExportJobTest
    , public testing::WithParamInterface<HostileCase>
{ };

TEST_P(HostileHeader, IsThatFilesErrorAndTheOthersAreWritten)
{
    const HostileCase &k = GetParam();
    const QString good = path("good.wav"), hostile = path(QString("%1.wav").arg(k.name));
    writeFile(good, {vnatest::sine(440.0, 44100.0, 11025, 0.5)}, 44100);
    vnatest::writeBytes(
            hostile.toStdString(),
            vnatest::wavFile(1, k.channels, k.rate, 16, vnatest::tone16(k.channels, k.frames)));
    const QString out = path("out");
    QDir().mkdir(out);
    const QString target = out + "/hostile." + k.extension;
    for (const bool finer : {true, false}) {
        SCOPED_TRACE(finer ? "finer" : "faster");
        // A pitch change, as the default engine's resampler then runs.
        const ExportSettings settings{1.25, 2.0, offlineOptions(finer)};
        ExportJob job({{good, out + "/a.wav", settings},
                       {hostile, target, settings},
                       {good, out + "/b.wav", settings}});
        QElapsedTimer clock;
        clock.start();
        job.start();
        job.wait();
        const auto results = job.getResults();
        ASSERT_EQ(results.size(), 3u);
        EXPECT_TRUE(results[0].ok) << results[0].error.toStdString();
        EXPECT_FALSE(results[1].ok);
        EXPECT_FALSE(results[1].cancelled);
        EXPECT_EQ(results[1].error, QString(k.error).replace("%1", hostile).replace("%2", target));
        EXPECT_TRUE(results[2].ok) << results[2].error.toStdString();
        EXPECT_EQ(filesIn(out), (QStringList{"a.wav", "b.wav"}));
        printf("%s, %s: refused in a batch of 3 that took %lld ms\n", k.name,
               finer ? "finer" : "faster", static_cast<long long>(clock.elapsed()));
        EXPECT_LT(clock.elapsed(), 10000);
        for (const QString &f : filesIn(out)) {
            QFile::remove(out + "/" + f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
        Files, HostileHeader,
        testing::Values(
                HostileCase{"channels129", 129, 44100, 1000, "wav",
                            "Invalid file format for file \"%1\": unsupported channel count 129 "
                            "(at most 128 can be played)"},
                HostileCase{"channels256", 256, 44100, 1000, "wav",
                            "Invalid file format for file \"%1\": unsupported channel count 256 "
                            "(at most 128 can be played)"},
                HostileCase{"rate2147483647", 1, 2147483647u, 10000, "wav",
                            "Invalid file format for file \"%1\": unsupported sample rate "
                            "2147483647 Hz (8000 to 192000 Hz can be played)"},
                HostileCase{"rate100MHz", 1, 100000000, 10000, "wav",
                            "Invalid file format for file \"%1\": unsupported sample rate "
                            "100000000 Hz (8000 to 192000 Hz can be played)"},
                HostileCase{"rate192001", 2, 192001, 10000, "wav",
                            "Invalid file format for file \"%1\": unsupported sample rate 192001 "
                            "Hz (8000 to 192000 Hz can be played)"},
                HostileCase{"rate7999", 2, 7999, 10000, "opus",
                            "Invalid file format for file \"%1\": unsupported sample rate 7999 "
                            "Hz (8000 to 192000 Hz can be played)"},
                HostileCase{"rate10opus", 1, 10, 100, "opus",
                            "Invalid file format for file \"%1\": unsupported sample rate 10 Hz "
                            "(8000 to 192000 Hz can be played)"},
                HostileCase{"noFrames", 2, 44100, 0, "wav",
                            "The file holds no audio that can be read."},
                // Playable, but more than an Ogg Opus file holds: the writer's reason, with the
                // name the user chose.
                HostileCase{"channels9opus", 9, 44100, 1000, "opus",
                            "Failed to write file \"%2\": an Ogg Opus file holds 1 to 8 "
                            "channels, not 9"}),
        [](const testing::TestParamInfo<HostileCase> &p) { return p.param.name; });

// The edges of what is played are rendered: 128 channels with the pitch changed (the finer
// engine's resampler at its most), and the lowest and highest rates in both engines.
TEST_F(ExportJobTest, TheEdgesOfWhatPlaysAreRendered)
{
    struct Case
    {
        uint32_t channels, rate;
        bool finer;
    };
    const Case cases[] = {{128, 44100, true},
                          {1, 8000, true},
                          {1, 8000, false},
                          {2, 192000, true},
                          {2, 192000, false}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.channels << " channels at " << k.rate << " Hz, "
                                        << (k.finer ? "finer" : "faster"));
        const QString source = path("edge.wav");
        const uint32_t frames = k.rate / 8;
        vnatest::writeBytes(
                source.toStdString(),
                vnatest::wavFile(1, k.channels, k.rate, 16, vnatest::tone16(k.channels, frames)));
        const ExportResult r
                = renderNow({source, path("edge-out.wav"), {1.5, 2.0, offlineOptions(k.finer)}});
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.outputFrames, size_t(std::llrint(1.5 * double(frames))));
    }
}

// Cancel ends a running render within half a second wherever it finds it: in the study pass, in
// the rendering, in a tempo estimation, and at the highest rate that plays.
TEST_F(ExportJobTest, CancelEndsARenderWithinHalfASecond)
{
    struct Case
    {
        const char *name;
        uint32_t channels, rate;
        double seconds;
        int cancelAt; // progress, 0 to 1000; -1: as soon as it runs
        bool finer;
        double targetTempo;
    };
    const Case cases[] = {
            {"study", 2, 44100, 60.0, -1, true, 0.0},
            {"render, finer", 2, 44100, 20.0, 300, true, 0.0},
            {"render, faster", 2, 44100, 20.0, 300, false, 0.0},
            {"tempo estimation", 2, 44100, 60.0, -1, false, 120.0},
            {"2 channels at 192 kHz, finer", 2, 192000, 3.0, 300, true, 0.0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const QString source = path("cancel.wav");
        vnatest::writeBytes(
                source.toStdString(),
                vnatest::wavFile(1, k.channels, k.rate, 16,
                                 vnatest::tone16(k.channels, uint32_t(k.seconds * k.rate))));
        ExportJob job({{source,
                        path("cancel-out.wav"),
                        {1.5, 2.0, offlineOptions(k.finer), k.targetTempo, 0.0}}});
        QElapsedTimer started;
        started.start();
        job.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        while (job.isRunning() && job.getProgress() < k.cancelAt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(job.isRunning()) << "ended before it was cancelled";
        QElapsedTimer clock;
        clock.start();
        const WorkClock work;
        vnatest::IdleTime idle;
        job.cancel();
        job.wait();
        const long long idled = idle.stop();
        printf("%s: cancelled at %d after %lld ms, ended %lld ms later (%lld ms of work, %lld ms "
               "idle)\n",
               k.name, job.getProgress(), static_cast<long long>(started.elapsed()),
               static_cast<long long>(clock.elapsed()), work.elapsed(), idled);
        EXPECT_LT(work.elapsed(), WorkClock::kBound);
        EXPECT_LT(idled, kIdleBound);
        const auto results = job.getResults();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_TRUE(results[0].cancelled);
        EXPECT_EQ(filesIn(m_dir.path()), QStringList{"cancel.wav"});
    }
}

// With many channels, or at a high rate, one call into an engine is long, and longest in the
// finer engine after the final block, where it drains what is still buffered. Cancel still ends
// the render within half a second, in the middle of it and while the tail drains; the cancel is
// made from the progress report just before the final block goes in, so that the render is
// inside the drain when it looks again. The files are short: the drain does not depend on the
// length. The 128-channel files take minutes under the sanitizers, which the 16-channel ones
// take through the same steps: they run in the optimised build only.
TEST_F(ExportJobTest, CancelEndsAManyChannelRenderWithinHalfASecond)
{
    struct Case
    {
        const char *name;
        uint32_t channels, rate;
        double seconds;
        bool finer;
    };
    const Case cases[] = {
            {"16 channels at 192 kHz, finer", 16, 192000, 0.2, true},
            {"128 channels at 44.1 kHz, finer", 128, 44100, 0.3, true},
            {"128 channels at 192 kHz, finer", 128, 192000, 0.15, true},
            {"16 channels at 192 kHz, faster", 16, 192000, 0.2, false},
            {"128 channels at 192 kHz, faster", 128, 192000, 0.05, false},
    };
    const QString source = path("many.wav");
    for (const Case &k : cases) {
        if (k.channels > 16 && !vnatest::kRealTimeBuild) {
            continue;
        }
        vnatest::writeBytes(
                source.toStdString(),
                vnatest::wavFile(1, k.channels, k.rate, 16,
                                 vnatest::tone16(k.channels, uint32_t(k.seconds * k.rate))));
        for (const int cancelAt : {500, 980}) {
            SCOPED_TRACE(std::string(k.name) + ", cancelled at " + std::to_string(cancelAt));
            std::atomic<bool> cancel{false};
            QElapsedTimer clock;
            std::optional<WorkClock> work;
            std::optional<vnatest::IdleTime> idle;
            const ExportResult r = ExportJob::render(
                    {source, path("many-out.wav"), {1.5, 2.0, offlineOptions(k.finer)}}, cancel,
                    [&](int permille) {
                        if (permille >= cancelAt && !cancel.load()) {
                            clock.start();
                            work.emplace();
                            idle.emplace();
                            cancel.store(true);
                        }
                    });
            ASSERT_TRUE(work) << "ended before it was cancelled";
            const long long idled = idle->stop();
            printf("%s: cancelled at %d, ended %lld ms later (%lld ms of work, %lld ms idle)\n",
                   k.name, cancelAt, static_cast<long long>(clock.elapsed()), work->elapsed(),
                   idled);
            EXPECT_LT(work->elapsed(), WorkClock::kBound);
            EXPECT_LT(idled, kIdleBound);
            EXPECT_TRUE(r.cancelled);
            EXPECT_EQ(filesIn(m_dir.path()), QStringList{"many.wav"});
        }
    }
}

// Quitting while an export runs destroys its job, which ends within a second, here while the
// finer engine drains a file of 128 channels at 192 kHz (16 channels under the sanitizers).
TEST_F(ExportJobTest, DestroyingARunningJobEndsWithinASecond)
{
    const uint32_t channels = vnatest::kRealTimeBuild ? 128 : 16;
    const uint32_t rate = 192000;
    const QString source = path("quit.wav");
    vnatest::writeBytes(
            source.toStdString(),
            vnatest::wavFile(1, channels, rate, 16, vnatest::tone16(channels, rate * 15 / 100)));
    std::unique_ptr<ExportJob> job(
            new ExportJob({{source, path("quit-out.wav"), {1.5, 2.0, offlineOptions(true)}}}));
    job->start();
    while (job->isRunning() && job->getProgress() < 980) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(job->isRunning()) << "ended before the quit";
    QElapsedTimer clock;
    clock.start();
    const WorkClock work;
    vnatest::IdleTime idle;
    job.reset();
    const long long idled = idle.stop();
    printf("destroyed %lld ms after the quit (%lld ms of work, %lld ms idle)\n",
           static_cast<long long>(clock.elapsed()), work.elapsed(), idled);
    EXPECT_LT(work.elapsed(), 2 * WorkClock::kBound);
    EXPECT_LT(idled, kIdleBound);
    EXPECT_EQ(filesIn(m_dir.path()), QStringList{"quit.wav"});
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

TEST_F(ExportJobTest, ExportsGetTheModeOfANewFileUnderTheUmask)
{
    const size_t rate = 44100;
    const QString source = path("mode.wav");
    writeFile(source, {vnatest::sine(440.0, double(rate), rate / 4, 0.3)}, rate);
    for (const mode_t mask : {mode_t(022), mode_t(027), mode_t(077)}) {
        const mode_t before = umask(mask);
        for (const char *extension : {"wav", "opus"}) {
            const QString target = path(QString("mode-%1.%2").arg(mask, 0, 8).arg(extension));
            const ExportResult result
                    = renderNow({source, target, {1.0, 1.0, offlineOptions(true)}});
            ASSERT_TRUE(result.ok) << result.error.toStdString();
            struct stat st;
            ASSERT_EQ(stat(QFile::encodeName(target).constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << target.toStdString();
        }
        umask(before);
    }
}
