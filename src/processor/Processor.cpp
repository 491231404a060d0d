#include "Processor.h"

#include "PlayRules.h"

#include "base/Debug.h"
#include "base/Exceptions.h"

#include "zvaudiostream/AudioReadStream.h"
#include "zvaudiostream/AudioReadStreamFactory.h"
#include "zvvec/Allocators.h"
#include "zvvec/VectorOps.h"

#include "AudioFactory.h"
#include "ResamplerWrapper.h"
#include "SystemPlaybackTarget.h"

#include <QFileInfo>
#include <QSettings>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace VNA {

namespace {

using Varnule::VarnuleStretcher;

Halvorn::Debug &log()
{
    return Halvorn::getDebug();
}

// Window class from the crispness preset: 0 short, 1 standard, 2 long.
int windowClassFor(int crispness)
{
    if (crispness == 6) {
        return 0;
    }
    if (crispness == 0 || crispness == 1) {
        return 2;
    }
    return 1;
}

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

// Resampling wrappers stay for the rest of the run; kept reachable here.
std::vector<zelvane::ResamplerWrapper *> &keptWrappers()
{
    // Never destroyed, so that the wrappers stay reachable through the exit of the process.
    static auto *wrappers = new std::vector<zelvane::ResamplerWrapper *>;
    return *wrappers;
}

QString cut(const QString &name, int longerThan, int keep)
{
    return name.length() > longerThan ? name.left(keep) + "..." : name;
}

} // namespace

// ---- construction ----------------------------------------------------------------------------

Processor::Processor(std::shared_ptr<VarnuleStretcher::Logger> logger)
    : QObject(nullptr)
    , m_logger(std::move(logger))
    , m_levelRing(255)
{
    QSettings settings;
    settings.beginGroup("General");
    m_looping = settings.value("looping", false).toBool();
    settings.endGroup();
}

Processor::~Processor()
{
    {
        QSettings settings;
        settings.beginGroup("General");
        settings.setValue("looping", isLooping());
        settings.endGroup();
    }
    m_target.reset();
    joinFileReadThread();
    m_readStream.reset();
    clearBlocks();
    std::unique_ptr<VarnuleStretcher> stretcher;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        freeBuffersLocked();
        stretcher = std::move(m_stretcher);
    }
}

void Processor::freeBuffersLocked()
{
    const int channels = m_blockRec.channels;
    if (m_inputBuffers) {
        zelvane::deallocate_channels(m_inputBuffers, uint64_t(channels));
        m_inputBuffers = nullptr;
    }
    if (m_outputBuffers) {
        zelvane::deallocate_channels(m_outputBuffers, uint64_t(channels));
        m_outputBuffers = nullptr;
    }
    free(m_outputPointers);
    m_outputPointers = nullptr;
    m_outputCapacity = 0;
}

// ---- play state ------------------------------------------------------------------------------

void Processor::setPlaying(bool playing)
{
    if (playing) {
        if (m_target) {
            m_target->resume();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_playing = true;
        } else {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_playing = true;
            log() << "WARNING: Processor::setPlaying: No playback target has been opened, no "
                     "sound will be heard"
                  << Qt::endl;
            log() << "(You need to call Processor::selectPlaybackDevice)" << Qt::endl;
        }
    } else {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_playing = false;
            cancelDrainLocked();
        }
        if (m_target) {
            m_target->suspend();
        }
    }
    m_levelResetRequest.store(true, std::memory_order_release);
}

void Processor::play()
{
    setPlaying(true);
}

void Processor::pause()
{
    setPlaying(false);
    std::lock_guard<std::mutex> lock(m_mutex);
    resetStretcherLocked();
}

void Processor::togglePlay()
{
    bool playing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        playing = m_playing;
    }
    setPlaying(!playing);
}

bool Processor::isPlaying() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playing;
}

void Processor::rewind()
{
    const int count = getBlockCount();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_playPosition = int(float(count) * m_rangeStart);
    resetStretcherLocked();
}

void Processor::resetStretcherLocked()
{
    if (m_stretcher) {
        m_stretcher->reset();
    }
    m_expectedOutput = 0.0;
    m_deliveredOutput = 0.0;
    cancelDrainLocked();
}

void Processor::cancelDrainLocked()
{
    m_draining = false;
    m_drainQuiet = false;
    m_postRolling = false;
}

void Processor::jumpToProportion(float p)
{
    p = std::clamp(p, 0.f, 1.f);
    const int count = getBlockCount();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_previewPosition = -1;
        m_playPosition = int(p * float(count));
        cancelDrainLocked();
    }
    suspendTargetIfIdle();
}

void Processor::preview(float p)
{
    p = std::clamp(p, 0.f, 1.f);
    const int count = getBlockCount();
    bool playing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_previewPosition = int(p * float(count));
        playing = m_playing;
    }
    // A suspended target is never pulled, so a preview has to start the device itself.
    if (!playing) {
        resumeTarget();
    }
}

void Processor::endPreview()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_previewPosition = -1;
    }
    suspendTargetIfIdle();
}

void Processor::suspendTargetIfIdle()
{
    if (m_target && !isPlaying()) {
        m_target->suspend();
    }
}

void Processor::resumeTarget()
{
    if (m_target) {
        m_target->resume();
    }
}

void Processor::setRangeStart(float p)
{
    log() << "setRangeStart(" << p << ")" << Qt::endl;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rangeStart = p;
}

void Processor::setRangeEnd(float p)
{
    log() << "setRangeEnd(" << p << ")" << Qt::endl;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rangeEnd = p;
}

float Processor::getRangeStart() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rangeStart;
}

float Processor::getRangeEnd() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rangeEnd;
}

int Processor::getPreviewPosition() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_previewPosition;
}

void Processor::toggleLoop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_looping = !m_looping;
}

bool Processor::isLooping() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_looping;
}

int Processor::getPlayingAudioBlock() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playPosition;
}

float Processor::getPlayProportion() const
{
    const int position = getPlayingAudioBlock();
    const int count = getBlockCount();
    if (count == 0) {
        return 0.f;
    }
    return std::min(1.f, float(position) / float(count));
}

bool Processor::isAtRangeStartOrEnd() const
{
    const int position = getPlayingAudioBlock();
    const int count = getBlockCount();
    if (count == 0) {
        return true;
    }
    const float d = std::min(1.f, float(position) / float(count));
    const float h = std::max(0.5f / float(count), 0.00001f);
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::fabs(d - m_rangeStart) < h || std::fabs(d - m_rangeEnd) < h;
}

int Processor::getTotalAudioFrames(const BlockRec &rec)
{
    std::lock_guard<std::mutex> lock(rec.mutex);
    if (rec.blocks.empty()) {
        return 0;
    }
    return int(rec.blocks.size() - 1) * rec.blockSize + rec.lastBlockFrames;
}

// ---- engine settings -------------------------------------------------------------------------

void Processor::setTimeRatio(double ratio)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ratio != m_timeRatio) {
        m_timeRatio = ratio;
    }
}

double Processor::getTimeRatio() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeRatio;
}

void Processor::setPitchScale(double scale)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (scale != m_pitchScale) {
        m_pitchScale = scale;
    }
}

double Processor::getPitchScale() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pitchScale;
}

void Processor::setFormantPreserving(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_formantPreserving = on;
}

bool Processor::isFormantPreserving() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_formantPreserving;
}

void Processor::setFinerEngine(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finerEngine = on;
}

bool Processor::isFinerEngine() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finerEngine;
}

void Processor::setCrispness(int crispness)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_crispness = crispness;
}

int Processor::getCrispness() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_crispness;
}

void Processor::setCenterFocus(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_centerFocus = on;
}

bool Processor::isCenterFocus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_centerFocus;
}

int Processor::getInitialOptions(bool realTime) const
{
    int options = VarnuleStretcher::OptionIgnoredFlag | VarnuleStretcher::OptionPitchSteady;
    if (realTime) {
        options |= VarnuleStretcher::OptionRealTimeMode;
    }
    if (m_finerEngine) {
        options |= VarnuleStretcher::OptionEngineV3;
    }
    if (m_formantPreserving) {
        options |= VarnuleStretcher::OptionFormantPreserving;
    }
    if (m_centerFocus) {
        options |= VarnuleStretcher::OptionStereoCenterFocus;
    }
    if (!m_finerEngine) {
        static const int presets[7] = {0x00202200, 0x00202800, 0x00002200, 0x00000200,
                                       0x00000100, 0x00000000, 0x00102000};
        if (m_crispness >= 0 && m_crispness <= 6) {
            options |= presets[m_crispness];
        }
    }
    return options;
}

// ---- devices ---------------------------------------------------------------------------------

std::vector<Processor::PlaybackDevice> Processor::getPlaybackDevices()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_devices.empty()) {
            return m_devices;
        }
    }

    std::vector<PlaybackDevice> devices;
    devices.push_back({"(auto)", "(auto)", "", ""});

    const std::vector<std::string> implementations = zelvane::AudioFactory::getImplementationList();
    const bool portAlone = implementations.size() == 1 && implementations[0] == "port";
    int k = 0;
    for (const std::string &implementation : implementations) {
        const QString d = QString::fromStdString(
                zelvane::AudioFactory::getImplementationDescription(implementation));
        for (const std::string &name :
             zelvane::AudioFactory::getPlaybackDeviceNames(implementation)) {
            ++k;
            const QString qname = QString::fromStdString(name);
            PlaybackDevice device;
            device.label = portAlone ? QString("%1. %2").arg(k).arg(qname)
                                     : QString("%1. %2: %3").arg(k).arg(d).arg(qname);
            if (implementation == "jack") {
                device.shortLabel = qname.isEmpty()
                        ? QString("%1. JACK").arg(k)
                        : QString("%1. JACK: %2").arg(k).arg(cut(qname, 11, 7));
            } else {
                device.shortLabel = qname.isEmpty()
                        ? QString("%1. %2").arg(k).arg(d)
                        : QString("%1. %2").arg(k).arg(cut(qname, 20, 16));
            }
            device.implementation = implementation;
            device.deviceName = name;
            devices.push_back(device);
        }
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices = devices;
    return devices;
}

Processor::PlaybackDevice Processor::getChosenDevice() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chosenDevice;
}

bool Processor::selectPlaybackDevice(PlaybackDevice device, std::string &errorString)
{
    m_target.reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chosenDevice = device;
        m_largestPull = 0;
    }

    if (!device.implementation.empty() || !device.deviceName.empty()) {
        log() << "Processor::selectPlaybackDevice: Creating playback target for implementation \""
              << QString::fromStdString(device.implementation) << "\", device \""
              << QString::fromStdString(device.deviceName) << "\"" << Qt::endl;
    } else {
        log() << "Processor::selectPlaybackDevice: Creating auto playback target" << Qt::endl;
    }

    zelvane::AudioFactory::Preference preference;
    preference.implementation = device.implementation;
    preference.recordDevice = "";
    preference.playbackDevice = device.deviceName;

    // The wrapper is built with the state mutex released: its constructor takes the wrapper's
    // own mutex, which comes before the state mutex.
    if (!m_wrapper) {
        log() << "Processor::getApplicationPlaybackSource: Creating resampler wrapper" << Qt::endl;
        auto *wrapper = new zelvane::ResamplerWrapper(this);
        keptWrappers().push_back(wrapper);
        log() << "Processor::getApplicationPlaybackSource: Done" << Qt::endl;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wrapper = wrapper;
    }
    const bool playing = isPlaying();

    m_target.reset(
            zelvane::AudioFactory::createCallbackPlayTarget(m_wrapper, preference, errorString));
    if (m_target && m_target->isTargetOK()) {
        log() << "Processor::selectPlaybackDevice: Created playback target" << Qt::endl;
        // A new device picks up where the old one was: playing on, or waiting for play.
        if (playing) {
            m_target->resume();
        } else {
            m_target->suspend();
        }
        return true;
    }

    log() << "Processor::selectPlaybackDevice: Failed to create playback target: error is \""
          << QString::fromStdString(errorString) << "\"" << Qt::endl;
    m_target.reset();
    return false;
}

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
        throw;
    }
    if (!stream || stream->getChannelCount() == 0) {
        log() << "Processor::open: Open failed without an exception, throwing InvalidFileFormat"
              << Qt::endl;
        stopPlaying();
        throw Halvorn::InvalidFileFormat(path, "unknown audio format");
    }

    const QString trackName = QString::fromStdString(stream->getTrackName());
    log() << "Processor::open: Succeeded" << Qt::endl;
    log() << "Processor::open: Track name = \"" << trackName << "\"" << Qt::endl;

    clearBlocks();

    const int rate = int(stream->getSampleRate());
    const int channels = int(stream->getChannelCount());

    int options;
    double ratio, pitch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        options = getInitialOptions(true);
        ratio = m_timeRatio;
        pitch = m_pitchScale;
    }

    // The new stretcher and its buffers are built before the state mutex is taken, and the old
    // ones are released after it is given back: the callback waits only for the exchange.
    std::unique_ptr<VarnuleStretcher> stretcher;
    float **inputs = nullptr, **outputs = nullptr, **pointers = nullptr;
    try {
        stretcher.reset(new VarnuleStretcher(size_t(rate), size_t(channels), m_logger, options,
                                             ratio, pitch));
        stretcher->setMaxProcessSize(size_t(m_blockSize));
        inputs = zelvane::allocate_and_zero_channels<float>(uint64_t(channels),
                                                            uint64_t(m_blockSize));
        outputs = zelvane::allocate_and_zero_channels<float>(uint64_t(channels),
                                                             uint64_t(m_blockSize));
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
        throw;
    }

    std::unique_ptr<VarnuleStretcher> oldStretcher;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        freeBuffersLocked();
        oldStretcher = std::move(m_stretcher);

        m_blockRec.sampleRate = rate;
        m_blockRec.channels = channels;
        {
            // A partly read file's last block is a full one; no count of an earlier file
            // applies to it.
            std::lock_guard<std::mutex> blockLock(m_blockRec.mutex);
            m_blockRec.lastBlockFrames = m_blockSize;
        }
        log() << "Processor::open: File sample rate = " << rate << Qt::endl;
        log() << "Processor::open: File channel count = " << channels << Qt::endl;

        m_stretcher = std::move(stretcher);
        log() << "Processor::open: Constructed stretcher with rate " << rate << ", channels "
              << channels << ", options " << options << ", max process size " << m_blockSize
              << Qt::endl;

        m_inputBuffers = inputs;
        m_outputBuffers = outputs;
        m_outputPointers = pointers;
        m_outputCapacity = m_blockSize;

        m_trackName = trackName;
        m_readStream = std::move(stream);
        m_fileReadThread.reset(new FileReadThread(this, &m_blockRec, m_readStream.get()));
        m_fileReadThread->setObjectName("FileRead");
        m_fileReadThread->start();

        resetStretcherLocked();
        m_fileName = path;
        m_playPosition = 0;
        m_previewPosition = -1;
    }
    oldStretcher.reset();

    if (m_wrapper) {
        log() << "Processor::open: Setting sample rate on ResamplerWrapper" << Qt::endl;
        m_wrapper->changeApplicationSampleRate(rate);
    }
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
            const int got = int(m_stream->readInterleavedFrames(size_t(n), block.get()));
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
    } catch (const std::exception &e) {
        log() << "ERROR: Audio file decoding failed: " << e.what() << Qt::endl;
        status.store(ReadFailed);
        ended = true;
    }
    if (!ended) {
        log() << "Finished reading data" << Qt::endl;
    }
    std::lock_guard<std::mutex> lock(m_doneMutex);
    m_done = true;
}

// ---- the audio pull --------------------------------------------------------------------------

std::string Processor::getClientName() const
{
    return "Varnule Audio";
}

int Processor::getApplicationSampleRate() const
{
    return 0;
}

int Processor::getApplicationChannelCount() const
{
    return 0;
}

void Processor::setSystemPlaybackBlockSize(int frames)
{
    log() << "Processor::setSystemPlaybackBlockSize: System block size = " << frames << Qt::endl;
}

void Processor::setSystemPlaybackSampleRate(int rate)
{
    log() << "Processor::setSystemPlaybackSampleRate: System sample rate = " << rate << Qt::endl;
}

void Processor::setSystemPlaybackChannelCount(int channels)
{
    log() << "Processor::setSystemPlaybackChannelCount: System channel count = " << channels
          << Qt::endl;
}

void Processor::setSystemPlaybackLatency(int frames)
{
    m_systemLatency.store(std::max(0, frames));
}

void Processor::audioProcessingOverload() { }

void Processor::rebuildStretcherLocked(int windowClass)
{
    m_stretcher.reset();
    m_windowClassBuilt = windowClass;
    m_centerFocusBuilt = m_centerFocus;
    m_finerEngineBuilt = m_finerEngine;
    try {
        m_stretcher.reset(new VarnuleStretcher(size_t(m_blockRec.sampleRate),
                                               size_t(m_blockRec.channels), m_logger,
                                               getInitialOptions(true), m_timeRatio, m_pitchScale));
    } catch (const std::bad_alloc &) {
        // Silence until the next file is opened.
        log() << "ERROR: Processor: out of memory while rebuilding the stretcher" << Qt::endl;
    }
    m_expectedOutput = 0.0;
    m_deliveredOutput = 0.0;
    cancelDrainLocked();
}

void Processor::beginDrainLocked()
{
    m_draining = true;
    m_drainTarget = m_expectedOutput + double(m_stretcher->getStartDelay());
    // A bound on the silence fed, in case an engine never delivers what it owes.
    const double owed = std::max(0.0, m_drainTarget - m_deliveredOutput);
    m_drainInputLeft = owed / std::max(m_timeRatio, 0.01) + 8.0 * 4096.0;
}

void Processor::startPostRollLocked()
{
    if (!m_postRolling) {
        m_postRolling = true;
        m_postRollSilence = 0;
    }
}

void Processor::endDrainLocked()
{
    cancelDrainLocked();
    m_playing = false;
    emit playEnded();
}

bool Processor::feedOneBlockLocked()
{
    const int channels = m_blockRec.channels;

    if (m_draining) {
        if (m_drainInputLeft <= 0.0) {
            startPostRollLocked();
            return false;
        }
        for (int c = 0; c < channels; ++c) {
            zelvane::v_zero(m_inputBuffers[c], m_blockSize);
        }
        m_stretcher->process(m_inputBuffers, size_t(m_blockSize), false);
        m_drainInputLeft -= m_blockSize;
        return true;
    }

    if (!m_playing && m_previewPosition < 0) {
        return false;
    }

    const bool decoding = m_fileReadThread && m_fileReadThread->status.load() == ReadInProgress;
    const float *block = nullptr;
    int frames = 0;
    PlayStep step{-1, false};
    {
        std::lock_guard<std::mutex> lock(m_blockRec.mutex);
        const int count = int(m_blockRec.blocks.size());
        if (count == 0) {
            return false;
        }
        if (!m_playing) {
            step = choosePreviewBlock(m_previewPosition, count);
        } else if (decoding && m_playPosition >= count) {
            // Playback has caught up with decoding: wait for the next block.
            return false;
        } else {
            step = choosePlayBlock(m_playPosition, m_rangeStart, m_rangeEnd, m_looping, count);
            if (decoding && step.lastOfFile) {
                // Not the end of the file yet: carry on from here once more is decoded.
                step.lastOfFile = false;
                m_playPosition = step.block + 1;
            }
        }
        if (step.block >= 0) {
            step.block = std::clamp(step.block, 0, count - 1);
            block = m_blockRec.blocks[size_t(step.block)];
            frames = step.lastOfFile ? m_blockRec.lastBlockFrames : m_blockSize;
        }
    }

    if (step.block < 0 && decoding && m_rangeEnd >= 1.f) {
        // The range runs to the end of a file that is still being decoded: what looked like
        // its end is only as far as decoding has got. Wait for the next block.
        return false;
    }
    if (step.block < 0) {
        // The end of the range without looping: play out what the stretcher holds.
        beginDrainLocked();
        return feedOneBlockLocked();
    }

    if (frames > 0) {
        zelvane::v_deinterleave(m_inputBuffers, block, channels, frames);
        m_stretcher->process(m_inputBuffers, size_t(frames), false);
        m_expectedOutput += double(frames) * m_timeRatio;
    }

    if (step.lastOfFile && !m_looping) {
        if (m_playing) {
            beginDrainLocked();
        } else {
            // The preview has passed the last block; its position is already cleared.
            emit playEnded();
        }
    }
    return true;
}

int Processor::getSourceSamples(float *const *samples, int nchannels, int nframes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_largestPull = std::max<int64_t>(m_largestPull, nframes);

    if (!m_callbackThreadNamed) {
        QThread::currentThread()->setObjectName("Playback");
        m_callbackThreadNamed = true;
    }

    auto zeroFrom = [&](int from) {
        for (int c = 0; c < nchannels; ++c) {
            std::fill(samples[c] + from, samples[c] + nframes, 0.f);
        }
    };
    if (nframes <= 0) {
        return nframes;
    }

    const int channels = m_blockRec.channels;
    if (channels == 0 || getBlockCount() == 0 || !m_stretcher
        || (m_playing && m_stretcher->available() < 0) || (!m_playing && m_previewPosition < 0)) {
        zeroFrom(0);
        return nframes;
    }

    const double ratio = m_timeRatio;
    const double pitch = m_pitchScale;
    const int crispness = m_crispness;
    const int windowClass = windowClassFor(crispness);

    if (windowClass != m_windowClassBuilt || m_centerFocus != m_centerFocusBuilt
        || m_finerEngine != m_finerEngineBuilt) {
        rebuildStretcherLocked(windowClass);
        if (!m_stretcher) {
            zeroFrom(0);
            return nframes;
        }
    }

    m_stretcher->setTimeRatio(ratio);
    m_stretcher->setPitchScale(pitch);
    m_stretcher->setFormantPreserving(m_formantPreserving);

    if (!m_finerEngine && crispness >= 0 && crispness <= 6) {
        using S = VarnuleStretcher;
        static const int presets[7][3]
                = {{S::OptionTransientsOff, S::OptionPhaseUnlaminated, 0},
                   {0, S::OptionPhaseUnlaminated, S::OptionDetectorSoftOnset},
                   {S::OptionTransientsOff, S::OptionPhaseUnlaminated, 0},
                   {S::OptionTransientsOff, 0, 0},
                   {S::OptionTransientsBandLimited, 0, 0},
                   {0, 0, 0},
                   {0, S::OptionPhaseUnlaminated, 0}};
        m_stretcher->setPitchOption(S::OptionPitchSteady);
        m_stretcher->setTransientsOption(presets[crispness][0]);
        m_stretcher->setPhaseOption(presets[crispness][1]);
        m_stretcher->setDetectorOption(presets[crispness][2]);
    }

    if (m_postRolling) {
        // The last of the audio is on its way through the device: play silence behind it
        // until it has been heard, then report the end. The device reports what it holds
        // before this pull, so the audio has played out once the silence already delivered
        // covers that (the frames of this pull are still to come). A device never holds more
        // than it asks for to fill its buffer, and PulseAudio can report a latency of 0 for a
        // whole session after a flush, so the largest pull bounds it too.
        zeroFrom(0);
        const int64_t held = std::max<int64_t>(m_systemLatency.load(), m_largestPull);
        if (m_postRollSilence >= held + 4 * m_blockSize) {
            endDrainLocked();
        } else {
            m_postRollSilence += nframes;
        }
        return nframes;
    }

    // However the engine behaves, one pull feeds a bounded amount of input.
    const int feedLimit
            = 64 + 2 * int(std::ceil(double(nframes) / std::max(ratio, 0.01) / m_blockSize));
    int fed = 0;
    int done = 0;
    while (done < nframes) {
        int available = m_stretcher->available();
        if (available < 0) {
            break;
        }
        if (m_postRolling || (m_draining && m_drainQuiet)) {
            startPostRollLocked();
            break;
        }
        if (nframes - done > available || m_stretcher->getSamplesRequired() > 0) {
            if (fed >= feedLimit) {
                if (available <= 0) {
                    break;
                }
            } else if (!feedOneBlockLocked()) {
                break;
            } else {
                ++fed;
            }
        }
        available = m_stretcher->available();
        if (available < 0) {
            break;
        }
        if (available == 0) {
            continue;
        }
        int k = std::min(available, nframes - done);
        if (m_draining && m_deliveredOutput < m_drainTarget) {
            k = std::min(k, std::max(1, int(std::ceil(m_drainTarget - m_deliveredOutput))));
        }
        if (done + k > m_outputCapacity) {
            const int capacity = 2 * (done + k);
            log() << "reallocating to " << capacity << Qt::endl;
            float **grown = zelvane::reallocate_and_zero_extend_channels(
                    m_outputBuffers, uint64_t(channels), uint64_t(m_outputCapacity),
                    uint64_t(channels), uint64_t(capacity));
            if (!grown) {
                break;
            }
            m_outputBuffers = grown;
            m_outputCapacity = capacity;
        }
        for (int c = 0; c < channels; ++c) {
            m_outputPointers[c] = m_outputBuffers[c] + done;
        }
        const int got = int(m_stretcher->retrieve(m_outputPointers, size_t(k)));
        if (got <= 0) {
            break;
        }
        if (m_draining && m_deliveredOutput >= m_drainTarget) {
            // Past the output due for the input: what still sounds is the engine's own tail
            // (the window's smear of the last notes), played until it has died away.
            float peak = 0.f;
            for (int c = 0; c < channels; ++c) {
                for (int i = 0; i < got; ++i) {
                    peak = std::max(peak, std::fabs(m_outputPointers[c][i]));
                }
            }
            m_drainQuiet = peak < 1e-4f;
        }
        done += got;
        m_deliveredOutput += got;
    }

    if (m_postRolling) {
        m_postRollSilence += nframes - done;
    }

    zelvane::v_reconfigure_channels(samples, nchannels, m_outputBuffers, channels, done);
    if (m_outputGain != 1.f) {
        for (int c = 0; c < nchannels; ++c) {
            zelvane::v_scale(samples[c], m_outputGain, done);
        }
    }
    zeroFrom(done);
    return nframes;
}

// ---- output level ----------------------------------------------------------------------------

void Processor::setOutputLevels(float peakLeft, float peakRight)
{
    const float level = std::max(peakLeft, peakRight);
    // A reset is passed to the reader as a marker in the ring, so that only the reader moves the
    // read index. While the ring is full the request waits for room.
    if (m_levelResetRequest.load(std::memory_order_acquire)) {
        if (m_levelRing.getWriteSpace() > 0) {
            const float marker = -1.f;
            m_levelRing.write(&marker, 1);
            m_levelResetRequest.store(false, std::memory_order_release);
        }
    }
    if (m_levelRing.getWriteSpace() > 0) {
        m_levelRing.write(&level, 1);
    }
}

float Processor::getOutputLevel()
{
    int n = m_levelRing.getReadSpace();
    if (n == 0) {
        return m_lastLevel.load();
    }
    float level = 0.f;
    float values[64];
    while (n > 0) {
        const int got = m_levelRing.read(values, std::min(n, 64));
        if (got <= 0) {
            break;
        }
        for (int i = 0; i < got; ++i) {
            level = values[i] < 0.f ? 0.f : std::max(level, values[i]);
        }
        n -= got;
    }
    m_lastLevel.store(level);
    return level;
}

} // namespace VNA
