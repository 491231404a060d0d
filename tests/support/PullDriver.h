// Drives a stretcher the way the playback processor does on every device callback: the input
// goes in as fixed-size blocks (256 frames) whenever the stretcher has less output ready than the
// device asked for, or says it needs input; output is taken in device-sized pulls. Works with any
// type offering process / available / getSamplesRequired / retrieve (the facade or an engine).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace vnatest {

template<typename Stretcher>
class PullDriver
{
public:
    // input: one vector per channel, all of the same length.
    PullDriver(Stretcher &stretcher, const std::vector<std::vector<float>> &input,
               size_t blockFrames = 256, size_t deviceFrames = 1024)
        : output(input.size())
        , m_stretcher(stretcher)
        , m_input(input)
        , m_block(blockFrames)
        , m_device(deviceFrames)
        , m_inPtrs(input.size())
        , m_outPtrs(input.size())
        , m_scratch(input.size(), std::vector<float>(deviceFrames))
    { }

    // One device callback. Returns the frames delivered (short only once the input has run out).
    size_t pull()
    {
        const size_t n = m_device;
        size_t d = 0;
        while (d < n) {
            int a = m_stretcher.available();
            if (a < 0) {
                break;
            }
            if (int(n - d) > a || m_stretcher.getSamplesRequired() > 0) {
                if (!feed()) {
                    a = m_stretcher.available();
                    if (a <= 0) {
                        break;
                    }
                }
            }
            a = m_stretcher.available();
            if (a <= 0) {
                continue;
            }
            const size_t k = std::min(size_t(a), n - d);
            for (size_t c = 0; c < m_outPtrs.size(); ++c) {
                m_outPtrs[c] = m_scratch[c].data() + d;
            }
            d += m_stretcher.retrieve(m_outPtrs.data(), k);
        }
        for (size_t c = 0; c < output.size(); ++c) {
            output[c].insert(output[c].end(), m_scratch[c].begin(), m_scratch[c].begin() + long(d));
        }
        ++pulls;
        return d;
    }

    // Pulls until the input is used up (or maxPulls), calling `beforePull` (if set) first each
    // time, and recording (input fed, output produced) after every pull.
    void run(size_t maxPulls = size_t(-1))
    {
        for (size_t i = 0; i < maxPulls; ++i) {
            if (beforePull) {
                beforePull(*this);
            }
            const size_t got = pull();
            trace.push_back({fed, output.empty() ? 0 : output[0].size()});
            if (got < m_device) {
                break;
            }
        }
    }

    bool exhausted() const { return m_input.empty() || fed >= m_input[0].size(); }

    struct Point
    {
        size_t in;
        size_t out;
    };

    std::vector<std::vector<float>> output; // everything delivered, per channel
    std::vector<Point> trace;               // after each pull
    size_t fed = 0;                         // input frames given to the stretcher
    size_t pulls = 0;
    std::function<void(PullDriver &)> beforePull;

private:
    bool feed()
    {
        if (exhausted()) {
            return false;
        }
        const size_t frames = std::min(m_block, m_input[0].size() - fed);
        for (size_t c = 0; c < m_input.size(); ++c) {
            m_inPtrs[c] = m_input[c].data() + fed;
        }
        m_stretcher.process(m_inPtrs.data(), frames, false);
        fed += frames;
        return true;
    }

    Stretcher &m_stretcher;
    const std::vector<std::vector<float>> &m_input;
    size_t m_block;
    size_t m_device;
    std::vector<const float *> m_inPtrs;
    std::vector<float *> m_outPtrs;
    std::vector<std::vector<float>> m_scratch;
};

// Least-squares slope of output against input over the middle of a trace (from `fromIn` input
// frames on): the achieved time ratio in steady state.
template<typename Points>
double steadySlope(const Points &trace, size_t fromIn, size_t toIn)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto &p : trace) {
        if (p.in < fromIn || p.in > toIn) {
            continue;
        }
        const double x = double(p.in), y = double(p.out);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double den = n * sxx - sx * sx;
    return den != 0.0 ? (n * sxy - sx * sy) / den : 0.0;
}

} // namespace vnatest
