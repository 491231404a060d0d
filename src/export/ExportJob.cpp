#include "ExportJob.h"

#include "PlayableFormat.h"
#include "base/Debug.h"
#include "tempo/TempoEstimation.h"
#include "vamp/RealTime.h"
#include "zvaudiostream/AudioReadStreamFactory.h"
#include "zvaudiostream/Exceptions.h"
#include "zvaudiostream/SampleRepair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Varnule::VarnuleStretcher;

namespace VNA {

namespace {

// Frames per read and per stretcher call for two channels; fewer for more (framesPerCall).
constexpr size_t kBlockFrames = 1024;
constexpr size_t kMinBlockFrames = 64;
constexpr double kChannelFramesPerCall = 16.0 * 1024.0 * 44100.0; // channels x frames x Hz

// The engine's messages go to the debug log.
class DebugLogSink : public VarnuleStretcher::Logger
{
public:
    void log(const char *message) override
    {
        Halvorn::getDebug() << "Export: " << message << Qt::endl;
    }
    void log(const char *message, double a) override
    {
        Halvorn::getDebug() << "Export: " << message << ": " << a << Qt::endl;
    }
    void log(const char *message, double a, double b) override
    {
        Halvorn::getDebug() << "Export: " << message << ": (" << a << ", " << b << ")" << Qt::endl;
    }
};

// A failure with the text the user sees.
struct ExportError : std::runtime_error
{
    explicit ExportError(const QString &text)
        : std::runtime_error(text.toStdString())
    { }
};

struct Cancelled
{ };

// The hidden file beside the target that an item is written to and that becomes the target once
// it is complete. It is created as any new file is (0666 under the user's umask), so that the
// export gets the permissions the user's other new files get; removed unless kept.
class PartFile
{
public:
    explicit PartFile(const QFileInfo &target)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString path
                    = QString("%1/.%2.part-%3.%4")
                              .arg(target.absolutePath(), target.completeBaseName())
                              .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'))
                              .arg(target.suffix());
            const int fd = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                m_path = path;
                return;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~PartFile()
    {
        if (!m_path.isEmpty() && !m_kept) {
            ::unlink(QFile::encodeName(m_path).constData());
        }
    }
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    bool isCreated() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString errorString() const { return m_error; }
    void keep() { m_kept = true; }

private:
    QString m_path;
    QString m_error;
    bool m_kept = false;
};

bool statPath(const QString &path, struct stat &st)
{
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

// Only a regular file is opened: a FIFO or a device would block the reader or never end.
bool isRegularFile(const QString &path)
{
    struct stat st;
    return statPath(path, st) && S_ISREG(st.st_mode);
}

bool isSameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    if (statPath(a, sa) && statPath(b, sb)) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// One pass over the source, in blocks of de-interleaved frames; the last block is marked final.
// Samples that are not finite become silence and huge ones are limited, as for playback, so that
// one damaged sample cannot silence or flood the rest of the rendering.
class SourcePass
{
public:
    explicit SourcePass(const QString &path)
    {
        m_stream.reset(zelvane::AudioReadStreamFactory::createReadStream(
                std::string(QFile::encodeName(path).constData())));
        m_channels = m_stream->getChannelCount();
        m_rate = m_stream->getSampleRate();
        if (m_channels == 0 || m_rate == 0) {
            throw ExportError(QObject::tr("The file holds no audio that can be read."));
        }
        // Refused as playback refuses it, before a stretcher or a buffer is sized from what the
        // header claims: a rate of megahertz takes minutes and gigabytes to set up, and the
        // engine's resampler fails on more channels than it takes.
        const QString problem = playableFormatProblem(m_channels, m_rate);
        if (!problem.isEmpty()) {
            throw zelvane::InvalidFileFormat(std::string(QFile::encodeName(path).constData()),
                                             problem.toStdString());
        }
        m_block = ExportJob::framesPerCall(m_channels, m_rate);
        m_interleaved.resize(2, std::vector<float>(m_block * m_channels));
        m_frames[0] = fill(0);
        m_channelData.assign(m_channels, std::vector<float>(m_block));
        for (size_t c = 0; c < m_channels; ++c) {
            m_pointers.push_back(m_channelData[c].data());
        }
    }

    size_t getChannelCount() const { return m_channels; }
    size_t getSampleRate() const { return m_rate; }
    size_t getFrameCountEstimate() const { return m_stream->getFrameCountEstimate(); }
    // The most frames a block holds.
    size_t getBlockFrames() const { return m_block; }

    // The next block: false at the end. `final` is true for the last block with frames.
    bool next(size_t &frames, bool &final)
    {
        const int current = m_current;
        frames = m_frames[current];
        if (frames == 0) {
            return false;
        }
        const int other = 1 - current;
        m_frames[other] = fill(other);
        final = m_frames[other] == 0;
        const float *from = m_interleaved[size_t(current)].data();
        for (size_t i = 0; i < frames; ++i) {
            for (size_t c = 0; c < m_channels; ++c) {
                m_channelData[c][i] = from[i * m_channels + c];
            }
        }
        m_read += frames;
        m_current = other;
        return true;
    }

    const float *const *channels() const { return m_pointers.data(); }
    const float *interleaved() const { return m_interleaved[size_t(1 - m_current)].data(); }
    size_t getFramesRead() const { return m_read; }
    const zelvane::SampleRepairs &getRepairs() const { return m_repairs; }

private:
    size_t fill(int which)
    {
        float *block = m_interleaved[size_t(which)].data();
        const size_t got = m_stream->readInterleavedFrames(m_block, block);
        if (got > m_block) {
            // Whatever it wrote, the frames it claims past the block are not there to be read.
            throw ExportError(QObject::tr("The file could not be read: its reader delivered more "
                                          "audio than it was asked for."));
        }
        zelvane::repairDecodedSamples(block, got * m_channels, m_repairs);
        return got;
    }

    std::unique_ptr<zelvane::AudioReadStream> m_stream;
    size_t m_channels = 0;
    size_t m_rate = 0;
    size_t m_block = kBlockFrames;
    std::vector<std::vector<float>> m_interleaved; // two blocks: the current one and the next
    size_t m_frames[2] = {0, 0};
    int m_current = 0;
    std::vector<std::vector<float>> m_channelData;
    std::vector<float *> m_pointers;
    size_t m_read = 0;
    zelvane::SampleRepairs m_repairs;
};

// The source as the job found it when the item began: the file at its path, and the format and
// length its first opening read. A job opens the source by name for each pass over it (the tempo
// estimation's, the study, the rendering), and a stretcher built and studied for one file must
// never render another: with other channels it would read past the blocks it is given, and with
// another rate or length it would write silence, or another file, as if it were this one. Each
// later opening, and the end of the rendering, must find the same, or the item ends with the
// error changed() gives.
class SourceWatch
{
public:
    explicit SourceWatch(const QString &path)
        : m_path(path)
    {
        if (!stamp(m_stamp)) {
            throw gone();
        }
    }

    // A pass over the source from its start. The first one sets the format and length that the
    // later ones must have.
    std::unique_ptr<SourcePass> open()
    {
        if (m_opened) {
            check();
        }
        std::unique_ptr<SourcePass> pass(new SourcePass(m_path));
        const Shape shape{pass->getChannelCount(), pass->getSampleRate(),
                          pass->getFrameCountEstimate()};
        if (!m_opened) {
            m_shape = shape;
            m_opened = true;
        } else if (!(shape == m_shape)) {
            throw changed(QString("%1 when the export began, %2 now")
                                  .arg(describe(m_shape), describe(shape)));
        }
        check();
        return pass;
    }

    // Throws unless the file at the path is still the one the item began with, unchanged.
    void check() const
    {
        Stamp now;
        if (!stamp(now)) {
            throw gone();
        }
        if (!now.isSameFile(m_stamp)) {
            throw changed("another file has taken its name");
        }
        if (!(now == m_stamp)) {
            throw changed("it has been written to");
        }
    }

    // Throws if the file that was read has been written to since the item began. The rendering
    // calls this once it has read the whole source: a file that has only been renamed over since
    // its opening was read as it was.
    void checkNotWrittenTo() const
    {
        Stamp now;
        if (stamp(now) && now.isSameFile(m_stamp) && !(now == m_stamp)) {
            throw changed("it has been written to");
        }
    }

    // The user's text, and the reason in the debug log.
    static ExportError changed(const QString &why)
    {
        Halvorn::getDebug() << "Export: the source changed while it was being exported: " << why
                            << Qt::endl;
        return ExportError(QObject::tr("The source changed while it was being exported."));
    }

private:
    struct Shape
    {
        size_t channels, rate, frameCountEstimate;
        bool operator==(const Shape &o) const
        {
            return channels == o.channels && rate == o.rate
                    && frameCountEstimate == o.frameCountEstimate;
        }
    };
    struct Stamp
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec modified = {};
        bool isSameFile(const Stamp &o) const { return device == o.device && inode == o.inode; }
        bool operator==(const Stamp &o) const
        {
            return isSameFile(o) && size == o.size && modified.tv_sec == o.modified.tv_sec
                    && modified.tv_nsec == o.modified.tv_nsec;
        }
    };

    // After a failed stat().
    static ExportError gone()
    {
        const int error = errno;
        return changed(QString("it is gone: %1").arg(QString::fromLocal8Bit(std::strerror(error))));
    }

    static QString describe(const Shape &s)
    {
        return QString("%1 channels at %2 Hz, %3 frames by its header")
                .arg(s.channels)
                .arg(s.rate)
                .arg(s.frameCountEstimate);
    }

    bool stamp(Stamp &out) const
    {
        struct stat st;
        if (!statPath(m_path, st)) {
            return false;
        }
        out.device = st.st_dev;
        out.inode = st.st_ino;
        out.size = st.st_size;
        out.modified = st.st_mtim;
        return true;
    }

    QString m_path;
    Stamp m_stamp;
    Shape m_shape{0, 0, 0};
    bool m_opened = false;
};

void checkCancel(const std::atomic<bool> &cancel)
{
    if (cancel.load()) {
        throw Cancelled();
    }
}

// The source tempo from the middle ten seconds of the file, as the window estimates it.
double estimateTempo(SourceWatch &source, const std::atomic<bool> &cancel)
{
    size_t total = 0;
    size_t rate = 0, channels = 0;
    {
        const std::unique_ptr<SourcePass> look = source.open();
        rate = look->getSampleRate();
        channels = look->getChannelCount();
        total = look->getFrameCountEstimate();
        if (total == 0) {
            size_t frames = 0;
            bool final = false;
            while (look->next(frames, final)) {
                checkCancel(cancel);
            }
            total = look->getFramesRead();
        }
    }
    Halvorn::TempoEstimationRun run{float(rate), int(channels)};
    if (!run.isInitialised()) {
        return 0.0;
    }
    const Halvorn::TempoExcerpt excerpt = Halvorn::getTempoExcerpt(total, total, float(rate));
    const size_t blockSize = size_t(run.getBlockSize());
    std::vector<float> block(blockSize * channels, 0.f);
    size_t fill = 0, blockStart = 0;
    // The same channels and rate as the look above: the block is sized for them.
    const std::unique_ptr<SourcePass> pass = source.open();
    size_t frames = 0;
    bool final = false;
    bool done = false;
    while (!done && pass->next(frames, final)) {
        checkCancel(cancel);
        const size_t start = pass->getFramesRead() - frames;
        const float *data = pass->interleaved();
        for (size_t i = 0; i < frames && !done; ++i) {
            const size_t at = start + i;
            if (at < excerpt.start) {
                continue;
            }
            if (at >= excerpt.end) {
                done = true;
                break;
            }
            if (fill == 0) {
                blockStart = at;
            }
            std::copy(data + i * channels, data + (i + 1) * channels,
                      block.begin() + long(fill * channels));
            if (++fill == blockSize) {
                fill = 0;
                done = run.feed(block.data(),
                                Vamp::RealTime::frame2RealTime(long(blockStart), unsigned(rate)));
            }
        }
    }
    return double(run.finish().tempo);
}

QString describe(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

size_t ExportJob::framesPerCall(size_t channels, size_t rate)
{
    const double frames = kChannelFramesPerCall / double(std::max<size_t>(channels, 1))
            / double(std::max<size_t>(rate, 1));
    return std::max(kMinBlockFrames, std::min(kBlockFrames, size_t(frames)));
}

bool ExportJob::isWritableExtension(const QString &path)
{
    const std::string suffix = QFileInfo(path).suffix().toLower().toStdString();
    const auto known = zelvane::AudioWriteStreamFactory::getSupportedFileExtensions();
    return !suffix.empty() && std::find(known.begin(), known.end(), suffix) != known.end();
}

QString ExportJob::sourceProblem(const QString &source)
{
    if (!QFileInfo::exists(source)) {
        return QObject::tr("The file \"%1\" no longer exists.").arg(source);
    }
    if (!isRegularFile(source)) {
        return QObject::tr("\"%1\" is not a regular file.").arg(source);
    }
    return QString();
}

QString ExportJob::targetProblem(const QString &source, const QString &target)
{
    const QString problem = sourceProblem(source);
    if (!problem.isEmpty()) {
        return problem;
    }
    if (isSameFile(source, target)) {
        return QObject::tr("The file would overwrite its own source \"%1\".").arg(source);
    }
    return QString();
}

ExportResult ExportJob::render(const ExportItem &item, const std::atomic<bool> &cancel,
                               const std::function<void(int)> &progress)
{
    ExportResult result;
    result.source = item.source;
    result.target = item.target;
    result.timeRatio = item.settings.timeRatio;

    const QString source = QFileInfo(item.source).absoluteFilePath();
    const QString target = QFileInfo(item.target).absoluteFilePath();
    std::unique_ptr<PartFile> part;

    try {
        const QString problem = targetProblem(source, target);
        if (!problem.isEmpty()) {
            throw ExportError(problem);
        }
        if (!isWritableExtension(target)) {
            throw ExportError(
                    QObject::tr("Audio can be saved as .wav or .opus only, not as \"%1\".")
                            .arg(QFileInfo(target).fileName()));
        }

        SourceWatch watch(source);
        double ratio = item.settings.timeRatio;
        if (item.settings.targetTempo > 0.0) {
            double tempo = item.settings.sourceTempo;
            if (!(tempo > 0.0)) {
                tempo = estimateTempo(watch, cancel);
            }
            if (tempo > 0.0) {
                ratio = tempo / item.settings.targetTempo;
                result.sourceTempo = tempo;
            }
        }
        if (!std::isfinite(ratio) || ratio <= 0.0) {
            ratio = 1.0;
        }
        result.timeRatio = ratio;
        progress(0);

        std::unique_ptr<SourcePass> pass = watch.open();
        const size_t channels = pass->getChannelCount();
        const size_t rate = pass->getSampleRate();
        const size_t estimate = pass->getFrameCountEstimate();
        const size_t block = pass->getBlockFrames();

        // The hidden file beside the target that becomes the target once it is complete, and its
        // writer, before any rendering: a target that cannot be written fails at once.
        const QFileInfo targetInfo(target);
        part.reset(new PartFile(targetInfo));
        if (!part->isCreated()) {
            throw ExportError(QObject::tr("Cannot write in the folder \"%1\": %2")
                                      .arg(targetInfo.absolutePath(), part->errorString()));
        }
        const QString partPath = part->path();
        std::unique_ptr<zelvane::AudioWriteStream> writer;
        // The writer's own reason, with the name the user chose in place of the hidden one.
        auto writerError = [&](const QString &fallback) {
            QString reason = writer ? QString::fromStdString(writer->getError()) : QString();
            if (reason.isEmpty()) {
                reason = fallback;
            }
            reason.replace(partPath, target);
            return ExportError(reason);
        };
        try {
            writer.reset(zelvane::AudioWriteStreamFactory::createWriteStream(
                    zelvane::AudioWriteStream::Target(
                            std::string(QFile::encodeName(partPath).constData()), channels, rate)));
        } catch (const std::exception &e) {
            throw writerError(describe(e));
        }

        // Study: the whole input, once.
        const int options = item.settings.options & ~int(VarnuleStretcher::OptionRealTimeMode);
        VarnuleStretcher stretcher(rate, channels, std::make_shared<DebugLogSink>(), options, ratio,
                                   item.settings.pitchScale);
        stretcher.setMaxProcessSize(block);

        // Progress: a tenth for the study, the rest for the render.
        auto report = [&](size_t done, size_t total, int from, int span) {
            if (total > 0) {
                progress(from + int(std::min<size_t>(done, total) * size_t(span) / total));
            }
        };

        size_t frames = 0;
        bool final = false;
        while (pass->next(frames, final)) {
            checkCancel(cancel);
            stretcher.study(pass->channels(), frames, final);
            report(pass->getFramesRead(), estimate, 0, 100);
        }
        const size_t inputFrames = pass->getFramesRead();
        result.inputFrames = inputFrames;
        if (inputFrames == 0) {
            throw ExportError(QObject::tr("The file holds no audio that can be read."));
        }
        const size_t targetFrames = size_t(std::llrint(double(inputFrames) * ratio));

        size_t written = 0;
        std::vector<std::vector<float>> out(channels, std::vector<float>(block));
        std::vector<float *> outPointers(channels);
        std::vector<float> interleaved(block * channels);
        auto write = [&](size_t n, bool silence) {
            n = std::min(n, targetFrames - written);
            if (n == 0) {
                return;
            }
            for (size_t i = 0; i < n; ++i) {
                for (size_t c = 0; c < channels; ++c) {
                    interleaved[i * channels + c] = silence ? 0.f : out[c][i];
                }
            }
            writer->putInterleavedFrames(n, interleaved.data());
            written += n;
        };
        // Takes what the stretcher holds; -1 once it has delivered everything.
        auto drain = [&]() {
            int available = 0;
            while ((available = stretcher.available()) > 0) {
                checkCancel(cancel);
                for (size_t c = 0; c < channels; ++c) {
                    outPointers[c] = out[c].data();
                }
                const size_t got = stretcher.retrieve(outPointers.data(),
                                                      std::min<size_t>(size_t(available), block));
                write(got, false);
                if (got == 0) {
                    break;
                }
            }
            return available;
        };

        try {
            // The same file, channels, rate and length as the study had (the stretcher reads as
            // many channels as it was built for), and then the same frames: a rendering that
            // reads fewer or more than the study did renders something else.
            pass = watch.open();
            auto readOtherFrames = [&]() {
                return SourceWatch::changed(
                        QString("the study read %1 frames, the rendering %2%3")
                                .arg(inputFrames)
                                .arg(pass->getFramesRead())
                                .arg(pass->getFramesRead() > inputFrames ? " and more" : ""));
            };
            while (pass->next(frames, final)) {
                checkCancel(cancel);
                const size_t read = pass->getFramesRead();
                if (read > inputFrames || (final && read < inputFrames)) {
                    throw readOtherFrames();
                }
                report(read, inputFrames, 100, 880);
                stretcher.process(pass->channels(), frames, final);
                drain();
            }
            if (pass->getFramesRead() != inputFrames) {
                throw readOtherFrames();
            }
            watch.checkNotWrittenTo();
            // The faster engine's worker threads may still be working on the last chunks.
            auto lastOutput = std::chrono::steady_clock::now();
            size_t before = written;
            while (written < targetFrames) {
                checkCancel(cancel);
                if (drain() < 0) {
                    break;
                }
                if (written != before) {
                    before = written;
                    lastOutput = std::chrono::steady_clock::now();
                } else if (std::chrono::steady_clock::now() - lastOutput
                           > std::chrono::seconds(10)) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (written < targetFrames) {
                result.paddedFrames = targetFrames - written;
                Halvorn::getDebug() << "Export: the stretcher ended early, padding with "
                                    << result.paddedFrames << " frames of silence" << Qt::endl;
                std::fill(out.begin(), out.end(), std::vector<float>(block, 0.f));
                while (written < targetFrames) {
                    write(block, true);
                }
            }
            writer->finish();
            const zelvane::SampleRepairs &repairs = pass->getRepairs();
            if (repairs.nonFinite > 0) {
                Halvorn::getDebug() << "Export: WARNING: " << qulonglong(repairs.nonFinite)
                                    << " samples that were not finite numbers were rendered as "
                                       "silence"
                                    << Qt::endl;
            }
            if (repairs.limited > 0) {
                Halvorn::getDebug() << "Export: WARNING: " << qulonglong(repairs.limited)
                                    << " samples more than 120 dB above full scale were limited "
                                       "to it"
                                    << Qt::endl;
            }
        } catch (const Cancelled &) {
            throw;
        } catch (const std::bad_alloc &) {
            throw;
        } catch (const ExportError &) {
            throw;
        } catch (const std::exception &e) {
            throw writerError(describe(e));
        }
        writer.reset();

        if (std::rename(QFile::encodeName(partPath).constData(),
                        QFile::encodeName(target).constData())
            != 0) {
            throw ExportError(QObject::tr("Cannot replace \"%1\": %2")
                                      .arg(target, QString::fromLocal8Bit(std::strerror(errno))));
        }
        part->keep();
        result.outputFrames = written;
        result.ok = true;
        progress(1000);
    } catch (const Cancelled &) {
        result.cancelled = true;
        result.error = QObject::tr("Cancelled");
    } catch (const std::bad_alloc &) {
        result.error = QObject::tr("Not enough memory to render the file.");
    } catch (const std::exception &e) {
        result.error = describe(e);
    } catch (...) {
        // The engine's resampler, for one, throws something of its own: it is this file's
        // failure, never the program's end.
        result.error = QObject::tr("The time-stretcher failed on this file.");
    }
    part.reset(); // removes the hidden file unless it became the target
    return result;
}

ExportJob::ExportJob(std::vector<ExportItem> items, QObject *parent)
    : QObject(parent)
    , m_items(std::move(items))
{
    qRegisterMetaType<VNA::ExportResult>("VNA::ExportResult");
}

ExportJob::~ExportJob()
{
    cancel();
    wait();
}

void ExportJob::start()
{
    if (m_started) {
        return;
    }
    m_started = true;
    m_running.store(true);
    m_thread = std::thread([this]() { run(); });
}

void ExportJob::cancel()
{
    m_cancel.store(true);
}

void ExportJob::wait()
{
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::vector<ExportResult> ExportJob::getResults() const
{
    std::lock_guard<std::mutex> lock(m_resultsMutex);
    return m_results;
}

void ExportJob::run()
{
    const size_t count = m_items.size();
    for (size_t i = 0; i < count; ++i) {
        int last = -1;
        auto progress = [&](int permille) {
            const int overall
                    = int((size_t(1000) * i + size_t(permille)) / std::max<size_t>(1, count));
            m_progress.store(overall);
            if (overall / 10 != last / 10) {
                last = overall;
                emit progressChanged(overall);
            }
        };
        ExportResult result;
        if (m_cancel.load()) {
            result.source = m_items[i].source;
            result.target = m_items[i].target;
            result.cancelled = true;
            result.error = tr("Cancelled");
        } else {
            Halvorn::getDebug() << "Export: rendering \"" << m_items[i].source << "\" to \""
                                << m_items[i].target << "\"" << Qt::endl;
            try {
                result = render(m_items[i], m_cancel, progress);
            } catch (...) {
                // render() reports its own failures; whatever still escapes it ends this item,
                // not the thread (which would end the program).
                result.source = m_items[i].source;
                result.target = m_items[i].target;
                result.error = tr("The file could not be rendered.");
            }
            Halvorn::getDebug() << "Export: " << (result.ok ? "done" : "not done") << ", "
                                << result.outputFrames << " frames"
                                << (result.ok ? QString() : ": " + result.error) << Qt::endl;
        }
        {
            std::lock_guard<std::mutex> lock(m_resultsMutex);
            m_results.push_back(result);
        }
        emit itemFinished(result);
    }
    m_running.store(false);
    emit finished();
}

} // namespace VNA
