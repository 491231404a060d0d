#include "Processor.h"

#include "PlayRules.h"
#include "ProcessorLog.h"

#include "zvvec/Allocators.h"
#include "zvvec/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace VNA {

using detail::log;

namespace {

using Varnule::VarnuleStretcher;

// Length of the cross-fade at a loop's wrap. The range's end and start meet at any phase: over a
// shorter blend, two tones of opposite phase swing through a quick change of phase, which is
// heard (and measured) as a step larger than the tone's own.
constexpr double loopFadeSeconds = 0.02;

// A raised cosine from 0 (u = 0) to 1 (u = 1).
float rampGain(double u)
{
    constexpr double pi = 3.14159265358979323846;
    return float(0.5 - 0.5 * std::cos(pi * std::clamp(u, 0.0, 1.0)));
}

// Silence in frames [from, nframes) of every device channel.
void zeroFrames(float *const *samples, int nchannels, int from, int nframes)
{
    for (int c = 0; c < nchannels; ++c) {
        std::fill(samples[c] + from, samples[c] + nframes, 0.f);
    }
}

} // namespace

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

void Processor::resetStretcherLocked()
{
    if (m_stretcher) {
        m_stretcher->reset();
    }
    restartOutputLocked();
}

void Processor::restartOutputLocked()
{
    m_expectedOutput = 0.0;
    m_deliveredOutput = 0.0;
    m_startSkipLeft = -1;
    m_feedCredit = 0.0;
    cancelDrainLocked();
}

void Processor::turnLocked()
{
    // Nothing is heard: the changes that waited for the fade-out are made here.
    if (!m_transport.canTurn()) {
        return;
    }
    // A rebuilt stretcher waiting to be swapped in comes in here; it is as fresh as a reset
    // makes one.
    const bool swapped = rebuildWantedLocked() && rebuiltReadyLocked();
    if (swapped) {
        swapInRebuiltLocked();
    }
    const Transport::Turn turn = m_transport.turn(blockCountLocked());
    if (turn.reset && !swapped) {
        resetStretcherLocked();
    }
    if (turn.ended) {
        emit playEnded();
    }
}

void Processor::cancelDrainLocked()
{
    m_tail = Tail::None;
}

bool Processor::rebuildWantedLocked() const
{
    return m_stretcher
            && (windowClassFor(m_crispness) != m_windowClassBuilt
                || m_centerFocus != m_centerFocusBuilt || m_finerEngine != m_finerEngineBuilt);
}

bool Processor::rebuildFitsLocked(const Rebuild &r) const
{
    return r.file == m_fileSerial && r.windowClass == windowClassFor(m_crispness)
            && r.centerFocus == m_centerFocus && r.finerEngine == m_finerEngine;
}

bool Processor::requestRebuildLocked()
{
    if (!rebuildWantedLocked()) {
        m_rebuildWanted.reset();
        return false;
    }
    if ((m_rebuiltReady && rebuildFitsLocked(m_rebuiltFor))
        || (m_rebuildWanted && rebuildFitsLocked(*m_rebuildWanted))) {
        return false;
    }
    Rebuild r;
    r.file = m_fileSerial;
    r.rate = m_blockRec.sampleRate;
    r.channels = m_blockRec.channels;
    r.options = getInitialOptions(true);
    r.ratio = m_timeRatio;
    r.pitch = m_pitchScale;
    r.windowClass = windowClassFor(m_crispness);
    r.centerFocus = m_centerFocus;
    r.finerEngine = m_finerEngine;
    m_rebuildWanted = r;
    return true;
}

void Processor::wakeRebuilder()
{
    {
        std::lock_guard<std::mutex> lock(m_rebuilderMutex);
        m_rebuilderKicked = true;
    }
    m_rebuilderWake.notify_one();
}

bool Processor::isRebuilding() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return rebuildWantedLocked() && !rebuiltReadyLocked();
}

bool Processor::rebuiltReadyLocked() const
{
    if (!m_rebuiltReady || !rebuildFitsLocked(m_rebuiltFor)) {
        return false;
    }
    // The old stretcher needs somewhere to wait for the rebuilding thread.
    for (const auto &slot : m_retired) {
        if (!slot) {
            return true;
        }
    }
    return false;
}

void Processor::swapInRebuiltLocked()
{
    for (auto &slot : m_retired) {
        if (!slot) {
            slot = std::move(m_stretcher);
            break;
        }
    }
    m_stretcher = std::move(m_rebuilt);
    m_rebuiltReady = false;
    m_windowClassBuilt = m_rebuiltFor.windowClass;
    m_centerFocusBuilt = m_rebuiltFor.centerFocus;
    m_finerEngineBuilt = m_rebuiltFor.finerEngine;
    m_transport.restarted(); // as fresh as a reset makes it
    restartOutputLocked();
}

void Processor::rebuilderLoop()
{
    // Builds what the pull will swap in and frees what it swapped out. Between requests it
    // looks for swapped-out stretchers, more and more rarely while nothing happens.
    using namespace std::chrono_literals;
    auto interval = 5ms;
    for (;;) {
        std::unique_ptr<VarnuleStretcher> done[retiredSlots + 1];
        std::optional<Rebuild> job;
        bool waiting = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (int i = 0; i < retiredSlots; ++i) {
                done[i] = std::move(m_retired[i]);
            }
            if (m_rebuiltReady && !rebuildFitsLocked(m_rebuiltFor)) {
                done[retiredSlots] = std::move(m_rebuilt);
                m_rebuiltReady = false;
            }
            job = std::exchange(m_rebuildWanted, std::nullopt);
            waiting = m_rebuiltReady;
        }
        bool worked = bool(job);
        for (auto &d : done) {
            worked = worked || d;
            d.reset();
        }
        if (job) {
            std::unique_ptr<VarnuleStretcher> built;
            try {
                built.reset(new VarnuleStretcher(size_t(job->rate), size_t(job->channels), m_logger,
                                                 job->options, job->ratio, job->pitch));
                primeStretcher(*built, job->channels, m_blockSize);
            } catch (const std::bad_alloc &) {
                log() << "ERROR: Processor: out of memory while rebuilding the stretcher"
                      << Qt::endl;
            } catch (...) {
                log() << "ERROR: Processor: the stretcher could not be rebuilt" << Qt::endl;
            }
            std::unique_ptr<VarnuleStretcher> unused;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_rebuildWanted && rebuildFitsLocked(*job)) {
                    // A failure is swapped in too: silence until the next file is opened.
                    unused = std::move(m_rebuilt);
                    m_rebuilt = std::move(built);
                    m_rebuiltFor = *job;
                    m_rebuiltReady = true;
                } else {
                    unused = std::move(built); // the settings have moved on
                }
            }
            interval = 5ms;
            continue;
        }
        std::unique_lock<std::mutex> lock(m_rebuilderMutex);
        if (m_rebuilderQuit) {
            return;
        }
        interval = worked ? 5ms : std::min<std::chrono::milliseconds>(2 * interval, 200ms);
        auto woken = [this] {
            return m_rebuilderKicked || m_rebuilderQuit;
        };
        if (waiting || worked) {
            m_rebuilderWake.wait_for(lock, interval, woken);
        } else {
            m_rebuilderWake.wait(lock, woken);
        }
        m_rebuilderKicked = false;
    }
}

void Processor::beginDrainLocked()
{
    m_tail = Tail::Draining;
    m_transport.drained();
    m_drainTarget = m_expectedOutput + double(m_stretcher->getStartDelay());
    // A bound on the silence fed, in case an engine never delivers what it owes.
    const double owed = std::max(0.0, m_drainTarget - m_deliveredOutput);
    m_drainInputLeft = owed / std::max(m_timeRatio, 0.01) + 8.0 * 4096.0;
}

void Processor::startPostRollLocked()
{
    if (m_tail != Tail::PostRoll) {
        m_tail = Tail::PostRoll;
        m_postRollSilence = 0;
    }
}

void Processor::endDrainLocked()
{
    cancelDrainLocked();
    const bool ended = m_transport.ended(blockCountLocked());
    turnLocked();
    if (ended) {
        emit playEnded();
    }
}

bool Processor::feedDrainSilenceLocked()
{
    if (m_drainInputLeft <= 0.0) {
        startPostRollLocked();
        return false;
    }
    for (int c = 0; c < m_blockRec.channels; ++c) {
        zelvane::v_zero(m_inputBuffers[c], m_blockSize);
    }
    m_stretcher->process(m_inputBuffers, size_t(m_blockSize), false);
    m_drainInputLeft -= m_blockSize;
    return true;
}

bool Processor::feedOneBlockLocked()
{
    if (m_tail != Tail::None) {
        return feedDrainSilenceLocked();
    }
    const int channels = m_blockRec.channels;

    // A fade-out goes on feeding what is heard, whatever the controls say now.
    const bool playing = m_transport.heard() == Transport::Source::Play;
    int &previewPosition = m_transport.previewCursor();
    int &playPosition = m_transport.playCursor();
    if (!playing && (m_transport.heard() != Transport::Source::Preview || previewPosition < 0)) {
        return false;
    }
    const Transport::Controls fed = m_transport.fed();

    const bool decoding = m_fileReadThread && m_fileReadThread->status.load() == ReadInProgress;
    const float *block = nullptr;
    int frames = 0;
    int count = 0;
    PlayStep step{-1, false};
    EdgeInput edge;
    {
        std::lock_guard<std::mutex> lock(m_blockRec.mutex);
        count = int(m_blockRec.blocks.size());
        if (count == 0) {
            return false;
        }
        if (!playing) {
            step = choosePreviewBlock(previewPosition, count);
        } else if (decoding && playPosition >= count) {
            // Playback has caught up with decoding: wait for the next block.
            return false;
        } else {
            step = choosePlayBlock(playPosition, fed.rangeStart, fed.rangeEnd, fed.looping, count);
            if (decoding && step.lastOfFile) {
                // Not the end of the file yet: carry on from here once more is decoded.
                step.lastOfFile = false;
                playPosition = step.block + 1;
            }
        }
        if (step.block >= 0) {
            step.block = std::clamp(step.block, 0, count - 1);
            block = m_blockRec.blocks[size_t(step.block)];
            frames = step.lastOfFile ? m_blockRec.lastBlockFrames : m_blockSize;
            edge = edgeForBlockLocked(step.block, frames, count, decoding, playing);
        }
    }

    if (step.block < 0 && decoding && fed.rangeEnd >= 1.f) {
        // The range runs to the end of a file that is still being decoded: what looked like
        // its end is only as far as decoding has got. Wait for the next block.
        return false;
    }
    if (step.block < 0) {
        // The end of the range without looping: play out what the stretcher holds.
        beginDrainLocked();
        return feedOneBlockLocked();
    }

    bool edgeOver = false;
    if (frames > 0) {
        zelvane::v_deinterleave(m_inputBuffers, block, channels, frames);
        if (m_startSkipLeft < 0 && step.block == 0) {
            // The first block after a reset is the file's own start: started from silence, it
            // plays as it is (a note at the very start keeps its attack).
            m_transport.fade().skipFadeIn();
        }
        if (edge.apply) {
            applyEdgeLocked(edge, step.block, frames);
            edgeOver = advanceEdgeLocked(step.block, frames);
        }
        fadeInputInLocked(step.block, frames);
        m_stretcher->process(m_inputBuffers, size_t(frames), false);
        m_expectedOutput += double(frames) * m_timeRatio;
        if (m_startSkipLeft < 0) {
            m_startSkipLeft = int(m_stretcher->getStartDelay());
        }
    }

    if (step.lastOfFile && (!fed.looping || !playing)) {
        // Playback without looping, or a preview, has passed the last block (the preview's
        // position is already cleared): play out what the stretcher holds, then end.
        beginDrainLocked();
    }
    if (edgeOver) {
        m_transport.edgeDone(count);
    }
    return true;
}

Processor::EdgeInput Processor::edgeForBlockLocked(int block, int frames, int count, bool decoding,
                                                   bool playing)
{
    // Called with the block mutex held too. An edge begins with the first block that reaches
    // into it, and goes on with what it began with.
    using Edge = Transport::Edge;
    Edge &e = m_transport.edge();
    const Transport::Controls &fed = m_transport.fed();
    const int blockFirst = block * m_blockSize;
    const int blockEnd = blockFirst + frames;
    EdgeInput input;
    if (e.kind == Edge::None) {
        if (playing && fed.looping) {
            if (!beginWrapLocked(blockFirst, blockEnd, count, decoding)) {
                return input;
            }
        } else {
            // Without a loop the input fades out before the end of the range (a preview: of the
            // file), so that the stretcher does not stop the sound within a sample.
            const int stop = playing
                    ? stopFrameLocked(blockRangeFor(fed.rangeStart, fed.rangeEnd, count).end, count,
                                      decoding)
                    : stopFrameLocked(count, count, decoding);
            const double length = inputFadeFramesLocked();
            if (stop < 0 || double(stop - blockEnd) >= length) {
                return input;
            }
            e.kind = Edge::End;
            e.end = stop;
            e.length = length;
        }
    }
    input.apply = true;
    if (e.offset != 0) {
        const int otherBlock = std::max(0, blockFirst + e.offset) / m_blockSize;
        input.otherFirst = otherBlock * m_blockSize;
        for (int i = 0; i < 2; ++i) {
            input.other[i] = m_blockRec.blocks[size_t(std::min(otherBlock + i, count - 1))];
        }
    }
    return input;
}

bool Processor::beginWrapLocked(int blockFirst, int blockEnd, int count, bool decoding)
{
    // How a loop's wrap is blended. A wrap joins the range's end to its start; cut there, the
    // input would jump, and the stretcher smears a jump into a click. So the input is
    // cross-faded over a few milliseconds from the end into the start: the last frames of the
    // range fade out while the frames that lead into the range's start fade in, and the start
    // then follows on from them; the loop stays exactly the range's length. A range that starts
    // too near the file's start for that blends after the wrap instead: its first frames fade in
    // while the frames that follow its end fade out. With neither to hand (the whole file, or
    // nearly), the end fades out while the range's own first frames fade in, and playback
    // carries on after them: the loop is shorter by the blend. Called with the block mutex held.
    using Edge = Transport::Edge;
    const Transport::Controls &fed = m_transport.fed();
    const BlockRange range = blockRangeFor(fed.rangeStart, fed.rangeEnd, count);
    Edge e;
    e.end = stopFrameLocked(range.end, count, decoding);
    if (e.end < 0) {
        return false; // the end of the file is not known yet, and no wrap comes there yet
    }
    e.first = range.first * m_blockSize;
    e.resume = range.first;
    const int n = e.end - e.first;
    const int readable
            = decoding ? (count - 1) * m_blockSize : stopFrameLocked(count, count, false);
    const double length = std::min(
            loopFadeSeconds * m_blockRec.sampleRate / std::min(m_timeRatio, 1.0), double(n));
    // Begun late (the range's end moved near the position, or a new speed lengthened the
    // blend), a blend before the end starts at this block rather than part-way up its ramp.
    const double room = double(e.end - blockFirst);
    const int crossFrames = int(std::ceil(length / m_blockSize)) * m_blockSize;
    if (double(e.first) >= length) {
        e.kind = Edge::LeadIn;
        e.length = std::min(length, room);
        e.offset = -n;
    } else if (double(e.end) + length <= double(readable)) {
        e.kind = Edge::FollowOn;
        e.length = length;
        e.offset = n;
    } else if (2 * crossFrames <= n && crossFrames <= room) {
        e.kind = Edge::Cross;
        e.length = crossFrames;
        e.offset = crossFrames - n;
        e.resume = range.first + crossFrames / m_blockSize;
    } else {
        e.kind = Edge::Dip;
        e.length = std::max(1.0, std::min({length, 0.5 * n, room}));
    }
    if (double(blockEnd) <= double(e.end) - e.length) {
        return false; // not yet
    }
    m_transport.edge() = e;
    return true;
}

void Processor::applyEdgeLocked(const EdgeInput &input, int block, int frames)
{
    using Edge = Transport::Edge;
    const Edge &e = m_transport.edge();
    const int channels = m_blockRec.channels;
    const int blockFirst = block * m_blockSize;
    const double fadeFrom = double(e.end) - e.length;
    const bool before = e.kind == Edge::LeadIn || e.kind == Edge::Cross || e.kind == Edge::Dip;
    const bool after = e.kind == Edge::FollowOn || e.kind == Edge::Dip;
    for (int i = 0; i < frames; ++i) {
        const int f = blockFirst + i;
        float own = 1.f;
        float mixed = 0.f;
        if (e.kind == Edge::End) {
            own = f >= e.end ? 0.f : rampGain((double(e.end) - double(f)) / e.length);
        } else if (!e.wrapped) {
            if (before && f >= fadeFrom && f < e.end) {
                const float g = rampGain((double(f) - fadeFrom + 0.5) / e.length);
                own = 1.f - g;
                mixed = e.kind == Edge::Dip ? 0.f : g;
            }
        } else if (after && f >= e.first && double(f) < double(e.first) + e.length) {
            const float g = rampGain((double(f - e.first) + 0.5) / e.length);
            own = g;
            mixed = e.kind == Edge::FollowOn ? 1.f - g : 0.f;
        }
        if (own == 1.f && mixed == 0.f) {
            continue;
        }
        const float *source = nullptr;
        if (mixed != 0.f) {
            const int at = f + e.offset - input.otherFirst;
            const int which = std::clamp(at / m_blockSize, 0, 1);
            source = input.other[which] + size_t(at - which * m_blockSize) * size_t(channels);
        }
        for (int c = 0; c < channels; ++c) {
            float &v = m_inputBuffers[c][i];
            v = v * own + (source ? source[c] * mixed : 0.f);
        }
    }
}

void Processor::fadeInputInLocked(int block, int frames)
{
    // After a reset away from the file's start the stretcher hears its input fade in, as the
    // output does, rather than start in the middle of a note: it would make an onset of it, and
    // the output's fade-in does not reach all of that. Counted in frames fed, whichever blocks
    // they come from (a short loop wraps within it).
    if (m_startSkipLeft < 0) {
        m_inputFadedIn = block == 0 ? -1 : 0;
        m_inputFadeLength = inputFadeFramesLocked();
    }
    if (m_inputFadedIn < 0) {
        return;
    }
    for (int i = 0; i < frames && m_inputFadedIn + i < m_inputFadeLength; ++i) {
        const float g = rampGain((double(m_inputFadedIn + i) + 0.5) / m_inputFadeLength);
        for (int c = 0; c < m_blockRec.channels; ++c) {
            m_inputBuffers[c][i] *= g;
        }
    }
    m_inputFadedIn += frames;
    if (m_inputFadedIn >= m_inputFadeLength) {
        m_inputFadedIn = -1;
    }
}

bool Processor::advanceEdgeLocked(int block, int frames)
{
    // After a block of a wrap has been blended: whether the wrap has run its course.
    using Edge = Transport::Edge;
    Edge &e = m_transport.edge();
    const int blockEnd = block * m_blockSize + frames;
    if (e.kind == Edge::End) {
        return false; // ends with the sound
    }
    if (e.wrapped) {
        return double(blockEnd) >= double(e.first) + e.length;
    }
    if (blockEnd < e.end) {
        return false;
    }
    // This block reaches the range's end: the wrap follows, to the range's start as the edge
    // began with it (whatever the controls ask for once the edge is over).
    m_transport.playCursor() = e.resume;
    if (e.kind == Edge::LeadIn || e.kind == Edge::Cross) {
        return true;
    }
    e.wrapped = true;
    return false;
}

int Processor::stopFrameLocked(int rangeEnd, int count, bool decoding) const
{
    // Called with the block mutex held too.
    if (rangeEnd < count) {
        return rangeEnd * m_blockSize;
    }
    if (decoding) {
        return -1; // the end of the file is not known yet
    }
    return (count - 1) * m_blockSize + m_blockRec.lastBlockFrames;
}

double Processor::inputFadeFramesLocked() const
{
    // Long enough that the output's fade lasts the fade's length at any speed.
    return fadeSeconds * m_blockRec.sampleRate / std::min(m_timeRatio, 1.0);
}

bool Processor::readyToPullLocked() const
{
    const Transport::Source heard = m_transport.heard();
    return m_blockRec.channels != 0 && getBlockCount() != 0 && m_stretcher
            && heard != Transport::Source::None
            && !(heard == Transport::Source::Play && m_stretcher->available() < 0);
}

bool Processor::applySettingsLocked()
{
    const int crispness = m_crispness;
    const int windowClass = windowClassFor(crispness);

    // The old stretcher plays on while its replacement is built, and until its sound has faded
    // out once the replacement is there; when nothing is heard it is swapped at once.
    if (windowClass != m_windowClassBuilt || m_centerFocus != m_centerFocusBuilt
        || m_finerEngine != m_finerEngineBuilt) {
        if (rebuiltReadyLocked()) {
            m_transport.rebuild();
            turnLocked();
            if (!m_stretcher) {
                return false;
            }
        }
    }

    m_stretcher->setTimeRatio(m_timeRatio);
    m_stretcher->setPitchScale(m_pitchScale);
    m_stretcher->setFormantPreserving(m_formantPreserving);

    if (!m_finerEngineBuilt && crispness >= 0 && crispness <= 6) {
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
    return true;
}

void Processor::postRollLocked(int nframes)
{
    // The last of the audio is on its way through the device: play silence behind it until it
    // has been heard, then report the end. The device reports what it holds before this pull,
    // so the audio has played out once the silence already delivered covers that (the frames
    // of this pull are still to come). A device never holds more than it asks for to fill its
    // buffer, and PulseAudio can report a latency of 0 for a whole session after a flush, so the
    // largest pull bounds it too.
    if (silenceHeardLocked(m_postRollSilence, nframes)) {
        endDrainLocked();
    }
}

bool Processor::silenceHeardLocked(int64_t &silence, int nframes, int64_t atLeast) const
{
    if (silenceCoversLocked(silence, atLeast)) {
        return true;
    }
    silence += nframes;
    return false;
}

bool Processor::silenceCoversLocked(int64_t silence, int64_t atLeast) const
{
    const int64_t held = std::max<int64_t>({m_systemLatency.load(), m_largestPull, atLeast});
    return silence >= held + 4 * m_blockSize;
}

void Processor::noteRestLocked(int silentFrames)
{
    // Counts the silence behind a fade-out; a stop is heard once it covers what the device
    // holds. A new PulseAudio stream can report no latency, or a tiny one, while it holds a
    // quarter of a second or more, and its first requests can be smaller than that: a stop
    // waits for half a second of silence at least, which nobody hears.
    if (!m_transport.fade().atRest()) {
        m_restSilence = 0;
        m_restHeard = false;
        return;
    }
    m_restHeard = silenceCoversLocked(m_restSilence, m_blockRec.sampleRate / 2);
    if (m_stopping && m_restHeard) {
        m_stopHeard.store(true);
    }
    m_restSilence += silentFrames;
}

bool Processor::growOutputLocked(int frames)
{
    if (frames <= m_outputCapacity) {
        return true;
    }
    const int channels = m_blockRec.channels;
    const int capacity = 2 * frames;
    log() << "reallocating to " << capacity << Qt::endl;
    float **grown = zelvane::reallocate_and_zero_extend_channels(
            m_outputBuffers, uint64_t(channels), uint64_t(m_outputCapacity), uint64_t(channels),
            uint64_t(capacity));
    if (!grown) {
        return false;
    }
    m_outputBuffers = grown;
    m_outputCapacity = capacity;
    return true;
}

void Processor::noteTailLevelLocked(int frames)
{
    // Past the output due for the input: what still sounds is the engine's own tail (the
    // window's smear of the last notes), played until it has died away.
    float peak = 0.f;
    for (int c = 0; c < m_blockRec.channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            peak = std::max(peak, std::fabs(m_outputPointers[c][i]));
        }
    }
    m_tail = peak < 1e-4f ? Tail::Quiet : Tail::Draining;
}

namespace {

// Whole blocks by which steady feeding may run ahead of, or fall behind, one pull's share.
constexpr double feedAheadBlocks = 2.0;

} // namespace

int Processor::retrieveOutputLocked(int from, int nframes)
{
    // Output goes to frames [from, from + nframes) of the output buffers.
    // However the engine behaves, one pull feeds a bounded amount of input.
    const int feedLimit
            = 64 + 2 * int(std::ceil(double(nframes) / std::max(m_timeRatio, 0.01) / m_blockSize));
    const int startAvailable = std::max(0, m_stretcher->available());
    // This pull's share of input at the steady rate, in blocks.
    const double share = double(nframes) / (double(m_blockSize) * std::max(m_timeRatio, 1e-3));
    m_feedCredit = std::min(m_feedCredit + share, share + feedAheadBlocks);
    int fed = 0;
    int done = 0;
    while (done < nframes) {
        int available = m_stretcher->available();
        if (available < 0) {
            break;
        }
        if (m_tail == Tail::PostRoll || m_tail == Tail::Quiet) {
            startPostRollLocked();
            break;
        }
        if (nframes - done + std::max(0, m_startSkipLeft) > available
            || m_stretcher->getSamplesRequired() > 0) {
            if (fed >= feedLimit) {
                if (available <= 0) {
                    break;
                }
            } else if (!feedOneBlockLocked()) {
                break;
            } else {
                ++fed;
                m_feedCredit -= 1.0;
            }
        }
        available = m_stretcher->available();
        if (available < 0) {
            break;
        }
        if (available == 0) {
            continue;
        }
        if (m_startSkipLeft > 0) {
            // Retrieved into the part of the output still to be filled, and dropped.
            if (!growOutputLocked(from + done + 1)) {
                break;
            }
            for (int c = 0; c < m_blockRec.channels; ++c) {
                m_outputPointers[c] = m_outputBuffers[c] + from + done;
            }
            const int skip = std::min({available, m_startSkipLeft, m_outputCapacity - from - done});
            const int got = int(m_stretcher->retrieve(m_outputPointers, size_t(skip)));
            if (got <= 0) {
                break;
            }
            m_startSkipLeft -= got;
            m_deliveredOutput += got;
            continue;
        }
        int k = std::min(available, nframes - done);
        if (m_tail != Tail::None && m_deliveredOutput < m_drainTarget) {
            k = std::min(k, std::max(1, int(std::ceil(m_drainTarget - m_deliveredOutput))));
        }
        if (!growOutputLocked(from + done + k)) {
            break;
        }
        for (int c = 0; c < m_blockRec.channels; ++c) {
            m_outputPointers[c] = m_outputBuffers[c] + from + done;
        }
        const int got = int(m_stretcher->retrieve(m_outputPointers, size_t(k)));
        if (got <= 0) {
            break;
        }
        if (m_tail != Tail::None && m_deliveredOutput >= m_drainTarget) {
            noteTailLevelLocked(got);
        }
        done += got;
        m_deliveredOutput += got;
    }
    if (done == nframes) {
        feedAheadLocked(nframes, startAvailable, done, fed, feedLimit);
    }
    return done;
}

void Processor::feedAheadLocked(int nframes, int startAvailable, int done, int &fed, int feedLimit)
{
    // The engine works in hops, and a block may start none, one or two of them, so feeding only
    // what this pull needs makes some pulls do a hop or two more than the mean, depending on
    // where the hops happen to fall against the pulls (after a seek, a loop or a ratio change
    // that can be the case in every pull). Feeding at the steady rate, with a little output kept
    // ahead, evens that out: a pull whose own needs made the engine produce less than its share
    // feeds on, up to its share of input. The engine sees the same blocks in the same order; only
    // the pull in which they arrive changes.
    if (!m_transport.isPlaying() || m_transport.heard() != Transport::Source::Play
        || m_tail != Tail::None) {
        return;
    }
    m_feedCredit = std::max(m_feedCredit, -feedAheadBlocks);
    // Feeding ahead stops once a block's worth of output is waiting: what is kept ahead stays
    // under two blocks' output (about 12 ms at normal speed), so a change of speed or pitch is
    // still heard at once.
    const double perBlock = double(m_blockSize) * m_timeRatio;
    while (fed < feedLimit && m_feedCredit > 0.5 - feedAheadBlocks) {
        const int available = m_stretcher->available();
        if (available < 0 || double(available) >= perBlock) {
            return;
        }
        // Output the engine produced in this pull so far.
        const int produced = done + available - startAvailable;
        if (double(produced) > double(nframes) - 0.5 * perBlock) {
            return;
        }
        if (!feedOneBlockLocked()) {
            return;
        }
        ++fed;
        m_feedCredit -= 1.0;
        if (m_tail != Tail::None) {
            return;
        }
    }
}

void Processor::deliverOutputLocked(float *const *samples, int nchannels, int frames)
{
    zelvane::v_reconfigure_channels(samples, nchannels, m_outputBuffers, m_blockRec.channels,
                                    frames);
    if (m_gain == m_outputGain) {
        if (m_gain != 1.f) {
            for (int c = 0; c < nchannels; ++c) {
                zelvane::v_scale(samples[c], m_gain, frames);
            }
        }
        return;
    }
    // On its way to a new level: a straight line, the same for every channel.
    const float target = m_outputGain;
    const float step = target > m_gain ? m_gainStep : -m_gainStep;
    float g = m_gain;
    for (int c = 0; c < nchannels; ++c) {
        g = m_gain;
        for (int i = 0; i < frames; ++i) {
            if (g != target) {
                g += step;
                if ((step > 0.f && g > target) || (step <= 0.f && g < target)) {
                    g = target;
                }
            }
            samples[c][i] *= g;
        }
    }
    m_gain = g;
}

int Processor::getSourceSamples(float *const *samples, int nchannels, int nframes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_largestPull = std::max<int64_t>(m_largestPull, nframes);
    m_pulled += std::max(0, nframes);

    if (!m_callbackThreadNamed) {
        QThread::currentThread()->setObjectName("Playback");
        m_callbackThreadNamed = true;
    }
    if (nframes <= 0) {
        return nframes;
    }
    if (!readyToPullLocked() || !applySettingsLocked() || !growOutputLocked(nframes)) {
        zeroFrames(samples, nchannels, 0, nframes);
        noteRestLocked(nframes);
        return nframes;
    }
    if (m_tail == Tail::PostRoll && !m_transport.fade().changeWaiting()) {
        zeroFrames(samples, nchannels, 0, nframes);
        postRollLocked(nframes);
        noteRestLocked(nframes);
        return nframes;
    }

    // The pull in spans of the fade: a fade-out that ends in a change stops a span at its
    // bottom, where the change is made, and the rest of the pull comes from the new sound.
    const int channels = m_blockRec.channels;
    int done = 0;
    int heard = 0; // frames up to the last one the stretcher delivered
    bool starved = m_tail == Tail::PostRoll;
    while (done < nframes) {
        if (m_transport.fade().atTurn()) {
            if (!applySettingsLocked()) {
                break;
            }
            turnLocked();
            if (m_transport.fade().atTurn() || !readyToPullLocked()) {
                break;
            }
            starved = m_tail == Tail::PostRoll;
        }
        if (m_transport.fade().atRest()) {
            break;
        }
        const int span = m_transport.fade().span(nframes - done);
        const int got = starved ? 0 : retrieveOutputLocked(done, span);
        if (got > 0) {
            heard = done + got;
        }
        // The engine has no more for now: the fade keeps time over the silence.
        starved = starved || got < span;
        for (int c = 0; c < channels; ++c) {
            std::fill(m_outputBuffers[c] + done + got, m_outputBuffers[c] + done + span, 0.f);
        }
        m_transport.fade().apply(m_outputBuffers, channels, done, span);
        done += span;
    }
    if (m_tail == Tail::PostRoll) {
        m_postRollSilence += nframes - heard;
    }
    deliverOutputLocked(samples, nchannels, done);
    if (m_transport.fade().atRest()) {
        m_gain = m_outputGain; // silent from here: no way left to go
    }
    zeroFrames(samples, nchannels, done, nframes);
    noteRestLocked(nframes - done);
    return nframes;
}

} // namespace VNA
