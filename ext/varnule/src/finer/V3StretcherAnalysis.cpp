// Analysis of one input hop: windowed frames at every FFT size, the readahead frame one hop
// ahead, formant correction, classification, segmentation and guidance.

#include "finer/V3Stretcher.h"

#include "common/Lanes.h"
#include "common/Profiler.h"
#include "common/RingBuffer.h"
#include "common/VectorOps.h"
#include "dsp/FFT.h"
#include "dsp/Window.h"
#include "varnule/VarnuleStretcher.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Varnule {

namespace {

// dst[i] = a[i] x b[i] for i from..count-1, a vector at a time as far as they go; returns the
// first index left.
template<typename D>
inline __attribute__((always_inline)) int
multiplyLanes(double *__restrict dst, const double *__restrict a, const double *__restrict b,
              int from, int count)
{
    constexpr int w = lanes::count<D>();
    int i = from;
    // Two vectors go per turn, so up to 2 x w - 1 elements can be left over; the returned index
    // lets a narrower width carry on from there.
    for (; i + 2 * w <= count; i += 2 * w) {
        D x0, x1, y0, y1;
        lanes::load(x0, a + i);
        lanes::load(x1, a + i + w);
        lanes::load(y0, b + i);
        lanes::load(y1, b + i + w);
        lanes::store(dst + i, x0 * y0);
        lanes::store(dst + i + w, x1 * y1);
    }
    return i;
}

// Inlining multiplyLanes here builds its body with this function's instruction set, so call it
// only once lanes::useAvx2() has said yes.
VNA_TARGET_AVX2 int multiplyAvx2(double *__restrict dst, const double *__restrict a,
                                 const double *__restrict b, int count)
{
    return multiplyLanes<lanes::D4>(dst, a, b, 0, count);
}

VNA_TARGET_AVX512 int multiplyAvx512(double *__restrict dst, const double *__restrict a,
                                     const double *__restrict b, int count)
{
    return multiplyLanes<lanes::D8>(dst, a, b, 0, count);
}

// dst = a x b, elementwise.
void multiplyInto(double *__restrict dst, const double *__restrict a, const double *__restrict b,
                  int count)
{
    // With AVX2 and 1023 elements, the wide pass goes in blocks of 8 and stops at 1016, the D2
    // pass goes in blocks of 4 up to 1020, and the last three are done singly.
    int i = lanes::useAvx512() ? multiplyAvx512(dst, a, b, count)
            : lanes::useAvx2() ? multiplyAvx2(dst, a, b, count)
                               : 0;
    i = multiplyLanes<lanes::D2>(dst, a, b, i, count);
    for (; i < count; ++i) {
        dst[i] = a[i] * b[i];
    }
}

// The windowed frame with its two halves swapped, ready for a transform centred on the frame's
// middle: dst = window x src, rotated by half the frame.
void applyWindowShifted(const Window<double> &window, const double *src, double *dst)
{
    const int n = window.getSize();
    const int h = n / 2;
    const double *w = window.getCache();
    // The second half goes first, so that sample h lands at index 0 and phases are measured from
    // the middle: for n = 8 the source order is 4 5 6 7 0 1 2 3.
    multiplyInto(dst, src + h, w + h, h);
    multiplyInto(dst + h, src, w, h);
    // an odd size keeps its last sample in place
    multiplyInto(dst + 2 * h, src + 2 * h, w + 2 * h, n - 2 * h);
}

} // namespace

// Leaves the hop's magnitudes and phases in each size's scale data and the decisions drawn from
// them in cd.guidance. prevMag is read but not written here, so on entry it must still hold the
// previous hop's magnitudes.
void V3Stretcher::analyseChannel(int channel, int inhop, int prevInhop, int prevOuthop)
{
    Profiler profiler("V3Stretcher::analyseChannel");

    ChannelData &cd = *m_channelData[size_t(channel)];
    const int longest = m_layout.longFft;
    const int classify = m_layout.classifyFft;
    const int classifyBins = classify / 2 + 1;
    double *buf = cd.windowSource.data();

    // When the ring holds less than a full span, the rest is silence, so the windows below never
    // see samples left from an earlier hop.
    const int got = std::min(cd.inbuf->getReadSpace(), m_frameSpan);
    cd.inbuf->peek(buf, got);
    std::fill(buf + got, buf + m_frameSpan, 0.0);

    for (auto &it : cd.scales) {
        const int n = it.first;
        if (n == classify) {
            continue;
        }
        // The offset centres every size on the same input sample: with a longest size of 4096, a
        // 1024 frame starts at 1536 and its middle is at 2048, as is that of the 4096 frame.
        applyWindowShifted(*m_scaleData[n]->analysisWindow, buf + (longest - n) / 2,
                           it.second->timeDomain.data());
    }

    ScaleData &classifyScale = *m_scaleData[classify];
    ChannelScaleData &cls = *cd.scales[classify];
    const int classifyOffset = (longest - classify) / 2;
    const bool readahead = m_readaheadOn;

    if (readahead) {
        // This frame starts one input hop later, so the span must cover classifyOffset + inhop +
        // classify samples whenever readahead is on.
        applyWindowShifted(*classifyScale.analysisWindow, buf + classifyOffset + inhop,
                           cd.readahead.timeDomain.data());
    }

    // A kept readahead frame stands in for the current one only while the hop length is steady;
    // otherwise the current frame is windowed and transformed afresh.
    const bool haveValidReadahead = cd.haveReadahead && inhop == prevInhop && readahead;

    if (!haveValidReadahead) {
        applyWindowShifted(*classifyScale.analysisWindow, buf + classifyOffset,
                           cls.timeDomain.data());
    }

    if (readahead) {
        if (haveValidReadahead) {
            // Last hop's readahead is this hop's classification frame. The readahead arrays
            // are written again in full below (the classification range is the whole
            // spectrum), so the two may simply change places.
            cls.mag.swap(cd.readahead.mag);
            cls.phase.swap(cd.readahead.phase);
        }
        // cls.real and cls.imag serve as scratch here. When the kept frame is reused they still
        // hold the readahead spectrum afterwards, so the current frame must be read from cls.mag
        // and cls.phase.
        classifyScale.fft->forward(cd.readahead.timeDomain.data(), cls.real.data(),
                                   cls.imag.data());
        const Guide::ScaleRange &r = m_layout.rangeFor(classify);
        v_cartesian_to_magnitudes(cd.readahead.mag.data(), cls.real.data(), cls.imag.data(),
                                  classifyBins);
        const int lo = std::max(0, r.lowBin);
        const int hi = std::min(classifyBins - 1, r.highBin);
        if (hi >= lo) {
            v_atan2(cd.readahead.phase.data() + lo, cls.imag.data() + lo, cls.real.data() + lo,
                    hi - lo + 1);
        }
        // Readahead magnitudes stay unscaled until their frame becomes the current one; dividing
        // then brings them to the scale the loop below gives the other sizes. At size 2048, a raw
        // 512 becomes 0.25.
        if (haveValidReadahead) {
            const double size = double(classify);
            detail::apply4(cls.mag.data(), classifyBins, [size](double &m) { m /= size; });
        }
        cd.haveReadahead = true;
    }

    for (auto &it : cd.scales) {
        const int n = it.first;
        if (n == classify && haveValidReadahead) {
            continue;
        }
        ChannelScaleData &sc = *it.second;
        m_scaleData[n]->fft->forward(sc.timeDomain.data(), sc.real.data(), sc.imag.data());
        const Guide::ScaleRange &r = m_layout.rangeFor(n);
        const int bins = n / 2 + 1;
        const int lo = std::max(0, r.lowBin);
        const int hi = std::min(bins - 1, r.highBin);
        // The classification size needs magnitudes for the whole spectrum, as the mean and the
        // formant envelope use them all. Other sizes fill only their own band, and bins outside it
        // keep old values.
        const int magLo = (n == classify) ? 0 : lo;
        const int magHi = (n == classify) ? bins - 1 : hi;
        const double scale = 1.0 / double(n);
        if (magHi >= magLo) {
            v_cartesian_to_magnitudes(sc.mag.data() + magLo, sc.real.data() + magLo,
                                      sc.imag.data() + magLo, magHi - magLo + 1);
            v_scale(sc.mag.data() + magLo, scale, magHi - magLo + 1);
        }
        if (hi >= lo) {
            v_atan2(sc.phase.data() + lo, sc.imag.data() + lo, sc.real.data() + lo, hi - lo + 1);
        }
    }

    // This has to follow the magnitudes above, and the envelope must be taken first, because
    // adjustFormant changes the very magnitudes it is derived from.
    if (m_parameters.options & VarnuleStretcher::OptionFormantPreserving) {
        analyseFormant(channel);
        adjustFormant(channel);
    }

    // What was next becomes current before being overwritten. With readahead, next is one hop
    // ahead of cls.mag; without it, next is the cls.mag frame itself and current lags a hop
    // behind.
    cd.classification.swap(cd.nextClassification);
    cd.classifier->classify(readahead ? cd.readahead.mag.data() : cls.mag.data(),
                            cd.nextClassification.data());

    cd.prevSegmentation = cd.segmentation;
    cd.segmentation = cd.nextSegmentation;
    cd.nextSegmentation = cd.segmenter->segment(cd.nextClassification.data());

    const double r = m_effectiveTimeRatio.load() * m_pitchScale.load();
    // Time ratio 2 with pitch 0.5 counts as unity too. The counter is shared, so two channels
    // raise it by 2 per hop.
    if (std::fabs(r - 1.0) < 1.0e-7) {
        ++m_unityRun;
    } else {
        m_unityRun = 0;
    }

    double total = 0.0;
    // Bin 0 is left out so that a constant offset does not raise the mean; the remaining classify
    // / 2 bins are the divisor.
    for (int i = 1; i <= classify / 2; ++i) {
        total += cls.mag[size_t(i)];
    }
    const double meanMagnitude = classify > 1 ? total / double(classify / 2) : 0.0;

    // Without readahead the newest frame plays the part of the one ahead, and the previous hop's
    // magnitudes serve as both current and last, in step with the lagging classification.
    const double *current = readahead ? cls.mag.data() : cls.prevMag.data();
    const double *last = cls.prevMag.data();
    const double *ahead = readahead ? cd.readahead.mag.data() : cls.mag.data();

    m_guide.updateGuidance(
            r, prevOuthop, current, last, ahead, cd.segmentation, cd.prevSegmentation,
            cd.nextSegmentation, meanMagnitude, m_unityRun, isRealTime(),
            (m_parameters.options & VarnuleStretcher::OptionStereoCenterFocus) != 0, cd.guidance);
}

// Smooths the log spectrum by keeping only the start of its cepstrum, then transforms back. The
// result, in f.envelope, is valid up to bin n / 2.
void V3Stretcher::analyseFormant(int channel)
{
    Profiler profiler("V3Stretcher::analyseFormant");

    ChannelData &cd = *m_channelData[size_t(channel)];
    FormantEnvelope &f = cd.formant;
    const int n = f.fftSize;
    ScaleData &scale = *m_scaleData[n];
    ChannelScaleData &cls = *cd.scales[n];

    scale.fft->inverseCepstral(cls.mag.data(), f.cepstra.data());

    // At 44100 Hz this keeps 67 coefficients, which drops ripple from harmonics spaced closer than
    // roughly 650 Hz.
    const int cutoff = std::max(1, std::min(n, int(std::floor(m_parameters.sampleRate / 650.0))));
    // Only one side of the symmetric cepstrum is kept, so its centre term counts half and the
    // transform gives half the log envelope.
    f.cepstra[0] *= 0.5;
    f.cepstra[size_t(cutoff - 1)] *= 0.5;
    std::fill(f.cepstra.begin() + cutoff, f.cepstra.end(), 0.0);
    for (int i = 0; i < cutoff; ++i) {
        f.cepstra[size_t(i)] /= double(n);
    }

    scale.fft->forward(f.cepstra.data(), f.envelope.data(), f.spare.data());

    v_exp(f.envelope.data(), n / 2 + 1);
    for (int i = 0; i <= n / 2; ++i) {
        const double e = f.envelope[size_t(i)];
        // Squaring makes up for that half: a log envelope of 2 arrives as 1, and exp(1) squared is
        // exp(2). The cap keeps later ratios finite.
        f.envelope[size_t(i)] = std::min(e * e, 1.0e10);
    }
}

// Scales each bin by the envelope where the pitch shift will put it over the envelope where it is
// now, so the shifted sound keeps the original envelope. With envelope size 2048, n = 4096 and
// pitch 2, bin 100 is multiplied by envelope[100] / envelope[50]. Needs analyseFormant to have run
// for this channel in the same hop.
void V3Stretcher::adjustFormant(int channel)
{
    Profiler profiler("V3Stretcher::adjustFormant");

    ChannelData &cd = *m_channelData[size_t(channel)];
    const FormantEnvelope &f = cd.formant;
    const int fsize = f.fftSize;
    const double pitch = m_pitchScale.load();
    const double rate = m_parameters.sampleRate;

    auto envelopeAt = [&](double x) {
        // the positions are never negative; below 2^52 the truncation is the floor, without
        // the library calls
        double lo, hi;
        if (x >= 0.0 && x < 4503599627370496.0) {
            lo = double(int64_t(x));
            hi = lo < x ? lo + 1.0 : lo;
        } else {
            lo = std::floor(x);
            hi = std::ceil(x);
        }
        // A source position past the top of the spectrum reads as 0, which the limit below turns
        // into a cut to 1/60 rather than silence.
        if (lo < 0.0 || lo > double(fsize / 2)) {
            return 0.0;
        }
        const double elo = f.envelope[size_t(lo)];
        if (hi > double(fsize / 2) || lo == hi) {
            return elo;
        }
        const double t = x - lo;
        return (1.0 - t) * elo + t * f.envelope[size_t(hi)];
    };

    for (auto &it : cd.scales) {
        const int n = it.first;
        ChannelScaleData &sc = *it.second;
        // Bins from about 10 kHz up are left alone: at 44100 Hz and n = 2048, top is 464.
        const int top = int(std::floor(10000.0 * double(n) / rate));
        const double targetFactor = double(fsize) / double(n);
        const double sourceFactor = targetFactor * pitch;
        const Guide::ScaleRange &r = m_layout.rangeFor(n);
        for (int i = r.lowBin; i < r.highBin && i < top; ++i) {
            const double source = envelopeAt(double(i) * sourceFactor);
            const double target = envelopeAt(double(i) * targetFactor);
            // A zero target would divide by zero, so such bins keep their magnitude.
            if (target > 0.0) {
                const double ratio = std::max(1.0 / 60.0, std::min(60.0, source / target));
                sc.mag[size_t(i)] *= ratio;
            }
        }
    }
}

} // namespace Varnule
