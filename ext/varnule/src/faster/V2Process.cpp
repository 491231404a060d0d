// Processing of the faster engine: input, analysis, phase advance, formant correction,
// resynthesis, overlap-add, pitch resampling and output.
#include "faster/V2ChannelData.h"
#include "faster/V2Kernels.h"
#include "faster/V2Options.h"
#include "faster/V2Stretcher.h"

#include "CompoundAudioCurve.h"
#include "SilentAudioCurve.h"
#include "StretchCalculator.h"
#include "common/Profiler.h"
#include "common/VectorOps.h"
#include "dsp/FFT.h"
#include "dsp/Resampler.h"
#include "dsp/SincWindow.h"
#include "dsp/Window.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

namespace Varnule {

using namespace V2Options;

namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

void V2Stretcher::process(const float *const *input, size_t samples, bool final)
{
    Profiler profiler("V2Stretcher::process");

    if (m_mode == Finished) {
        m_log.log(0, "V2Stretcher::process: Cannot process again after final chunk");
        return;
    }

    if (m_mode == JustCreated || m_mode == Studying) {
        if (m_mode == Studying) {
            calculateStretch();
            m_phaseResetDf.clear();
            m_silence.clear();
            m_studyInput.clear();
            m_studyEnvelope.clear();
            m_log.log(1, "offline mode: prefilling with", double(m_aWindowSize / 2));
            for (size_t c = 0; c < m_channels; ++c) {
                m_channelData[c]->reset();
                m_channelData[c]->inbuf->zero(int(m_aWindowSize / 2));
            }
        }
        if (m_realtime) {
            leadIn();
        }
        if (m_threaded) {
            m_threadSetMutex.lock();
            for (size_t c = 0; c < m_channels; ++c) {
                ProcessThread *thread = new ProcessThread(this, c);
                m_threadSet.insert(thread);
                thread->launch();
            }
            m_threadSetMutex.unlock();
            m_log.log(1, "created threads", double(m_channels));
        }
        m_mode = Processing;
    }

    // Consumed frames per channel. Channel counts are small; a fixed array keeps the audio thread
    // free of allocation, and larger counts fall back to the heap.
    constexpr size_t fixedChannels = 16;
    size_t fixedConsumed[fixedChannels] = {};
    std::vector<size_t> heapConsumed;
    size_t *consumed = fixedConsumed;
    if (m_channels > fixedChannels) {
        heapConsumed.assign(m_channels, 0);
        consumed = heapConsumed.data();
    }

    bool allConsumed = false;
    while (!allConsumed) {
        allConsumed = true;
        for (size_t c = 0; c < m_channels; ++c) {
            consumed[c] += consumeChannel(c, input, consumed[c], samples - consumed[c], final);
            if (consumed[c] < samples) {
                allConsumed = false;
            } else if (final) {
                ChannelData &cd = *m_channelData[c];
                cd.inputSize.store(int64_t(cd.inCount), std::memory_order_seq_cst);
            }
            if (!m_threaded && !m_realtime) {
                bool any = false, last = false;
                processChunks(c, any, last);
            }
        }

        // In real time a chunk is made only where every output ring has room for the largest
        // one: when a caller has left more than a pull unread, the block waits in the input rings
        // (see writableFrames) rather than grow an output ring on the audio thread. While input is
        // still waiting to go in, a chunk is made regardless, or the loop would never end.
        if (m_realtime && (!allConsumed || outputTakesAChunk())) {
            processOneChunk();
        }

        if (m_threaded) {
            for (ProcessThread *thread : m_threadSet) {
                thread->signalDataAvailable();
            }
            if (!allConsumed) {
                m_spaceAvailable.lock();
                m_spaceAvailable.timedWait(500);
            }
        }

        m_log.log(2, "process looping");
    }

    m_log.log(2, "process returning");

    if (final) {
        m_mode = Finished;
    }
}

size_t V2Stretcher::consumeChannel(size_t c, const float *const *input, size_t offset,
                                   size_t samples, bool final)
{
    Profiler profiler("V2Stretcher::consumeChannel");

    ChannelData &cd = *m_channelData[c];
    RingBuffer<float> &inbuf = *cd.inbuf;

    if (m_realtime && resampleBeforeStretching()) {
        if (m_jointResampler) {
            // Every channel takes the same frames, all of them in the first channel's turn.
            if (c == 0) {
                m_jointConsumed = consumeResampled(*m_jointResampler, 0, m_channels, input, offset,
                                                   samples, jointResamplePiece, final);
            }
            return m_jointConsumed;
        }
        if (cd.resampler) {
            return consumeResampled(*cd.resampler, c, 1, input, offset, samples, ~size_t(0), final);
        }
    }

    size_t toWrite = std::min(samples, writableFrames(cd, offset + samples));
    if (toWrite == 0) {
        return 0;
    }
    const float *source = channelSource(c, input, offset, toWrite);
    inbuf.write(source, int(toWrite));
    cd.inCount += toWrite;
    return toWrite;
}

size_t V2Stretcher::consumeResampled(Resampler &resampler, size_t first, size_t count,
                                     const float *const *input, size_t offset, size_t samples,
                                     size_t pieceLimit, bool final)
{
    const size_t end = first + count;
    size_t writable = writableFrames(*m_channelData[first], offset + samples);
    for (size_t c = first + 1; c < end; ++c) {
        writable = std::min(writable, writableFrames(*m_channelData[c], offset + samples));
    }
    size_t toWrite = resamplerInputLimit(first, samples, writable);
    // Take only what the resampler's buffers can hold; the rest comes in the next pass.
    const size_t room = m_channelData[first]->resamplebufSize;
    const double fit = std::floor(double(room > 6 ? room - 6 : 0) * m_pitch);
    toWrite = size_t(std::min<double>({double(toWrite), fit, double(pieceLimit)}));
    if (toWrite == 0) {
        return 0;
    }

    for (size_t c = first; c < end; ++c) {
        m_resampleIn[c] = channelSource(c, input, offset, toWrite);
    }
    const int got = resampler.resample(&m_resampleOut[first], int(room), &m_resampleIn[first],
                                       int(toWrite), 1.0 / m_pitch, final);
    for (size_t c = first; c < end; ++c) {
        ChannelData &cd = *m_channelData[c];
        cd.inbuf->write(cd.resamplebuf, got);
        cd.resamplerIdle = false;
        cd.inCount += toWrite;
    }
    return toWrite;
}

bool V2Stretcher::outputTakesAChunk() const
{
    for (size_t c = 0; c < m_channels; ++c) {
        const RingBuffer<float> &outbuf = *m_channelData[c]->outbuf.load(std::memory_order_relaxed);
        if (size_t(outbuf.getWriteSpace()) < m_maxChunkOutput) {
            return false;
        }
    }
    return true;
}

void V2Stretcher::catchUp()
{
    // Blocks that waited in the input rings beyond their limit (see writableFrames) become output
    // here, a chunk at a time while the caller is short of it: a player feeds whenever it runs
    // short, and at the largest ratios one of its blocks holds far more output than the output
    // rings take, so that without this it would go on feeding until the input rings were full and
    // every block then forced its chunks into output rings with no room for them.
    for (;;) {
        for (size_t c = 0; c < m_channels; ++c) {
            const ChannelData &cd = *m_channelData[c];
            if (cd.inputSize.load() >= 0 || size_t(cd.inbuf->getReadSpace()) <= cd.inbufLimit
                || size_t(cd.outbuf.load(std::memory_order_relaxed)->getReadSpace())
                        >= realTimePullFrames) {
                return;
            }
        }
        if (!outputTakesAChunk()) {
            return;
        }
        const int before = m_channelData[0]->inbuf->getReadSpace();
        m_log.log(2, "available: making a chunk of input that waited");
        processOneChunk();
        if (m_channelData[0]->inbuf->getReadSpace() >= before) {
            return; // no input taken: nothing more to make now
        }
    }
}

size_t V2Stretcher::writableFrames(const ChannelData &cd, size_t blockEnd) const
{
    const RingBuffer<float> &inbuf = *cd.inbuf;
    size_t writable = size_t(inbuf.getWriteSpace());
    // The limit keeps the input ring to what the current sizes need. But when the output ring
    // already holds more than a player leaves unread, making room for a player's block would
    // write a chunk for every frame of it, at a large ratio more than the output ring takes: the
    // block waits in the ring instead.
    const bool outputFull = m_realtime && blockEnd <= m_maxProcessSize
            && size_t(cd.outbuf.load(std::memory_order_relaxed)->getReadSpace())
                    > realTimePullFrames;
    if (cd.inbufLimit > 0 && !outputFull) {
        const size_t held = size_t(inbuf.getReadSpace());
        writable = std::min(writable, held < cd.inbufLimit ? cd.inbufLimit - held : 0);
    }
    return writable;
}

size_t V2Stretcher::resamplerInputLimit(size_t c, size_t samples, size_t writable) const
{
    // The resampler may write up to ceil(n / pitch) + 5 frames for n in; choosing n so that
    // this fits the write space means nothing it has consumed is ever thrown away.
    size_t toWrite = samples;
    const double room = double(writable) - 6.0;
    if (std::ceil(double(toWrite) / m_pitch) + 5.0 > double(writable)) {
        toWrite = room > 0.0 ? size_t(std::floor(room * m_pitch)) : 0;
        if (toWrite == 0) {
            return 0;
        }
    }
    if (midSideCoded(c)) {
        toWrite = std::min(toWrite, size_t(m_channelData[c]->inbuf->getSize()));
    }
    return toWrite;
}

bool V2Stretcher::midSideCoded(size_t c) const
{
    return (m_options.load(std::memory_order_relaxed) & OptionStereoCenterFocus) && m_channels >= 2
            && c < 2;
}

const float *V2Stretcher::channelSource(size_t c, const float *const *input, size_t offset,
                                        size_t &frames)
{
    if (!midSideCoded(c)) {
        return input[c] + offset;
    }
    ChannelData &cd = *m_channelData[c];
    const float *in0 = input[0] + offset;
    const float *in1 = input[1] + offset;
    frames = std::min(frames, cd.bufferSize);
    if (c == 0) {
        for (size_t i = 0; i < frames; ++i) {
            cd.ms[i] = (in0[i] + in1[i]) * 0.5f;
        }
    } else {
        for (size_t i = 0; i < frames; ++i) {
            cd.ms[i] = (in0[i] - in1[i]) * 0.5f;
        }
    }
    return cd.ms;
}

bool V2Stretcher::processOneChunk()
{
    Profiler profiler("V2Stretcher::processOneChunk");

    for (size_t c = 0; c < m_channels; ++c) {
        if (!testInbufReadSpace(c)) {
            m_log.log(2, "processOneChunk: out of input");
            return false;
        }
    }

    for (size_t c = 0; c < m_channels; ++c) {
        ChannelData &cd = *m_channelData[c];
        if (!cd.draining.load()) {
            readAnalysisFrame(c);
            analyseChunk(c);
        }
    }

    bool phaseReset = false;
    size_t phaseIncrement, shiftIncrement;
    if (!getIncrements(0, phaseIncrement, shiftIncrement, phaseReset)) {
        calculateIncrements(phaseIncrement, shiftIncrement, phaseReset);
    }

    bool last = false;
    for (size_t c = 0; c < m_channels; ++c) {
        if (processChunkForChannel(c, phaseIncrement, shiftIncrement, phaseReset)) {
            last = true;
        }
        ++m_channelData[c]->chunkCount;
    }
    return !last;
}

bool V2Stretcher::testInbufReadSpace(size_t c)
{
    Profiler profiler("V2Stretcher::testInbufReadSpace");

    ChannelData &cd = *m_channelData[c];
    const size_t rs = size_t(cd.inbuf->getReadSpace());

    if (rs < m_aWindowSize && !cd.draining.load()) {
        if (cd.inputSize.load() == -1) {
            if (!m_threaded) {
                m_log.log(2, "Note: read space < chunk size when not all input written", double(rs),
                          double(m_aWindowSize));
            }
            return false;
        }
        if (rs == 0) {
            if (cd.accumulatorFill > 0 && !cd.outputComplete.load()) {
                // All input went through whole chunks; the overlap-add tail still has to go out.
                m_log.log(2, "setting draining true with read space", double(rs));
                cd.draining.store(true, std::memory_order_seq_cst);
                return true;
            }
            m_log.log(2, "read space = 0, giving up");
            return false;
        }
        if (rs < m_aWindowSize / 2) {
            m_log.log(2, "setting draining true with read space", double(rs));
            cd.draining.store(true, std::memory_order_seq_cst);
        }
    }
    return true;
}

void V2Stretcher::readAnalysisFrame(size_t c)
{
    ChannelData &cd = *m_channelData[c];
    const size_t rs = size_t(cd.inbuf->getReadSpace());
    const size_t got = std::min(rs, m_aWindowSize);
    cd.inbuf->peek(cd.fltbuf, int(got));
    // Only the last frames of final input come up short; the rest of the frame is silence.
    std::fill(cd.fltbuf + got, cd.fltbuf + m_aWindowSize, 0.f);
    const size_t edge = m_aWindowSize / 8;
    auto sounds = [](const float *from, size_t n) {
        return std::any_of(from, from + n, [](float x) { return x != 0.f; });
    };
    cd.soundAtHead = sounds(cd.fltbuf, edge);
    cd.soundAtTail = sounds(cd.fltbuf + m_aWindowSize - edge, edge);
    cd.frameStart += cd.lastSkip;
    cd.analysisHop = cd.lastSkip;
    cd.lastSkip = std::min(m_increment, rs);
    cd.inbuf->skip(int(cd.lastSkip));
}

void V2Stretcher::analyseChunk(size_t c)
{
    Profiler profiler("V2Stretcher::analyseChunk");

    ChannelData &cd = *m_channelData[c];
    foldAnalysisFrame(cd.fltbuf, cd.dblbuf);
    cd.fft->forward(cd.dblbuf, cd.re, cd.im);
    V2Kernels::toPolar(cd.re, cd.im, cd.mag, cd.phase, int(m_fftSize / 2 + 1));
}

void V2Stretcher::foldAnalysisFrame(float *fltbuf, double *dblbuf) const
{
    const int n = int(m_fftSize);
    const int w = int(m_aWindowSize);

    if (n < w) {
        v_multiply(fltbuf, m_afilter->getCache(), w);
    }
    v_multiply(fltbuf, m_awindow->getCache(), w);

    if (n == w) {
        const int hs = n / 2;
        v_convert(dblbuf, fltbuf + hs, hs);
        v_convert(dblbuf + hs, fltbuf, hs);
    } else {
        std::fill(dblbuf, dblbuf + n, 0.0);
        int j = n - w / 2;
        while (j < 0) {
            j += n;
        }
        for (int i = 0; i < w; ++i) {
            dblbuf[j] += fltbuf[i];
            if (++j == n) {
                j = 0;
            }
        }
    }
}

void V2Stretcher::calculateIncrements(size_t &phaseIncrementRtn, size_t &shiftIncrementRtn,
                                      bool &phaseReset)
{
    Profiler profiler("V2Stretcher::calculateIncrements");

    phaseIncrementRtn = m_increment;
    shiftIncrementRtn = m_increment;
    phaseReset = false;
    m_attackReset = false;
    m_resetEveryBin = false;

    if (m_channels == 0) {
        return;
    }

    ChannelData &cd0 = *m_channelData[0];
    const size_t bc = cd0.chunkCount;
    for (size_t c = 1; c < m_channels; ++c) {
        if (m_channelData[c]->chunkCount != bc) {
            m_log.log(0, "ERROR: V2Stretcher::calculateIncrements: Channels are not in sync");
            return;
        }
    }

    const int hs = int(m_fftSize / 2);
    double df = 0.0;
    bool silent = false;

    if (m_channels == 1) {
        df = m_phaseResetAudioCurve->processDouble(cd0.mag, int(m_increment));
        silent = m_silentAudioCurve->processDouble(cd0.mag, int(m_increment)) > 0.0;
    } else {
        // The sum goes into channel 0's spare envelope array, which the formant step overwrites
        // before it reads it.
        double *tmp = cd0.scratch;
        std::fill(tmp, tmp + hs + 1, 0.0);
        for (size_t c = 0; c < m_channels; ++c) {
            const double *mag = m_channelData[c]->mag;
            for (int i = 0; i <= hs; ++i) {
                tmp[i] += mag[i];
            }
        }
        df = m_phaseResetAudioCurve->processDouble(tmp, int(m_increment));
        silent = m_silentAudioCurve->processDouble(tmp, int(m_increment)) > 0.0;
    }

    const double effectivePitchRatio = 1.0 / m_pitch;
    // In real time each frame's start is kept on its ideal output position: the first frame then
    // lies where the start delay says, and the frames after it keep that place.
    int incr = m_stretchCalculator->calculateSingle(m_ratio, effectivePitchRatio, float(df),
                                                    m_increment, m_aWindowSize, m_sWindowSize,
                                                    m_realtime);

    if (m_lastProcessPhaseResetDf.getWriteSpace() > 0) {
        const float value = float(df);
        m_lastProcessPhaseResetDf.write(&value, 1);
    }
    if (m_lastProcessOutputIncrements.getWriteSpace() > 0) {
        m_lastProcessOutputIncrements.write(&incr, 1);
    }

    if (incr < 0) {
        phaseReset = true;
        m_attackReset = true;
        incr = -incr;
    }

    shiftIncrementRtn = size_t(incr);
    phaseIncrementRtn = cd0.prevIncrement == 0 ? size_t(incr) : cd0.prevIncrement;
    cd0.prevIncrement = size_t(incr);

    if (silent) {
        ++m_silentHistory;
        m_framesAfterSilence = 0;
    } else {
        m_silentHistory = 0;
    }
    if (m_silentHistory >= int(m_aWindowSize / m_increment) && !phaseReset) {
        phaseReset = true;
        m_log.log(2, "calculateIncrements: phase reset on silence: silent history",
                  double(m_silentHistory));
    }

    if (!silent && m_framesAfterSilence != notAfterSilence) {
        // The phases a sound starts with after silence come from frames that hold part of it
        // (the onset's reset is taken from the first of them), and the sound's shape in those
        // frames stays in the phase relations of the later ones: a steady tone would come out
        // too quiet for as long as it lasts. So the phases restart once more, in every bin, from
        // a frame wholly within the sound; half a window further on, so that an attack that broke
        // the silence has left that frame's heavier half and is not laid down a second time. A
        // sound shorter than that has no such frame and keeps the phases its onset gave it.
        m_framesAfterSilence += m_increment;
        bool head = false, tail = false;
        for (const auto &channel : m_channelData) {
            head = head || channel->soundAtHead;
            tail = tail || channel->soundAtTail;
        }
        if (m_framesAfterSilence >= m_aWindowSize + m_aWindowSize / 2 && head && tail) {
            m_log.log(2, "calculateIncrements: phase reset in the sound after silence: frames",
                      double(m_framesAfterSilence));
            m_framesAfterSilence = notAfterSilence;
            phaseReset = true;
            m_resetEveryBin = true;
        }
    }

    if (m_realtime && startsInLeadIn(cd0) && leadFrames() > maxLeadInFrames * m_increment) {
        // Frames that start in the lead-in hold the sound's start at a new place each, and more
        // of it each time. Phases carried on from the first of them keep its shape, the sound in
        // its second half only, while the magnitudes grow to those of the whole sound: over many
        // such frames (a large stretch) the start comes out up to twice as loud. There each of
        // them keeps its own phases.
        phaseReset = true;
        m_resetEveryBin = true;
    }
    if ((bc == 0 || isFirstWholeFrame(cd0)) && (!phaseReset || m_realtime)) {
        // The first chunk has no phase history: without a reset each bin would start from an
        // arbitrary branch of its phase, and a steady tone would lose its shape (and up to 9 dB)
        // for as long as it lasts. So every bin restarts, whatever the transient option says.
        phaseReset = true;
        m_resetEveryBin = m_resetEveryBin || m_realtime;
    }

    if (m_resetPhasesNext) {
        // The transform size has just changed, so the phase history belongs to other bins.
        phaseReset = true;
        m_resetPhasesNext = false;
    }
}

bool V2Stretcher::processChunkForChannel(size_t c, size_t phaseIncrement, size_t shiftIncrement,
                                         bool phaseReset)
{
    Profiler profiler("V2Stretcher::processChunkForChannel");

    ChannelData &cd = *m_channelData[c];

    if (phaseReset) {
        m_log.log(2, "processChunkForChannel: phase reset found, increments",
                  double(phaseIncrement), double(shiftIncrement));
    }

    if (!cd.draining.load()) {
        modifyChunk(c, phaseIncrement, phaseReset);
        {
            Profiler synthesis("V2Stretcher::synthesiseChunk");
            if ((m_options.load(std::memory_order_relaxed) & OptionFormantPreserving)
                && m_pitch != 1.0) {
                formantShiftChunk(c);
            }
            synthesiseChunk(c, shiftIncrement, phaseReset);
        }
    }

    bool last = false;

    if (cd.draining.load()) {
        m_log.log(2, "draining: accumulator fill and shift increment", double(cd.accumulatorFill),
                  double(shiftIncrement));
        if (shiftIncrement == 0) {
            m_log.log(0,
                      "WARNING: draining: shiftIncrement == 0, can't handle that in this "
                      "context: setting to",
                      double(m_increment));
            shiftIncrement = m_increment;
        }
        if (cd.accumulatorFill <= shiftIncrement) {
            m_log.log(2, "draining: marking as last and reducing shift increment from and to",
                      double(shiftIncrement), double(cd.accumulatorFill));
            shiftIncrement = cd.accumulatorFill;
            last = true;
        }
    }

    const size_t required
            = (m_pitch == 1.0) ? shiftIncrement : size_t(double(shiftIncrement) / m_pitch) + 1;
    ensureOutputRoom(c, required);

    writeChunk(c, shiftIncrement, last);
    return last;
}

void V2Stretcher::ensureOutputRoom(size_t c, size_t required)
{
    ChannelData &cd = *m_channelData[c];
    RingBuffer<float> *current = cd.outbuf.load(std::memory_order_relaxed);
    const size_t ws = size_t(current->getWriteSpace());
    if (ws >= required) {
        return;
    }

    m_log.log(1, "Buffer overrun on output for channel", double(c));

    const size_t oldSize = size_t(current->getSize());
    size_t newSize = oldSize * 2;
    while (newSize < size_t(current->getReadSpace()) + required) {
        newSize *= 2;
    }

    // In threaded mode the caller reads this ring under the same mutex, so it never sees the swap
    // half-done.
    std::unique_lock<std::mutex> guard(m_outbufMutex, std::defer_lock);
    if (m_threaded) {
        guard.lock();
    }

    RingBuffer<float> *replacement = nullptr;
    try {
        if (newSize > size_t(1) << 30) {
            throw std::bad_alloc();
        }
        replacement = current->resized(int(newSize));
    } catch (const std::bad_alloc &) {
        // Without room the excess of this chunk is dropped (and reported) by writeOutput.
        m_log.log(0, "WARNING: V2Stretcher: cannot grow output buffer, out of memory: size",
                  double(newSize));
        return;
    }

    m_log.log(2, "write space and space needed", double(ws), double(required));
    m_log.log(2, "resized output buffer from and to", double(oldSize), double(newSize));

    cd.outbuf.store(replacement, std::memory_order_release);
    m_emergencyScavenger.retire(current);
}

void V2Stretcher::modifyChunk(size_t channel, size_t outputIncrement, bool phaseReset)
{
    Profiler profiler("V2Stretcher::modifyChunk");

    ChannelData &cd = *m_channelData[channel];

    if (phaseReset) {
        m_log.log(2, "phase reset: leaving phases unmodified");
    }

    const int options = m_options.load(std::memory_order_relaxed);
    const double rate = double(m_sampleRate);
    const int n = int(m_fftSize);
    const int hs = n / 2;

    const bool unchangedCandidate = cd.unchanged && outputIncrement == m_increment;
    // The phase difference to the previous frame spans the hop actually taken between the two,
    // which differs from the current increment on the first chunk after a ratio change.
    const size_t hop = cd.analysisHop > 0 ? cd.analysisHop : m_increment;
    const bool laminar = !(options & OptionPhaseUnlaminated);
    bool bandLimited = (options & OptionTransientsBandLimited) != 0 && !m_resetEveryBin;
    int bandlow = int(lrint(150.0 * n / rate));
    int bandhigh = int(lrint(1000.0 * n / rate));

    bool fullReset = phaseReset;
    const float r = float(m_ratio * m_pitch);
    if (std::fabs(r - 1.f) < 1e-6f) {
        if (!phaseReset) {
            bandlow = int(lrint(double(n) * cd.unityResetLow / rate));
            if (bandlow > 0) {
                m_log.log(2, "unity: bandlow & high", double(bandlow), double(hs));
            }
            bandhigh = hs;
            bandLimited = true;
        }
        cd.unityResetLow *= 0.9f;
        fullReset = true;
    } else {
        cd.unityResetLow = 16000.f;
    }

    float freq0 = m_freq0;
    float freq1 = m_freq1;
    float freq2 = m_freq2;
    if (laminar && r > 1.f) {
        const float rf0 = 600.f + (600.f * ((r - 1.f) * (r - 1.f) * (r - 1.f)) * 2.f);
        const float f1ratio = freq1 / freq0;
        const float f2ratio = freq2 / freq0;
        freq0 = std::max(freq0, rf0);
        freq1 = freq0 * f1ratio;
        freq2 = freq0 * f2ratio;
    }

    const int limit0 = int(lrint(freq0 * n / rate));
    const int limit1 = std::max(limit0, int(lrint(freq1 * n / rate)));
    const int limit2 = std::max(limit1, int(lrint(freq2 * n / rate)));

    double *const phase = cd.phase;
    double *const prevPhase = cd.prevPhase;
    double *const prevError = cd.prevError;
    double *const unwrapped = cd.unwrappedPhase;
    const double *const deviation = cd.deviation;
    const double *const binAdvance = cd.advance;

    // Bins first to end - 1 have their phases advanced; those above and below keep their analysis
    // phases. Without a reset that is every bin, with a full reset none, and with a band-limited
    // reset those strictly inside the band's edges.
    int first = 0;
    int end = hs + 1;
    if (fullReset) {
        if (bandLimited) {
            first = std::max(bandlow + 1, 0);
            end = std::min(bandhigh, hs + 1);
        } else {
            end = 0;
        }
    }
    const bool wholeReset = phaseReset && !(fullReset && bandLimited && first < end);

    // After an onset's reset the phases run unlaminated for as long as the onset's frame overlaps
    // the current one. The frames then hold the attack at a new place each, and their phase
    // errors measure that, not how stable a partial is: bins would inherit phase across the
    // attack by chance and spread it again over the window that the reset had laid it down in.
    if (wholeReset && m_attackReset) {
        cd.framesSinceAttack = 0;
    } else if (cd.framesSinceAttack < m_aWindowSize) {
        cd.framesSinceAttack += hop;
    }
    const bool laminating = laminar && cd.framesSinceAttack >= m_aWindowSize;
    if (first < end) {
        V2Kernels::phaseDeviation(phase, prevPhase, n, int(hop), int(outputIncrement), cd.deviation,
                                  cd.advance, first, end);
    }

    // Bins outside that range keep their analysis phases, with no phase error.
    auto keepAnalysisPhase = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            prevError[i] = 0.0;
            prevPhase[i] = phase[i];
            unwrapped[i] = phase[i];
        }
    };
    keepAnalysisPhase(std::max(end, 0), hs + 1);
    keepAnalysisPhase(0, std::min(first, end));

    // Lamination. Walking down from the top bin, a bin inherits part of the phase advance of the
    // bin above when its phase error changed more than that bin's, in the same direction, while
    // the run of inheriting bins stays within the bin's limit (0 up to the first band edge, then
    // 1, 3 and 8). The decisions depend only on the errors, so they come first, without a branch
    // per bin (they follow the signal and would defeat prediction); each inheriting bin is
    // listed with its distance into the run, as bin x 16 + distance.
    int *const inheritors = cd.inheritors;
    int inheriting = 0;
    int distanceSum = 0;
    if (first < end) {
        V2Kernels::inheritanceCues(deviation, prevError, cd.instability, cd.cues, first, end);
    }
    if (laminating) {
        const unsigned char *const cues = cd.cues;
        int distance = 0;
        bool prevDirection = false;
        // The limit is constant within each band, so the walk goes band by band, from the top.
        const int bandTops[] = {end - 1, limit2, limit1, limit0};
        const int bandLimits[] = {8, 3, 1, 0};
        for (int band = 0; band < 4; ++band) {
            const int top = std::min(end - 1, bandTops[band]);
            const int bottom = band < 3 ? std::max(first, bandTops[band + 1] + 1) : first;
            const int limit = bandLimits[band];
            for (int i = top; i >= bottom; --i) {
                const bool direction = (cues[i] & 1) != 0;
                const bool lessStable = (cues[i] & 2) != 0;
                const bool inherit = (distance < limit) & (i != hs)
                        & ((!bandLimited) | ((i != bandhigh) & (i != bandlow))) & lessStable
                        & (direction == prevDirection);
                const int inherits = int(inherit);
                inheritors[inheriting] = i * 16 + distance;
                inheriting += inherits;
                distanceSum += distance * inherits;
                prevDirection = direction != (inherit & (prevDirection != direction));
                distance = (distance + 1) * inherits;
            }
        }
    }

    // Every advanced bin moves on from its own output phase, and then the inheriting ones, top
    // down, take theirs from the bin above as it now stands.
    for (int i = first; i < end; ++i) {
        prevPhase[i] = phase[i];
        const double outPhase = unwrapped[i] + binAdvance[i];
        phase[i] = outPhase;
        unwrapped[i] = outPhase;
    }
    const double maxdist = 8.0;
    for (int k = 0; k < inheriting; ++k) {
        const int i = inheritors[k] / 16;
        const double d = double(inheritors[k] % 16);
        const double inherited = unwrapped[i + 1] - prevPhase[i + 1];
        const double outPhase
                = prevPhase[i] + ((binAdvance[i] * d) + (inherited * (maxdist - d))) / maxdist;
        phase[i] = outPhase;
        unwrapped[i] = outPhase;
    }
    const double distacc = double(distanceSum);

    if (m_log.getDebugLevel() >= 3) {
        m_log.log(3, "mean inheritance distance", distacc / double(hs));
    }

    cd.unchanged = (phaseReset && wholeReset) ? true : unchangedCandidate;
    if (cd.unchanged) {
        m_log.log(2, "frame unchanged on channel", double(channel));
    }
}

void V2Stretcher::formantShiftChunk(size_t channel)
{
    Profiler profiler("V2Stretcher::formantShiftChunk");

    ChannelData &cd = *m_channelData[channel];
    double *const mag = cd.mag;
    double *const envelope = cd.envelope;
    double *const dblbuf = cd.dblbuf;
    const int n = int(m_fftSize);
    const int hs = n / 2;
    const double factor = 1.0 / double(n);

    cd.fft->inverseCepstral(mag, dblbuf);

    const int cutoff = std::min(int(m_sampleRate / 700), n);
    if (cutoff > 0) {
        dblbuf[0] /= 2.0;
        dblbuf[cutoff - 1] /= 2.0;
    }
    for (int i = cutoff; i < n; ++i) {
        dblbuf[i] = 0.0;
    }
    for (int i = 0; i < cutoff; ++i) {
        dblbuf[i] *= factor;
    }

    cd.fft->forward(dblbuf, envelope, cd.scratch);

    for (int i = 0; i <= hs; ++i) {
        envelope[i] = std::exp(envelope[i]);
    }
    for (int i = 0; i <= hs; ++i) {
        mag[i] /= envelope[i];
    }

    const double p = m_pitch;
    if (p > 1.0) {
        for (int target = 0; target <= hs; ++target) {
            const long source = lrint(double(target) * p);
            envelope[target] = (source > hs) ? 0.0 : envelope[source];
        }
    } else {
        for (int target = hs - 1; target >= 0; --target) {
            const long source = lrint(double(target) * p);
            envelope[target] = envelope[source];
        }
    }

    for (int i = 0; i <= hs; ++i) {
        mag[i] *= envelope[i];
    }

    cd.unchanged = false;
}

void V2Stretcher::synthesiseChunk(size_t channel, size_t shiftIncrement, bool phaseReset)
{
    ChannelData &cd = *m_channelData[channel];

    float *const fltbuf = cd.fltbuf;
    double *const dblbuf = cd.dblbuf;
    float *const accumulator = cd.accumulator;
    float *const windowAccumulator = cd.windowAccumulator;

    const int n = int(m_fftSize);
    const int w = int(m_sWindowSize);
    const int hs = n / 2;

    if (!cd.unchanged) {
        const float fac = 1.f / float(n);
        V2Kernels::fromPolar(cd.mag, cd.phase, double(fac), cd.re, cd.im, hs + 1);
        cd.fft->inverse(cd.re, cd.im, dblbuf);
        if (n == w) {
            v_convert(fltbuf, dblbuf + hs, hs);
            v_convert(fltbuf + hs, dblbuf, hs);
        } else {
            std::fill(fltbuf, fltbuf + w, 0.f);
            int j = n - w / 2;
            while (j < 0) {
                j += n;
            }
            for (int i = 0; i < w; ++i) {
                fltbuf[i] += float(dblbuf[j]);
                if (++j == n) {
                    j = 0;
                }
            }
        }
    } else {
        ++m_unchangedFrames;
    }

    if (n < w) {
        const int p = int(shiftIncrement) * 2;
        if (cd.interpolatorScale != p) {
            float *const interp = cd.interpolator;
            const int h = w / 2;
            interp[h] = 1.f;
            for (int k = 1; k < h; ++k) {
                const double x = 2.0 * kPi * double(k) / double(p > 0 ? p : 1);
                const float value = float(std::sin(x) / x);
                interp[h + k] = value;
                interp[h - k] = value;
            }
            const double x0 = 2.0 * kPi * double(h) / double(p > 0 ? p : 1);
            interp[0] = float(std::sin(x0) / x0);
            cd.interpolatorScale = p;
        }
        v_multiply(fltbuf, cd.interpolator, w);
    }

    v_multiply(fltbuf, m_swindow->getCache(), w);
    v_add(accumulator, fltbuf, w);
    cd.accumulatorFill = std::max(cd.accumulatorFill, size_t(w));

    if (n < w) {
        v_multiply_and_add(windowAccumulator, cd.interpolator, m_swindow->getCache(), w);
    } else {
        const float area = float(m_awindow->getArea() * 1.5);
        v_add_with_gain(windowAccumulator, m_swindow->getCache(), area, w);
    }

    if (phaseReset && m_log.getDebugLevel() >= 3) {
        // Audible marker of a phase reset, for tracing only.
        for (int i = 0; i < 10 && i < w; ++i) {
            const int k = i % 3;
            accumulator[i] = (k == 0) ? 1.2f : (k == 1 ? 0.f : -1.2f);
        }
    }
}

bool V2Stretcher::writeChunk(size_t channel, size_t shiftIncrement, bool last)
{
    Profiler profiler("V2Stretcher::writeChunk");

    ChannelData &cd = *m_channelData[channel];
    float *const accumulator = cd.accumulator;
    float *const windowAccumulator = cd.windowAccumulator;

    const size_t si = std::min(shiftIncrement, cd.bufferSize);

    if (m_log.getDebugLevel() >= 3) {
        m_log.log(3, "writeChunk: channel and shiftIncrement", double(channel), double(si));
        if (last) {
            m_log.log(3, "writeChunk: last true");
        }
    }

    for (size_t i = 0; i < si; ++i) {
        // An empty window sum can follow a change of window size; its sample is silence.
        accumulator[i] = windowAccumulator[i] > 0.f ? accumulator[i] / windowAccumulator[i] : 0.f;
    }

    const bool resampledAlready = m_realtime && resampleBeforeStretching();
    const bool steady = (m_options.load(std::memory_order_relaxed) & OptionPitchSteady) != 0;
    const bool unity = m_pitch == 1.0;
    const bool bypass = unity && steady && cd.resamplerIdle;
    const bool resampling = !resampledAlready && !(unity && !steady) && !bypass
            && (cd.resampler || m_jointResampler);

    if (resampling && m_jointResampler) {
        // The channels come in turn with the same chunk; the last one's turn resamples them all.
        if (channel + 1 == m_channels) {
            resampleChunk(*m_jointResampler, 0, m_channels, si, jointResamplePiece, last);
            for (size_t c = 0; c < m_channels; ++c) {
                finishChunk(c, si);
            }
        }
        return last;
    }

    if (resampling) {
        resampleChunk(*cd.resampler, channel, 1, si, maxResamplePiece, last);
    } else {
        // Frames held back come first; the resampler's look-ahead is kept while it is left out.
        RingBuffer<float> &outbuf = *cd.outbuf.load(std::memory_order_relaxed);
        const size_t theoreticalOut = theoreticalOutput(cd);
        const size_t total = cd.heldFrames + si;
        const size_t keep = bypass && !last ? std::min(total, cd.resamplerDelay) : 0;
        const size_t toWrite = total - keep;
        const size_t fromRecent = std::min(toWrite, cd.heldFrames);
        if (fromRecent > 0) {
            writeOutput(outbuf, cd.recent + ChannelData::recentFrames - cd.heldFrames, fromRecent,
                        cd.outCount, theoreticalOut);
        }
        if (toWrite > fromRecent || fromRecent == 0) {
            writeOutput(outbuf, accumulator, toWrite - fromRecent, cd.outCount, theoreticalOut);
        }
        cd.heldFrames = keep;
    }
    finishChunk(channel, si);
    return last;
}

size_t V2Stretcher::theoreticalOutput(const ChannelData &cd) const
{
    const int64_t inputSize = cd.inputSize.load();
    // After a final block the output ends where the last input frame comes out.
    return inputSize >= 0
            ? size_t(lrint(double(inputSize) * m_ratio)) + (m_realtime ? getStartDelay() : 0)
            : 0;
}

void V2Stretcher::writeResampled(size_t c, size_t got)
{
    // Resampler output, less what it gives again for frames already out.
    ChannelData &cd = *m_channelData[c];
    const size_t drop = std::min(got, cd.dropFrames);
    cd.dropFrames -= drop;
    writeOutput(*cd.outbuf.load(std::memory_order_relaxed), cd.resamplebuf + drop, got - drop,
                cd.outCount, theoreticalOutput(cd));
}

void V2Stretcher::resampleChunk(Resampler &resampler, size_t first, size_t count, size_t frames,
                                size_t pieceLimit, bool last)
{
    Profiler profiler("V2Stretcher::resample");

    const size_t end = first + count;
    if (m_channelData[first]->resamplerIdle) {
        if (m_options.load(std::memory_order_relaxed) & OptionPitchSteady) {
            const size_t got = primeResampler(resampler, first, count);
            for (size_t c = first; c < end; ++c) {
                writeResampled(c, got);
            }
        }
        for (size_t c = first; c < end; ++c) {
            m_channelData[c]->resamplerIdle = false;
        }
    }

    // In pieces whose output fits the resampler's buffer (and whose input its own buffers
    // take), so that no ratio or pitch makes either grow.
    const size_t room = m_channelData[first]->resamplebufSize;
    const double fit = std::floor(double(room > 6 ? room - 6 : 1) * m_pitch);
    const size_t piece = std::max<size_t>(1, std::min<double>(fit, double(pieceLimit)));
    size_t done = 0;
    do {
        const size_t n = std::min(piece, frames - done);
        const bool lastPiece = done + n >= frames;
        for (size_t c = first; c < end; ++c) {
            m_resampleIn[c] = m_channelData[c]->accumulator + done;
        }
        const int got = resampler.resample(&m_resampleOut[first], int(room), &m_resampleIn[first],
                                           int(n), 1.0 / m_pitch, last && lastPiece);
        for (size_t c = first; c < end; ++c) {
            writeResampled(c, size_t(std::max(got, 0)));
        }
        done += n;
    } while (done < frames);
}

size_t V2Stretcher::primeResampler(Resampler &resampler, size_t first, size_t count)
{
    resampler.reset();
    size_t fed = 0;
    for (size_t c = first; c < first + count; ++c) {
        ChannelData &cd = *m_channelData[c];
        fed = cd.takeOver();
        m_resampleIn[c] = cd.recent + ChannelData::recentFrames - fed;
    }
    if (fed == 0) {
        return 0;
    }
    const int got
            = resampler.resample(&m_resampleOut[first], int(m_channelData[first]->resamplebufSize),
                                 &m_resampleIn[first], int(fed), 1.0, false);
    return size_t(std::max(got, 0));
}

void V2Stretcher::measureResamplerDelay(Resampler &resampler, size_t first, size_t count)
{
    for (size_t c = first; c < first + count; ++c) {
        m_resampleIn[c] = ChannelData::silence;
    }
    const int got
            = resampler.resample(&m_resampleOut[first], int(m_channelData[first]->resamplebufSize),
                                 &m_resampleIn[first], int(ChannelData::recentFrames), 1.0, false);
    resampler.reset();
    for (size_t c = first; c < first + count; ++c) {
        m_channelData[c]->setResamplerDelay(got);
    }
}

void V2Stretcher::finishChunk(size_t c, size_t shiftIncrement)
{
    ChannelData &cd = *m_channelData[c];
    float *const accumulator = cd.accumulator;
    float *const windowAccumulator = cd.windowAccumulator;
    const size_t sz = cd.accumulatorFill;
    const size_t si = shiftIncrement;

    cd.remember(accumulator, si);

    const size_t remaining = sz > si ? sz - si : 0;
    std::copy(accumulator + si, accumulator + si + remaining, accumulator);
    std::fill(accumulator + remaining, accumulator + remaining + si, 0.f);
    std::copy(windowAccumulator + si, windowAccumulator + si + remaining, windowAccumulator);
    std::fill(windowAccumulator + remaining, windowAccumulator + remaining + si, 0.f);

    if (si < sz) {
        cd.accumulatorFill = sz - si;
    } else {
        cd.accumulatorFill = 0;
        if (cd.draining.load()) {
            m_log.log(2, "processChunks: setting outputComplete to true");
            cd.outputComplete.store(true, std::memory_order_seq_cst);
        }
    }
}

void V2Stretcher::writeOutput(RingBuffer<float> &to, float *from, size_t qty, size_t &outCount,
                              size_t theoreticalOut)
{
    Profiler profiler("V2Stretcher::writeOutput");

    const size_t startSkip
            = m_realtime ? 0 : size_t(lrintf(float(m_sWindowSize / 2) / float(m_pitch)));

    if (outCount > startSkip) {
        if (theoreticalOut > 0) {
            m_log.log(2, "theoreticalOut and outCount", double(theoreticalOut), double(outCount));
            m_log.log(2, "startSkip and qty", double(startSkip), double(qty));
            if (outCount - startSkip <= theoreticalOut
                && outCount - startSkip + qty > theoreticalOut) {
                qty = theoreticalOut - (outCount - startSkip);
                m_log.log(2, "reducing qty to", double(qty));
            }
        }
        if (m_log.getDebugLevel() >= 3) {
            m_log.log(3, "writing", double(qty));
        }
        const size_t written = size_t(to.write(from, int(qty)));
        if (written < qty) {
            m_log.log(0, "WARNING: writeOutput: buffer overrun: wanted to write and able to write",
                      double(qty), double(written));
        }
        outCount += written;
        return;
    }

    if (outCount + qty > startSkip) {
        m_log.log(2, "shortening with startSkip", double(startSkip));
        m_log.log(2, "qty and outCount", double(qty), double(outCount));
        const size_t off = startSkip - outCount;
        m_log.log(2, "start offset and number written", double(off), double(qty - off));
        to.write(from + off, int(qty - off));
        outCount += qty;
        return;
    }

    m_log.log(2, "discarding with startSkip", double(startSkip));
    m_log.log(2, "qty and outCount", double(qty), double(outCount));
    outCount += qty;
}

int V2Stretcher::available()
{
    Profiler profiler("V2Stretcher::available");

    std::unique_lock<std::mutex> guard(m_outbufMutex, std::defer_lock);
    if (m_threaded) {
        guard.lock();
    } else {
        for (size_t c = 0; c < m_channels; ++c) {
            ChannelData &cd = *m_channelData[c];
            if (cd.inputSize.load() >= 0 && cd.inbuf->getReadSpace() > 0
                && !cd.outputComplete.load()) {
                m_log.log(2, "calling processChunks from available, channel", double(c));
                bool any = false, last = false;
                processChunks(c, any, last);
            }
        }
        if (m_realtime && m_mode == Processing) {
            catchUp();
        }
    }

    size_t min = 0;
    bool consumed = true;
    bool haveResamplers = false;
    for (size_t c = 0; c < m_channels; ++c) {
        ChannelData &cd = *m_channelData[c];
        const size_t availIn = size_t(cd.inbuf->getReadSpace());
        const size_t availOut = size_t(cd.outbuf.load(std::memory_order_acquire)->getReadSpace());
        if (m_log.getDebugLevel() >= 3) {
            m_log.log(3, "available in and out", double(availIn), double(availOut));
        }
        if (c == 0 || availOut < min) {
            min = availOut;
        }
        if (!cd.outputComplete.load()) {
            consumed = false;
        }
        if (cd.resampler || m_jointResampler) {
            haveResamplers = true;
        }
    }

    if (m_threaded) {
        guard.unlock();
    }

    if (m_channels == 0 || (min == 0 && consumed)) {
        return -1;
    }
    if (m_pitch != 1.0 && !haveResamplers) {
        return int(std::floor(double(min) / m_pitch));
    }
    return int(min);
}

size_t V2Stretcher::retrieve(float *const *output, size_t samples)
{
    Profiler profiler("V2Stretcher::retrieve");

    std::unique_lock<std::mutex> guard(m_outbufMutex, std::defer_lock);
    if (m_threaded) {
        guard.lock();
    }

    size_t got = samples;
    for (size_t c = 0; c < m_channels; ++c) {
        RingBuffer<float> *outbuf = m_channelData[c]->outbuf.load(std::memory_order_acquire);
        const size_t readable = size_t(outbuf->getReadSpace());
        const size_t gotHere = size_t(outbuf->read(output[c], int(std::min(got, readable))));
        if (gotHere < got) {
            if (c > 0) {
                m_log.log(0, "V2Stretcher::retrieve: WARNING: channel imbalance detected");
            }
            got = gotHere;
        }
    }

    if (m_threaded) {
        guard.unlock();
    }

    if ((m_options.load(std::memory_order_relaxed) & OptionStereoCenterFocus) && m_channels >= 2) {
        for (size_t i = 0; i < got; ++i) {
            const float mid = output[0][i];
            const float side = output[1][i];
            output[0][i] = mid + side;
            output[1][i] = mid - side;
        }
    }

    return got;
}

bool V2Stretcher::allOutputComplete() const
{
    for (const auto &cd : m_channelData) {
        if (!cd->outputComplete.load()) {
            return false;
        }
    }
    return !m_channelData.empty();
}

} // namespace Varnule
