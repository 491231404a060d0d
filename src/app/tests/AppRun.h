// One run of the built varnule-audio, as a user would start it, in a home folder of its own
// (which is also its working folder), with its debug log, settings and output at hand.
#pragma once

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One run of the program in its own home folder.
class AppRun
{
public:
    explicit AppRun(QStringList arguments = {}, std::map<std::string, std::string> env = {})
    {
        EXPECT_TRUE(m_home.isValid());
        QDir().mkpath(configDir());
        env.emplace("HOME", home());
        env.emplace("XDG_CONFIG_HOME", (m_home.path() + "/config").toStdString());
        env.emplace("XDG_DATA_HOME", (m_home.path() + "/data").toStdString());
        env.emplace("QT_QPA_PLATFORM", "offscreen");
        m_env = env;
        m_arguments = arguments;
    }

    ~AppRun() { end(); }

    void start()
    {
        // A run that an earlier start left going (a test that gave up waiting for it) ends
        // first: every process that a test started ends with the test.
        end();
        m_status = -1;
        // Everything the child needs is built before fork: several driver threads fork at
        // once, and a child of a threaded process may only make async-signal-safe calls (an
        // allocation there can hang on a lock another thread held at the fork).
        const std::string out = (m_home.path() + "/stdout").toStdString();
        const std::string err = (m_home.path() + "/stderr").toStdString();
        std::vector<std::string> args = {program()};
        for (const QString &a : m_arguments) {
            args.push_back(a.toStdString());
        }
        std::vector<std::string> envStrings;
        for (char **e = environ; *e; ++e) {
            const std::string entry(*e);
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "VNA_TEST_HOOKS" && !m_env.count(name)) {
                envStrings.push_back(entry);
            }
        }
        for (const auto &e : m_env) {
            envStrings.push_back(e.first + "=" + e.second);
        }
        std::vector<char *> argv, envp;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        for (std::string &e : envStrings) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        const std::string workingDirectory = home();
        m_pid = fork();
        ASSERT_GE(m_pid, 0);
        if (m_pid == 0) {
            // Relative file arguments are taken from the run's home folder.
            if (chdir(workingDirectory.c_str()) != 0) {
                _exit(126);
            }
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }

    // The shipped program, or the tests' build of it when the run asks for test hooks.
    std::string program() const
    {
        if (m_env.count("VNA_TEST_HOOKS")) {
#ifdef VNA_HOOKED_APP_PATH
            return VNA_HOOKED_APP_PATH;
#else
            ADD_FAILURE() << "this test program has no build of the application with test hooks";
#endif
        }
        return VNA_APP_PATH;
    }

    // Waits for the end of the run; -1 on timeout, -2 when a signal ended it.
    int wait(milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (true) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                ended(status);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            if (Clock::now() > end) {
                return -1;
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
    }

    // Runs to the end (for runs that do not stay up).
    int run()
    {
        start();
        return wait(milliseconds(60000));
    }

    // Waits until start-up has reached the event loop.
    bool waitUntilRunning(milliseconds timeout = milliseconds(30000))
    {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            // A log left by an earlier run in the same home ends with its closing line.
            QFile file(logPath());
            const QByteArray head
                    = file.open(QIODevice::ReadOnly) ? file.read(65536) : QByteArray();
            if (head.contains("main: And we're running") && !head.contains("Debug log closed at")) {
                return true;
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                ended(status);
                return false;
            }
            std::this_thread::sleep_for(milliseconds(2));
        }
        return false;
    }

    void signal(int number)
    {
        kill(m_pid, number);
    }

    // How the run ended, for failure messages: "status N", "signal N" or "still running".
    std::string ending() const
    {
        if (m_pid > 0 || m_status < 0) {
            return "still running";
        }
        if (WIFSIGNALED(m_status)) {
            return "signal " + std::to_string(WTERMSIG(m_status))
                    + (WCOREDUMP(m_status) ? " (core dumped)" : "");
        }
        return "status " + std::to_string(WEXITSTATUS(m_status));
    }
    pid_t pid() const
    {
        return m_pid;
    }

    QString logPath() const
    {
        return m_home.path() + "/data/Trevanth Ltd/Varnule Audio/log/debug.log";
    }
    QString settingsPath() const
    {
        return configDir() + "/Varnule Audio.conf";
    }
    QString homePath() const
    {
        return m_home.path();
    }
    QStringList logLines() const
    {
        QStringList lines = QString::fromUtf8(read(logPath())).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) {
            lines.removeLast();
        }
        return lines;
    }
    // The lines' texts without their prefix, for lines written by `thread`.
    QStringList logTexts(const QString &thread = "Main") const
    {
        QStringList texts;
        const QRegularExpression prefix("^@\\d+ \\[" + thread + "\\]: (.*)$");
        for (const QString &line : logLines()) {
            const auto match = prefix.match(line);
            if (match.hasMatch()) {
                texts << match.captured(1);
            }
        }
        return texts;
    }
    std::string out() const
    {
        return read(m_home.path() + "/stdout").toStdString();
    }
    std::string err() const
    {
        return read(m_home.path() + "/stderr").toStdString();
    }

private:
    void end()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
            ended(status);
        }
    }
    void ended(int status)
    {
        m_pid = -1;
        m_status = status;
    }
    QString configDir() const
    {
        return m_home.path() + "/config/Trevanth Ltd";
    }
    std::string home() const
    {
        return m_home.path().toStdString();
    }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_home;
    std::map<std::string, std::string> m_env;
    QStringList m_arguments;
    pid_t m_pid = -1;
    int m_status = -1; // as waitpid gave it, once the run has ended
};

// Every line of expected begins one of texts, in this order, each a later line than the one
// before it matched.
inline void expectInOrder(const QStringList &texts, const QStringList &expected)
{
    int at = 0;
    for (const QString &want : expected) {
        while (at < texts.size() && !texts[at].startsWith(want)) {
            ++at;
        }
        EXPECT_LT(at, texts.size()) << "missing, or out of order: " << want.toStdString() << "\n"
                                    << texts.join('\n').toStdString();
        ++at;
    }
}

// Runs the program until it is up, ends it with SIGTERM and checks that it ended well.
inline void runAndTerminate(AppRun &run)
{
    run.start();
    ASSERT_TRUE(run.waitUntilRunning()) << run.err();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(milliseconds(10000)), 0)
            << run.err() << run.logLines().join('\n').toStdString();
}
