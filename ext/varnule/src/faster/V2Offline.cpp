// Offline operation of the faster engine: per-channel worker threads, chunk loops and the study
// plan of output increments.
#include "faster/V2ChannelData.h"
#include "faster/V2Stretcher.h"

#include "StretchCalculator.h"
#include "common/Profiler.h"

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
        if (cd.outputComplete.load()) {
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
    if (cd.chunkCount == 0) {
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
    phaseReset = (k == 0);
}

void V2Stretcher::calculateStretch()
{
    Profiler profiler("V2Stretcher::calculateStretch");

    std::vector<int> increments = m_stretchCalculator->calculate(
            m_ratio * m_pitch, m_inputDuration, m_phaseResetDf, m_expectedInputDuration);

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
