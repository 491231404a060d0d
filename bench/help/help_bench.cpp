// Times the help dialog's work for its entry page, per call: reading the template from the
// resources, rendering it, and the whole page load (reading, rendering, rewriting the links,
// writing the temporary file and the two debug-log lines). Prints the median over batches in
// microseconds of the thread's CPU time, and the ratios of the three.
#include "HelpDialog.h"
#include "Mustache.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantHash>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Median microseconds per call over batches of `calls` calls.
template<typename F>
double medianMicroseconds(int batches, int calls, F &&f)
{
    std::vector<double> perCall;
    for (int b = 0; b < batches; ++b) {
        const double t0 = threadSeconds();
        for (int i = 0; i < calls; ++i) {
            f();
        }
        perCall.push_back((threadSeconds() - t0) * 1e6 / calls);
    }
    std::sort(perCall.begin(), perCall.end());
    return perCall[perCall.size() / 2];
}

QString readEntryPage()
{
    QFile file(":/help/help.html");
    file.open(QIODevice::ReadOnly);
    return QString::fromUtf8(file.readAll());
}

} // namespace

int main(int argc, char **argv)
{
    // keep the debug log of this run away from the user's
    QTemporaryDir home;
    setenv("XDG_DATA_HOME", qPrintable(home.path()), 1);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("vna-help-bench");

    QVariantHash variables;
    variables["version"] = "3.0.1";
    variables["platform"] = "linux";
    variables["linux"] = true;
    const QString templ = readEntryPage();
    size_t sink = 0;

    const int batches = 15, calls = 200;
    const double read = medianMicroseconds(batches, calls, [&] { sink += readEntryPage().size(); });
    const double render = medianMicroseconds(batches, calls, [&] {
        Mustache::QtVariantContext context(variables);
        Mustache::Renderer renderer;
        sink += renderer.render(templ, &context).size();
    });
    const double load = medianMicroseconds(batches, calls, [&] {
        sink += VNA::Help::processUrl(QUrl("qrc:/help/help.html")).toString().size();
    });

    std::printf("help.html: %d characters of template\n", templ.size());
    std::printf("read from resources   %8.1f us per call\n", read);
    std::printf("render                %8.1f us per call  (%.1f x reading)\n", render,
                render / read);
    std::printf("whole page load       %8.1f us per call  (%.1f x rendering)\n", load,
                load / render);
    return sink == 0 ? 1 : 0;
}
