#include "Processor.h"

#include "PlayRules.h"
#include "PlayableFormat.h"
#include "ProcessorLog.h"

#include "base/Exceptions.h"

#include "zvaudiostream/AudioReadStream.h"
#include "zvaudiostream/AudioReadStreamFactory.h"
#include "zvaudiostream/SampleRepair.h"
#include "zvvec/Allocators.h"

#include "ResamplerWrapper.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

namespace VNA {

using detail::log;

namespace {

using Varnule::VarnuleStretcher;

// One decoded block: an aligned array released with free().
struct FreeDeleter
{
    void operator()(float *p) const { free(p); }
};
using BlockPtr = std::unique_ptr<float, FreeDeleter>;

BlockPtr allocateBlock(size_t samples)
{
    void *p = nullptr;
    if (posix_memalign(&p, 64, samples * sizeof(float)) != 0 || !p) {
        throw std::bad_alloc();
    }
    return BlockPtr(static_cast<float *>(p));
}

// Passes on a standard exception as it is; anything else becomes an InvalidFileFormat for the
// path, so that callers need to catch only the exceptions open declares. Call inside a catch.
[[noreturn]] void rethrowAsDeclared(const QString &path, const QString &reason)
{
    try {
        throw;
    } catch (const std::exception &) {
        throw;
    } catch (...) {
        throw Halvorn::InvalidFileFormat(path, reason);
    }
}

} // namespace

// ---- files -----------------------------------------------------------------------------------

void Processor::joinFileReadThread()
{
    if (m_fileReadThread) {
        m_fileReadThread->status.store(ReadCancelled);
        m_fileReadThread->waitFinished();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fileReadThread.reset();
    }
}

void Processor::freeBlockList(std::vector<float *> &blocks)
{
    for (float *b : blocks) {
        free(b);
    }
    std::vector<float *>().swap(blocks);
}

void Processor::clearBlocks()
{
    // Taken out under both mutexes, freed with neither held, so that freeing a long file does
    // not hold up the callback.
    std::vector<float *> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::lock_guard<std::mutex> blockLock(m_blockRec.mutex);
        old.swap(m_blockRec.blocks);
    }
    freeBlockList(old);
}

void Processor::open(QString text)
{
    joinFileReadThread();
    m_readStream.reset();

    log() << "Processor::open(\"" << text << "\")" << Qt::endl;

    QString path = text;
    if (!QFileInfo::exists(path)) {
        log() << "Processor::open: Not found as a file, trying as URL" << Qt::endl;
        const QUrl url(text, QUrl::TolerantMode);
        if (url.isValid() && QFileInfo::exists(url.toLocalFile())) {
            log() << "Processor::open: Found as a URL" << Qt::endl;
            path = url.toLocalFile();
        }
        if (!QFileInfo::exists(path)) {
            log() << "Processor::open: Not found as URL, trying as encoded URL" << Qt::endl;
            const QUrl encoded = QUrl::fromEncoded(text.toUtf8());
            if (encoded.isValid() && QFileInfo::exists(encoded.toLocalFile())) {
                log() << "Processor::open: Found as encoded URL" << Qt::endl;
                path = encoded.toLocalFile();
            }
        }
    }

    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fileName = path;
        m_trackName = QString();
    }
    log() << "Processor::open: File name = " << path << Qt::endl;

    // Whatever fails from here on, the previous file does not play on behind the error.
    auto stopPlaying = [this]() {
        if (isPlaying()) {
            setPlaying(false);
        }
    };

    // Reading a FIFO or a device node would block here for good.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        stopPlaying();
        throw Halvorn::InvalidFileFormat(path, "not a regular file");
    }

    std::unique_ptr<zelvane::AudioReadStream> stream;
    try {
        stream.reset(
                zelvane::AudioReadStreamFactory::createReadStream(path.toUtf8().toStdString()));
    } catch (...) {
        log() << "Processor::open: Open failed, re-throwing exception" << Qt::endl;
        stopPlaying();
        rethrowAsDeclared(path, "the file could not be opened");
    }
    if (!stream || stream->getChannelCount() == 0 || stream->getSampleRate() == 0) {
        log() << "Processor::open: Open failed without an exception, throwing InvalidFileFormat"
              << Qt::endl;
        stopPlaying();
        throw Halvorn::InvalidFileFormat(path, "unknown audio format");
    }
    // Refused before anything is built for the file: a damaged header's rate or channel count
    // would otherwise size the stretcher (a rate of megahertz takes seconds and gigabytes).
    // The exports ask the same question of the files they render. At the rates allowed the
    // device's resampler converts to any device rate up to 384 kHz.
    const QString unplayable
            = playableFormatProblem(stream->getChannelCount(), stream->getSampleRate());
    if (!unplayable.isEmpty()) {
        stopPlaying();
        throw Halvorn::InvalidFileFormat(path, unplayable);
    }

    const QString trackName = QString::fromStdString(stream->getTrackName());
    log() << "Processor::open: Succeeded" << Qt::endl;
    log() << "Processor::open: Track name = \"" << trackName << "\"" << Qt::endl;

    const int rate = int(stream->getSampleRate());
    const int channels = int(stream->getChannelCount());

    int options;
    double ratio, pitch;
    int capacity;
    int windowClass;
    bool centerFocus, finerEngine;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        options = getInitialOptions(true);
        windowClass = windowClassFor(m_crispness);
        centerFocus = m_centerFocus;
        finerEngine = m_finerEngine;
        ratio = m_timeRatio;
        pitch = m_pitchScale;
        // As large as the device's pulls have made the present one, so that the first pulls of
        // the new file do not grow it on the callback.
        capacity = std::max(m_blockSize, m_outputCapacity);
    }

    // The new stretcher and its buffers are built before the state mutex is taken, and the old
    // ones are released after it is given back: the callback waits only for the exchange.
    std::unique_ptr<VarnuleStretcher> stretcher;
    float **inputs = nullptr, **outputs = nullptr, **pointers = nullptr;
    try {
        stretcher.reset(new VarnuleStretcher(size_t(rate), size_t(channels), m_logger, options,
                                             ratio, pitch));
        stretcher->setMaxProcessSize(size_t(m_blockSize));
        primeStretcher(*stretcher, channels, m_blockSize);
        inputs = zelvane::allocate_and_zero_channels<float>(uint64_t(channels),
                                                            uint64_t(m_blockSize));
        outputs = zelvane::allocate_and_zero_channels<float>(uint64_t(channels),
                                                             uint64_t(capacity));
        pointers = zelvane::allocate<float *>(uint64_t(channels));
        if (!inputs || !outputs || !pointers) {
            throw std::bad_alloc();
        }
    } catch (...) {
        if (inputs) {
            zelvane::deallocate_channels(inputs, uint64_t(channels));
        }
        if (outputs) {
            zelvane::deallocate_channels(outputs, uint64_t(channels));
        }
        free(pointers);
        std::unique_ptr<VarnuleStretcher> old;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            freeBuffersLocked();
            old = std::move(m_stretcher);
        }
        stopPlaying();
        // The engine's resampler reports its failures with an exception of its own.
        rethrowAsDeclared(path,
                          QString("the time-stretcher cannot be set up for %1 channels at "
                                  "%2 Hz")
                                  .arg(channels)
                                  .arg(rate));
    }

    // Nothing of the old file is taken away while it is heard: its sound fades out first, and a
    // device change in flight is let finish its turn.
    fadeOutForOpen();

    // Nothing sounds now, and the transport holds the turn until the new file is in place: the
    // device's converter starts afresh for a new rate here, so that the new file's first frames
    // go through it at their own rate.
    if (m_wrapper) {
        log() << "Processor::open: Setting sample rate on ResamplerWrapper" << Qt::endl;
        m_wrapper->changeApplicationSampleRate(rate);
    }

    std::unique_ptr<FileReadThread> reader(new FileReadThread(this, &m_blockRec, stream.get()));
    reader->setObjectName("FileRead");

    std::unique_ptr<VarnuleStretcher> oldStretcher;
    std::vector<float *> oldBlocks;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        freeBuffersLocked();
        oldStretcher = std::move(m_stretcher);

        // The silence heard so far, the device's pulls and its latency (reported in the old
        // file's frames) in the new file's: a change of device waiting for its rest to be heard
        // waits no longer for a new rate.
        if (m_blockRec.sampleRate > 0 && m_blockRec.sampleRate != rate) {
            const double scale = double(rate) / m_blockRec.sampleRate;
            m_restSilence = int64_t(double(m_restSilence) * scale);
            m_largestPull = int64_t(std::ceil(double(m_largestPull) * scale));
            m_systemLatency.store(int(std::ceil(double(m_systemLatency.load()) * scale)));
        }
        m_blockRec.sampleRate = rate;
        m_blockRec.channels = channels;
        {
            std::lock_guard<std::mutex> blockLock(m_blockRec.mutex);
            oldBlocks.swap(m_blockRec.blocks);
            // A partly read file's last block is a full one; no count of an earlier file
            // applies to it.
            m_blockRec.lastBlockFrames = m_blockSize;
        }
        m_stretcher = std::move(stretcher);
        // What the new stretcher is built for: a rebuild follows only when the settings have
        // changed since they were read above.
        m_windowClassBuilt = windowClass;
        m_centerFocusBuilt = centerFocus;
        m_finerEngineBuilt = finerEngine;

        m_inputBuffers = inputs;
        m_outputBuffers = outputs;
        m_outputPointers = pointers;
        m_outputCapacity = capacity;

        m_trackName = trackName;
        m_readStream = std::move(stream);
        m_fileReadThread = std::move(reader);

        restartOutputLocked();
        m_fileName = path;
        m_transport.fileOpened(int(fadeSeconds * rate));
        turnLocked();
        ++m_fileSerial;
        wake = requestRebuildLocked();
    }
    // Started with the state mutex released: it takes only the block mutex.
    m_fileReadThread->start();
    log() << "Processor::open: File sample rate = " << rate << Qt::endl;
    log() << "Processor::open: File channel count = " << channels << Qt::endl;
    log() << "Processor::open: Constructed stretcher with rate " << rate << ", channels "
          << channels << ", options " << options << ", max process size " << m_blockSize
          << Qt::endl;
    if (wake) {
        wakeRebuilder();
    }
    // Released with no lock held: freeing a long file takes a while.
    freeBlockList(oldBlocks);
    oldStretcher.reset();
}

void Processor::fadeOutForOpen()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transport.beginOpen();
        // An old device still playing out its fade before a change of device is heard too.
        if ((!m_target && !m_changePending) || m_transport.fade().atRest()) {
            return; // nothing is heard
        }
    }
    // A fade lasts a few milliseconds; a device that has stopped pulling is not waited for.
    waitForRest(std::chrono::seconds(1), false);
}

QString Processor::getFileName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fileName;
}

QString Processor::getTrackName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_trackName;
}

std::optional<Processor::FileReadStatus> Processor::getFileReadStatus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_fileReadThread) {
        return std::nullopt;
    }
    return FileReadStatus(m_fileReadThread->status.load());
}

int Processor::getBlockCount() const
{
    std::lock_guard<std::mutex> lock(m_blockRec.mutex);
    return int(m_blockRec.blocks.size());
}

int Processor::getSampleRate() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blockRec.sampleRate;
}

int Processor::getChannelCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blockRec.channels;
}

// ---- the file-reading thread -------------------------------------------------------------------

Processor::FileReadThread::FileReadThread(Processor *processor, BlockRec *rec,
                                          zelvane::AudioReadStream *stream)
    : m_processor(processor)
    , m_rec(rec)
    , m_stream(stream)
{ }

void Processor::FileReadThread::waitFinished()
{
    wait();
    // QThread::wait synchronises in ways a race detector cannot see; this mutex makes the end
    // of run() visible to it as well.
    std::lock_guard<std::mutex> lock(m_doneMutex);
}

bool Processor::FileReadThread::appendBlock(float *block, int framesRead)
{
    const int n = m_rec->blockSize;
    // Only this thread changes the list while it runs, so it may read it without the mutex. A
    // full list is grown into a copy here, and the copy swapped in under the mutex: the callback
    // never waits for a reallocation.
    std::vector<float *> &blocks = m_rec->blocks;
    const bool grow = blocks.size() == blocks.capacity();
    if (grow) {
        m_spare.clear();
        m_spare.reserve(std::max<size_t>(1024, blocks.capacity() * 2));
        m_spare.assign(blocks.begin(), blocks.end());
    }
    bool complete = false;
    {
        std::lock_guard<std::mutex> lock(m_rec->mutex);
        if (grow) {
            m_spare.push_back(block);
            blocks.swap(m_spare);
        } else {
            blocks.push_back(block);
        }
        if (framesRead < n) {
            m_rec->lastBlockFrames = framesRead;
            complete = true;
        }
    }
    if (grow) {
        std::vector<float *>().swap(m_spare);
    }
    return complete;
}

void Processor::FileReadThread::run()
{
    const int n = m_processor->m_blockSize;
    const int c = int(m_stream->getChannelCount());
    bool ended = false;
    zelvane::SampleRepairs repairs;
    try {
        while (status.load() == ReadInProgress) {
            BlockPtr block;
            try {
                block = allocateBlock(size_t(n) * size_t(c));
            } catch (const std::bad_alloc &) {
                int count;
                {
                    std::lock_guard<std::mutex> lock(m_rec->mutex);
                    count = int(m_rec->blocks.size());
                }
                m_processor->clearBlocks();
                log() << "ERROR: Failed to allocate " << n << " frames across " << c
                      << " channels (after allocating " << count << " blocks previously)"
                      << Qt::endl;
                status.store(ReadOutOfMemory);
                ended = true;
                break;
            }
            // Whatever the decoder throws, memory exhaustion inside it included, is a failure
            // of this file: what was decoded before it stays playable.
            int got = 0;
            try {
                got = int(m_stream->readInterleavedFrames(size_t(n), block.get()));
            } catch (const std::exception &e) {
                log() << "ERROR: Audio file decoding failed: " << e.what() << Qt::endl;
                status.store(ReadFailed);
                ended = true;
                break;
            } catch (...) {
                log() << "ERROR: Audio file decoding failed: unknown decoder error" << Qt::endl;
                status.store(ReadFailed);
                ended = true;
                break;
            }
            zelvane::repairDecodedSamples(block.get(), size_t(got) * size_t(c), repairs);
            if (got < n) {
                std::memset(block.get() + size_t(got) * size_t(c), 0,
                            size_t(n - got) * size_t(c) * sizeof(float));
            }
            if (got > 0) {
                if (appendBlock(block.get(), got)) {
                    status.store(ReadComplete);
                }
                block.release();
            } else {
                std::lock_guard<std::mutex> lock(m_rec->mutex);
                m_rec->lastBlockFrames = m_rec->blocks.empty() ? 0 : n;
                status.store(ReadComplete);
            }
        }
    } catch (const std::bad_alloc &) {
        // Growing the block list failed: the same outcome as failing to allocate a block.
        m_processor->clearBlocks();
        log() << "ERROR: Failed to allocate " << n << " frames across " << c
              << " channels (while growing the block list)" << Qt::endl;
        status.store(ReadOutOfMemory);
        ended = true;
    }
    if (repairs.nonFinite > 0) {
        log() << "WARNING: " << qulonglong(repairs.nonFinite)
              << " samples that were not finite numbers were decoded as silence" << Qt::endl;
    }
    if (repairs.limited > 0) {
        log() << "WARNING: " << qulonglong(repairs.limited)
              << " samples more than 120 dB above full scale were limited to it" << Qt::endl;
    }
    if (!ended) {
        log() << "Finished reading data" << Qt::endl;
    }
    std::lock_guard<std::mutex> lock(m_doneMutex);
    m_done = true;
}

} // namespace VNA
