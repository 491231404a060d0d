// Offline operation of the faster engine: per-channel worker threads, chunk loops and the study
// plan of output increments.
#include "faster/V2ChannelData.h"
#include "faster/V2Stretcher.h"

#include "CompoundAudioCurve.h"
#include "SilentAudioCurve.h"
#include "StretchCalculator.h"
#include "common/Profiler.h"
#include "dsp/FFT.h"

#include <algorithm>
#include <string>
#include <vector>

namespace Varnule {

V2Stretcher::ProcessThread::ProcessThread(V2Stretcher *stretcher, size_t channel)
    : m_stretcher(stretcher)
    , m_channel(channel)
    , m_dataAvailable(std::string("data ") + char('A' + channel))
{ }

V2Stretcher::ProcessThread::~ProcessThread()
{
    join();
}

void V2Stretcher::ProcessThread::run()
{
    V2Stretcher &s = *m_stretcher;
    ChannelData &cd = *s.m_channelData[m_channel];

    s.m_log.log(2, "thread getting going for channel", double(m_channel));

    while (!m_abandoning.load()) {
        bool finished = cd.outputComplete.load()
                || (cd.inputSize.load() >= 0 && cd.inbuf->getReadSpace() == 0);
        if (!finished) {
            bool any = false, last = false;
            s.processChunks(m_channel, any, last);
            if (last) {
                finished = true;
            } else if (any) {
                s.m_spaceAvailable.notify();
            }
        }
        if (finished) {
            bool any = false, last = false;
            s.processChunks(m_channel, any, last);
            s.m_spaceAvailable.notify();
            s.m_log.log(2, "thread done for channel", double(m_channel));
            return;
        }

        m_dataAvailable.lock();
        if (s.testInbufReadSpace(m_channel)) {
            m_dataAvailable.unlock();
            continue;
        }
        if (!m_abandoning.load()) {
            m_dataAvailable.timedWait(50000);
        } else {
            m_dataAvailable.unlock();
        }
    }

    s.m_log.log(2, "thread abandoning for channel", double(m_channel));
}

void V2Stretcher::ProcessThread::signalDataAvailable()
{
    m_dataAvailable.notify();
}

void V2Stretcher::ProcessThread::abandon()
{
    m_abandoning.store(true);
    m_dataAvailable.notify();
}

bool V2Stretcher::processJointly()
{
    // Without a plan, an unthreaded engine takes every channel's chunk in step, as real-time mode
    // does, so that the increments follow the time ratio and the onsets of all channels.
    if (m_channels == 0) {
        return false;
    }
    bool any = false;
    while (!allOutputComplete()) {
        const size_t before = m_channelData[0]->chunkCount;
        const bool more = processOneChunk();
        if (m_channelData[0]->chunkCount != before) {
            any = true;
        }
        if (!more) {
            break;
        }
    }
    return any;
}

void V2Stretcher::processChunks(size_t c, bool &any, bool &last)
{
    Profiler profiler("V2Stretcher::processChunks");

    any = false;
    last = false;

    if (!m_threaded && m_outputIncrements.empty()) {
        any = processJointly();
        last = allOutputComplete();
        return;
    }

    ChannelData &cd = *m_channelData[c];

    while (!last) {
        if (cd.outputComplete.load() || m_joiningWorkers.load()) {
            break;
        }
        if (!testInbufReadSpace(c)) {
            m_log.log(2, "processChunks: out of input");
            break;
        }
        any = true;

        if (!cd.draining.load()) {
            readAnalysisFrame(c);
        }

        bool phaseReset = false;
        size_t phaseIncrement = m_increment, shiftIncrement = m_increment;
        if (!getIncrements(c, phaseIncrement, shiftIncrement, phaseReset)
            && m_outputIncrements.empty()) {
            getUnplannedIncrements(c, phaseIncrement, shiftIncrement, phaseReset);
        }

        if (shiftIncrement <= m_aWindowSize) {
            if (!cd.draining.load()) {
                analyseChunk(c);
            }
            last = processChunkForChannel(c, phaseIncrement, shiftIncrement, phaseReset);
        } else {
            const size_t bit = std::max<size_t>(1, m_aWindowSize / 4);
            m_log.log(2, "breaking down overlong increment into chunks from and to",
                      double(shiftIncrement), double(bit));
            const size_t bins = m_fftSize / 2 + 1;
            if (!cd.draining.load()) {
                analyseChunk(c);
            }
            const std::vector<double> mag(cd.mag, cd.mag + bins);
            const std::vector<double> phase(cd.phase, cd.phase + bins);
            size_t written = 0;
            while (written < shiftIncrement && !last) {
                const size_t thisIncrement = std::min(bit, shiftIncrement - written);
                std::copy(mag.begin(), mag.end(), cd.mag);
                std::copy(phase.begin(), phase.end(), cd.phase);
                const size_t thisPhaseIncrement = written == 0 ? phaseIncrement : bit;
                last = processChunkForChannel(c, thisPhaseIncrement, thisIncrement,
                                              phaseReset && written == 0);
                written += thisIncrement;
            }
        }

        ++cd.chunkCount;
        if (m_log.getDebugLevel() >= 3) {
            m_log.log(3, "channel/last", double(c), double(last));
            m_log.log(3, "channel/chunkCount", double(c), double(cd.chunkCount));
        }
    }
}

bool V2Stretcher::getIncrements(size_t channel, size_t &phaseIncrementRtn,
                                size_t &shiftIncrementRtn, bool &phaseReset)
{
    Profiler profiler("V2Stretcher::getIncrements");

    if (channel >= m_channels || m_outputIncrements.empty()) {
        phaseIncrementRtn = m_increment;
        shiftIncrementRtn = m_increment;
        phaseReset = false;
        return false;
    }

    ChannelData &cd = *m_channelData[channel];
    bool gotData = true;

    if (cd.chunkCount >= m_outputIncrements.size()) {
        cd.chunkCount = m_outputIncrements.size() - 1;
        gotData = false;
    }

    int phaseIncrement = m_outputIncrements[cd.chunkCount];
    int shiftIncrement = phaseIncrement;
    if (cd.chunkCount + 1 < m_outputIncrements.size()) {
        shiftIncrement = m_outputIncrements[cd.chunkCount + 1];
    }

    if (phaseIncrement < 0) {
        phaseIncrement = -phaseIncrement;
        phaseReset = true;
    }
    if (shiftIncrement < 0) {
        shiftIncrement = -shiftIncrement;
    }

    if (size_t(shiftIncrement) >= m_aWindowSize) {
        m_log.log(1, "WARNING: shiftIncrement >= analysis window size", double(shiftIncrement),
                  double(m_aWindowSize));
        m_log.log(1, "at chunk of total", double(cd.chunkCount), double(m_outputIncrements.size()));
    }

    phaseIncrementRtn = size_t(phaseIncrement);
    shiftIncrementRtn = size_t(shiftIncrement);
    if (cd.chunkCount == 0 || isFirstWholeFrame(cd)) {
        phaseReset = true;
    }
    return gotData;
}

void V2Stretcher::getUnplannedIncrements(size_t c, size_t &phaseIncrement, size_t &shiftIncrement,
                                         bool &phaseReset)
{
    // Worker threads cannot share one onset curve over all channels, so without a study plan
    // their increments come from the time ratio alone, computed once for every channel.
    const size_t k = m_channelData[c]->chunkCount;
    std::lock_guard<std::mutex> guard(m_unplannedMutex);
    if (m_unplannedIncrements.empty()) {
        m_unplannedIncrements.push_back(int(m_increment));
    }
    while (m_unplannedIncrements.size() < k + 2) {
        int incr = m_stretchCalculator->calculateSingle(m_ratio, 1.0 / m_pitch, 0.f, m_increment,
                                                        m_aWindowSize, m_sWindowSize, false);
        m_unplannedIncrements.push_back(incr < 0 ? -incr : incr);
    }
    phaseIncrement = size_t(m_unplannedIncrements[k]);
    shiftIncrement = size_t(m_unplannedIncrements[k + 1]);
    phaseReset = (k == 0 || isFirstWholeFrame(*m_channelData[c]));
}

size_t V2Stretcher::leadFrames() const
{
    return m_realtime ? m_leadIn : m_aWindowSize / 2;
}

bool V2Stretcher::startsInLeadIn(const ChannelData &cd) const
{
    return cd.frameStart < leadFrames();
}

bool V2Stretcher::isFirstWholeFrame(const ChannelData &cd) const
{
    // The input starts behind half a window of silence, so the first frames hold only part of
    // the sound. Phases taken from such a frame place every later frame's sound off its centre: a
    // steady tone would come out much too quiet until the next phase reset. The first frame that
    // lies wholly within the input gives the phases a true start. It is found by where the frames
    // start, not by a count of hops: in real time the hop changes with the ratio, and a count
    // worked out from the current hop can lie far beyond the frames already taken.
    const size_t lead = leadFrames();
    return lead > 0 && !cd.draining.load() && cd.frameStart >= lead
            && cd.frameStart - cd.analysisHop < lead;
}

void V2Stretcher::study(const float *const *input, size_t samples, bool final)
{
    Profiler profiler("V2Stretcher::study");

    if (m_realtime) {
        m_log.log(0, "V2Stretcher::study: Not meaningful in realtime mode");
        return;
    }
    if (m_mode == Processing || m_mode == Finished) {
        m_log.log(0, "V2Stretcher::study: Cannot study after processing");
        return;
    }

    if (m_mode == JustCreated) {
        m_studyInput.assign(m_channels, std::vector<float>(m_aWindowSize / 2, 0.f));
        m_studyOffset = 0;
        m_studyFrame.assign(m_aWindowSize, 0.f);
        m_studyFolded.assign(m_fftSize, 0.0);
        m_studyMag.assign(m_fftSize / 2 + 1, 0.0);
        m_studyMagSum.assign(m_fftSize / 2 + 1, 0.0);
        m_phaseResetDf.clear();
        m_silence.clear();
        m_studyEnvelope.clear();
        m_outputIncrements.clear();
        m_inputDuration = 0;
        m_phaseResetAudioCurve->reset();
        m_silentAudioCurve->reset();
        m_mode = Studying;
    }

    if (m_channels == 0) {
        return;
    }
    for (size_t c = 0; c < m_channels; ++c) {
        m_studyInput[c].insert(m_studyInput[c].end(), input[c], input[c] + samples);
    }
    m_inputDuration += samples;

    // The chunks measured are those that processing will analyse: each starts one increment
    // after the last; a whole window must be there until the input is complete, after which
    // processing goes on while at least half a window remains.
    const size_t held = m_studyInput[0].size();
    while (m_studyOffset + m_aWindowSize <= held
           || (final && m_studyOffset + m_aWindowSize / 2 <= held && m_studyOffset < held)) {
        studyChunk(m_studyOffset);
        m_studyOffset += m_increment;
    }

    const size_t drop = std::min(m_studyOffset, held);
    for (auto &buffer : m_studyInput) {
        buffer.erase(buffer.begin(), buffer.begin() + long(drop));
    }
    m_studyOffset -= drop;

    if (final) {
        m_log.log(1, "study: chunks measured, input frames", double(m_phaseResetDf.size()),
                  double(m_inputDuration));
    }
}

void V2Stretcher::studyChunk(size_t offset)
{
    const size_t held = m_studyInput[0].size();
    const size_t got = std::min(m_aWindowSize, held - offset);
    std::fill(m_studyMagSum.begin(), m_studyMagSum.end(), 0.0);
    for (size_t c = 0; c < m_channels; ++c) {
        const float *from = m_studyInput[c].data() + offset;
        std::copy(from, from + got, m_studyFrame.begin());
        std::fill(m_studyFrame.begin() + long(got), m_studyFrame.end(), 0.f);
        foldAnalysisFrame(m_studyFrame.data(), m_studyFolded.data());
        m_studyFFT->forwardMagnitude(m_studyFolded.data(), m_studyMag.data());
        for (size_t i = 0; i < m_studyMag.size(); ++i) {
            m_studyMagSum[i] += m_studyMag[i];
        }
    }
    const double df = m_phaseResetAudioCurve->processDouble(m_studyMagSum.data(), int(m_increment));
    const bool silent
            = m_silentAudioCurve->processDouble(m_studyMagSum.data(), int(m_increment)) > 0.0;
    m_phaseResetDf.push_back(float(df));
    m_silence.push_back(silent);

    // The energy envelope of the input, four values per chunk: each chunk adds the first
    // increment of its frame, and the frames follow one another by that increment.
    for (size_t q = 0; q < 4; ++q) {
        const size_t start = offset + q * m_increment / 4;
        const size_t end = offset + (q + 1) * m_increment / 4;
        double e = 0.0;
        for (size_t c = 0; c < m_channels; ++c) {
            const float *from = m_studyInput[c].data();
            for (size_t i = start; i < end && i < held; ++i) {
                e += double(from[i]) * double(from[i]);
            }
        }
        m_studyEnvelope.push_back(float(e / double(std::max<size_t>(1, end - start))));
    }
}

long V2Stretcher::onsetOffset(size_t chunk) const
{
    // The sharpest rise of the envelope from half a window before the chunk's frame to its end,
    // as frames from the frame's centre, within half a window either way.
    const long half = long(m_aWindowSize / 2);
    const long increment = long(m_increment);
    const long centre = long(chunk) * increment + half; // frames from the start of the envelope
    auto position = [&](long m) {
        return (m / 4) * increment + ((m % 4) * increment) / 4;
    };
    const long first = std::max(0L, 4 * (centre - 2 * half) / increment);
    const long last = std::min(long(m_studyEnvelope.size()), 4 * (centre + half) / increment);
    const long history = 8; // two increments
    double best = 0.0;
    long where = 0;
    for (long m = first; m < last; ++m) {
        double before = 0.0;
        for (long j = std::max(0L, m - history); j < m; ++j) {
            before += double(m_studyEnvelope[size_t(j)]);
        }
        before /= double(history);
        const double rise = double(m_studyEnvelope[size_t(m)]) / (before + 1e-9);
        if (rise > best) {
            best = rise;
            where = position(m) - centre;
        }
    }
    return std::max(-half, std::min(half, where));
}

void V2Stretcher::holdOnsetsUnstretched(std::vector<int> &increments) const
{
    // Every analysis frame that holds an onset puts a copy of it into the output at the onset's
    // place within that frame. Unless those frames advance by the input increment, the copies land
    // at different output times and the attack is heard two or more times. So the frames from
    // each phase-reset chunk to a window after it, and half a window before the next, keep the
    // input increment, and the rest of the span between two resets takes up the difference.
    //
    // The held frames carry an onset at its own place within them, so that place, not the
    // frame's centre, is what must come out at the time ratio: each reset moves by
    // (ratio - 1) x its onset's distance from the centre of its frame. A span too short to take
    // all this keeps its plan, and the reset at its end keeps the move of the one at its start,
    // so that the plan's total stays as it was.
    const size_t span = std::max<size_t>(1, m_aWindowSize / m_increment);
    const double ratio = m_ratio * m_pitch;
    std::vector<size_t> resets;
    for (size_t i = 0; i < increments.size(); ++i) {
        if (increments[i] < 0) {
            resets.push_back(i);
        }
    }
    resets.push_back(increments.size());
    size_t from = 0;
    long fromShift = 0; // how far the reset at `from` was moved
    for (size_t r = 0; r < resets.size(); ++r) {
        const size_t to = resets[r];
        if (to <= from) {
            continue;
        }
        const bool afterReset = r > 0;
        const bool beforeReset = to < increments.size();
        const long toShift
                = beforeReset ? long(std::lround((ratio - 1.0) * double(onsetOffset(to)))) : 0;
        std::vector<bool> held(to - from, false);
        long total = 0;
        long heldTotal = 0;
        size_t heldCount = 0;
        for (size_t i = from; i < to; ++i) {
            total += std::labs(long(increments[i]));
            const bool nearStart = afterReset && i - from < span;
            const bool nearEnd = beforeReset && to - i <= span / 2;
            if (nearStart || nearEnd) {
                held[i - from] = true;
                heldTotal += long(m_increment);
                ++heldCount;
            }
        }
        // Held frames where the span can take them; otherwise only the move of the resets.
        size_t freeCount = (to - from) - heldCount;
        long rest = total + toShift - fromShift - heldTotal;
        const auto fits = [&]() {
            return freeCount > 0 && rest >= long(freeCount)
                    && rest <= long(freeCount * m_aWindowSize);
        };
        if (!fits()) {
            std::fill(held.begin(), held.end(), false);
            freeCount = to - from;
            rest = total + toShift - fromShift;
        }
        if (fits()) {
            size_t k = 0;
            long given = 0;
            for (size_t i = from; i < to; ++i) {
                long value = long(m_increment);
                if (!held[i - from]) {
                    ++k;
                    const long upTo
                            = long(std::lround(double(k) * double(rest) / double(freeCount)));
                    value = upTo - given;
                    given = upTo;
                }
                increments[i] = increments[i] < 0 ? -int(value) : int(value);
            }
            fromShift = toShift;
        }
        from = to;
    }
    // Whatever move could not be taken back comes off the last chunk.
    if (fromShift != 0 && !increments.empty()) {
        int &last = increments.back();
        const long value = std::max(1L, std::labs(long(last)) - fromShift);
        last = last < 0 ? -int(value) : int(value);
    }
}

void V2Stretcher::calculateStretch()
{
    Profiler profiler("V2Stretcher::calculateStretch");

    std::vector<int> increments = m_stretchCalculator->calculate(
            m_ratio * m_pitch, m_inputDuration, m_phaseResetDf, m_expectedInputDuration);

    holdOnsetsUnstretched(increments);

    int history = 0;
    for (size_t i = 0; i < increments.size() && i < m_silence.size(); ++i) {
        if (m_silence[i]) {
            ++history;
        } else {
            history = 0;
        }
        if (history >= int(m_aWindowSize / m_increment) && increments[i] >= 0) {
            increments[i] = -increments[i];
            m_log.log(2, "phase reset on silence: silent history", double(history));
        }
    }

    if (m_outputIncrements.empty()) {
        m_outputIncrements = increments;
    } else {
        m_outputIncrements.insert(m_outputIncrements.end(), increments.begin(), increments.end());
    }
}

} // namespace Varnule
