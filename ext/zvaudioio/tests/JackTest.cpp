/*
 * Tests JACK playback from both ends: a target opened through AudioFactory pulls a tone from a
 * ToneSource, which counts pulls and keeps the levels and notes reported back to it. Capture is a
 * second JACK client that records a port of the target or looks up its connections. The first
 * tests need a server already running at 48000 Hz with 1024-frame blocks. A later one starts a
 * private server, and stops it during playback. The last closes targets while their pull is busy.
 */
#include "AudioFactory.h"
#include "AudioServices.h"
#include "JACKAudioIO.h"
#include "TestSignals.h"
#include "ToneSource.h"

#include <gtest/gtest.h>

#include <jack/jack.h>

#include <future>
#include <memory>
#include <mutex>

using namespace zelvane;
using zvtest::waitFor;

namespace {

// A JACK client of the test's own that records one port into a preallocated buffer.
class Capture
{
public:
    explicit Capture(size_t frames)
        : m_buffer(frames)
    {
        // JackNoStartServer makes this fail when no server runs, instead of launching one. The
        // members then stay null and ok() reports it.
        m_client = jack_client_open("zvcapture", JackNoStartServer, nullptr);
        if (!m_client) {
            return;
        }
        m_in = jack_port_register(m_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        // The port and the callback must be in place before jack_activate, because JACK refuses a
        // new process callback on an active client.
        jack_set_process_callback(m_client, recordPorts, this);
        jack_activate(m_client);
    }
    // The client is closed before the members are destroyed, so the process thread no longer
    // touches m_buffer when it is freed.
    ~Capture()
    {
        if (m_client) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    bool ok() const { return m_client && m_in; }
    jack_client_t *client() const { return m_client; }

    /// Records `from` until the buffer is full; returns the recording.
    std::vector<float> record(const std::string &from)
    {
        // The position is reset before the flag is raised, so the process thread starts filling at
        // frame 0.
        m_pos = 0;
        m_recording = true;
        // Recording is already on when the ports are connected, so the buffer may begin with some
        // silence. The pitch check in the tone test skips 4096 frames for that reason.
        jack_connect(m_client, from.c_str(), jack_port_name(m_in));
        waitFor([this] { return m_pos.load() >= m_buffer.size(); }, 10.0);
        m_recording = false;
        jack_disconnect(m_client, from.c_str(), jack_port_name(m_in));
        return m_buffer;
    }

private:
    // Runs on JACK's process thread once per block, and returns 0 because any other value would
    // make JACK drop the client.
    static int recordPorts(jack_nframes_t n, void *arg)
    {
        auto *self = static_cast<Capture *>(arg);
        if (!self->m_recording) {
            return 0;
        }
        const float *in = static_cast<const float *>(jack_port_get_buffer(self->m_in, n));
        const size_t pos = self->m_pos;
        // Clips the last block to the room left. With 48000 frames and blocks of 1024, 46 whole
        // blocks give 47104 frames, the next one adds 896, and later ones copy nothing.
        const size_t count = std::min(size_t(n), self->m_buffer.size() - pos);
        std::copy_n(in, count, self->m_buffer.data() + pos);
        self->m_pos = pos + count;
        return 0;
    }

    std::vector<float> m_buffer;
    // Written by the process thread and polled by record(), hence atomic. It is stored after the
    // samples are copied, so a full count means a full buffer.
    std::atomic<size_t> m_pos{0};
    std::atomic<bool> m_recording{false};
    jack_client_t *m_client = nullptr;
    jack_port_t *m_in = nullptr;
};

std::unique_ptr<SystemPlaybackTarget> openJack(ApplicationPlaybackSource *source,
                                               const std::string &device, std::string &error)
{
    return std::unique_ptr<SystemPlaybackTarget>(
            AudioFactory::createCallbackPlayTarget(source, {"jack", "", device}, error));
}

// Lists the ports connected to the given one, which belongs to the target's client and not to this
// one. That is why it uses the "all" call, which accepts ports of other clients.
std::vector<std::string> connectionsOf(jack_client_t *client, const std::string &port)
{
    std::vector<std::string> out;
    const char **names
            = jack_port_get_all_connections(client, jack_port_by_name(client, port.c_str()));
    // JACK returns null instead of an empty list when nothing is connected, so the pointer is
    // tested first. The array ends with a null entry and must be released with jack_free.
    for (int i = 0; names && names[i]; ++i) {
        out.push_back(names[i]);
    }
    jack_free(names);
    return out;
}

} // namespace

TEST(Jack, PlaysAToneThroughPortsConnectedToThePhysicalOutputs)
{
    zvtest::ToneSource tone(0, 0);
    std::string error;
    auto target = openJack(&tone, "", error);
    ASSERT_TRUE(target) << error;
    ASSERT_NE(dynamic_cast<JACKAudioIO *>(target.get()), nullptr);

    // the server's block size and rate, one latency per port, then the channel count
    const std::vector<std::string> notes = tone.notes();
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_EQ(notes[0], "block 1024");
    EXPECT_EQ(notes[1], "rate 48000");
    EXPECT_EQ(notes[2].rfind("latency ", 0), 0u);
    EXPECT_EQ(notes[3].rfind("latency ", 0), 0u);
    EXPECT_EQ(notes[4], "channels 2");

    // One second of sound at the server's 48000 Hz.
    Capture capture(48000);
    ASSERT_TRUE(capture.ok());
    EXPECT_EQ(connectionsOf(capture.client(), "zvaudioio test:out 1"),
              std::vector<std::string>{"system:playback_1"});
    EXPECT_EQ(connectionsOf(capture.client(), "zvaudioio test:out 2"),
              std::vector<std::string>{"system:playback_2"});

    const std::vector<float> recorded = capture.record("zvaudioio test:out 2");
    const double f = vnatest::estimateFrequency(recorded.data() + 4096, 32768, 48000.0, 440.0);
    EXPECT_NEAR(vnatest::cents(f, 440.0), 0.0, 2.0);
    // The RMS of a sine is its peak over the square root of 2, so a peak of 0.5 gives about -9.03
    // dB.
    EXPECT_NEAR(vnatest::rmsDb(recorded.data(), recorded.size()),
                20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);
    EXPECT_GT(target->getCurrentTime(), 0.0);
    target.reset();
    EXPECT_EQ(tone.m_serverGone, 0) << "a close is not a server that went away";
}

TEST(Jack, NoConnectionLeavesThePortsUnconnected)
{
    zvtest::ToneSource tone(0, 0);
    std::string error;
    auto target = openJack(&tone, "No Connection", error);
    ASSERT_TRUE(target) << error;
    // This client only looks up connections and never records, so one frame is enough.
    Capture capture(1);
    ASSERT_TRUE(capture.ok());
    EXPECT_TRUE(connectionsOf(capture.client(), "zvaudioio test:out 1").empty());
    EXPECT_TRUE(connectionsOf(capture.client(), "zvaudioio test:out 2").empty());
    EXPECT_TRUE(waitFor([&] { return tone.m_pulls > 2; }, 5.0)); // it still runs
}

TEST(Jack, FullLeftBalanceSilencesTheLastPort)
{
    zvtest::ToneSource tone(0, 0);
    std::string error;
    auto target = openJack(&tone, "No Connection", error);
    ASSERT_TRUE(target) << error;
    target->setOutputBalance(-1.f);
    // Counted after the balance is set. Waiting for three further reports keeps a block that was
    // mixed before the change from being the one checked.
    const long reports = tone.m_levelReports;
    ASSERT_TRUE(waitFor([&] { return tone.m_levelReports > reports + 2; }, 5.0));
    EXPECT_EQ(tone.m_right, 0.f);
    EXPECT_NEAR(tone.m_left, 0.5f, 0.005f);
}

TEST(Jack, OnePhysicalPortAndAServerThatStopsDuringPlayback)
{
    // The process id keeps the server names of parallel runs apart.
    const std::string name = "zvaudioio-private-" + std::to_string(getpid());
    // A dummy driver with a single playback port, at 44100 Hz and 512 frames, so that its rate
    // cannot be mistaken for the 48000 Hz of the first test.
    zvtest::Child server(
            {"jackd", "-n", name, "-d", "dummy", "-r", "44100", "-p", "512", "-P", "1"});
    ASSERT_TRUE(server.started());
    // Set before any client is opened, since libjack reads the server name from here. It still
    // names the stopped server at the end, when opening has to fail.
    zvtest::ScopedEnv env("JACK_DEFAULT_SERVER", name);
    ASSERT_TRUE(waitFor(
            [&] {
                // Polls until the server lists its playback port. The -x option matches the whole
                // line, and the exit status is 0 only when the port is there.
                return system(("jack_lsp -s " + name + " 2>/dev/null | grep -qx system:playback_1")
                                      .c_str())
                        == 0;
            },
            10.0));

    zvtest::ToneSource tone(0, 0);
    std::string error;
    auto target = openJack(&tone, "", error);
    ASSERT_TRUE(target) << error;
    EXPECT_EQ(tone.m_systemRate, 44100);
    ASSERT_TRUE(waitFor([&] { return tone.m_pulls > 2; }, 5.0));
    {
        // only the first port finds a physical output to connect to
        Capture probe(1);
        // The probe has a block of its own, so its client is closed while the server still runs.
        ASSERT_TRUE(probe.ok());
        EXPECT_EQ(connectionsOf(probe.client(), "zvaudioio test:out 1"),
                  std::vector<std::string>{"system:playback_1"});
        EXPECT_EQ(connectionsOf(probe.client(), "zvaudioio test:out 2"),
                  std::vector<std::string>{});
    }

    // The server's going reaches the source once, through the client's shutdown.
    server.stop();
    EXPECT_TRUE(waitFor([&] { return tone.m_serverGone > 0; }, 5.0));
    // Leaves time for a second notice to arrive, which the exact count below would then catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(tone.m_serverGone, 1);
    // Closing runs on another thread so that the wait below can put a limit of five seconds on it.
    auto closing = std::async(std::launch::async, [&] {
        target->getCurrentTime();
        target.reset();
    });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(5)), std::future_status::ready);

    // and with no server at all the target fails fast
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(openJack(&tone, "", error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(error, "Failed to connect to JACK server");
}

namespace {

// A tone whose pull, once asked to, busies the process thread for a while under a lock and
// without any cancellation point, as the application's pull does while it stretches.
class SlowTone : public zvtest::ToneSource
{
public:
    SlowTone()
        : ToneSource(0, 0)
    { }
    int getSourceSamples(float *const *samples, int nchannels, int nframes) override
    {
        if (m_slow) {
            std::lock_guard<std::mutex> lock(m_state);
            // Cleared by a plain statement after the loop and not by a destructor. If the thread
            // were cancelled in the loop, the flag would stay true, and that is what the closing
            // test looks for.
            m_inside = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < until) {
                // Gives the loop work on an atomic without making a system call for it.
                m_spins.fetch_add(1, std::memory_order_relaxed);
            }
            m_inside = false;
        }
        return ToneSource::getSourceSamples(samples, nchannels, nframes);
    }
    std::atomic<bool> m_slow{false};
    std::atomic<bool> m_inside{false};
    std::atomic<long> m_spins{0};
    std::mutex m_state;
};

} // namespace

TEST(Jack, ClosingWhileThePullRunsEndsCleanly)
{
    // JACK cancels its process thread when the client closes; this process must survive it
    for (int round = 0; round < 3; ++round) {
        // Declared before the target, so it outlives it even when an assertion leaves the round
        // early.
        SlowTone tone;
        std::string error;
        auto target = openJack(&tone, "No Connection", error);
        ASSERT_TRUE(target) << error;
        ASSERT_TRUE(waitFor([&] { return tone.m_pulls > 2; }, 5.0));
        tone.m_slow = true;
        // The close must begin inside the 300 ms busy stretch, so the test waits until the pull
        // has entered it.
        ASSERT_TRUE(waitFor([&] { return tone.m_inside.load(); }, 5.0));
        auto closing = std::async(std::launch::async, [&] { target.reset(); });
        ASSERT_EQ(closing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_FALSE(tone.m_inside) << "the pull was cut short";
    }
}
