/*
 * Checks the start-up pieces in one process: delivery of file-open events, command-line parsing,
 * set-up and teardown of the wiring, and the compiled-in resources. Events go through the real
 * application object and are read back from its pending file or from a target callback. Command
 * lines go through handleCommandLine with captured output. The application object, the stored
 * settings, the debug log and the engine's log level outlive a single test, so what a test leaves
 * in them can reach the next one.
 */
#include "Startup.h"
#include "StartupWiring.h"
#include "VNAApplication.h"

#include "AudioFactory.h"

#include "base/Debug.h"
#include "common/Log.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileOpenEvent>
#include <QPixmap>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

VNAApplication &application()
{
    // The cast is unchecked: a VNAApplication must already exist as the application instance
    // before a test calls this.
    return *static_cast<VNAApplication *>(QCoreApplication::instance());
}

void sendFileOpen(const QString &file)
{
    // sendEvent delivers synchronously and does not take ownership, so the event can live on the
    // stack and its effect is visible on return.
    QFileOpenEvent event(file);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
}

QString logText()
{
    // A log that cannot be opened reads as empty text, which makes the caller's contains() checks
    // fail.
    QFile file(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
               + "/log/debug.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(VNAApplication, FileOpenEventsArePendingUntilThereIsATarget)
{
    VNAApplication &app = application();
    sendFileOpen("/music/first.wav");
    sendFileOpen("/music/second.wav");
    EXPECT_EQ(app.pendingFile(), "/music/second.wav") << "a later event replaces the pending one";

    std::vector<QString> opened;
    // Setting a target does not deliver the file already pending: the caller has to take that
    // itself. So `opened` later holds only third.wav.
    app.setFileOpenTarget([&opened](const QString &file) { opened.push_back(file); });
    EXPECT_EQ(app.takePendingFile(), "/music/second.wav");
    EXPECT_EQ(app.pendingFile(), "");
    sendFileOpen("/music/third.wav");
    EXPECT_EQ(opened, std::vector<QString>{"/music/third.wav"});
    EXPECT_EQ(app.pendingFile(), "");

    // An empty function removes the target, and events become pending again. It also drops the
    // lambda's reference to the local `opened`, which the application object would otherwise
    // outlive.
    app.setFileOpenTarget({});
    sendFileOpen("/music/fourth.wav");
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(app.takePendingFile(), "/music/fourth.wav");

    Halvorn::closeDebug();
    const QString log = logText();
    // third.wav went straight to the target and the others were held as pending, yet the log must
    // name all four.
    for (const char *name : {"first", "second", "third", "fourth"}) {
        EXPECT_TRUE(log.contains(QString("[Main]: VNAApplication: Received file-open event for "
                                         "/music/%1.wav\n")
                                         .arg(name)))
                << name;
    }
}

struct ParseCase
{
    // Without the program name, which the loop puts in front because the parser skips the first
    // argument.
    std::vector<const char *> arguments;
    CommandLine::Outcome outcome;
    int engineLogLevel;
    QStringList positional;
};

TEST(CommandLine, OptionsOutcomesAndLogLevel)
{
    // The engine level is 1 unless --verbose raises it to 2. Note that -v asks for the version,
    // and that options may stand between file names.
    const ParseCase cases[] = {
            {{}, CommandLine::Run, 1, {}},
            {{"--verbose"}, CommandLine::Run, 2, {}},
            {{"a.wav", "--verbose", "b.wav"}, CommandLine::Run, 2, {"a.wav", "b.wav"}},
            {{"--version"}, CommandLine::ShowedVersion, 1, {}},
            {{"-v"}, CommandLine::ShowedVersion, 1, {}},
            {{"--help"}, CommandLine::ShowedHelp, 1, {}},
            {{"-h"}, CommandLine::ShowedHelp, 1, {}},
            {{"--no-such-option", "a.wav"}, CommandLine::ShowedHelp, 1, {}},
    };
    for (const ParseCase &c : cases) {
        QStringList arguments = {"varnule-audio"};
        for (const char *a : c.arguments) {
            arguments << a;
        }
        // New for every row, so that options and results of one command line cannot reach the
        // next.
        QCommandLineParser parser;
        StartupWiring wiring;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const CommandLine result = handleCommandLine(parser, arguments, wiring);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string what = arguments.join(' ').toStdString();
        EXPECT_EQ(result.outcome, c.outcome) << what;
        EXPECT_EQ(result.engineLogLevel, c.engineLogLevel) << what;
        EXPECT_EQ(result.positionalArguments, c.positional) << what;
        switch (c.outcome) {
        case CommandLine::Run:
            EXPECT_EQ(out, "") << what;
            break;
        case CommandLine::ShowedVersion:
            EXPECT_EQ(out, "Varnule Audio 3.0.1\n") << what;
            break;
        case CommandLine::ShowedHelp:
            // rfind from position 0 can match only at the very start, so the result is 0 or npos.
            EXPECT_EQ(out.rfind("Usage: ", 0), 0u) << out;
            for (const char *part :
                 {"Varnule Audio is a convenient and flexible interactive utility for\n"
                  "changing the speed and pitch of audio recordings.\n",
                  "2022", "--clear-config",
                  "Clear the configuration and reset to factory settings.", "--whats-new",
                  "Show the What's New dialog.", "--verbose",
                  "Write very verbose information to log file.", "[<file>]",
                  "Audio file to open (supported: mp3 oga ogg opus wav)."}) {
                EXPECT_NE(out.find(part), std::string::npos) << what << ": " << part;
            }
            EXPECT_NE(err.find("Unknown option"), std::string::npos) << err;
            break;
        }
    }
}

TEST(CommandLine, ClearConfigWinsOverWhatsNew)
{
    // An ASSERT inside the lambda leaves only the lambda, not the test. The inner block ends the
    // QSettings object, which writes its values out before the command line is handled.
    const auto run = [](QStringList options) {
        {
            QSettings settings;
            settings.setValue("General/looping", true);
            settings.setValue("Version/Last Run Version", "3.0.1");
        }
        options.prepend("varnule-audio");
        QCommandLineParser parser;
        StartupWiring wiring;
        ASSERT_EQ(handleCommandLine(parser, options, wiring).outcome, CommandLine::Run);
    };
    run({"--whats-new"});
    {
        QSettings settings;
        EXPECT_TRUE(settings.contains("Version/Last Run Version"));
        // The key is kept with an empty value rather than removed, and unrelated settings survive.
        EXPECT_EQ(settings.value("Version/Last Run Version").toString(), "");
        EXPECT_TRUE(settings.value("General/looping").toBool());
    }
    // With both options not even the blanked version key may remain.
    run({"--clear-config", "--whats-new"});
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
    run({"--clear-config"});
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST(StartupWiring, SetsTheEngineLogLevel)
{
    // Ending on 1 leaves the shared level at its non-verbose value for later tests.
    for (int level : {2, 1}) {
        StartupWiring wiring;
        ::testing::internal::CaptureStderr();
        wiring.setUp(application(), level, {});
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Varnule::Log::m_defaultDebugLevel, level);
        wiring.tearDown(application());
    }
}

// Start-up that throws once the wiring is set up leaves through the wiring's destructor: the
// window no longer takes file-open events, and the device layer's log sink is uninstalled
// before it is deleted.
TEST(StartupWiring, AThrowAfterSetUpTearsDownInOrder)
{
    try {
        StartupWiring wiring;
        ::testing::internal::CaptureStderr();
        wiring.setUp(application(), 1, {});
        ::testing::internal::GetCapturedStderr();
        {
            // The lock ends with this block, before the throw: a std::mutex cannot be locked again
            // by the thread holding it, so teardown must not run under it.
            std::lock_guard<std::mutex> lock(zelvane::cbMutex);
            ASSERT_NE(zelvane::cb, nullptr);
        }
        throw std::runtime_error("start-up failed");
    } catch (const std::runtime_error &) { }
    {
        std::lock_guard<std::mutex> lock(zelvane::cbMutex);
        EXPECT_EQ(zelvane::cb, nullptr);
    }
    // Were the target still set, the event would go there and nothing would be pending. Taking the
    // file also leaves none behind.
    sendFileOpen("/music/after.wav");
    EXPECT_EQ(application().takePendingFile(), "/music/after.wav");
}

TEST(Resources, IconAndTranslationsAreCompiledIn)
{
    const QPixmap icon(":/app-icon/vna-icon-other-256.png");
    // A missing resource gives a null pixmap of width 0, so this fails as well when the icon is
    // not compiled in.
    EXPECT_EQ(icon.width(), 256);
    EXPECT_EQ(icon.height(), 256);

    QTranslator german;
    // The lookup falls back from the full locale to the language, so vna_de.qm serves de_DE. The
    // translator is queried directly and never installed, which leaves the application's language
    // alone.
    ASSERT_TRUE(german.load(QLocale("de_DE"), "vna", "_", ":/i18n", ".qm"));
    EXPECT_EQ(german.translate("main", "Clear the configuration and reset to factory settings."),
              QString("Die Konfiguration l\u00f6schen und auf Werkseinstellungen "
                      "zur\u00fccksetzen."));
    QTranslator french;
    // Shows that load() reports a language without a catalogue; adding a French one means changing
    // this line.
    EXPECT_FALSE(french.load(QLocale("fr_FR"), "vna", "_", ":/i18n", ".qm"));
}

} // namespace
