// Helpers for tests that meet the real sound servers: child processes (a private server, a
// recorder of a sink's monitor) and the measurement of what reached the sink.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace zvtest {

/// A child process started with posix_spawnp, optionally with its standard output on a pipe.
class Child
{
public:
    Child(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv = {},
          bool captureStdout = false)
    {
        std::vector<char *> args;
        for (const auto &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (char **e = environ; *e; ++e) {
            const std::string entry = *e;
            bool overridden = false;
            for (const auto &x : extraEnv) {
                overridden |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
            }
            if (!overridden) {
                envStrings.push_back(entry);
            }
        }
        for (const auto &e : extraEnv) {
            envStrings.push_back(e);
        }
        std::vector<char *> env;
        for (auto &e : envStrings) {
            env.push_back(const_cast<char *>(e.c_str()));
        }
        env.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        int fds[2] = {-1, -1};
        if (captureStdout && pipe(fds) == 0) {
            posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
            posix_spawn_file_actions_addclose(&actions, fds[1]);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        if (fds[1] >= 0) {
            close(fds[1]);
            m_stdout = fds[0];
        }
    }
    ~Child() { stop(); }

    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return m_pid > 0; }
    int stdoutFd() const { return m_stdout; }
    /// Sends a signal and leaves the process be; false once it has been reaped.
    bool signal(int sig) const { return m_pid > 0 && kill(m_pid, sig) == 0; }

    /// Ends the process and reaps it; its output pipe stays open until stop.
    void terminate(int sig = SIGTERM)
    {
        if (m_pid > 0) {
            kill(m_pid, sig);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    void stop(int sig = SIGTERM)
    {
        terminate(sig);
        if (m_stdout >= 0) {
            close(m_stdout);
            m_stdout = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
};

/// Waits up to `seconds` for pred to hold, polling every 10 ms.
template<typename P>
bool waitFor(P pred, double seconds)
{
    const auto end = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/// Records a PulseAudio monitor source as 48 kHz stereo float through parec.
class MonitorRecorder
{
public:
    explicit MonitorRecorder(const std::string &device = "@DEFAULT_MONITOR@")
        : m_child({"parec", "-d", device, "--rate=48000", "--channels=2", "--format=float32le",
                   "--raw", "--latency-msec=20"},
                  {}, true)
    {
        m_reader = std::thread([this] {
            std::vector<char> buf(65536);
            ssize_t n;
            while ((n = read(m_child.stdoutFd(), buf.data(), buf.size())) > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_bytes.insert(m_bytes.end(), buf.begin(), buf.begin() + n);
                m_size = m_bytes.size();
            }
        });
    }
    ~MonitorRecorder() { stop(); }

    /// True once data flows from the monitor.
    bool waitForData(double seconds = 10.0)
    {
        return waitFor([this] { return m_size.load() > 0; }, seconds);
    }

    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes.clear();
    }

    /// The largest magnitude in either channel over the last `frames` frames recorded so far
    /// (0 while fewer have arrived); the recorder goes on.
    float peakOfLast(size_t frames)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t have = m_bytes.size() / (2 * sizeof(float));
        if (have < frames) {
            return 0.f;
        }
        const float *f = reinterpret_cast<const float *>(m_bytes.data());
        float peak = 0.f;
        for (size_t i = 2 * (have - frames); i < 2 * have; ++i) {
            peak = std::max(peak, std::fabs(f[i]));
        }
        return peak;
    }

    /// Stops the recorder and returns the channel given (0 left, 1 right).
    std::vector<float> channel(int c)
    {
        stop();
        std::vector<float> out;
        const float *f = reinterpret_cast<const float *>(m_bytes.data());
        const size_t frames = m_bytes.size() / (2 * sizeof(float));
        for (size_t i = 0; i < frames; ++i) {
            out.push_back(f[2 * i + size_t(c)]);
        }
        return out;
    }

    void stop()
    {
        if (m_reader.joinable()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            m_child.terminate(); // the reader then sees the end of the pipe
            m_reader.join();
            m_child.stop();
        }
    }

private:
    Child m_child;
    std::thread m_reader;
    std::mutex m_mutex;
    std::vector<char> m_bytes;
    std::atomic<size_t> m_size{0};
};

/// The part of a recording between the first and last sample above threshold, less `trim`
/// frames at each end.
inline std::vector<float> activePart(const std::vector<float> &x, float threshold, size_t trim)
{
    size_t first = 0, last = x.size();
    while (first < x.size() && std::fabs(x[first]) < threshold) {
        ++first;
    }
    while (last > first && std::fabs(x[last - 1]) < threshold) {
        --last;
    }
    if (last - first <= 2 * trim) {
        return {};
    }
    return std::vector<float>(x.begin() + long(first + trim), x.begin() + long(last - trim));
}

/// A private PulseAudio server with a 48 kHz null sink, in its own runtime directory.
class PrivatePulseServer
{
public:
    PrivatePulseServer()
    {
        char pattern[] = "/tmp/zv-pulse.XXXXXX";
        m_dir = mkdtemp(pattern);
        start();
    }
    ~PrivatePulseServer()
    {
        m_child.reset();
        std::string cmd = "rm -rf '" + m_dir + "'";
        [[maybe_unused]] int rc = system(cmd.c_str());
    }

    std::string socket() const { return m_dir + "/pulse/native"; }
    std::string serverSpec() const { return "unix:" + socket(); }

    void start()
    {
        m_child = std::make_unique<Child>(
                std::vector<std::string>{"pulseaudio", "-n", "--daemonize=no",
                                         "--exit-idle-time=-1", "--disallow-exit",
                                         "--load=module-native-protocol-unix",
                                         "--load=module-null-sink sink_name=zv_private "
                                         "rate=48000 channels=2"},
                std::vector<std::string>{"XDG_RUNTIME_DIR=" + m_dir, "HOME=" + m_dir});
        struct stat st;
        waitFor([this, &st] { return ::stat(socket().c_str(), &st) == 0; }, 10.0);
    }
    void kill9()
    {
        if (m_child) {
            m_child->stop(SIGKILL);
        }
        std::string cmd = "rm -rf '" + m_dir + "/pulse'";
        [[maybe_unused]] int rc = system(cmd.c_str());
    }

private:
    std::string m_dir;
    std::unique_ptr<Child> m_child;
};

/// Sets an environment variable for the life of the object.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const std::string &value)
        : m_name(name)
    {
        if (const char *old = getenv(name)) {
            m_old = old;
            m_had = true;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had) {
            setenv(m_name, m_old.c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    const char *m_name;
    std::string m_old;
    bool m_had = false;
};

/// A JACK server of the test's own on the dummy driver at 48 kHz. It is stopped by its own signal:
/// a killed one keeps its place among the few servers that a machine may register until a server
/// of its name starts again. When it goes, it also removes what clients that were never closed
/// leave of themselves in /dev/shm (their semaphores, named after the server).
class JackServer
{
public:
    explicit JackServer(std::string name)
        : m_name(std::move(name))
    {
        start();
    }
    ~JackServer()
    {
        stop();
        removeLeftovers();
    }

    /// Starts it (again); true once its ports are listed.
    bool start()
    {
        m_child = std::make_unique<Child>(std::vector<std::string>{"jackd", "-n", m_name, "-d",
                                                                   "dummy", "-r", "48000", "-p",
                                                                   "1024"},
                                          std::vector<std::string>{"JACK_NO_AUDIO_RESERVATION=1"});
        const std::string probe = "JACK_NO_START_SERVER=1 jack_lsp -s " + m_name
                + " 2>/dev/null | grep -qx system:playback_1";
        m_running = waitFor([&] { return std::system(probe.c_str()) == 0; }, 20.0);
        return m_running;
    }
    void stop()
    {
        resume(); // a stopped process does not end on a signal before it goes on
        m_child.reset();
        m_running = false;
    }
    /// Stops the server's process (SIGSTOP), as a server that does not answer, and lets it go on.
    bool pause() { return signal(SIGSTOP); }
    bool resume() { return signal(SIGCONT); }
    /// Sends the server's process a signal (SIGKILL: a server that dies; start() again then, so
    /// that a server of its name gives its place among the machine's servers back when it stops).
    bool signal(int sig) { return m_child && m_child->signal(sig); }
    bool running() const { return m_running; }
    const std::string &name() const { return m_name; }

private:
    void removeLeftovers()
    {
        const std::string mark = "_" + m_name + "_";
        if (DIR *dir = opendir("/dev/shm")) {
            while (dirent *entry = readdir(dir)) {
                const std::string file = entry->d_name;
                if (file.rfind("jack_sem.", 0) == 0 && file.find(mark) != std::string::npos) {
                    unlink(("/dev/shm/" + file).c_str());
                }
            }
            closedir(dir);
        }
    }

    std::string m_name;
    std::unique_ptr<Child> m_child;
    bool m_running = false;
};

} // namespace zvtest
