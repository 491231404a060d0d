// Seeded signal generators shared by every test tree. Nothing here draws on an unseeded source:
// the same call always gives the same samples.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vnatest {

constexpr double kPi = 3.14159265358979323846;

// A sine of `frequency` Hz at `amplitude`, starting at `phase` radians.
inline std::vector<float> sine(double frequency, double sampleRate, size_t frames,
                               double amplitude = 0.5, double phase = 0.0)
{
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        out[i] = float(amplitude
                       * std::sin(phase + 2.0 * kPi * frequency * double(i) / sampleRate));
    }
    return out;
}

// A sine under a Hann window: no edge discontinuity, for round trips and spectra.
inline std::vector<float> windowedSine(double frequency, double sampleRate, size_t frames,
                                       double amplitude = 0.5)
{
    std::vector<float> out = sine(frequency, sampleRate, frames, amplitude);
    for (size_t i = 0; i < frames; ++i) {
        out[i] *= float(
                0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(frames > 1 ? frames - 1 : 1)));
    }
    return out;
}

// A single sample of `amplitude` at `position`, zero elsewhere.
inline std::vector<float> impulse(size_t frames, size_t position, float amplitude = 1.f)
{
    std::vector<float> out(frames, 0.f);
    if (position < frames) {
        out[position] = amplitude;
    }
    return out;
}

// One-sample pulses every `period` frames, the first at `offset`.
inline std::vector<float> pulseTrain(size_t frames, size_t period, size_t offset = 0,
                                     float amplitude = 1.f)
{
    std::vector<float> out(frames, 0.f);
    for (size_t i = offset; period > 0 && i < frames; i += period) {
        out[i] = amplitude;
    }
    return out;
}

// Uniform white noise in [-amplitude, amplitude] from a fixed seed.
inline std::vector<float> noise(size_t frames, uint32_t seed, float amplitude = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> out(frames);
    for (auto &v : out) {
        v = dist(rng);
    }
    return out;
}

// A click track at `bpm`: each beat is a short decaying burst of seeded noise mixed with a
// 1 kHz ping, `clickMs` milliseconds long, so that both spectral and energy onset detectors see it.
inline std::vector<float> clickTrack(double bpm, double sampleRate, size_t frames,
                                     uint32_t seed = 1, double clickMs = 10.0,
                                     float amplitude = 0.8f)
{
    std::vector<float> out(frames, 0.f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    const double beat = 60.0 * sampleRate / bpm;
    const size_t clickLen = size_t(clickMs * sampleRate / 1000.0);
    for (double start = 0.0; size_t(start) < frames; start += beat) {
        const size_t s = size_t(std::llround(start));
        for (size_t i = 0; i < clickLen && s + i < frames; ++i) {
            const double env = std::exp(-5.0 * double(i) / double(clickLen));
            const double ping = std::sin(2.0 * kPi * 1000.0 * double(i) / sampleRate);
            out[s + i] = float(amplitude * env * (0.5 * dist(rng) + 0.5 * ping));
        }
    }
    return out;
}

// Interleave equal-length channels into frames.
inline std::vector<float> interleave(const std::vector<std::vector<float>> &channels)
{
    if (channels.empty()) {
        return {};
    }
    const size_t frames = channels[0].size();
    std::vector<float> out(frames * channels.size());
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < channels.size(); ++c) {
            out[f * channels.size() + c] = channels[c][f];
        }
    }
    return out;
}

// Root-mean-square level in dBFS (a full-scale sine reads -3.01 dB); -inf for silence.
inline double rmsDb(const float *data, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        sum += double(data[i]) * double(data[i]);
    }
    return n ? 10.0 * std::log10(sum / double(n)) : -INFINITY;
}

// Difference between two frequencies in cents.
inline double cents(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

// Frequency of the strongest partial near `guess`, by a Hann-windowed DFT scan refined with a
// golden-section search: accurate to well under a cent over a few thousand cycles.
inline double estimateFrequency(const float *data, size_t n, double sampleRate, double guess,
                                double searchCents = 100.0)
{
    auto power = [&](double f) {
        double re = 0.0, im = 0.0;
        const double w = 2.0 * kPi * f / sampleRate;
        for (size_t i = 0; i < n; ++i) {
            const double win = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(n - 1));
            re += win * data[i] * std::cos(w * double(i));
            im -= win * data[i] * std::sin(w * double(i));
        }
        return re * re + im * im;
    };
    double lo = guess * std::pow(2.0, -searchCents / 1200.0);
    double hi = guess * std::pow(2.0, searchCents / 1200.0);
    // coarse scan first so that the search starts on the right lobe
    const int steps = 64;
    double best = lo, bestP = -1.0;
    for (int i = 0; i <= steps; ++i) {
        const double f = lo + (hi - lo) * i / steps;
        const double p = power(f);
        if (p > bestP) {
            bestP = p;
            best = f;
        }
    }
    const double step = (hi - lo) / steps;
    lo = best - step;
    hi = best + step;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    double pa = power(a), pb = power(b);
    for (int i = 0; i < 60 && hi - lo > 1e-6; ++i) {
        if (pa > pb) {
            hi = b;
            b = a;
            pb = pa;
            a = hi - g * (hi - lo);
            pa = power(a);
        } else {
            lo = a;
            a = b;
            pa = pb;
            b = lo + g * (hi - lo);
            pb = power(b);
        }
    }
    return 0.5 * (lo + hi);
}

// Largest absolute sample-to-sample difference: the click detector.
inline double maxJump(const float *data, size_t n)
{
    double m = 0.0;
    for (size_t i = 1; i < n; ++i) {
        m = std::max(m, double(std::fabs(data[i] - data[i - 1])));
    }
    return m;
}

// Rise time of the attack that starts at `at` in an envelope: the steps from where it last lay
// below 10 % to where it first reaches 90 % of its peak within `span` steps.
inline size_t riseSteps(const std::vector<double> &env, size_t at, size_t span)
{
    double peak = 0.0;
    for (size_t j = at; j < std::min(env.size(), at + span); ++j) {
        peak = std::max(peak, env[j]);
    }
    size_t lo = at, hi = at;
    while (lo > 0 && env[lo] > 0.1 * peak) {
        --lo;
    }
    while (hi < env.size() && env[hi] < 0.9 * peak) {
        ++hi;
    }
    return hi - lo;
}

/// True if one of the values lies within the tolerance of the target.
inline bool hasNear(const std::vector<float> &values, double target, double tolerance)
{
    for (float v : values) {
        if (std::fabs(v - target) <= tolerance) {
            return true;
        }
    }
    return false;
}

// Attacks in `v` (frame positions): the 1 ms peak envelope rising through half its largest value
// after having fallen below a quarter of it. A click that comes out twice gives two attacks.
inline std::vector<size_t> attacks(const std::vector<float> &v, double sampleRate)
{
    const size_t win = std::max<size_t>(1, size_t(sampleRate / 1000.0));
    std::vector<double> e(v.size() / win, 0.0);
    for (size_t i = 0; i < e.size() * win; ++i) {
        e[i / win] = std::max(e[i / win], double(std::fabs(v[i])));
    }
    const double top = e.empty() ? 0.0 : *std::max_element(e.begin(), e.end());
    std::vector<size_t> found;
    bool armed = true;
    for (size_t k = 0; k < e.size(); ++k) {
        if (armed && e[k] > top / 2.0) {
            found.push_back(k * win);
            armed = false;
        } else if (!armed && e[k] < top / 4.0) {
            armed = true;
        }
    }
    return found;
}

} // namespace vnatest
