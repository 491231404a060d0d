// Drives a stretcher the way the playback processor does and measures what comes out.
#pragma once

#include "TestSignals.h"
#include "common/Log.h"
#include "varnule/VarnuleStretcher.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace v2test {

using Varnule::VarnuleStretcher;
using Channels = std::vector<std::vector<float>>;

// Records every message that reaches it, with its numbers.
struct Message
{
    std::string text;
    int values;
    double a, b;
};

class CapturingLogger : public VarnuleStretcher::Logger
{
public:
    void log(const char *message) override { add({message, 0, 0.0, 0.0}); }
    void log(const char *message, double a) override { add({message, 1, a, 0.0}); }
    void log(const char *message, double a, double b) override { add({message, 2, a, b}); }

    int count(const std::string &prefix) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return int(std::count_if(m_messages.begin(), m_messages.end(), [&](const Message &m) {
            return m.text.compare(0, prefix.size(), prefix) == 0;
        }));
    }
    std::vector<Message> messages() const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_messages;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_messages.clear();
    }

private:
    void add(Message m)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_messages.push_back(std::move(m));
    }
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
};

// A Log for building the engine directly, feeding the same kind of capture.
inline Varnule::Log makeLog(const std::shared_ptr<CapturingLogger> &sink, int level)
{
    Varnule::Log log([sink](const char *m) { sink->log(m); },
                     [sink](const char *m, double a) { sink->log(m, a); },
                     [sink](const char *m, double a, double b) { sink->log(m, a, b); });
    log.setDebugLevel(level);
    return log;
}

// The processor's per-callback option calls for a faster-engine crispness preset.
struct Preset
{
    int transients, phase, detector;
    int windowBits; // given at construction only
};

inline Preset preset(int n)
{
    using V = VarnuleStretcher;
    static const Preset table[7] = {
            {V::OptionTransientsOff, V::OptionPhaseUnlaminated, 0, V::OptionWindowLong},
            {0, V::OptionPhaseUnlaminated, V::OptionDetectorSoftOnset, V::OptionWindowLong},
            {V::OptionTransientsOff, V::OptionPhaseUnlaminated, 0, 0},
            {V::OptionTransientsOff, 0, 0, 0},
            {V::OptionTransientsBandLimited, 0, 0, 0},
            {0, 0, 0, 0},
            {0, V::OptionPhaseUnlaminated, 0, V::OptionWindowShort},
    };
    return table[n];
}

// The application's starting option word for a faster-engine preset.
inline int presetOptions(int n)
{
    const Preset p = preset(n);
    return VarnuleStretcher::OptionRealTimeMode | VarnuleStretcher::OptionIgnoredFlag
            | VarnuleStretcher::OptionPitchSteady | p.windowBits | p.transients | p.phase
            | p.detector;
}

inline void applyPreset(VarnuleStretcher &s, int n)
{
    const Preset p = preset(n);
    s.setPitchOption(VarnuleStretcher::OptionPitchSteady);
    s.setTransientsOption(p.transients);
    s.setPhaseOption(p.phase);
    s.setDetectorOption(p.detector);
}

struct PullResult
{
    Channels out;
    size_t fed = 0;
    // (input fed, output produced) after every pull, for slopes
    std::vector<std::pair<size_t, size_t>> progress;
};

// Pulls `pull` frames per callback, feeding 256-frame blocks of `in` while the stretcher wants
// them, until `outFrames` frames have come out or the input runs out. `beforePull` runs at the
// start of every callback with the output position so far (the processor pushes its settings
// there).
inline PullResult
pullThrough(VarnuleStretcher &s, const Channels &in, size_t outFrames, size_t pull = 1024,
            const std::function<void(VarnuleStretcher &, size_t)> &beforePull = {})
{
    const size_t channels = in.size();
    const size_t total = in.empty() ? 0 : in[0].size();
    const size_t block = 256;
    PullResult r;
    r.out.assign(channels, {});
    // Reserved up front so that growing the result does not show up in the pull timings.
    for (auto &ch : r.out) {
        ch.reserve(std::min(outFrames, size_t(double(total) * 4.0) + pull));
    }
    r.progress.reserve(total / pull * 8 + 16);
    std::vector<std::vector<float>> buf(channels, std::vector<float>(pull));
    std::vector<const float *> inPtr(channels);
    std::vector<float *> outPtr(channels);
    bool exhausted = false;
    while (r.out[0].size() < outFrames && !exhausted) {
        if (beforePull) {
            beforePull(s, r.out[0].size());
        }
        size_t d = 0;
        while (d < pull) {
            int a = s.available();
            if (a < 0) {
                exhausted = true;
                break;
            }
            if (int(pull - d) > a || s.getSamplesRequired() > 0) {
                if (r.fed >= total) {
                    exhausted = true;
                    break;
                }
                const size_t n = std::min(block, total - r.fed);
                for (size_t c = 0; c < channels; ++c) {
                    inPtr[c] = in[c].data() + r.fed;
                }
                s.process(inPtr.data(), n, false);
                r.fed += n;
            }
            a = s.available();
            if (a <= 0) {
                continue;
            }
            const size_t k = std::min(size_t(a), pull - d);
            for (size_t c = 0; c < channels; ++c) {
                outPtr[c] = buf[c].data() + d;
            }
            d += s.retrieve(outPtr.data(), k);
        }
        for (size_t c = 0; c < channels; ++c) {
            r.out[c].insert(r.out[c].end(), buf[c].begin(), buf[c].begin() + long(d));
        }
        r.progress.emplace_back(r.fed, r.out[0].size());
    }
    return r;
}

// Output frames per input frame from a point of a run on, after the start-up: the least-squares
// slope over every pull, so that where the last block and the last pull fall (a few hundred frames
// either way) does not count.
inline double slope(const PullResult &r, size_t fromOut)
{
    size_t i = 0;
    while (i < r.progress.size() && r.progress[i].second < fromOut) {
        ++i;
    }
    if (i + 1 >= r.progress.size()) {
        return 0.0;
    }
    const double n = double(r.progress.size() - i);
    double mx = 0.0, my = 0.0;
    for (size_t k = i; k < r.progress.size(); ++k) {
        mx += double(r.progress[k].first) / n;
        my += double(r.progress[k].second) / n;
    }
    double sxy = 0.0, sxx = 0.0;
    for (size_t k = i; k < r.progress.size(); ++k) {
        const double dx = double(r.progress[k].first) - mx;
        sxy += dx * (double(r.progress[k].second) - my);
        sxx += dx * dx;
    }
    return sxx > 0.0 ? sxy / sxx : 0.0;
}

// A dense mixture of `tones` sines between `lowHz` and `highHz` with seeded frequencies and phases:
// broadband, but free of energy near the Nyquist frequency that any resampler filters away.
inline std::vector<float> multiTone(size_t frames, double rate, uint32_t seed, int tones = 40,
                                    double lowHz = 100.0, double highHz = 10000.0,
                                    double amplitude = 0.5)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> acc(frames, 0.0);
    for (int t = 0; t < tones; ++t) {
        const double f = lowHz * std::pow(highHz / lowHz, unit(rng));
        const double ph = 2.0 * vnatest::kPi * unit(rng);
        for (size_t i = 0; i < frames; ++i) {
            acc[i] += std::sin(ph + 2.0 * vnatest::kPi * f * double(i) / rate);
        }
    }
    std::vector<float> out(frames);
    const double scale = amplitude / std::sqrt(double(tones));
    for (size_t i = 0; i < frames; ++i) {
        out[i] = float(acc[i] * scale);
    }
    return out;
}

inline bool allFinite(const std::vector<float> &v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

inline double rmsDb(const std::vector<float> &v, size_t from, size_t n)
{
    return vnatest::rmsDb(v.data() + from, std::min(n, v.size() - from));
}

// Level of the strongest spectral peak that is not within `guardHz` of `toneHz`, relative to the
// tone, in dB, over a Hann-windowed direct transform of `n` frames at `from`.
inline double spuriousPeakDb(const std::vector<float> &v, size_t from, size_t n, double rate,
                             double toneHz, double guardHz)
{
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * vnatest::kPi * double(i) / double(n));
        x[i] = w * v[from + i];
    }
    // Goertzel per bin over the audible range: slow but independent of the engine's transform.
    const size_t bins = n / 2;
    double tone = 0.0, spur = 0.0;
    for (size_t k = 1; k < bins; ++k) {
        const double f = double(k) * rate / double(n);
        if (f > 16000.0) {
            break;
        }
        const double coeff = 2.0 * std::cos(2.0 * vnatest::kPi * double(k) / double(n));
        double s1 = 0.0, s2 = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double s0 = x[i] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double p = s1 * s1 + s2 * s2 - coeff * s1 * s2;
        if (std::fabs(f - toneHz) <= guardHz) {
            tone = std::max(tone, p);
        } else {
            spur = std::max(spur, p);
        }
    }
    return 10.0 * std::log10((spur + 1e-30) / (tone + 1e-30));
}

} // namespace v2test
