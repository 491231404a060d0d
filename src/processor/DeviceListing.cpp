#include "DeviceListing.h"

#include "ProcessorLog.h"

#include "AudioIOLog.h"

#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern char **environ;

namespace VNA {

using detail::log;
using Clock = std::chrono::steady_clock;

namespace {

// Once the helper has written the whole list, its last messages are read for this long at most.
constexpr std::chrono::milliseconds exitGrace(500);
// When the listing is ended early, the helper is waited for this long at most.
constexpr std::chrono::milliseconds endGrace(750);

// One run of the helper: its process and the reading ends of its output and error pipes.
struct Helper
{
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    Clock::time_point started;
};

void closeFd(int &fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Starts the helper with standard input from /dev/null, its output and error on pipes, default
// signal handling and no blocked signals (whatever the calling thread blocks).
bool spawn(const std::string &path, Helper &helper, std::string &error)
{
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGALRM, SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaddset(&defaults, s);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = path;
    char *argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        error = std::strerror(rc);
        ::close(out[0]);
        ::close(err[0]);
        return false;
    }
    helper = {pid, out[0], err[0], Clock::now()};
    return true;
}

// Lets a helper that has not ended yet go on alone. It is never killed from here: a JACK client
// killed half-way through opening or closing can leave the JACK server (and the shared memory of
// every server on the machine) in a state that stops other clients. The helper ends by itself:
// at its next write to the closed pipes, when it is done, or at its own time limit; a thread of
// its own waits for it so that it leaves no zombie.
void leave(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) != 0) {
        return;
    }
    std::thread([pid] {
        int ended = 0;
        while (::waitpid(pid, &ended, 0) < 0 && errno == EINTR) { }
    }).detach();
}

// The names when the output holds the whole list: a count, then that many names, each ended by
// a NUL byte.
bool parse(const std::string &output, std::vector<std::string> &names)
{
    size_t at = output.find('\0');
    if (at == std::string::npos) {
        return false;
    }
    const long count = std::strtol(output.substr(0, at).c_str(), nullptr, 10);
    std::vector<std::string> found;
    for (++at; long(found.size()) < count; ++at) {
        const size_t end = output.find('\0', at);
        if (end == std::string::npos) {
            return false;
        }
        found.push_back(output.substr(at, end - at));
        at = end;
    }
    names = found;
    return true;
}

} // namespace

struct DeviceListing::D
{
    Done done;
    std::chrono::milliseconds attemptLimit;
    int attempts;
    std::string path;
    Helper first; // spawned by start(), on the caller's thread
    std::string firstError;
    std::thread thread;
    int wake[2] = {-1, -1}; // a byte on it ends the listing early

    mutable std::mutex mutex;
    std::condition_variable finished;
    bool started = false;
    bool isDone = false;

    void run();
    // Reads the helper until it has written the whole list and ended, its time is up or the
    // listing is ended; then the helper is gone. False when the listing was ended.
    bool collect(Helper &helper, std::vector<std::string> &names, bool &complete);
    void logErrors(const std::string &errors);
};

DeviceListing::DeviceListing(Done done, std::chrono::milliseconds attemptLimit, int attempts)
    : m_d(std::make_unique<D>())
{
    m_d->done = std::move(done);
    m_d->attemptLimit = attemptLimit;
    m_d->attempts = std::max(1, attempts);
}

DeviceListing::~DeviceListing()
{
    if (m_d->thread.joinable()) {
        const char byte = 1;
        while (::write(m_d->wake[1], &byte, 1) < 0 && errno == EINTR) { }
        m_d->thread.join();
    }
    closeFd(m_d->wake[0]);
    closeFd(m_d->wake[1]);
}

std::string DeviceListing::helperPath()
{
    std::string dir;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n > 0) {
        dir = std::string(exe, size_t(n));
        dir.erase(dir.rfind('/'));
    }
    for (const std::string &candidate :
         {dir + "/" VNA_DEVICE_LISTER_FROM_BINDIR, std::string(VNA_DEVICE_LISTER_BUILT)}) {
        if (!candidate.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

void DeviceListing::start()
{
    {
        std::lock_guard<std::mutex> lock(m_d->mutex);
        if (m_d->started) {
            return;
        }
        m_d->started = true;
    }
    if (pipe2(m_d->wake, O_CLOEXEC) != 0) {
        m_d->wake[0] = m_d->wake[1] = -1;
    }
    m_d->path = helperPath();
    if (m_d->path.empty()) {
        m_d->firstError = "the program varnule-audio-devices is not installed";
    } else {
        spawn(m_d->path, m_d->first, m_d->firstError);
    }
    m_d->thread = std::thread([d = m_d.get()] { d->run(); });
}

bool DeviceListing::isDone() const
{
    std::lock_guard<std::mutex> lock(m_d->mutex);
    return m_d->isDone;
}

void DeviceListing::wait()
{
    start();
    std::unique_lock<std::mutex> lock(m_d->mutex);
    m_d->finished.wait(lock, [this] { return m_d->isDone; });
}

void DeviceListing::D::run()
{
    QThread::currentThread()->setObjectName("DeviceListing");
    std::vector<std::string> names;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        Helper helper = first;
        std::string error = firstError;
        if (attempt > 1) {
            helper = Helper();
            if (!path.empty()) {
                error.clear();
                spawn(path, helper, error);
            }
        }
        if (helper.pid < 0) {
            log() << "WARNING: DeviceListing: cannot list PortAudio's devices: "
                  << QString::fromStdString(error) << Qt::endl;
            break;
        }
        bool complete = false;
        if (!collect(helper, names, complete)) {
            return; // ended early: nobody waits for the names
        }
        const long ms = long(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - helper.started)
                        .count());
        if (complete) {
            log() << "DeviceListing: listed " << int(names.size()) << " PortAudio device(s) in "
                  << int(ms) << " ms" << Qt::endl;
            break;
        }
        log() << "WARNING: DeviceListing: listing PortAudio's devices did not finish within "
              << int(ms) << " ms (attempt " << attempt << " of " << attempts << ")" << Qt::endl;
    }
    done(names);
    {
        std::lock_guard<std::mutex> lock(mutex);
        isDone = true;
    }
    finished.notify_all();
}

bool DeviceListing::D::collect(Helper &helper, std::vector<std::string> &names, bool &complete)
{
    std::string output, errors;
    const auto deadline = Clock::now() + attemptLimit;
    auto until = deadline;
    bool ended = false;
    while (helper.out >= 0 || helper.err >= 0) {
        const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd fds[3] = {{helper.out, POLLIN, 0},
                         {helper.err, POLLIN, 0},
                         {ended ? -1 : wake[0], POLLIN, 0}};
        const int ready = ::poll(fds, 3, int(left.count()) + 1);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (fds[2].revents) {
            // The listing is ended: the helper gets a moment to finish on its own (it is
            // usually about to), so that it is gone with the program that started it.
            ended = true;
            until = std::min(until, Clock::now() + endGrace);
        }
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                (i == 0 ? output : errors).append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                closeFd(i == 0 ? helper.out : helper.err);
            }
        }
        if (!ended && !complete && parse(output, names)) {
            complete = true;
            until = std::min(deadline, Clock::now() + exitGrace);
        }
    }
    closeFd(helper.out);
    closeFd(helper.err);
    leave(helper.pid);
    helper.pid = -1;
    if (!ended) {
        logErrors(errors);
    }
    return !ended;
}

// The device layer's own lines go to its log; the libraries' messages (ALSA's and JACK's, about
// the devices they could not open) are only counted.
void DeviceListing::D::logErrors(const std::string &errors)
{
    int others = 0;
    size_t at = 0;
    while (at < errors.size()) {
        size_t end = errors.find('\n', at);
        if (end == std::string::npos) {
            end = errors.size();
        }
        const std::string line = errors.substr(at, end - at);
        if (line.rfind("PortAudioIO: ", 0) == 0) {
            zelvane::Log::log(line);
        } else if (!line.empty()) {
            ++others;
        }
        at = end + 1;
    }
    if (others > 0) {
        log() << "DeviceListing: " << others << " line(s) of library messages left out" << Qt::endl;
    }
}

} // namespace VNA
