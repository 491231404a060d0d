// Helpers shared by the finer engine's tests: a log that records every message, building the
// engine directly or through the facade, and spectral measures for the audio checks.
#pragma once

#include "common/Log.h"
#include "dsp/FFT.h"
#include "finer/V3Stretcher.h"
#include "varnule/VarnuleStretcher.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace finertest {

// Every message as one line: "text", "text: a" or "text: (a, b)".
struct Messages
{
    // In order of arrival, oldest first.
    std::vector<std::string> lines;

    bool contains(const std::string &part) const { return count(part) > 0; }
    // Matches anywhere in a line, and a line counts once however often it holds the text. An empty
    // `part` matches every line.
    size_t count(const std::string &part) const
    {
        return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.find(part) != std::string::npos;
        }));
    }
    // The numbers of the last message containing `part`.
    std::string last(const std::string &part) const
    {
        // Searches from the newest message back and returns the whole line, text included, or an
        // empty string when nothing matches.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->find(part) != std::string::npos) {
                return *it;
            }
        }
        return {};
    }
};

inline std::string format(const char *m)
{
    return m;
}
inline std::string format(const char *m, double a)
{
    std::ostringstream s;
    // The default of six significant digits would turn 44100.125 into 44100.1; ten keep such
    // values distinct in the text that tests compare.
    s.precision(10);
    s << m << ": " << a;
    return s.str();
}
inline std::string format(const char *m, double a, double b)
{
    std::ostringstream s;
    s.precision(10);
    s << m << ": (" << a << ", " << b << ")";
    return s.str();
}

// Each of the three callbacks holds its own share of the sink, so the messages outlive the engine
// and the test can read them after the engine is gone.
inline Varnule::Log makeLog(std::shared_ptr<Messages> sink, int level)
{
    Varnule::Log log(
            [sink](const char *m) { sink->lines.push_back(format(m)); },
            [sink](const char *m, double a) { sink->lines.push_back(format(m, a)); },
            [sink](const char *m, double a, double b) { sink->lines.push_back(format(m, a, b)); });
    log.setDebugLevel(level);
    return log;
}

// The facade's counterpart of makeLog: it uses the same format functions, so a test can search for
// the same text whichever way the engine was built.
class CapturingLogger : public Varnule::VarnuleStretcher::Logger
{
public:
    explicit CapturingLogger(std::shared_ptr<Messages> sink)
        : m_sink(std::move(sink))
    { }
    void log(const char *m) override { m_sink->lines.push_back(format(m)); }
    void log(const char *m, double a) override { m_sink->lines.push_back(format(m, a)); }
    void log(const char *m, double a, double b) override
    {
        m_sink->lines.push_back(format(m, a, b));
    }

private:
    std::shared_ptr<Messages> m_sink;
};

// `extra` bits are only ever added to these by the builders below. A test that needs one of them
// off has to build its stretcher itself.
constexpr int appOptions = Varnule::VarnuleStretcher::OptionRealTimeMode
        | Varnule::VarnuleStretcher::OptionIgnoredFlag
        | Varnule::VarnuleStretcher::OptionPitchSteady | Varnule::VarnuleStretcher::OptionEngineV3;

// An engine as the application builds it (real time, steady pitch) plus `extra` option bits.
inline std::unique_ptr<Varnule::V3Stretcher> makeEngine(double rate, int channels, int extra = 0,
                                                        double ratio = 1.0, double pitch = 1.0,
                                                        std::shared_ptr<Messages> sink = nullptr,
                                                        int level = 0)
{
    // The log callbacks write through the sink without checking it, so a caller who passes none
    // gets a private one whose messages are dropped with the engine.
    if (!sink) {
        sink = std::make_shared<Messages>();
    }
    return std::unique_ptr<Varnule::V3Stretcher>(new Varnule::V3Stretcher(
            Varnule::V3Stretcher::Parameters(rate, channels, appOptions | extra), ratio, pitch,
            makeLog(sink, level)));
}

inline std::unique_ptr<Varnule::VarnuleStretcher>
makeFacade(size_t rate, size_t channels, int extra = 0, double ratio = 1.0, double pitch = 1.0,
           std::shared_ptr<Messages> sink = nullptr)
{
    std::shared_ptr<Varnule::VarnuleStretcher::Logger> logger;
    if (sink) {
        logger = std::make_shared<CapturingLogger>(sink);
    } else {
        // The facade is given a logger in either case; without a sink its messages go to a list
        // nobody reads.
        logger = std::make_shared<CapturingLogger>(std::make_shared<Messages>());
    }
    std::unique_ptr<Varnule::VarnuleStretcher> s(new Varnule::VarnuleStretcher(
            rate, channels, logger, appOptions | extra, ratio, pitch));
    // The block size is announced before the reset, so the engine starts afresh already knowing
    // it. Tests that feed larger blocks start from this setting too.
    s->setMaxProcessSize(256);
    s->reset();
    return s;
}

// Power spectrum (dB, arbitrary reference) of `n` samples (a power of two) from `data` under a
// Blackman-Harris window, bins 0..n/2.
inline std::vector<double> spectrumDb(const float *data, int n)
{
    Varnule::FFT fft(n);
    std::vector<double> in(static_cast<size_t>(n));
    // A real input of n samples has n / 2 + 1 distinct bins, with both zero frequency and half the
    // sample rate included.
    std::vector<double> re(static_cast<size_t>(n / 2 + 1)), im(static_cast<size_t>(n / 2 + 1));
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i) {
        // Divides by n and not n - 1, which makes the window periodic over the transform length.
        const double x = 2.0 * pi * double(i) / double(n);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x)
                - 0.01168 * std::cos(3 * x);
        in[size_t(i)] = double(data[i]) * w;
    }
    fft.forward(in.data(), re.data(), im.data());
    std::vector<double> db(size_t(n / 2 + 1));
    for (size_t i = 0; i < db.size(); ++i) {
        // The small term keeps the logarithm finite: a bin with no power reads -300 dB.
        db[i] = 10.0 * std::log10(re[i] * re[i] + im[i] * im[i] + 1e-30);
    }
    return db;
}

// How far (dB) the strongest component away from `frequency` lies below the strongest one near
// it: "near" is within max(minHz, fraction x frequency).
inline double spuriousMarginDb(const float *data, int n, double rate, double frequency,
                               double fraction = 0.03, double minHz = 25.0)
{
    const std::vector<double> db = spectrumDb(data, n);
    // With the defaults a 440 Hz tone gets the 25 Hz minimum, as 3 % of it is only 13.2 Hz, while
    // a 1000 Hz tone gets 30 Hz.
    const double guard = std::max(minHz, fraction * frequency);
    double tone = -1e9, other = -1e9;
    // Bin 0 is skipped, and bins up to 20 Hz count only if they lie near the tone, so an offset or
    // slow drift is not taken for a spurious component.
    for (size_t i = 1; i < db.size(); ++i) {
        const double f = double(i) * rate / double(n);
        if (std::fabs(f - frequency) <= guard) {
            tone = std::max(tone, db[i]);
        } else if (f > 20.0) {
            other = std::max(other, db[i]);
        }
    }
    // Positive when the tone is the strongest. If no bin falls within the guard, the tone keeps
    // its starting value and the result is hugely negative, which fails a minimum check.
    return tone - other;
}

inline double rms(const float *data, size_t n)
{
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) {
        s += double(data[i]) * double(data[i]);
    }
    // An empty range gives 0 instead of dividing by zero.
    return n ? std::sqrt(s / double(n)) : 0.0;
}

inline bool allFinite(const std::vector<float> &v)
{
    // True for an empty vector, so a caller that needs output must check the size as well.
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

} // namespace finertest
