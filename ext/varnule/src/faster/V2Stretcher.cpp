// Set-up and sizing of the faster engine: choice of FFT size, windows and hops from the time ratio
// and pitch scale, per-channel buffers, and (re)configuration.
#include "faster/V2Stretcher.h"
#include "faster/V2ChannelData.h"
#include "faster/V2Options.h"

#include "CompoundAudioCurve.h"
#include "SilentAudioCurve.h"
#include "StretchCalculator.h"
#include "common/Allocators.h"
#include "common/Profiler.h"
#include "dsp/FFT.h"
#include "dsp/Resampler.h"
#include "dsp/SincWindow.h"
#include "dsp/Window.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Varnule {

using namespace V2Options;

namespace {

size_t roundUpToPowerOfTwo(size_t value)
{
    if (value < 1) {
        return 1;
    }
    if ((value & (value - 1)) == 0) {
        return value;
    }
    size_t bits = 0;
    while (value) {
        ++bits;
        value >>= 1;
    }
    return size_t(1) << bits;
}

} // namespace

V2Stretcher::V2Stretcher(size_t sampleRate, size_t channels, int options, double initialTimeRatio,
                         double initialPitchScale, Log log)
    : m_sampleRate(sampleRate)
    , m_channels(channels)
    , m_timeRatio(initialTimeRatio)
    , m_pitchScale(initialPitchScale)
    , m_ratio(initialTimeRatio)
    , m_pitch(initialPitchScale)
    , m_options(options)
    , m_log(log)
    , m_spaceAvailable("space")
    , m_lastProcessOutputIncrements(16)
    , m_lastProcessPhaseResetDf(16)
    , m_emergencyScavenger(10, 4)
{
    Profiler profiler("V2Stretcher::V2Stretcher");

    m_log.log(1, "V2Stretcher::V2Stretcher: rate, options", double(m_sampleRate), double(options));
    m_log.log(1, "V2Stretcher::V2Stretcher: initial time ratio and pitch scale", m_timeRatio,
              m_pitchScale);

    m_rateMultiple = float(m_sampleRate) / 48000.f;
    // Below about 3 kHz the truncation would leave a transform too small to analyse anything.
    m_baseFftSize = std::max<size_t>(128, roundUpToPowerOfTwo(size_t(m_rateMultiple * 2048.f)));

    if (options & (OptionWindowShort | OptionWindowLong)) {
        if ((options & OptionWindowShort) && (options & OptionWindowLong)) {
            m_log.log(0,
                      "V2Stretcher::V2Stretcher: Cannot specify OptionWindowLong and "
                      "OptionWindowShort together; falling back to OptionWindowStandard");
        } else if (options & OptionWindowShort) {
            m_baseFftSize = m_baseFftSize / 2;
            m_log.log(1, "setting baseFftSize", double(m_baseFftSize));
        } else {
            m_baseFftSize = m_baseFftSize * 2;
            m_log.log(1, "setting baseFftSize", double(m_baseFftSize));
        }
        m_fftSize = m_baseFftSize;
        m_aWindowSize = m_baseFftSize;
        m_sWindowSize = m_baseFftSize;
        m_maxProcessSize = m_baseFftSize;
        m_outbufSize = m_baseFftSize * 2;
    }

    m_realtime = (options & OptionRealTimeMode) != 0;

    if (m_channels > 1) {
        m_threaded = true;
        if (m_realtime || (options & OptionWorkersOff)) {
            m_threaded = false;
        } else if (options & OptionWorkersAlways) {
            m_log.log(1, "Going multithreaded...");
        } else if (system_is_multiprocessor()) {
            m_log.log(1, "Going multithreaded...");
        } else {
            m_threaded = false;
        }
    }

    if (m_realtime) {
        findReachableSizes();
    }
    configure();
}

V2Stretcher::~V2Stretcher()
{
    joinThreads();
}

void V2Stretcher::joinThreads()
{
    if (!m_threaded) {
        return;
    }
    m_threadSetMutex.lock();
    // Every worker is told first, so that all of them stop together rather than one after
    // another, each going on with its channel's tail until its turn comes.
    m_joiningWorkers.store(true);
    for (ProcessThread *thread : m_threadSet) {
        thread->abandon();
    }
    for (ProcessThread *thread : m_threadSet) {
        m_log.log(1, "VarnuleStretcher::~VarnuleStretcher: joining for channel",
                  double(thread->channel()));
        thread->join();
        delete thread;
    }
    m_threadSet.clear();
    m_joiningWorkers.store(false);
    m_threadSetMutex.unlock();
}

bool V2Stretcher::hasResampler(size_t channel) const
{
    return channel < m_channelData.size()
            && (m_channelData[channel]->resampler || m_jointResampler);
}

bool V2Stretcher::resampleBeforeStretching() const
{
    return resampleBeforeStretching(m_pitch, m_options.load(std::memory_order_relaxed));
}

bool V2Stretcher::resampleBeforeStretching(double pitch, int options) const
{
    // The before/after choice only matters in real-time mode; offline output is always resampled
    // after the stretch.
    if (!m_realtime) {
        return false;
    }
    if (options & OptionPitchFavourQuality) {
        return pitch < 1.0;
    }
    if (options & OptionPitchSteady) {
        return false;
    }
    return pitch > 1.0;
}

size_t V2Stretcher::channelBufferSize() const
{
    return channelBufferSize({m_fftSize, m_aWindowSize, m_sWindowSize, m_increment, 0});
}

size_t V2Stretcher::channelBufferSize(const Sizes &sizes) const
{
    size_t size = std::max(sizes.fft, std::max(sizes.aWindow, sizes.sWindow) * 2);
    if (m_realtime) {
        size = std::max(size, m_baseFftSize * 2);
    }
    return size;
}

void V2Stretcher::calculateSizes()
{
    if (!(m_pitchScale > 0.0) || !std::isfinite(m_pitchScale)) {
        m_log.log(0,
                  "WARNING: Pitch scale must be greater than zero! Resetting it to default, no "
                  "pitch shift will happen",
                  m_pitchScale);
        m_pitchScale = 1.0;
    }
    if (!(m_timeRatio > 0.0) || !std::isfinite(m_timeRatio)) {
        m_log.log(0,
                  "WARNING: Time ratio must be greater than zero! Resetting it to default, no "
                  "time stretch will happen",
                  m_timeRatio);
        m_timeRatio = 1.0;
    }

    // Beyond these limits the window, the hop and the output ring would grow without bound (a
    // ratio of 2000 asks for gigabytes), and below the smallest combined ratio the output hop
    // would shrink to a few frames, each costing a whole transform, so that playback could no
    // longer keep up: the engine works at the nearest ratio it supports.
    m_pitch = std::min(std::max(m_pitchScale, 1.0 / maxPitchScale), maxPitchScale);
    m_ratio = std::min(std::max(m_timeRatio, 1.0 / maxRatio), maxRatio);
    if (m_ratio * m_pitch > maxRatio) {
        m_ratio = maxRatio / m_pitch;
    } else if (m_ratio * m_pitch < m_minCombinedRatio) {
        m_ratio = m_minCombinedRatio / m_pitch;
    }
    if (m_ratio != m_timeRatio || m_pitch != m_pitchScale) {
        if (!m_clampReported) {
            m_log.log(0,
                      "WARNING: V2Stretcher: ratio beyond the supported range, using time ratio "
                      "and pitch scale",
                      m_ratio, m_pitch);
            m_clampReported = true;
        }
    }

    const double r = m_ratio * m_pitch;
    const Sizes sizes = sizesFor(m_ratio, m_pitch, m_options.load(std::memory_order_relaxed), true);
    m_fftSize = sizes.fft;
    m_increment = sizes.increment;
    m_aWindowSize = sizes.aWindow;
    m_sWindowSize = sizes.sWindow;

    if (m_log.getDebugLevel() >= 1) {
        m_log.log(1, "calculateSizes: time ratio and pitch scale", m_ratio, m_pitch);
        m_log.log(1, "effective ratio", r);
        m_log.log(1, "analysis and synthesis window sizes", double(m_aWindowSize),
                  double(m_sWindowSize));
        m_log.log(1, "fft size", double(m_fftSize));
        m_log.log(1, "input increment and mean output increment", double(m_increment),
                  double(m_increment) * r);
    }

    const size_t largerWindow = std::max(m_aWindowSize, m_sWindowSize);
    if (m_maxProcessSize < largerWindow) {
        m_maxProcessSize = largerWindow;
    }

    double ringSize = std::max(2.0 * double(m_maxProcessSize) * (m_ratio > 1.0 ? m_ratio : 1.0),
                               double(m_maxProcessSize) / m_pitch);
    ringSize = std::ceil(ringSize);
    if (m_realtime || m_threaded) {
        ringSize *= 16.0;
    }
    // The factor of 16 is headroom for callers that retrieve late. At large ratios it would make
    // the ring enormous, so it is capped; a caller that outruns the cap grows the ring as it goes.
    m_outbufSize = size_t(std::min(ringSize, double(maxOutputRingSize)));
    m_log.log(1, "calculateSizes: outbuf size", double(m_outbufSize));
}

size_t V2Stretcher::chunkOutputBound(size_t increment, double ratio)
{
    // The calculator keeps an output increment within twice the mean (increment x ratio x pitch)
    // and the pitch resampler divides it by the pitch again: twice increment x ratio, with a
    // frame of slack for the resampler's rounding and one for the frames it holds over.
    return size_t(std::ceil(2.0 * double(increment) * ratio)) + 2;
}

V2Stretcher::Sizes V2Stretcher::sizesFor(double ratio, double pitch, int options, bool log) const
{
    const double r = ratio * pitch;

    size_t inputIncrement = 0;
    size_t windowSize = m_baseFftSize;
    size_t outputIncrement = 0;

    if (m_realtime) {
        if (r < 1.0) {
            const bool rsb = pitch < 1.0 && !resampleBeforeStretching(pitch, options);
            const float windowIncrRatio = rsb ? 4.5f : 6.f;
            inputIncrement = size_t(float(windowSize) / windowIncrRatio);
            outputIncrement = size_t(std::floor(double(inputIncrement) * r));
            if (outputIncrement < 64) {
                if (outputIncrement < 1) {
                    outputIncrement = 1;
                }
                while (outputIncrement < 64 && windowSize < m_baseFftSize * 4) {
                    outputIncrement *= 2;
                    inputIncrement = size_t(lrint(std::ceil(double(outputIncrement) / r)));
                    windowSize = roundUpToPowerOfTwo(
                            size_t(lrint(std::ceil(double(inputIncrement) * windowIncrRatio))));
                }
            }
        } else {
            float windowIncrRatio = 8.f;
            if (r == 1.0) {
                windowIncrRatio = 4.f;
            } else if (pitch > 1.0 && resampleBeforeStretching(pitch, options)) {
                windowIncrRatio = 4.5f;
            }
            outputIncrement = size_t(float(windowSize) / windowIncrRatio);
            inputIncrement = size_t(double(outputIncrement) / r);
            while (double(outputIncrement) > 1024.0 * m_rateMultiple && inputIncrement > 1) {
                outputIncrement /= 2;
                inputIncrement = size_t(double(outputIncrement) / r);
            }
            while (inputIncrement < 1) {
                outputIncrement *= 2;
                inputIncrement = size_t(double(outputIncrement) / r);
            }
            windowSize = std::max(
                    windowSize,
                    roundUpToPowerOfTwo(size_t(lrintf(float(outputIncrement) * windowIncrRatio))));
            if (resampleBeforeStretching(pitch, options) && pitch > 1.0) {
                const size_t newWindowSize
                        = roundUpToPowerOfTwo(size_t(lrint(double(windowSize) / pitch)));
                const size_t div = windowSize / std::max<size_t>(512, newWindowSize);
                if (div > 1 && inputIncrement > div && outputIncrement > div) {
                    const size_t oldWindowSize = windowSize;
                    inputIncrement /= div;
                    outputIncrement /= div;
                    windowSize /= div;
                    if (log) {
                        m_log.log(2, "adjusting window size from/to", double(oldWindowSize),
                                  double(windowSize));
                        m_log.log(2, "input and output increments", double(inputIncrement),
                                  double(outputIncrement));
                    }
                }
            }
        }
    } else {
        if (r < 1.0) {
            inputIncrement = windowSize / 4;
            while (inputIncrement >= 512) {
                inputIncrement /= 2;
            }
            outputIncrement = size_t(std::floor(double(inputIncrement) * r));
            if (outputIncrement == 0) {
                inputIncrement = roundUpToPowerOfTwo(size_t(lrint(1.0 / r)));
                windowSize = inputIncrement * 4;
            }
        } else {
            outputIncrement = windowSize / 6;
            inputIncrement = size_t(double(outputIncrement) / r);
            while (outputIncrement > 1024 && inputIncrement > 1) {
                outputIncrement /= 2;
                inputIncrement = size_t(double(outputIncrement) / r);
            }
            while (inputIncrement < 1) {
                outputIncrement *= 2;
                inputIncrement = size_t(double(outputIncrement) / r);
            }
            windowSize = std::max(windowSize, roundUpToPowerOfTwo(outputIncrement * 6));
            if (r > 5) {
                while (windowSize < 8192) {
                    windowSize *= 2;
                }
            }
        }
    }

    if (m_expectedInputDuration > 0) {
        while (inputIncrement * 4 > m_expectedInputDuration && inputIncrement > 1) {
            inputIncrement /= 2;
        }
    }

    Sizes sizes;
    sizes.fft = windowSize;
    sizes.increment = inputIncrement;
    sizes.outIncrement = outputIncrement;
    if (options & OptionWindowDoubled) {
        sizes.aWindow = windowSize * 2;
        sizes.sWindow = windowSize * 2;
    } else {
        sizes.aWindow = windowSize;
        sizes.sWindow = windowSize;
    }
    return sizes;
}

void V2Stretcher::findReachableSizes()
{
    // The smallest combined ratio at which every chunk still yields at least one output frame
    // per maxTransformPerOutput frames of its transform (64 frames from the 4096-point transform
    // of 44.1 kHz), whichever window/increment factor the pitch and the pitch bits select.
    const int steady = (m_options.load(std::memory_order_relaxed)
                        & ~(OptionPitchFavourQuality | OptionPitchSteady))
            | OptionPitchSteady;
    const int variants[] = {steady, steady & ~OptionPitchSteady,
                            (steady & ~OptionPitchSteady) | OptionPitchFavourQuality};
    const double pitches[] = {1.0 / maxPitchScale, 0.5, 1.0, 2.0, maxPitchScale};
    auto affordable = [&](double r) {
        for (int options : variants) {
            for (double pitch : {0.5, 1.0}) {
                const Sizes z = sizesFor(r / pitch, pitch, options, false);
                if (z.outIncrement < 8 || z.outIncrement * maxTransformPerOutput < z.fft) {
                    return false;
                }
            }
        }
        return true;
    };
    m_minCombinedRatio = 1.0;
    for (int k = 1; k <= 160; ++k) {
        const double r = std::pow(2.0, -double(k) / 16.0);
        if (r < 1.0 / maxRatio || !affordable(r)) {
            break;
        }
        m_minCombinedRatio = r;
    }

    // Every size any supported ratio and pitch can ask for, so that changing them while running
    // allocates nothing.
    m_minReachableSize = m_baseFftSize / 2;
    m_maxReachableSize = m_baseFftSize * 2;
    m_maxBufferSize = 0;
    const double logMin = std::log2(m_minCombinedRatio), logMax = std::log2(maxRatio);
    for (int k = 0; k <= 256; ++k) {
        const double r = std::pow(2.0, logMin + (logMax - logMin) * double(k) / 256.0);
        for (int options : variants) {
            for (double pitch : pitches) {
                const double ratio = r / pitch;
                if (ratio < 1.0 / maxRatio || ratio > maxRatio) {
                    continue;
                }
                const Sizes z = sizesFor(ratio, pitch, options, false);
                for (size_t size : {z.fft, z.aWindow, z.sWindow}) {
                    m_minReachableSize = std::min(m_minReachableSize, size);
                    m_maxReachableSize = std::max(m_maxReachableSize, size);
                }
                m_maxBufferSize = std::max(m_maxBufferSize, channelBufferSize(z));
                m_maxChunkOutput = std::max(m_maxChunkOutput, chunkOutputBound(z.increment, ratio));
            }
        }
    }
    // The real-time output ring is built once, for the largest chunk any supported ratio and
    // pitch writes behind what a caller leaves unread: a player that feeds a block whenever it
    // runs short finds room at every ratio it can keep up with, and ratio changes never resize
    // the ring. A caller that feeds far ahead of what it retrieves still grows it (reported, as
    // any output overrun is).
    m_realTimeRingSize = m_maxChunkOutput + realTimePullFrames;
    m_log.log(1, "V2Stretcher: real-time output ring size", double(m_realTimeRingSize));
    m_log.log(1, "V2Stretcher: smallest combined ratio", m_minCombinedRatio);
    m_log.log(1, "V2Stretcher: reachable window sizes", double(m_minReachableSize),
              double(m_maxReachableSize));
}

void V2Stretcher::createWindows(const std::set<size_t> &sizes)
{
    for (size_t size : sizes) {
        if (m_windows.find(size) == m_windows.end()) {
            m_windows[size] = std::make_unique<Window<float, double>>(HannWindow, int(size));
        }
        if (m_sincs.find(size) == m_sincs.end()) {
            m_sincs[size] = std::make_unique<SincWindow<float>>(int(size), int(size));
        }
    }
}

void V2Stretcher::selectWindows()
{
    m_awindow = m_windows[m_aWindowSize].get();
    m_afilter = m_sincs[m_aWindowSize].get();
    m_swindow = m_windows[m_sWindowSize].get();
}

size_t V2Stretcher::resamplerBufferFrames() const
{
    // Output after the stretch is resampled in pieces that fit this buffer (see writeChunk), so it
    // never has to grow with the ratio.
    return std::max(
            resampleBufferFrames,
            size_t(lrintf(std::ceil(float(double(m_increment) * m_ratio * 2.0 / m_pitch)))));
}

std::unique_ptr<Resampler> V2Stretcher::newResampler(int channels, int ratioChangeMode,
                                                     int maxBufferSize) const
{
    Resampler::Parameters params;
    params.quality = Resampler::MediumQuality;
    params.ratioChangeMode
            = (ratioChangeMode == 0) ? Resampler::RatioChangeSmooth : Resampler::RatioChangeAbrupt;
    params.initialSampleRate = 44100;
    params.maxBufferSize = maxBufferSize;
    params.debugLevel = std::max(m_log.getDebugLevel() - 1, 0);
    return std::make_unique<Resampler>(params, channels);
}

void V2Stretcher::makeResampler(size_t c, int ratioChangeMode, int maxBufferSize)
{
    ChannelData &cd = *m_channelData[c];
    cd.resampler = newResampler(1, ratioChangeMode, maxBufferSize);
    cd.setResampleBufSize(resamplerBufferFrames());
    m_resampleOut[c] = cd.resamplebuf;
    measureResamplerDelay(*cd.resampler, c, 1);
}

void V2Stretcher::makeJointResampler()
{
    if (!m_jointResampler) {
        m_jointResampler = newResampler(int(m_channels), 0, int(jointResamplePiece));
    }
    for (size_t c = 0; c < m_channels; ++c) {
        ChannelData &cd = *m_channelData[c];
        cd.setResampleBufSize(2 * jointResamplePiece);
        m_resampleOut[c] = cd.resamplebuf;
    }
    measureResamplerDelay(*m_jointResampler, 0, m_channels);
}

void V2Stretcher::configure()
{
    if (m_realtime) {
        m_log.log(1, "configure, realtime: pitch scale and channels", m_pitch, double(m_channels));
    } else {
        m_log.log(1, "configure, offline: pitch scale and channels", m_pitch, double(m_channels));
    }

    const bool firstBuild = m_channelData.empty() && m_windows.empty();
    const size_t prevFftSize = firstBuild ? 0 : m_fftSize;
    const size_t prevAWindowSize = firstBuild ? 0 : m_aWindowSize;
    const size_t prevSWindowSize = firstBuild ? 0 : m_sWindowSize;
    const size_t prevOutbufSize = firstBuild ? 0 : m_outbufSize;

    calculateSizes();

    const bool windowSizeChanged
            = firstBuild || prevAWindowSize != m_aWindowSize || prevSWindowSize != m_sWindowSize;
    const bool outbufSizeChanged = firstBuild || prevOutbufSize != m_outbufSize;

    std::set<size_t> sizes;
    if (m_realtime) {
        // Every size a supported ratio and pitch can reach, so that later changes find their
        // windows and transforms ready.
        sizes.insert(m_baseFftSize);
        sizes.insert(m_baseFftSize / 2);
        sizes.insert(m_baseFftSize * 2);
        for (size_t size = m_minReachableSize; size && size <= m_maxReachableSize; size *= 2) {
            sizes.insert(size);
        }
    }
    sizes.insert(m_fftSize);
    sizes.insert(m_aWindowSize);
    sizes.insert(m_sWindowSize);

    if (windowSizeChanged) {
        createWindows(sizes);
        selectWindows();
        m_log.log(1, "analysis and synthesis window areas", m_awindow->getArea(),
                  m_swindow->getArea());
    }

    if (windowSizeChanged || outbufSizeChanged) {
        m_channelData.clear();
        const size_t bufferSize = channelBufferSize();
        // In real time the arrays and rings are allocated once for the largest configuration; the
        // input ring is used only up to the current buffer size (more would only add latency).
        const size_t capacity = m_realtime ? std::max(bufferSize, m_maxBufferSize) : bufferSize;
        // In real time the input ring has room beyond the largest limit for a player's block to
        // wait in while the output ring holds more than a pull (see writableFrames).
        const size_t inbufSize = m_realtime ? capacity + m_maxProcessSize : capacity;
        const size_t outbufSize
                = m_realtime ? m_realTimeRingSize : std::max(m_outbufSize, bufferSize);
        for (size_t c = 0; c < m_channels; ++c) {
            // In real time every channel is processed on the caller's thread, one after the
            // other, so they can share the transforms; offline workers each need their own.
            m_channelData.push_back(
                    std::make_unique<ChannelData>(sizes, capacity, m_fftSize, inbufSize, outbufSize,
                                                  m_realtime ? &m_sharedFfts : nullptr));
            m_channelData.back()->inbufLimit = bufferSize;
        }
        m_resampleIn.assign(m_channels, nullptr);
        m_resampleOut.assign(m_channels, nullptr);
    }

    if (!m_realtime && (firstBuild || prevFftSize != m_fftSize || !m_studyFFT)) {
        m_studyFFT = std::make_unique<FFT>(int(m_fftSize));
        m_studyFFT->initDouble();
    }

    if (m_pitch != 1.0 || (m_options.load(std::memory_order_relaxed) & OptionPitchSteady)
        || m_realtime) {
        if (m_realtime && m_channels > 1) {
            if (!m_jointResampler || !m_channelData[0]->resamplebuf) {
                makeJointResampler();
            }
        }
        for (size_t c = 0; c < m_channels && !m_jointResampler; ++c) {
            if (m_channelData[c]->resampler) {
                continue;
            }
            // Real time feeds the resampler in pieces of at most maxResamplePiece frames.
            makeResampler(c, m_realtime ? 0 : 1, m_realtime ? int(maxResamplePiece) : 65536);
        }
    }

    m_phaseResetAudioCurve = std::make_unique<CompoundAudioCurve>(
            AudioCurveCalculator::Parameters(int(m_sampleRate), int(m_fftSize)));
    m_phaseResetAudioCurve->setType(CompoundAudioCurve::Type(m_detectorType));
    if (m_realtime) {
        // The curve's history keeps the capacity of the largest size it was set to, so that a
        // change of transform size while running does not allocate.
        m_phaseResetAudioCurve->setFftSize(int(std::max(m_maxReachableSize, m_fftSize)));
        m_phaseResetAudioCurve->setFftSize(int(m_fftSize));
    }
    m_silentAudioCurve = std::make_unique<SilentAudioCurve>(
            AudioCurveCalculator::Parameters(int(m_sampleRate), int(m_fftSize)));
    m_stretchCalculator = std::make_unique<StretchCalculator>(
            m_sampleRate, m_increment,
            !(m_options.load(std::memory_order_relaxed) & OptionTransientsOff), m_log);
    m_stretchCalculator->setUseHardPeaks(
            !(m_options.load(std::memory_order_relaxed) & OptionTransientsOff));

    m_inputDuration = 0;

    if (!m_realtime) {
        m_log.log(1, "offline mode: prefilling with", double(m_aWindowSize / 2));
        for (size_t c = 0; c < m_channels; ++c) {
            m_channelData[c]->reset();
            m_channelData[c]->inbuf->zero(int(m_aWindowSize / 2));
        }
    } else {
        m_log.log(1, "realtime mode: no prefill");
    }
}

void V2Stretcher::reconfigure()
{
    if (!m_realtime) {
        if (m_mode == Studying) {
            calculateStretch();
            m_phaseResetDf.clear();
            m_silence.clear();
        }
        configure();
        return;
    }

    const size_t prevFftSize = m_fftSize;
    const size_t prevAWindowSize = m_aWindowSize;
    const size_t prevSWindowSize = m_sWindowSize;
    const size_t prevOutbufSize = m_outbufSize;

    calculateSizes();

    bool somethingChanged = false;

    if (m_aWindowSize != prevAWindowSize || m_sWindowSize != prevSWindowSize) {
        const size_t sizes[] = {m_fftSize, m_aWindowSize, m_sWindowSize};
        for (size_t size : sizes) {
            if (m_windows.find(size) == m_windows.end() || m_sincs.find(size) == m_sincs.end()) {
                m_log.log(0,
                          "WARNING: reconfigure(): window allocation required in realtime "
                          "mode, size",
                          double(size));
                createWindows({size});
            }
        }
        selectWindows();

        const size_t bufferSize = channelBufferSize();
        for (size_t c = 0; c < m_channels; ++c) {
            ChannelData &cd = *m_channelData[c];
            // The overlap-add tail still pending in the accumulators is kept across the change, so
            // that the output neither drops out nor divides by an empty window sum.
            if (size_t(cd.inbuf->getSize()) < bufferSize) {
                std::unique_ptr<RingBuffer<float>> newbuf(cd.inbuf->resized(int(bufferSize)));
                cd.inbuf = std::move(newbuf);
            }
            cd.inbufLimit = bufferSize;
            cd.setSizes(bufferSize, m_fftSize);
        }
        somethingChanged = true;
    }

    if (m_fftSize != prevFftSize) {
        m_resetPhasesNext = true;
    }

    if (m_outbufSize != prevOutbufSize) {
        // The real-time ring keeps the size it was built with (see findReachableSizes).
        for (size_t c = 0; c < m_channels && !m_realtime; ++c) {
            m_channelData[c]->growOutbuf(m_outbufSize);
        }
        somethingChanged = true;
    }

    if (m_pitch != 1.0) {
        for (size_t c = 0; c < m_channels && !m_jointResampler; ++c) {
            if (m_channelData[c]->resampler) {
                continue;
            }
            m_log.log(0, "WARNING: reconfigure(): resampler construction required in RT mode");
            makeResampler(c, 0, int(m_sWindowSize));
        }
    }

    if (m_fftSize != prevFftSize) {
        m_phaseResetAudioCurve->setFftSize(int(m_fftSize));
        m_silentAudioCurve->setFftSize(int(m_fftSize));
        somethingChanged = true;
    }

    if (somethingChanged) {
        m_log.log(1, "reconfigure: at least one parameter changed");
    } else {
        m_log.log(1, "reconfigure: nothing changed");
    }
}

void V2Stretcher::reset()
{
    if (m_threaded) {
        joinThreads();
    }

    m_emergencyScavenger.collect();

    if (m_stretchCalculator) {
        m_stretchCalculator->reset();
    }
    for (auto &cd : m_channelData) {
        cd->reset();
    }
    if (m_jointResampler) {
        m_jointResampler->reset();
    }
    if (m_phaseResetAudioCurve) {
        m_phaseResetAudioCurve->reset();
    }
    if (m_silentAudioCurve) {
        m_silentAudioCurve->reset();
    }
    m_mode = JustCreated;
    m_inputDuration = 0;
    m_outputIncrements.clear();
    m_phaseResetDf.clear();
    m_silence.clear();
    m_studyInput.clear();
    m_studyEnvelope.clear();
    m_studyOffset = 0;
    m_silentHistory = 0;
    m_resetPhasesNext = false;
    m_framesAfterSilence = notAfterSilence;
    m_attackReset = false;
    m_resetEveryBin = false;
    {
        std::lock_guard<std::mutex> guard(m_unplannedMutex);
        m_unplannedIncrements.clear();
    }

    reconfigure();
}

void V2Stretcher::setTimeRatio(double ratio)
{
    if (!m_realtime && (m_mode == Studying || m_mode == Processing)) {
        m_log.log(0,
                  "V2Stretcher::setTimeRatio: Cannot set ratio while studying or processing in "
                  "non-RT mode");
        return;
    }
    if (ratio == m_timeRatio) {
        return;
    }
    const double previous = m_timeRatio;
    m_timeRatio = ratio;
    try {
        reconfigure();
    } catch (const std::bad_alloc &) {
        // Growth for the new ratio failed; the sizes of the previous one are all in place.
        m_log.log(0, "WARNING: V2Stretcher::setTimeRatio: out of memory, keeping ratio", previous);
        m_timeRatio = previous;
        reconfigure();
    }
}

void V2Stretcher::setPitchScale(double scale)
{
    if (!m_realtime && (m_mode == Studying || m_mode == Processing)) {
        m_log.log(0,
                  "V2Stretcher::setPitchScale: Cannot set ratio while studying or processing "
                  "in non-RT mode");
        return;
    }
    if (scale == m_pitchScale) {
        return;
    }
    const double prevScale = m_pitch;
    const bool rbs = resampleBeforeStretching();
    const double previous = m_pitchScale;
    m_pitchScale = scale;
    try {
        reconfigure();
    } catch (const std::bad_alloc &) {
        m_log.log(0, "WARNING: V2Stretcher::setPitchScale: out of memory, keeping pitch scale",
                  previous);
        m_pitchScale = previous;
        reconfigure();
        return;
    }
    if (!(m_options.load(std::memory_order_relaxed) & OptionPitchSteady)) {
        if (prevScale == 1.0 || resampleBeforeStretching() != rbs) {
            if (m_pitch != 1.0) {
                for (auto &cd : m_channelData) {
                    if (cd->resampler) {
                        cd->resampler->reset();
                    }
                }
                if (m_jointResampler) {
                    m_jointResampler->reset();
                }
            }
        }
    }
}

void V2Stretcher::setFormantPreserving(bool on)
{
    int options = m_options.load(std::memory_order_relaxed);
    options = on ? (options | OptionFormantPreserving) : (options & ~OptionFormantPreserving);
    m_options.store(options, std::memory_order_relaxed);
}

void V2Stretcher::setPitchOption(int options)
{
    if (!m_realtime) {
        m_log.log(0, "V2Stretcher::setPitchOption: Pitch option is not used in non-RT mode");
        return;
    }
    const int previous = m_options.load(std::memory_order_relaxed);
    const int next = (previous & ~(OptionPitchFavourQuality | OptionPitchSteady)) | options;
    if (next != previous) {
        m_options.store(next, std::memory_order_relaxed);
        try {
            reconfigure();
        } catch (const std::bad_alloc &) {
            m_log.log(0, "WARNING: V2Stretcher::setPitchOption: out of memory, keeping options",
                      double(previous));
            m_options.store(previous, std::memory_order_relaxed);
            reconfigure();
        }
    }
}

void V2Stretcher::setTransientsOption(int options)
{
    if (!m_realtime) {
        m_log.log(0, "V2Stretcher::setTransientsOption: Not permissible in non-realtime mode");
        return;
    }
    const int next = (m_options.load(std::memory_order_relaxed)
                      & ~(OptionTransientsBandLimited | OptionTransientsOff))
            | options;
    m_options.store(next, std::memory_order_relaxed);
    m_stretchCalculator->setUseHardPeaks(!(next & OptionTransientsOff));
}

void V2Stretcher::setPhaseOption(int options)
{
    const int next
            = (m_options.load(std::memory_order_relaxed) & ~OptionPhaseUnlaminated) | options;
    m_options.store(next, std::memory_order_relaxed);
}

void V2Stretcher::setDetectorOption(int options)
{
    if (!m_realtime) {
        m_log.log(0, "V2Stretcher::setDetectorOption: Not permissible in non-realtime mode");
        return;
    }
    const int next = (m_options.load(std::memory_order_relaxed)
                      & ~(OptionDetectorUnnamed | OptionDetectorSoftOnset))
            | options;
    m_options.store(next, std::memory_order_relaxed);
    const int type = (next & OptionDetectorSoftOnset) ? 2 : 1;
    if (type == m_detectorType) {
        return;
    }
    m_detectorType = type;
    if (m_phaseResetAudioCurve) {
        m_phaseResetAudioCurve->setType(CompoundAudioCurve::Type(m_detectorType));
    }
}

void V2Stretcher::setMaxProcessSize(size_t samples)
{
    if (samples <= m_maxProcessSize) {
        return;
    }
    m_maxProcessSize = samples;
    reconfigure();
}

size_t V2Stretcher::getStartDelay() const
{
    if (!m_realtime) {
        return 0;
    }
    const double delay = startOffset();
    return delay > 0.0 ? size_t(lrint(delay)) : 0;
}

double V2Stretcher::startOffset() const
{
    // The stretch calculator keeps each frame's start on its ideal output position, ratio x its
    // place in the input ring, so the centre of a frame, at input frame t, comes out at
    // ratio (t - w / 2 + lead-in) + w / (2 pitch).
    const double lead = double(m_mode == JustCreated ? m_aWindowSize / 2 : m_leadIn);
    const double half = double(m_aWindowSize) / 2.0;
    return (lead - half) * m_ratio + half / m_pitch;
}

void V2Stretcher::leadIn()
{
    // Without it the first half window of input would only ever pass through the rising edge of
    // the first frame's window, and no division by the window sum brings back what that edge
    // took: a note at the very start would lose its attack.
    m_leadIn = m_aWindowSize / 2;
    m_log.log(2, "realtime mode: leading in with", double(m_leadIn));
    for (auto &cd : m_channelData) {
        cd->inbuf->zero(int(m_leadIn));
    }
}

size_t V2Stretcher::getSamplesRequired() const
{
    Profiler profiler("V2Stretcher::getSamplesRequired");
    size_t reqd = 0;
    for (size_t c = 0; c < m_channels; ++c) {
        const ChannelData &cd = *m_channelData[c];
        const size_t rs = size_t(cd.inbuf->getReadSpace());
        const size_t ws = size_t(cd.outbuf.load(std::memory_order_acquire)->getReadSpace());
        if (m_log.getDebugLevel() >= 3) {
            m_log.log(3, "getSamplesRequired: ws and rs ", double(ws), double(rs));
        }
        if (reqd == 0 && ws == 0) {
            reqd = m_increment;
        }
        if (rs < m_aWindowSize && !cd.draining.load()) {
            if (cd.inputSize.load() == -1) {
                reqd = std::max(reqd, m_aWindowSize - rs);
            } else if (rs == 0) {
                reqd = std::max(reqd, m_aWindowSize);
            }
        }
    }
    return reqd;
}

} // namespace Varnule
