// A test source that plays a sine on every channel and records what the device told it.
#pragma once

#include "ApplicationPlaybackSource.h"
#include "AudioFactory.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace zvtest {

// The tone is computed from m_phase, the number of frames delivered so far, so consecutive pulls
// join without a jump and a test can read from m_phase how much input was consumed. The counters
// and the m_system values are atomic so that a test can read them while another thread pulls.
// m_phase and m_quietLatency are plain, so touch them only while no other thread uses the source.
class ToneSource : public zelvane::ApplicationPlaybackSource
{
public:
    ToneSource(int rate, int channels, double frequency = 440.0, double amplitude = 0.5)
        : m_rate(rate)
        , m_channels(channels)
        , m_frequency(frequency)
        , m_amplitude(amplitude)
    { }

    std::string getClientName() const override { return "zvaudioio test"; }
    int getApplicationSampleRate() const override { return m_rate; }
    int getApplicationChannelCount() const override { return m_channels; }

    void setSystemPlaybackBlockSize(int frames) override
    {
        note("block " + std::to_string(frames));
    }
    void setSystemPlaybackSampleRate(int rate) override
    {
        m_systemRate = rate;
        note("rate " + std::to_string(rate));
    }
    void setSystemPlaybackChannelCount(int channels) override
    {
        m_systemChannels = channels;
        note("channels " + std::to_string(channels));
    }
    void setSystemPlaybackLatency(int frames) override
    {
        m_latency = frames;
        // The latency is stored in either case; the flag only keeps it out of notes(), where a
        // test may compare the whole list.
        if (!m_quietLatency) {
            note("latency " + std::to_string(frames));
        }
    }

    int getSourceSamples(float *const *samples, int nchannels, int nframes) override
    {
        ++m_pulls;
        // One device request can lead to several pulls, as when a converter asks again for what it
        // lacks, so the first size is kept apart from the last.
        if (m_pulls == 1) {
            m_firstRequest = nframes;
        }
        m_lastRequest = nframes;
        m_requested += nframes;
        // The clamp keeps the count from going negative: a request of 512 with m_shortBy 12
        // delivers 500, one of 100 with m_shortBy 400 delivers 0.
        const int n = m_shortBy > 0 ? std::max(0, nframes - m_shortBy) : nframes;
        // A source without a rate of its own plays at the device's rate, and at 48000 before that
        // is known, so the divisor below is never zero.
        const double rate = m_rate > 0 ? m_rate : (m_systemRate > 0 ? int(m_systemRate) : 48000);
        for (int i = 0; i < n; ++i) {
            // The angle comes from the absolute frame index and not from a running sum, so
            // rounding errors do not build up over a long run.
            const float v = float(m_amplitude
                                  * std::sin(2.0 * 3.14159265358979323846 * m_frequency
                                             * double(m_phase + i) / rate));
            for (int c = 0; c < nchannels; ++c) {
                samples[c][i] = v;
            }
        }
        // Only delivered frames advance the phase, so after a short pull the sine resumes where it
        // stopped.
        m_phase += n;
        return n;
    }

    void setOutputLevels(float left, float right) override
    {
        m_left = left;
        m_right = right;
        ++m_levelReports;
    }
    void audioProcessingOverload() override { ++m_overloads; }
    void audioServerGone() override { ++m_serverGone; }

    // Returns a copy made under the lock, so the caller can compare it while further notes arrive.
    std::vector<std::string> notes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notes;
    }

    int m_rate;
    int m_channels;
    double m_frequency;
    std::atomic<double> m_amplitude;
    std::atomic<int> m_shortBy{0}; // deliver this many frames fewer than asked
    bool m_quietLatency = false;   // do not note latency updates (they arrive on every write)
    long m_phase = 0;
    std::atomic<int> m_systemRate{0};
    std::atomic<int> m_systemChannels{0};
    std::atomic<int> m_latency{0};
    std::atomic<long> m_pulls{0};
    std::atomic<long> m_requested{0};
    std::atomic<int> m_lastRequest{0};
    std::atomic<int> m_firstRequest{0};
    std::atomic<float> m_left{0.f};
    std::atomic<float> m_right{0.f};
    std::atomic<long> m_levelReports{0};
    std::atomic<int> m_overloads{0};
    std::atomic<int> m_serverGone{0};

private:
    void note(const std::string &s)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.push_back(s);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_notes;
};

/// A log callback that keeps what it is given.
class RecordingCallback : public zelvane::AudioFactory::LogCallback
{
public:
    void log(std::string message) const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        messages.push_back(message);
    }
    /// The messages so far, for reading while the callback may still be given more.
    std::vector<std::string> snapshot() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return messages;
    }
    // Mutable, as is the mutex, because log() is const and still has to append.
    mutable std::vector<std::string> messages;

private:
    mutable std::mutex m_mutex;
};

} // namespace zvtest
