#include "Processor.h"

#include "DeviceListing.h"
#include "PlayRules.h"
#include "ProcessorLog.h"

#include "zvaudiostream/AudioReadStream.h"
#include "zvvec/Allocators.h"

#include "AudioFactory.h"
#include "BoundedCall.h"
#include "ResamplerWrapper.h"
#include "SystemPlaybackTarget.h"

#include <QSettings>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <thread>

namespace VNA {

using detail::log;

namespace {

using Varnule::VarnuleStretcher;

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

// A time ratio or pitch scale that is not a positive finite number becomes 1.0, as in the engine:
// stored raw, it would keep playback from ever reaching its end.
double correctedScale(double value, const char *operation, const char *what)
{
    if (value > 0.0 && std::isfinite(value)) {
        return value;
    }
    log() << "WARNING: Processor::" << operation << ": " << what << " " << value
          << " is not a positive finite number, using 1.0" << Qt::endl;
    return 1.0;
}

// How long a new playback level takes to reach.
constexpr double gainSeconds = 0.01;

bool storedLooping()
{
    QSettings settings;
    settings.beginGroup("General");
    const bool looping = settings.value("looping", false).toBool();
    settings.endGroup();
    return looping;
}

} // namespace

// What the GUI thread and the device-change worker share, under its own mutex (taken before the
// state mutex, and never held across a call into a back-end).
struct Processor::DeviceChange
{
    std::mutex mutex;
    std::condition_variable requested;     // the worker waits for a request or the quit
    std::condition_variable answered;      // a synchronous selection waits for its answer
    std::optional<PlaybackDevice> request; // the newest request, until the worker takes it
    int generation = 0;                    // of the newest request
    std::unique_ptr<zelvane::SystemPlaybackTarget> old; // the device to close
    std::atomic<bool> quit{false};
    // The answer to a request, until the GUI thread takes it.
    bool answerReady = false;
    int answerGeneration = 0;
    bool opened = false;
    std::unique_ptr<zelvane::SystemPlaybackTarget> target;
    std::string error;
    // The open in progress, which runs on a thread of its own (openTarget) and reports here.
    bool opening = false;
    bool openGivenUp = false; // by the quit: the open's thread closes what it opens, alone
    std::unique_ptr<zelvane::SystemPlaybackTarget> openedTarget;
    std::string openError;
};

namespace {

// A quit waits this long at most for a device that is still being opened; the back-ends' closes
// are bounded as long.
constexpr std::chrono::milliseconds quitOpenLimit(2000);

} // namespace

// ---- construction ----------------------------------------------------------------------------

Processor::Processor(std::shared_ptr<VarnuleStretcher::Logger> logger)
    : QObject(nullptr)
    , m_change(std::make_shared<DeviceChange>())
    , m_logger(std::move(logger))
    , m_levelRing(255)
    , m_transport(storedLooping())
{
    m_stopTimer.setInterval(10);
    connect(&m_stopTimer, &QTimer::timeout, this, [this] { checkStop(); });

    m_rebuilder = std::thread([this] { rebuilderLoop(); });
}

Processor::~Processor()
{
    // Ends a listing that is still running: its helper is waited for 750 ms at most, never killed.
    m_deviceListing.reset();
    {
        QSettings settings;
        settings.beginGroup("General");
        settings.setValue("looping", isLooping());
        settings.endGroup();
    }
    m_stopTimer.stop();
    // A device change still running is given up: an open in progress is waited for
    // quitOpenLimit at most, and a close for as long as its back-end bounds it.
    if (m_changeThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_change->mutex);
            m_change->quit = true;
        }
        m_change->requested.notify_all();
        m_changeThread.join();
    }
    // An open that was given up may still set its device going: from here on that device
    // reaches the wrapper, which outlives this object, and nothing behind it.
    if (m_wrapper) {
        m_wrapper->detachSource();
    }
    m_change->target.reset();
    m_change->old.reset();
    m_target.reset();
    {
        std::lock_guard<std::mutex> lock(m_rebuilderMutex);
        m_rebuilderQuit = true;
    }
    m_rebuilderWake.notify_one();
    m_rebuilder.join();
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
    const int count = getBlockCount();
    if (playing) {
        if (m_target) {
            m_target->resume();
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transport.play(count);
        turnLocked();
        if (!m_target && !m_changePending) {
            log() << "WARNING: Processor::setPlaying: No playback target has been opened, no "
                     "sound will be heard"
                  << Qt::endl;
            log() << "(You need to call Processor::selectPlaybackDevice)" << Qt::endl;
        }
    } else {
        // The window shows the pause at once; the device goes on until the sound has faded out
        // and been heard.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transport.stop();
    }
    updateStop();
    m_levelResetRequest.store(true, std::memory_order_release);
}

void Processor::play()
{
    setPlaying(true);
}

void Processor::pause()
{
    setPlaying(false);
    // The stretcher starts afresh once its sound has faded out.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transport.jump(std::nullopt, std::nullopt);
    turnLocked();
}

int Processor::blockCountLocked() const
{
    std::lock_guard<std::mutex> lock(m_blockRec.mutex);
    return int(m_blockRec.blocks.size());
}

void Processor::updateStop()
{
    bool stopping = false;
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        idle = m_transport.wantedSource() == Transport::Source::None;
        if (!idle) {
            m_stopping = false;
        } else if (!m_stopping && (!m_transport.fade().atRest() || !m_restHeard)) {
            m_stopping = true;
            m_stopHeard.store(false);
        }
        stopping = m_stopping;
    }
    if (stopping) {
        if (!m_stopTimer.isActive()) {
            // Long enough for the largest device buffer; a device that stops pulling is
            // suspended all the same.
            m_stopDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            m_stopTimer.start();
        }
    } else {
        m_stopTimer.stop();
        if (idle && m_target) {
            m_target->suspend();
        }
    }
}

void Processor::checkStop()
{
    if (m_stopHeard.load() || std::chrono::steady_clock::now() >= m_stopDeadline) {
        finishStop();
    }
}

void Processor::finishStop()
{
    abandonStop();
    suspendTargetIfIdle();
}

void Processor::abandonStop()
{
    m_stopTimer.stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = false;
}

void Processor::togglePlay()
{
    setPlaying(!isPlaying());
}

bool Processor::isPlaying() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transport.isPlaying();
}

void Processor::rewind()
{
    const int count = getBlockCount();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transport.jump(int(float(count) * m_transport.wanted().rangeStart), std::nullopt);
        turnLocked();
    }
    updateStop();
}

void Processor::jumpToProportion(float p)
{
    p = std::clamp(p, 0.f, 1.f);
    const int count = getBlockCount();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transport.jump(int(p * float(count)), -1);
        turnLocked();
    }
    updateStop();
}

void Processor::preview(float p)
{
    p = std::clamp(p, 0.f, 1.f);
    const int count = getBlockCount();
    bool playing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        playing = m_transport.isPlaying();
        if (playing) {
            m_transport.setPreviewPosition(int(p * float(count))); // not heard while playing
        } else {
            m_transport.jump(std::nullopt, int(p * float(count)));
            turnLocked();
        }
    }
    // A suspended target is never pulled, so a preview has to start the device itself.
    if (!playing) {
        resumeTarget();
    }
    updateStop();
}

void Processor::endPreview()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_transport.isPlaying()) {
            m_transport.setPreviewPosition(-1);
        } else if (m_transport.previewPosition() >= 0) {
            m_transport.jump(std::nullopt, -1);
            turnLocked();
        }
    }
    updateStop();
}

void Processor::suspendTargetIfIdle()
{
    bool idle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        idle = m_transport.wantedSource() == Transport::Source::None;
    }
    // A stop under way suspends the device itself once its fade has been heard.
    if (m_target && idle && !m_stopTimer.isActive()) {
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
    const int count = getBlockCount();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transport.setRange(p, m_transport.wanted().rangeEnd, count);
        turnLocked();
    }
    updateStop();
}

void Processor::setRangeEnd(float p)
{
    log() << "setRangeEnd(" << p << ")" << Qt::endl;
    const int count = getBlockCount();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transport.setRange(m_transport.wanted().rangeStart, p, count);
        turnLocked();
    }
    updateStop();
}

float Processor::getRangeStart() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transport.wanted().rangeStart;
}

float Processor::getRangeEnd() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transport.wanted().rangeEnd;
}

int Processor::getPreviewPosition() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transport.previewPosition();
}

void Processor::toggleLoop()
{
    const int count = getBlockCount();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transport.setLooping(!m_transport.wanted().looping, count);
    turnLocked();
}

bool Processor::isLooping() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transport.wanted().looping;
}

int Processor::getPlayingAudioBlock() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transport.playPosition();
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
    return std::fabs(d - m_transport.wanted().rangeStart) < h
            || std::fabs(d - m_transport.wanted().rangeEnd) < h;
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
    ratio = correctedScale(ratio, "setTimeRatio", "ratio");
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
    scale = correctedScale(scale, "setPitchScale", "pitch scale");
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

template<typename T>
void Processor::setEngineSetting(T &field, T value)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        field = value;
        wake = requestRebuildLocked();
    }
    if (wake) {
        wakeRebuilder();
    }
}

void Processor::setFinerEngine(bool on)
{
    setEngineSetting(m_finerEngine, on);
}

bool Processor::isFinerEngine() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finerEngine;
}

void Processor::setCrispness(int crispness)
{
    setEngineSetting(m_crispness, crispness);
}

int Processor::getCrispness() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_crispness;
}

void Processor::setCenterFocus(bool on)
{
    setEngineSetting(m_centerFocus, on);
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

std::vector<Processor::PlaybackDevice>
Processor::makeDeviceList(const std::vector<std::string> *portNames)
{
    std::vector<PlaybackDevice> devices;
    devices.push_back({"(auto)", "(auto)", "", ""});

    const std::vector<std::string> implementations = zelvane::AudioFactory::getImplementationList();
    const bool portAlone = implementations.size() == 1 && implementations[0] == "port";
    int k = 0;
    for (const std::string &implementation : implementations) {
        if (implementation == "port" && !portNames) {
            break; // the numbers of everything after PortAudio's entries wait for its list
        }
        const QString d = QString::fromStdString(
                zelvane::AudioFactory::getImplementationDescription(implementation));
        const std::vector<std::string> names = implementation == "port"
                ? *portNames
                : zelvane::AudioFactory::getPlaybackDeviceNames(implementation);
        for (const std::string &name : names) {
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
    return devices;
}

Processor::PlaybackDevice Processor::unlistedDevice(const std::string &implementation,
                                                    const std::string &deviceName)
{
    if (implementation.empty() && deviceName.empty()) {
        return {"(auto)", "(auto)", "", ""};
    }
    const QString d = QString::fromStdString(
            zelvane::AudioFactory::getImplementationDescription(implementation));
    const QString name = QString::fromStdString(deviceName);
    PlaybackDevice device;
    device.label = name.isEmpty() ? d : QString("%1: %2").arg(d).arg(name);
    if (implementation == "jack") {
        device.shortLabel
                = name.isEmpty() ? QString("JACK") : QString("JACK: %1").arg(cut(name, 11, 7));
    } else {
        device.shortLabel = name.isEmpty() ? d : cut(name, 20, 16);
    }
    device.implementation = implementation;
    device.deviceName = deviceName;
    return device;
}

void Processor::listPlaybackDevices()
{
    if (m_deviceListing || arePlaybackDevicesListed()) {
        return;
    }
#ifdef VNA_HAVE_PORTAUDIO
    log() << "Processor::listPlaybackDevices: Listing the playback devices" << Qt::endl;
    m_deviceListing = std::make_unique<DeviceListing>(
            [this](const std::vector<std::string> &names) { devicesListed(names); });
    m_deviceListing->start();
#else
    devicesListed({});
#endif
}

// On the listing's thread (or the GUI thread without PortAudio).
void Processor::devicesListed(const std::vector<std::string> &portNames)
{
    const std::vector<PlaybackDevice> devices = makeDeviceList(&portNames);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices = devices;
        m_devicesListed = true;
    }
    log() << "Processor::listPlaybackDevices: Listed " << int(devices.size() - 1)
          << " playback device(s)" << Qt::endl;
    QMetaObject::invokeMethod(
            this, [this] { emit playbackDevicesListed(); }, Qt::QueuedConnection);
}

bool Processor::arePlaybackDevicesListed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devicesListed;
}

std::vector<Processor::PlaybackDevice> Processor::getPlaybackDevicesSoFar() const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_devicesListed) {
            return m_devices;
        }
    }
    return makeDeviceList(nullptr);
}

std::vector<Processor::PlaybackDevice> Processor::getPlaybackDevices()
{
    listPlaybackDevices();
    if (m_deviceListing) {
        m_deviceListing->wait();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices;
}

Processor::PlaybackDevice Processor::getChosenDevice() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chosenDevice;
}

namespace {

zelvane::AudioFactory::Preference preferenceFor(const Processor::PlaybackDevice &device)
{
    zelvane::AudioFactory::Preference preference;
    preference.implementation = device.implementation;
    preference.recordDevice = "";
    preference.playbackDevice = device.deviceName;
    return preference;
}

} // namespace

bool Processor::selectPlaybackDevice(PlaybackDevice device, std::string &errorString)
{
    const int generation = requestDeviceChange(device);
    {
        std::unique_lock<std::mutex> lock(m_change->mutex);
        m_change->answered.wait(lock, [&] {
            return m_change->answerReady && m_change->answerGeneration == generation;
        });
    }
    bool opened = false;
    takeDeviceAnswer(generation, opened, errorString);
    return opened;
}

void Processor::selectPlaybackDeviceInBackground(PlaybackDevice device)
{
    requestDeviceChange(device);
}

int Processor::requestDeviceChange(const PlaybackDevice &device)
{
    // A stop under way is carried out by the worker: it closes the old device once the fade has
    // been heard.
    abandonStop();
    if (!device.implementation.empty() || !device.deviceName.empty()) {
        log() << "Processor::selectPlaybackDevice: Creating playback target for implementation \""
              << QString::fromStdString(device.implementation) << "\", device \""
              << QString::fromStdString(device.deviceName) << "\"" << Qt::endl;
    } else {
        log() << "Processor::selectPlaybackDevice: Creating auto playback target" << Qt::endl;
    }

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

    int generation = 0;
    {
        std::lock_guard<std::mutex> changeLock(m_change->mutex);
        {
            // Closing a device drops what it holds: the sound fades out, and the turn waits for
            // the new device, on which it fades back in.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_chosenDevice = device;
            m_transport.beginDeviceChange();
        }
        // The device that sounds now, or one opened for a request not yet answered here.
        if (m_target) {
            m_change->old = std::move(m_target);
        } else if (m_change->answerReady && m_change->target) {
            m_change->old = std::move(m_change->target);
        }
        m_change->answerReady = false;
        m_change->target.reset();
        m_change->request = device;
        generation = ++m_change->generation;
    }
    m_changePending = true;
    if (!m_changeThread.joinable()) {
        // Ends before this object does: the destructor asks it to quit and waits for it.
        m_changeThread = std::thread([this] { runDeviceChanges(); });
    }
    m_change->requested.notify_one();
    return generation;
}

void Processor::waitForRest(std::chrono::milliseconds bound, bool heard)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + bound;
    // A device that has stopped pulling holds nothing more that could be heard.
    int64_t pulled = -1;
    auto lastPull = clock::now();
    while (clock::now() < deadline && !m_change->quit.load()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_transport.fade().atRest()
                && (heard ? m_restHeard : m_restSilence >= 2 * m_blockSize)) {
                return;
            }
            if (m_pulled != pulled) {
                pulled = m_pulled;
                lastPull = clock::now();
            } else if (!heard
                       && clock::now() - lastPull > std::chrono::milliseconds(std::max<int64_t>(
                                  30,
                                  3000 * m_largestPull / std::max(8000, m_blockRec.sampleRate)))) {
                return; // three of the device's pulls have not come
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The worker: the back-ends' opening and closing can take seconds (a server that is stopped or
// gone, PortAudio's look at every ALSA device, a call that never returns and is given up), and
// none of it holds the window.
void Processor::runDeviceChanges()
{
    QThread::currentThread()->setObjectName("DeviceChange"); // for the debug log
    DeviceChange &change = *m_change;
    std::unique_lock<std::mutex> lock(change.mutex);
    for (;;) {
        change.requested.wait(lock, [&] { return change.quit || change.request || change.old; });
        std::unique_ptr<zelvane::SystemPlaybackTarget> old = std::move(change.old);
        lock.unlock();
        if (old) {
            // The fade-out and the silence behind it are heard first, as for a pause (and, as
            // there, half a second at least: a device can hold more than it reports). A device
            // that has stopped pulling is closed all the same.
            waitForRest(std::chrono::seconds(2), true);
            old.reset();
            std::lock_guard<std::mutex> stateLock(m_mutex);
            m_largestPull = 0; // the new device's requests are counted afresh
        }
        lock.lock();
        if (change.quit) {
            return;
        }
        if (!change.request || change.old) {
            continue; // a later request came meanwhile: its old device first
        }
        const PlaybackDevice device = *change.request;
        change.request.reset();
        const int generation = change.generation;
        lock.unlock();

        std::string error;
        std::unique_ptr<zelvane::SystemPlaybackTarget> target;
        if (!openTarget(device, target, error)) {
            return; // the quit gave the open up
        }
        const bool opened = target && target->isTargetOK();
        if (opened) {
            log() << "Processor::selectPlaybackDevice: Created playback target" << Qt::endl;
            bool sound;
            {
                std::lock_guard<std::mutex> stateLock(m_mutex);
                sound = m_transport.wantedSource() != Transport::Source::None;
            }
            // The new device picks up where the old one was: playing on, or waiting for play.
            if (sound) {
                target->resume();
            } else {
                target->suspend();
            }
        } else {
            log() << "Processor::selectPlaybackDevice: Failed to create playback target: error is "
                     "\""
                  << QString::fromStdString(error) << "\"" << Qt::endl;
            target.reset();
        }

        lock.lock();
        if (change.quit || generation != change.generation) {
            // Superseded: it has played nothing but silence, so it closes at once.
            lock.unlock();
            if (target) {
                log() << "Processor::selectPlaybackDevice: Closing the playback target of an "
                         "earlier selection"
                      << Qt::endl;
            }
            target.reset();
            lock.lock();
            continue;
        }
        change.answerReady = true;
        change.answerGeneration = generation;
        change.opened = opened;
        change.target = std::move(target);
        change.error = error;
        {
            // The sound fades in on the new device (or waits silent without one).
            std::lock_guard<std::mutex> stateLock(m_mutex);
            m_transport.deviceChanged();
            turnLocked();
        }
        change.answered.notify_all();
        QMetaObject::invokeMethod(
                this, [this, generation] { deviceAnswered(generation); }, Qt::QueuedConnection);
    }
}

bool Processor::openTarget(const PlaybackDevice &device,
                           std::unique_ptr<zelvane::SystemPlaybackTarget> &target,
                           std::string &error)
{
    const std::shared_ptr<DeviceChange> change = m_change;
    std::unique_lock<std::mutex> lock(change->mutex);
    change->opening = true;
    // The thread keeps what it uses: the change's shared part and the wrapper outlive this
    // object, and it never touches this object itself.
    std::thread opener([change, wrapper = m_wrapper, preference = preferenceFor(device)] {
        QThread::currentThread()->setObjectName("DeviceChange"); // its share of the change
        std::string openError;
        std::unique_ptr<zelvane::SystemPlaybackTarget> opened(
                zelvane::AudioFactory::createCallbackPlayTarget(wrapper, preference, openError));
        std::unique_lock<std::mutex> openLock(change->mutex);
        if (change->openGivenUp) {
            openLock.unlock();
            opened.reset(); // no one waits for it: closed here, as bounded as any close
            --zelvane::callsLeftRunning();
            return;
        }
        change->opening = false;
        change->openedTarget = std::move(opened);
        change->openError = openError;
        change->requested.notify_all();
    });
    change->requested.wait(lock, [&] { return !change->opening || change->quit; });
    if (change->opening) {
        // The quit: an open about to finish is waited for a moment, so that its device closes
        // as any other (a process that ends with a JACK client open leaves the client's shared
        // memory on the server taken).
        change->requested.wait_for(lock, quitOpenLimit, [&] { return !change->opening; });
    }
    if (change->opening) {
        change->openGivenUp = true;
        ++zelvane::callsLeftRunning();
        lock.unlock();
        opener.detach();
        log() << "WARNING: Processor::selectPlaybackDevice: The playback target was still being "
                 "created "
              << quitOpenLimit.count() << " ms after the quit; it is left to finish by itself"
              << Qt::endl;
        return false;
    }
    target = std::move(change->openedTarget);
    error = change->openError;
    lock.unlock();
    opener.join(); // it has reported: only its return is left
    return true;
}

void Processor::audioServerGone()
{
    log() << "Processor::audioServerGone: The playback device's sound server has gone" << Qt::endl;
    emit playbackServerGone();
}

bool Processor::takeDeviceAnswer(int generation, bool &opened, std::string &errorString)
{
    std::unique_ptr<zelvane::SystemPlaybackTarget> target;
    {
        std::lock_guard<std::mutex> lock(m_change->mutex);
        if (!m_change->answerReady || m_change->answerGeneration != generation) {
            return false; // taken already, or superseded
        }
        m_change->answerReady = false;
        target = std::move(m_change->target);
        opened = m_change->opened;
        errorString = m_change->error;
    }
    m_target = std::move(target);
    m_changePending = false;
    // Play, pause or a preview may have come since the worker set the device going.
    bool sound;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sound = m_transport.wantedSource() != Transport::Source::None;
    }
    if (sound && m_target) {
        m_target->resume();
    }
    updateStop();
    return true;
}

void Processor::deviceAnswered(int generation)
{
    bool opened = false;
    std::string error;
    if (takeDeviceAnswer(generation, opened, error)) {
        emit playbackDeviceSelected(opened, QString::fromStdString(error));
    }
}

// ---- output level ----------------------------------------------------------------------------

void Processor::setOutputGain(float gain)
{
    if (!std::isfinite(gain)) {
        gain = 1.f;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    gain = std::max(0.f, gain);
    if (gain != m_outputGain) {
        // The pull takes the level there over about 10 ms (at the file's rate).
        m_outputGain = gain;
        if (m_transport.fade().atRest()) {
            m_gain = gain; // nothing is heard: the sound comes back at the new level
        }
        const double frames = gainSeconds * std::max(8000, m_blockRec.sampleRate);
        m_gainStep = float(std::fabs(double(m_outputGain) - double(m_gain)) / frames);
    }
}

float Processor::getOutputGain() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outputGain;
}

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
