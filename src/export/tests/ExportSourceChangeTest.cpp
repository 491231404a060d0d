// Exports whose source is renamed over, truncated or rewritten while the job reads it: between
// its passes, during the study and during the rendering. Each such item ends with the reason,
// leaves neither a part file nor a changed target, and the others in a batch are written. The
// job acts on the file at known points: the progress it reports, or the reads of a reader that
// stands in for the WAV and Ogg Vorbis readers (".tap" files).
#include "ExportJob.h"

#include "TestSignals.h"
#include "WavHeader.h"
#include "zvaudiostream/AudioReadStreamFactory.h"
#include "zvaudiostream/AudioStreamBuilders.h"
#include "zvaudiostream/OggVorbisReadStream.h"
#include "zvaudiostream/SimpleWavFileReadStream.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <unistd.h>

using namespace VNA;
using Varnule::VarnuleStretcher;

namespace {

const std::string kChanged = "The source changed while it was being exported.";

// What a ".tap" file is read through, and what a test does as it is read. Each opening of a tap
// file counts, from 1.
struct Tap
{
    bool ogg = false;
    int openings = 0;
    // After an opening has been made.
    std::function<void(int opening)> opened;
    // After each read of an opening, with the frames that opening has read so far; returns the
    // frames the reader reports for this read (`got` for an honest one).
    std::function<size_t(int opening, size_t got, size_t readSoFar)> afterRead;
};
Tap g_tap;

class TapReadStream : public zelvane::AudioReadStream
{
public:
    explicit TapReadStream(std::string path)
    {
        if (g_tap.ogg) {
            m_inner = std::make_unique<zelvane::OggVorbisReadStream>(path);
        } else {
            m_inner = std::make_unique<zelvane::SimpleWavFileReadStream>(path);
        }
        m_channelCount = m_inner->getChannelCount();
        m_sampleRate = m_inner->getSampleRate();
        m_estimatedFrameCount = m_inner->getFrameCountEstimate();
        m_opening = ++g_tap.openings;
        if (g_tap.opened) {
            g_tap.opened(m_opening);
        }
    }
    std::string getTrackName() const override { return {}; }
    std::string getArtistName() const override { return {}; }
    size_t getFrames(size_t count, float *frames) override
    {
        const size_t got = m_inner->getFrames(count, frames);
        m_read += got;
        return g_tap.afterRead ? g_tap.afterRead(m_opening, got, m_read) : got;
    }

private:
    std::unique_ptr<zelvane::AudioReadStream> m_inner;
    int m_opening = 0;
    size_t m_read = 0;
};

zelvane::AudioReadStreamBuilder<TapReadStream> tapBuilder("test/TapReadStream", {"tap"});

int offlineOptions(bool finer)
{
    int options = VarnuleStretcher::OptionIgnoredFlag | VarnuleStretcher::OptionPitchSteady;
    if (finer) {
        options |= VarnuleStretcher::OptionEngineV3;
    }
    return options;
}

std::vector<unsigned char> toneFile(uint32_t channels, uint32_t rate, uint32_t frames)
{
    return vnatest::wavFile(1, channels, rate, 16, vnatest::tone16(channels, frames));
}

// Puts `bytes` in place of `path` as a save through a temporary file does: a new file renamed
// over it, while whoever has the old one open goes on reading that.
void renameOver(const QString &path, const std::vector<unsigned char> &bytes)
{
    const QString fresh = path + ".new";
    vnatest::writeBytes(fresh.toStdString(), bytes);
    ASSERT_EQ(
            std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()),
            0);
}

void truncateTo(const QString &path, off_t bytes)
{
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), bytes), 0);
}

QByteArray hashOf(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

// Renders `item`, doing `act` once, at the first progress report of `permille` or more.
ExportResult renderActingAt(const ExportItem &item, int permille, const std::function<void()> &act)
{
    std::atomic<bool> cancel{false};
    bool done = false;
    return ExportJob::render(item, cancel, [&](int p) {
        if (!done && p >= permille) {
            done = true;
            act();
        }
    });
}

class ExportSourceChange : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        g_tap = Tap();
    }
    void TearDown() override { g_tap = Tap(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // The files in the folder, hidden ones too, in order, between spaces.
    std::string files(const QString &folder = QString()) const
    {
        return QDir(folder.isEmpty() ? m_dir.path() : folder)
                .entryList(QDir::Files | QDir::Hidden | QDir::System)
                .join(' ')
                .toStdString();
    }
    // What came of a render, for the log.
    static void report(const ExportResult &r)
    {
        printf("%s: %s, %zu frames read, %zu written, %zu of them padded\n",
               testing::UnitTest::GetInstance()->current_test_info()->name(),
               r.ok ? "written" : qPrintable(r.error), r.inputFrames, r.outputFrames,
               r.paddedFrames);
    }
    QTemporaryDir m_dir;
};

// The source, a stereo 44.1 kHz WAV of 3 s, is renamed over in the study or just after it, and
// the render pass would read the new file through a stretcher built and studied for the old
// one. Before, a mono file overflowed the heap in the finer engine and ended the program, and
// the others were reported as written, with silence or another file's first channels.
struct Replacement
{
    const char *name;
    uint32_t format, channels, rate, frames;
};
const Replacement kReplacements[] = {
        {"Mono22kHz", 1, 1, 22050, 22050 * 3},
        {"Channels6At96kHz", 1, 6, 96000, 96000},
        {"Channels128At44kHz", 1, 128, 44100, 44100 / 4},
        {"StereoOfAnotherLength", 1, 2, 44100, 44100 * 2},
        // Channels, rate and length as before: only the file is another one.
        {"StereoFloatOfTheSameLength", 3, 2, 44100, 44100 * 3},
};

std::vector<unsigned char> replacementBytes(const Replacement &k)
{
    if (k.format == 3) {
        return vnatest::wavFile(
                3, k.channels, k.rate, 32,
                vnatest::floatBytes(vnatest::noise(k.channels * k.frames, 7, 0.3f)));
    }
    return toneFile(k.channels, k.rate, k.frames);
}

class RenamedOver
    : public ExportSourceChange
    , public testing::WithParamInterface<std::tuple<int, int>>
{ };

TEST_P(RenamedOver, IsThatFilesError)
{
    const Replacement &k = kReplacements[std::get<0>(GetParam())];
    // 0 to 100 is the study; 100 is reported once the study has read it all.
    const int permille = std::get<1>(GetParam());
    const QString source = path("source.wav"), target = path("target.wav");
    const std::vector<unsigned char> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
    for (const bool finer : {true, false}) {
        SCOPED_TRACE(finer ? "finer" : "faster");
        vnatest::writeBytes(source.toStdString(), toneFile(2, 44100, 44100 * 3));
        vnatest::writeBytes(target.toStdString(), earlier);
        const QByteArray before = hashOf(target);
        const ExportResult r
                = renderActingAt({source, target, {1.5, 1.0, offlineOptions(finer)}}, permille,
                                 [&] { renameOver(source, replacementBytes(k)); });
        report(r);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.error.toStdString(), kChanged);
        EXPECT_EQ(files(), "source.wav target.wav");
        EXPECT_EQ(hashOf(target), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Source, RenamedOver,
                         testing::Combine(testing::Range(0, int(std::size(kReplacements))),
                                          testing::Values(50, 100)),
                         [](const testing::TestParamInfo<std::tuple<int, int>> &p) {
                             return std::string("By") + kReplacements[std::get<0>(p.param)].name
                                     + (std::get<1>(p.param) == 50 ? "InTheStudy"
                                                                   : "BetweenThePasses");
                         });

// A WAV cut short in place, as it is read: the reader meets the end early. Before, a cut in the
// rendering was padded with silence and reported as written.
struct Truncation
{
    const char *name;
    int permille;
    int percentOfData; // -1: to the header; -2: to nothing
};

void PrintTo(const Truncation &k, std::ostream *os)
{
    *os << k.name;
}

class TruncatedInPlace
    : public ExportSourceChange
    , public testing::WithParamInterface<Truncation>
{ };

TEST_P(TruncatedInPlace, EndsTheItemWithThatError)
{
    const Truncation &k = GetParam();
    const uint32_t frames = 44100 * 3;
    const off_t header = 44, data = off_t(frames) * 4;
    const off_t size = k.percentOfData == -2 ? 0
            : k.percentOfData == -1          ? header
                                             : header + data * k.percentOfData / 100;
    const QString source = path("source.wav");
    for (const bool finer : {true, false}) {
        SCOPED_TRACE(finer ? "finer" : "faster");
        vnatest::writeBytes(source.toStdString(), toneFile(2, 44100, frames));
        const ExportResult r
                = renderActingAt({source, path("out.wav"), {1.5, 1.0, offlineOptions(finer)}},
                                 k.permille, [&] { truncateTo(source, size); });
        report(r);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.toStdString(), kChanged);
        EXPECT_EQ(files(), "source.wav");
    }
}

INSTANTIATE_TEST_SUITE_P(Source, TruncatedInPlace,
                         testing::Values(Truncation{"To60PercentInTheRendering", 500, 60},
                                         Truncation{"ToItsHeaderInTheRendering", 500, -1},
                                         Truncation{"EmptiedInTheRendering", 500, -2},
                                         Truncation{"To60PercentInTheStudy", 30, 60},
                                         Truncation{"EmptiedInTheStudy", 30, -2}),
                         [](const testing::TestParamInfo<Truncation> &p) { return p.param.name; });

// A file that was already shorter than its header says when the export began is rendered from
// what it holds, as playback plays it, with nothing padded.
TEST_F(ExportSourceChange, AFileShortOfItsHeaderFromTheStartIsRenderedAsItIs)
{
    const QString source = path("short.wav");
    const uint32_t frames = 44100 * 2;
    vnatest::writeBytes(source.toStdString(), toneFile(2, 44100, frames));
    truncateTo(source, 44 + off_t(frames) * 4 * 3 / 4);
    for (const bool finer : {true, false}) {
        SCOPED_TRACE(finer ? "finer" : "faster");
        const ExportResult r = renderActingAt(
                {source, path("out.wav"), {1.5, 1.0, offlineOptions(finer)}}, 2000, [] {});
        report(r);
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        EXPECT_EQ(r.inputFrames, size_t(frames) * 3 / 4);
        EXPECT_EQ(r.outputFrames, size_t(std::llrint(1.5 * double(r.inputFrames))));
        EXPECT_EQ(r.paddedFrames, 0u);
    }
}

// An Opus source cut short in the rendering: its reader's own error, and no file.
TEST_F(ExportSourceChange, AnOpusSourceTruncatedInTheRenderingGivesItsReadersError)
{
    const QString source = path("source.opus");
    {
        const auto tone = vnatest::sine(440.0, 48000.0, 48000 * 3, 0.5);
        std::unique_ptr<zelvane::AudioWriteStream> w(
                zelvane::AudioWriteStreamFactory::createWriteStream(
                        {source.toStdString(), 2, 48000}));
        const auto frames = vnatest::interleave({tone, tone});
        w->putInterleavedFrames(tone.size(), frames.data());
        w->finish();
    }
    const off_t size = off_t(QFileInfo(source).size());
    for (const off_t cut : {size / 2, off_t(0)}) {
        SCOPED_TRACE(testing::Message() << "cut to " << cut << " of " << size << " bytes");
        const QString copy = path("copy.opus");
        QFile::remove(copy);
        ASSERT_TRUE(QFile::copy(source, copy));
        const ExportResult r
                = renderActingAt({copy, path("out.wav"), {1.5, 1.0, offlineOptions(true)}}, 300,
                                 [&] { truncateTo(copy, cut); });
        report(r);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.toStdString() == kChanged || r.error.endsWith("error in decoder"))
                << r.error.toStdString();
        EXPECT_EQ(files(), "copy.opus source.opus");
    }
}

// The reads behind a tempo estimation, an Ogg Vorbis file's study (which reports no progress:
// its length is not known), and a reader that delivers what it should not, acted on through a
// ".tap" file.
struct ReadCase
{
    const char *name;
    bool ogg;
    double targetTempo;
    std::function<void(const QString &source, int opening)> opened;
    std::function<size_t(const QString &source, int opening, size_t got, size_t readSoFar)>
            afterRead;
    std::string error;
};

void PrintTo(const ReadCase &k, std::ostream *os)
{
    *os << k.name;
}

// Writes WAV data over the source, in place, once the given opening has read a second of it.
std::function<size_t(const QString &, int, size_t, size_t)>
rewriteWithWavDataAfterASecondOf(int which)
{
    return [which](const QString &source, int opening, size_t got, size_t readSoFar) {
        if (opening == which && readSoFar >= 44100 && readSoFar - got < 44100) {
            vnatest::writeBytes(source.toStdString(), toneFile(2, 44100, 44100 * 3));
        }
        return got;
    };
}

const ReadCase kReadCases[] = {
        // Before, the estimation's pass read the mono file as stereo, past its buffer.
        {"ReplacedByMonoBetweenTheTempoEstimationsLookAndItsPass", false, 120.0,
         [](const QString &source, int opening) {
             if (opening == 1) {
                 renameOver(source, toneFile(1, 22050, 22050 * 3));
             }
         },
         nullptr, kChanged},
        // Before, the rendering's opening failed with the reader's own error.
        {"OggRewrittenInPlaceWithWavDataInTheStudy", true, 0.0, nullptr,
         rewriteWithWavDataAfterASecondOf(1), kChanged},
        // Before, reported as written (its reader had decoded the rest ahead).
        {"OggRewrittenInPlaceWithWavDataInTheRendering", true, 0.0, nullptr,
         rewriteWithWavDataAfterASecondOf(2), kChanged},
        // Before, the frames past the block overflowed the job's buffers.
        {"AReaderReportingMoreFramesThanAskedFor", false, 0.0, nullptr,
         [](const QString &, int opening, size_t got, size_t) {
             return opening == 2 && got > 0 ? got + 16 : got;
         },
         "The file could not be read: its reader delivered more audio than it was asked for."},
};

class ThroughTheReads
    : public ExportSourceChange
    , public testing::WithParamInterface<ReadCase>
{ };

TEST_P(ThroughTheReads, IsThatFilesError)
{
    const ReadCase &k = GetParam();
    const QString wav = path("tone.wav"), source = path("source.tap");
    vnatest::writeBytes(wav.toStdString(), toneFile(2, 44100, 44100 * 3));
    QString original = wav;
    if (k.ogg) {
        original = path("tone.ogg");
        QProcess p;
        p.start("oggenc", {"-Q", "-o", original, wav});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0);
    }
    for (const bool finer : {true, false}) {
        SCOPED_TRACE(finer ? "finer" : "faster");
        QFile::remove(source);
        ASSERT_TRUE(QFile::copy(original, source));
        g_tap = Tap();
        g_tap.ogg = k.ogg;
        if (k.opened) {
            g_tap.opened = [&](int opening) {
                k.opened(source, opening);
            };
        }
        if (k.afterRead) {
            g_tap.afterRead = [&](int opening, size_t got, size_t readSoFar) {
                return k.afterRead(source, opening, got, readSoFar);
            };
        }
        std::atomic<bool> cancel{false};
        const ExportResult r = ExportJob::render(
                {source, path("out.wav"), {1.5, 1.0, offlineOptions(finer), k.targetTempo}}, cancel,
                [](int) {});
        report(r);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error.toStdString(), k.error);
        EXPECT_EQ(files(), k.ogg ? "source.tap tone.ogg tone.wav" : "source.tap tone.wav");
    }
}

INSTANTIATE_TEST_SUITE_P(Source, ThroughTheReads, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase> &p) { return p.param.name; });

// In a batch, the item whose source is renamed over in its study fails alone: the test acts on
// it from the job's progress, which reaches it directly on the job's thread, and the other two
// are written.
TEST_F(ExportSourceChange, InABatchOnlyTheChangedFileFails)
{
    const QString a = path("a.wav"), b = path("b.wav"), c = path("c.wav");
    for (const QString &s : {a, b, c}) {
        vnatest::writeBytes(s.toStdString(), toneFile(2, 44100, 44100 * 2));
    }
    const QString out = path("out");
    ASSERT_TRUE(QDir().mkdir(out));
    std::vector<ExportItem> items;
    for (const QString &s : {a, b, c}) {
        items.push_back(
                {s, out + "/" + QFileInfo(s).fileName(), {1.25, 1.0, offlineOptions(true)}});
    }
    ExportJob job(items);
    bool replaced = false;
    // The second item's study is 333 to 366 of the job's 1000.
    QObject::connect(
            &job, &ExportJob::progressChanged, &job,
            [&](int permille) {
                if (!replaced && permille >= 340) {
                    replaced = true;
                    renameOver(b, toneFile(1, 22050, 22050));
                }
            },
            Qt::DirectConnection);
    job.start();
    job.wait();
    EXPECT_TRUE(replaced);
    const auto results = job.getResults();
    ASSERT_EQ(results.size(), 3u);
    for (const ExportResult &r : results) {
        report(r);
    }
    EXPECT_TRUE(results[0].ok) << results[0].error.toStdString();
    EXPECT_FALSE(results[1].ok);
    EXPECT_EQ(results[1].error.toStdString(), kChanged);
    EXPECT_TRUE(results[2].ok) << results[2].error.toStdString();
    EXPECT_EQ(files(out), "a.wav c.wav");
}

} // namespace
