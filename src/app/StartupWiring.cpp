#include "StartupWiring.h"

#include "Interface.h"
#include "LogCallbacks.h"
#include "VNAApplication.h"
#include "processor/Processor.h"

#include "AudioFactory.h"
#include "base/Debug.h"
#include "common/Log.h"
#include "zvaudiostream/AudioReadStreamFactory.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// The device layer's sink once the debug log's is gone while a sound library's call that was
// given up still runs: what it logs late would otherwise reach the terminal.
class DiscardingLog : public zelvane::AudioFactory::LogCallback
{
public:
    void log(std::string) const override { }
};

} // namespace

struct StartupWiring::D
{
    VNAApplication *app = nullptr; // whose file-open target is the window
    std::unique_ptr<AFLogCallback> deviceLog;
    std::shared_ptr<VNLogCallback> engineLog;
    std::unique_ptr<VNA::Processor> processor;
    std::unique_ptr<VNA::Interface> window;

    // The tear-down in its order; what was never made is skipped, and a second call does
    // nothing.
    void tearDown()
    {
        if (app) {
            app->setFileOpenTarget({});
            app = nullptr;
        }
        window.reset();
        processor.reset();
        if (deviceLog) {
            static DiscardingLog *const discarding = new DiscardingLog; // never destroyed
            zelvane::AudioFactory::installLogCallback(
                    zelvane::AudioFactory::haveCallsLeftRunning() ? discarding : nullptr);
            deviceLog.reset();
        }
        engineLog.reset();
    }
};

StartupWiring::StartupWiring()
    : m_d(std::make_unique<D>())
{ }

// Also the way out when start-up throws: the device layer's sink is never deleted while it is
// installed.
StartupWiring::~StartupWiring()
{
    m_d->tearDown();
}

void StartupWiring::addArguments(QCommandLineParser &parser)
{
    QStringList extensions;
    for (const std::string &extension :
         zelvane::AudioReadStreamFactory::getSupportedFileExtensions()) {
        extensions << QString::fromStdString(extension);
    }
    parser.addPositionalArgument(
            "[<file>]",
            QCoreApplication::translate("main", "Audio file to open (supported: %1).")
                    .arg(extensions.join(' ')));
}

void StartupWiring::setUp(VNAApplication &app, int engineLogLevel,
                          const QStringList &positionalArguments)
{
    // Every stretcher built from now on takes this level.
    Varnule::Log::m_defaultDebugLevel = engineLogLevel;

    m_d->deviceLog = std::make_unique<AFLogCallback>();
    zelvane::AudioFactory::installLogCallback(m_d->deviceLog.get());

    m_d->engineLog = std::make_shared<VNLogCallback>();
    m_d->processor = std::make_unique<VNA::Processor>(m_d->engineLog);
    Halvorn::getDebug() << "main: Created processor" << Qt::endl;

    m_d->window = std::make_unique<VNA::Interface>(m_d->processor.get());
    Halvorn::getDebug() << "main: Created interface" << Qt::endl;

    VNA::Interface *window = m_d->window.get();
    m_d->app = &app;
    app.setFileOpenTarget([window](const QString &file) { window->open(file); });
    const QString pending = app.takePendingFile();
    if (!pending.isEmpty()) {
        window->open(pending);
    }

    window->show();
    Halvorn::getDebug() << "main: Showed interface" << Qt::endl;

    if (!positionalArguments.isEmpty()) {
        const QString file = positionalArguments.first();
        Halvorn::getDebug() << "main: Opening file argument from command line: " << file
                            << Qt::endl;
        window->open(file);
    }
}

void StartupWiring::tearDown(VNAApplication &app)
{
    app.setFileOpenTarget({});
    m_d->tearDown();
}

VNA::Interface *StartupWiring::getInterface() const
{
    return m_d->window.get();
}

VNA::Processor *StartupWiring::getProcessor() const
{
    return m_d->processor.get();
}
