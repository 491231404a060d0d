// The processing loop of the finer engine: one pass per hop of analysis, guided phase advance,
// onset handling, resynthesis by overlap-add and pitch resampling, into the output rings.

#include "finer/V3Stretcher.h"

#include "StretchCalculator.h"
#include "common/Lanes.h"
#include "common/Profiler.h"
#include "common/RingBuffer.h"
#include "common/VectorMath.h"
#include "common/VectorOps.h"
#include "dsp/FFT.h"
#include "dsp/Resampler.h"
#include "dsp/Window.h"
#include "varnule/VarnuleStretcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Varnule {

namespace {

// Four vectors of outputs at a time of the filter below, from `from` as far as they go, output i
// at out[i - from]; returns the first output left. Each output's sum is held in a register over the
// taps; products and sums stay apart (this file is built without fused forms), so every width gives
// the same sums.
template<typename D>
inline __attribute__((always_inline)) int filterLanes(const double *in, const double *g, int taps,
                                                      int from, int to, float *out)
{
    constexpr int w = lanes::count<D>();
    typedef float F __attribute__((vector_size(w * sizeof(float))));
    int i = from;
    for (; i + 4 * w <= to; i += 4 * w) {
        D acc[4] = {};
        for (int t = 0; t < taps; ++t) {
            const double gt = g[t];
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                D x;
                lanes::load(x, in + i + t + k * w);
                acc[k] += gt * x;
            }
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const F o = __builtin_convertvector(acc[k], F);
            std::memcpy(out + (i - from) + k * w, &o, sizeof o);
        }
    }
    return i;
}

VNA_TARGET_AVX2 int filterRunAvx2(const double *in, const double *g, int taps, int from, int to,
                                  float *out)
{
    return filterLanes<lanes::D4>(in, g, taps, from, to, out);
}

VNA_TARGET_AVX512 int filterRunAvx512(const double *in, const double *g, int taps, int from, int to,
                                      float *out)
{
    return filterLanes<lanes::D8>(in, g, taps, from, to, out);
}

// out[i - from] = the sum over t < taps of g[t] x in[i + t], for i from..to-1: products and
// sums in double, each output's products added in the order of the taps, with or without
// vectors.
void filterRun(const double *in, const double *g, int taps, int from, int to, float *out)
{
    int i = lanes::useAvx512() ? filterRunAvx512(in, g, taps, from, to, out)
            : lanes::useAvx2() ? filterRunAvx2(in, g, taps, from, to, out)
                               : from;
    i = filterLanes<lanes::D2>(in, g, taps, i, to, out + (i - from));
    for (; i < to; ++i) {
        double acc = 0.0;
        for (int t = 0; t < taps; ++t) {
            acc += g[t] * in[i + t];
        }
        out[i - from] = float(acc);
    }
}

} // namespace

void V3Stretcher::consume()
{
    Profiler profiler("V3Stretcher::consume");

    if (m_channelData.empty()) {
        return;
    }

    const int channels = int(m_channelData.size());
    const int longest = m_layout.longFft;
    const int inhop = m_inhop.load();
    const double pitch = m_pitchScale.load();

    double effectivePitchRatio = 1.0 / pitch;
    if (m_resampler) {
        effectivePitchRatio = m_resampler->getEffectiveRatio(effectivePitchRatio);
    }

    int outhop = m_drainOuthop;
    m_drainOuthop = 0;
    if (outhop == 0) {
        outhop = m_calculator->calculateSingle(m_effectiveTimeRatio.load(), effectivePitchRatio,
                                               1.f, size_t(inhop), size_t(longest), size_t(longest),
                                               true);
        if (outhop < 1) {
            m_log.log(0, "V3Stretcher::consume: WARNING: outhop calculated as", outhop);
            outhop = 1;
        }
        // the overlap-add buffers are longFft long
        outhop = std::min(outhop, longest);
    }

    if (inhop != m_prevInhop) {
        m_log.log(2, "change in inhop", m_prevInhop, inhop);
    }
    if (outhop != m_prevOuthop) {
        m_log.log(2, "change in outhop", m_prevOuthop, outhop);
    }

    const bool after = resamplesAfterStretch();

    // Room one pass needs in the output ring: the resampler may produce a few frames more than
    // hop / pitch for each piece it is given.
    auto requiredFor = [&](int hop) {
        int required = hop;
        if (after) {
            const int pieces = (hop + resamplerPieceFrames() - 1) / resamplerPieceFrames();
            required = std::max(hop, int(std::ceil(double(hop) / pitch)) + 5 * pieces);
            if (m_mode == Finished && bypassesResampler()) {
                required = std::max(required, hop + m_heldFrames); // the last hop lets them go
            }
        }
        return required;
    };

    RingBuffer<float> &out0 = *m_channelData[0]->outbuf;
    RingBuffer<float> &in0 = *m_channelData[0]->inbuf;

    int hops = 0;
    for (;;) {
        if (m_mode == Finished && m_totalTargetOutput > 0 && m_totalOutput >= m_totalTargetOutput) {
            // The output is complete: what is left of the input and of the windows' tail
            // would be analysed and resynthesised only to be cut off.
            m_drained = true;
            break;
        }
        if (m_mode == Finished && hops > 0) {
            // One drain step per call: with many channels at a high rate the whole tail takes
            // seconds, and the caller could not stop in between. available() and retrieve()
            // take the next step.
            m_drainOuthop = outhop;
            break;
        }
        const int hop = leadInHop(inhop, outhop);
        if (out0.getWriteSpace() < requiredFor(hop)) {
            break;
        }
        Profiler loopProfiler("V3Stretcher::consume/loop");

        const int rs = in0.getReadSpace();
        if (rs < m_frameSpan) {
            if (m_mode != Finished) {
                break;
            }
            if (rs == 0) {
                const int fill = m_channelData[0]->scales[longest]->accumulatorFill;
                if (fill == 0) {
                    padToTarget();
                    break;
                }
                m_log.log(1, "finished reading input, but samples remaining in output accumulator",
                          fill);
            }
        }

        for (int c = 0; c < channels; ++c) {
            analyseChannel(c, inhop, m_prevInhop, m_prevOuthop);
        }

        // Just after the start of the input the phases carried from the start are kept: a reset
        // there would put the frame's analysis phases where the stretch has moved the frame,
        // and the first sound would come out shifted within its cycle.
        const bool keep = keepsStartPhases();
        if (keep) {
            for (size_t c = 0; c < m_channelData.size(); ++c) {
                Guide::Guidance &g = m_channelData[c]->guidance;
                m_heldResets[c] = {g.kick.present, g.resetRange.present};
                g.kick.present = false;
                g.resetRange.present = false;
            }
        }

        for (auto &it : m_scaleData) {
            const int n = it.first;
            for (int c = 0; c < channels; ++c) {
                ChannelData &cd = *m_channelData[size_t(c)];
                ChannelScaleData &sc = *cd.scales[n];
                m_outPhases[size_t(c)] = sc.advancedPhase.data();
                m_mags[size_t(c)] = sc.mag.data();
                m_phases[size_t(c)] = sc.phase.data();
                m_prevMags[size_t(c)] = sc.prevMag.data();
                m_guidance[size_t(c)] = &cd.guidance;
            }
            it.second->guided->advance(m_outPhases.data(), m_mags.data(), m_phases.data(),
                                       m_prevMags.data(), m_layout, m_guidance.data(), m_prevInhop,
                                       m_prevOuthop);
        }

        if (keep) {
            for (size_t c = 0; c < m_channelData.size(); ++c) {
                m_channelData[c]->guidance.kick.present = m_heldResets[c].first;
                m_channelData[c]->guidance.resetRange.present = m_heldResets[c].second;
            }
        }

        if (!isSingleWindow()) {
            for (int c = 0; c < channels; ++c) {
                adjustPreKick(c);
            }
        }

        for (int c = 0; c < channels; ++c) {
            synthesiseChannel(c, hop, rs == 0);
        }

        int writeCount = hop;
        if (after) {
            // Tell the resampler the input has ended only with the very last hop: whatever it
            // is given after that would be dropped, and the drained accumulators still hold the
            // end of the recording.
            const bool last = m_mode == Finished && rs == 0
                    && m_channelData[0]->scales[longest]->accumulatorFill == 0;
            writeCount = resampleAfter(hop, last);
        }

        if (m_mode == Finished && m_totalTargetOutput > 0
            && m_totalOutput + uint64_t(writeCount) > m_totalTargetOutput) {
            m_log.log(1, "writeCount would take output beyond target", double(m_totalTargetOutput));
            const int reduced = m_totalOutput < m_totalTargetOutput
                    ? int(m_totalTargetOutput - m_totalOutput)
                    : 0;
            m_log.log(1, "reducing writeCount from and to", writeCount, reduced);
            writeCount = reduced;
        }

        int advance = inhop;
        if (rs < inhop) {
            advance = rs;
            if (m_mode != Finished) {
                m_log.log(0, "WARNING: readSpace < inhop when processing is not yet finished", rs,
                          inhop);
            }
        }

        for (int c = 0; c < channels; ++c) {
            ChannelData &cd = *m_channelData[size_t(c)];
            const float *src = after ? cd.resampled.data() : cd.mixdown.data();
            cd.outbuf->write(src, writeCount);
            cd.inbuf->skip(advance);
        }

        m_totalConsumed += uint64_t(advance);
        m_totalOutput += uint64_t(writeCount);

        if (m_startSkip > 0) {
            const int s = out0.getReadSpace();
            const int t = std::min(m_startSkip, s);
            for (auto &cd : m_channelData) {
                cd->outbuf->skip(t);
            }
            m_startSkip -= t;
            m_totalOutput = uint64_t(s - t);
        }

        m_prevInhop = inhop;
        m_prevOuthop = hop;
        ++hops;
    }
}

int64_t V3Stretcher::toInputStart() const
{
    // From the centre of the next frame to analyse to the first frame of the input, after the
    // silence put before it in real time (negative once the centre has passed it).
    return int64_t(m_prefill) - (int64_t(m_totalConsumed) + m_layout.longFft / 2);
}

bool V3Stretcher::keepsStartPhases() const
{
    if (!isRealTime() || m_prefill <= 0) {
        return false;
    }
    const int64_t toStart = toInputStart();
    return toStart <= 0 && toStart > -int64_t(m_layout.longFft / 2);
}

int V3Stretcher::leadInHop(int inhop, int outhop) const
{
    // In real time the frames whose centres come before the start of the input are not
    // stretched: their output hop is their input hop, and the hop across the start is
    // stretched only from the start on. Each such frame then lies in the output where its
    // analysis phases put it, and the output reaches the start of the input exactly as it
    // begins (a sine from phase 0 comes out from 0); were those frames spaced at the stretched
    // hop, the phases that silence has reset would place the first sound a fraction of a
    // window away from where the spacing puts it, and the output would start mid-cycle.
    const int64_t toStart = toInputStart();
    if (!isRealTime() || m_prefill <= 0 || toStart <= 0) {
        return outhop;
    }
    const int before = int(std::min<int64_t>(inhop, toStart));
    const int hop
            = before + int(std::lround(double(outhop) * double(inhop - before) / double(inhop)));
    return std::min(hop, m_layout.longFft); // as far as the overlap-add buffers reach
}

void V3Stretcher::padToTarget()
{
    // Everything is drained; should the windows' tail have ended before the last input frame's
    // place, silence makes up the length.
    RingBuffer<float> &out0 = *m_channelData[0]->outbuf;
    if (m_totalOutput < m_totalTargetOutput) {
        const int n = int(std::min<uint64_t>(uint64_t(out0.getWriteSpace()),
                                             m_totalTargetOutput - m_totalOutput));
        for (auto &cd : m_channelData) {
            cd->outbuf->zero(n);
        }
        m_totalOutput += uint64_t(n);
    }
    m_drained = m_totalOutput >= m_totalTargetOutput;
}

void V3Stretcher::adjustPreKick(int channel)
{
    Profiler profiler("V3Stretcher::adjustPreKick");

    ChannelData &cd = *m_channelData[size_t(channel)];
    const Guide::Guidance &g = cd.guidance;
    auto it = cd.scales.find(g.scaleBands[0].fftSize);
    if (it == cd.scales.end()) {
        return;
    }
    ChannelScaleData &sc = *it->second;
    const int n = sc.fftSize;
    const double rate = m_parameters.sampleRate;
    // absent ranges keep their edges: a kick releases what its pre-kick held back
    const int from = std::max(0, int(std::lround(double(n) * g.preKick.lowHz / rate)));
    const int to = std::min(n / 2, int(std::lround(double(n) * g.preKick.highHz / rate)));

    if (g.preKick.present) {
        for (int i = from; i <= to; ++i) {
            const double d = sc.mag[size_t(i)] - sc.prevMag[size_t(i)];
            if (d > 0.0) {
                sc.heldKick[size_t(i)] = d;
                sc.mag[size_t(i)] -= d;
            }
        }
    } else if (g.kick.present) {
        for (int i = from; i <= to; ++i) {
            sc.mag[size_t(i)] += sc.heldKick[size_t(i)];
            sc.heldKick[size_t(i)] = 0.0;
        }
    }
}

void V3Stretcher::synthesiseChannel(int channel, int outhop, bool draining)
{
    Profiler profiler("V3Stretcher::synthesiseChannel");

    ChannelData &cd = *m_channelData[size_t(channel)];
    const int longest = m_layout.longFft;
    const double rate = m_parameters.sampleRate;

    for (int b = 0; b < cd.guidance.scaleBandCount; ++b) {
        const Guide::ScaleBand &band = cd.guidance.scaleBands[b];
        auto cit = cd.scales.find(band.fftSize);
        auto sit = m_scaleData.find(band.fftSize);
        if (cit == cd.scales.end() || sit == m_scaleData.end()) {
            continue;
        }
        ChannelScaleData &sc = *cit->second;
        ScaleData &scale = *sit->second;
        const int n = sc.fftSize;
        const int bins = sc.bufSize;

        // Previous magnitudes are read only where this size analyses (the classification size
        // analyses every bin): elsewhere both are stale and never reach the output.
        if (n == m_layout.classifyFft) {
            std::copy(sc.mag.begin(), sc.mag.end(), sc.prevMag.begin());
        } else {
            const Guide::ScaleRange &r = m_layout.rangeFor(n);
            const int from = std::max(0, r.lowBin);
            const int to = std::min(bins - 1, r.highBin);
            if (to >= from) {
                std::copy(sc.mag.begin() + from, sc.mag.begin() + to + 1,
                          sc.prevMag.begin() + from);
            }
        }

        const double gain = double(outhop) / scale.windowGain;
        const int low = std::max(0, int(std::lround(double(n) * band.lowHz / rate)));
        int high = std::min(bins, int(std::lround(double(n) * band.highHz / rate)));
        if (high > 0 && high % 2 == 0) {
            --high;
        }
        if (high <= low) {
            continue; // nothing of this size sounds in this hop
        }

        // only the bins of this band sound; the phases of the others are of no use here
        double *real = sc.synthReal.data();
        double *imag = sc.synthImag.data();
        double *mag = sc.mag.data();
        // the bins that sounded last and do not sound now; the others are written below
        const int belowTo = std::min(sc.synthHigh, low);
        const int aboveFrom = std::max(sc.synthLow, high);
        if (sc.synthLow < belowTo) {
            std::fill(real + sc.synthLow, real + belowTo, 0.0);
            std::fill(imag + sc.synthLow, imag + belowTo, 0.0);
        }
        if (aboveFrom < sc.synthHigh) {
            std::fill(real + aboveFrom, real + sc.synthHigh, 0.0);
            std::fill(imag + aboveFrom, imag + sc.synthHigh, 0.0);
        }
        sc.synthLow = low;
        sc.synthHigh = high;
        v_sincos(Accuracy::Reproducible, sc.advancedPhase.data() + low, imag + low, real + low,
                 high - low);
        for (int i = low; i < high; ++i) {
            const double m = mag[i] * gain;
            mag[i] = m;
            real[i] *= m;
            imag[i] *= m;
        }

        scale.fft->inverse(real, imag, sc.timeDomain.data());

        // Overlap-add of the frame's middle s samples, windowed, with the frame's two halves
        // swapped (sample k of the swapped frame is frame[(k + n / 2) % n]), into the
        // accumulator from (longest - s) / 2 samples into the output to come, which may wrap.
        const int h = n / 2;
        const double *frame = sc.timeDomain.data();
        const Window<double> &synthesis = *scale.synthesisWindow;
        const int s = synthesis.getSize();
        const double *win = synthesis.getCache();
        double *acc = sc.accumulator.data();
        int at = sc.accumulatorStart + (longest - s) / 2;
        if (at >= longest) {
            at -= longest;
        }
        for (int i = 0; i < s;) {
            const int k = (n - s) / 2 + i;
            const int from = k < h ? k + h : k - h;
            const int to = at + i < longest ? at + i : at + i - longest;
            const int run = std::min({s - i, k < h ? h - k : n - k, longest - to});
            lanes::addProducts(acc + to, frame + from, win + i, run);
            i += run;
        }
    }

    float *mix = cd.mixdown.data();
    std::fill(mix, mix + outhop, 0.f);
    for (auto &it : cd.scales) {
        ChannelScaleData &sc = *it.second;
        // take out the next outhop samples and clear their places, which become the end of
        // the accumulator
        double *acc = sc.accumulator.data();
        const int start = sc.accumulatorStart;
        const int first = std::min(outhop, longest - start);
        for (int i = 0; i < first; ++i) {
            mix[i] += float(acc[start + i]);
        }
        std::fill(acc + start, acc + start + first, 0.0);
        for (int i = first; i < outhop; ++i) {
            mix[i] += float(acc[i - first]);
        }
        std::fill(acc, acc + (outhop - first), 0.0);
        sc.accumulatorStart = (start + outhop) % longest;
        if (draining) {
            if (sc.accumulatorFill > outhop) {
                m_log.log(2, "draining: reducing accumulatorFill from, to", sc.accumulatorFill,
                          sc.accumulatorFill - outhop);
                sc.accumulatorFill -= outhop;
            } else {
                sc.accumulatorFill = 0;
            }
        } else {
            sc.accumulatorFill = longest;
        }
    }
}

int V3Stretcher::resamplerPieceFrames() const
{
    // Pieces small enough for the buffers the resampler was given at construction, so that it
    // never grows them on the audio thread.
    const double pitch = m_pitchScale.load();
    const int maxOut = 2 * m_resamplerMaxFrames;
    const int byOutput = int(std::floor(double(maxOut - 6) * pitch));
    return std::max(1, std::min(m_resamplerMaxFrames, byOutput));
}

bool V3Stretcher::bypassesResampler() const
{
    return m_resamplerIdle && !m_resamplerTaps.empty() && m_pitchScale.load() == 1.0
            && (m_parameters.options & VarnuleStretcher::OptionPitchSteady);
}

void V3Stretcher::forgetResamplerStream()
{
    for (auto &cd : m_channelData) {
        std::fill(cd->recent.begin(), cd->recent.end(), 0.f);
        std::fill(cd->filterInput.begin(), cd->filterInput.end(), 0.0);
    }
    m_streamed = 0;
    m_heldFrames = 0;
    m_resamplerIdle = true;
    m_dropFrames = 0;
}

void V3Stretcher::measureResamplerDelay()
{
    // Silence first, for the frames held back; then an impulse after as many frames of silence,
    // for the filter, which must reach no further than that to either side.
    const int channels = int(m_channelData.size());
    std::vector<float> impulse(size_t(recentFrames), 0.f);
    const int room = std::min(2 * m_resamplerMaxFrames, int(m_channelData[0]->resampled.size()));
    auto response = [&]() {
        for (int c = 0; c < channels; ++c) {
            m_mixdownPtrs[size_t(c)] = impulse.data();
            m_resampledPtrs[size_t(c)] = m_channelData[size_t(c)]->resampled.data();
        }
        const int got = m_resampler->resample(m_resampledPtrs.data(), room, m_mixdownPtrs.data(),
                                              recentFrames, 1.0, false);
        m_resampler->reset();
        return std::max(got, 0);
    };
    const int d = recentFrames - std::min(recentFrames, response());
    m_resamplerDelay = d;
    m_resamplerTaps.clear();
    if (d > 0 && 3 * d + 1 <= recentFrames) {
        impulse[size_t(d)] = 1.f;
        const int got = response();
        const float *h = m_channelData[0]->resampled.data();
        bool reaches = got == recentFrames - d;
        for (int k = 2 * d + 1; reaches && k < got; ++k) {
            reaches = h[k] == 0.f;
        }
        if (reaches) {
            for (int t = 0; t <= 2 * d; ++t) {
                m_resamplerTaps.push_back(double(h[2 * d - t]));
            }
        }
    }
    for (auto &cd : m_channelData) {
        cd->filterInput.assign(size_t(2 * d + m_layout.longFft + d), 0.0);
    }
    forgetResamplerStream();
}

int V3Stretcher::passResamplerBy(int outhop, bool final)
{
    // The filter's output for the stream frames from m_heldFrames before this hop's first, up
    // to m_resamplerDelay before its end (to its end with the last hop, the stream then
    // continuing in silence). Before the stream has m_resamplerDelay frames, the output for
    // frames before its start is not given.
    const int d = m_resamplerDelay;
    const int taps = 2 * d + 1;
    const int span = outhop + (final ? d : 0); // frames whose output is worked out
    const int lead = d - m_heldFrames;         // of those, before the start of the stream
    const double *g = m_resamplerTaps.data();
    for (auto &cdp : m_channelData) {
        ChannelData &cd = *cdp;
        double *in = cd.filterInput.data();
        const float *mix = cd.mixdown.data();
        v_convert(in + 2 * d, mix, outhop);
        std::fill(in + 2 * d + outhop, in + 2 * d + span, 0.0);
        filterRun(in, g, taps, lead, span, cd.resampled.data());
        std::copy(in + outhop, in + outhop + 2 * d, in);
        // the last recentFrames frames of the stream, for the resampler to take over from
        float *recent = cd.recent.data();
        if (outhop >= recentFrames) {
            std::copy(mix + outhop - recentFrames, mix + outhop, recent);
        } else {
            std::copy(recent + outhop, recent + recentFrames, recent);
            std::copy(mix, mix + outhop, recent + recentFrames - outhop);
        }
    }
    m_streamed = std::min(recentFrames, m_streamed + outhop);
    const int written = std::max(0, span - lead);
    m_heldFrames = final ? 0 : std::min(d, m_heldFrames + outhop);
    return written;
}

int V3Stretcher::primeResampler()
{
    m_resampler->reset();
    m_resamplerIdle = false;
    // At ratio 1 the output of the resampler follows its input frame for frame, so the frames
    // already out are exactly the first m_dropFrames it gives.
    const int fed = m_streamed;
    m_dropFrames = fed - std::min(fed, m_heldFrames);
    m_heldFrames = 0;
    if (fed == 0) {
        return 0;
    }
    const int channels = int(m_channelData.size());
    for (int c = 0; c < channels; ++c) {
        ChannelData &cd = *m_channelData[size_t(c)];
        m_mixdownPtrs[size_t(c)] = cd.recent.data() + recentFrames - fed;
        m_resampledPtrs[size_t(c)] = cd.resampled.data();
    }
    const int room = std::min(2 * m_resamplerMaxFrames, int(m_channelData[0]->resampled.size()));
    const int got = m_resampler->resample(m_resampledPtrs.data(), room, m_mixdownPtrs.data(), fed,
                                          1.0, false);
    return dropAgain(0, std::max(got, 0));
}

int V3Stretcher::dropAgain(int at, int got)
{
    // what the resampler gives again for frames already out is taken off the front
    const int drop = std::min(got, m_dropFrames);
    if (drop > 0) {
        for (auto &cd : m_channelData) {
            float *p = cd->resampled.data() + at;
            std::copy(p + drop, p + got, p);
        }
        m_dropFrames -= drop;
    }
    return got - drop;
}

int V3Stretcher::resampleAfter(int outhop, bool final)
{
    if (bypassesResampler()) {
        return passResamplerBy(outhop, final);
    }
    const int channels = int(m_channelData.size());
    const double ratio = 1.0 / m_pitchScale.load();
    const int room = int(m_channelData[0]->resampled.size());
    const int maxOut = 2 * m_resamplerMaxFrames;
    const int piece = resamplerPieceFrames();

    int produced = 0;
    if (m_resamplerIdle) {
        if (m_parameters.options & VarnuleStretcher::OptionPitchSteady) {
            produced = primeResampler();
        }
        m_resamplerIdle = false;
    }
    int offset = 0;
    while (offset < outhop && produced < room) {
        const int n = std::min(piece, outhop - offset);
        const int outRoom = std::min(maxOut, room - produced);
        for (int c = 0; c < channels; ++c) {
            ChannelData &cd = *m_channelData[size_t(c)];
            m_mixdownPtrs[size_t(c)] = cd.mixdown.data() + offset;
            m_resampledPtrs[size_t(c)] = cd.resampled.data() + produced;
        }
        const bool last = offset + n >= outhop;
        const int got = m_resampler->resample(m_resampledPtrs.data(), outRoom, m_mixdownPtrs.data(),
                                              n, ratio, final && last);
        produced += dropAgain(produced, std::max(got, 0));
        offset += n;
    }
    return produced;
}

} // namespace Varnule
