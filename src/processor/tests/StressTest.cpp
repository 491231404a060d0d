// A callback thread pulls while the GUI side calls every setter at a high rate and opens a new
// file every second. Run under ThreadSanitizer, this catches unguarded shared state and slips in
// the lock order.
#include "Processor.h"
#include "ProcessorTestSupport.h"

#include "TemporaryHome.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

using VNA::Processor;
using namespace vnaproc;

namespace {

::testing::Environment *const qtEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

} // namespace

// Two threads share one Processor: the one started here pulls audio, while the test's own thread
// plays the GUI and changes settings, transport and file. No value that comes back is checked. The
// test passes if nothing crashes or hangs and the pull count is high enough; a data race shows
// only when a race detector is watching.
TEST(ProcessorStress, PullsWhileSettersAndOpensRun)
{
    // The loop toggles below persist in the settings: keep them out of the shared ones.
    vnatest::TemporaryHome home;
    QTemporaryDir dir;
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        const std::string f = dir.filePath(QString("f%1.wav").arg(i)).toStdString();
        // Gives 1, 2 and 1 channels, with lengths of 3, 4 and 5 seconds, so that an open can
        // change both the channel count and the length under the running callback.
        const int channels = 1 + i % 2;
        std::vector<std::vector<float>> chans(
                size_t(channels), vnatest::sine(300.0 + 100.0 * i, 44100, 44100 * (3 + i)));
        writeFloatWav(f, channels, 44100, vnatest::interleave(chans));
        files.push_back(f);
    }

    const char *secondsText = std::getenv("VNA_STRESS_SECONDS");
    const double seconds = secondsText ? std::atof(secondsText) : 30.0;

    // Declared after the two temporary folders, so it is destroyed before they are removed.
    Processor p(std::make_shared<RecordingLogger>());
    p.open(QString::fromStdString(files[0]));

    std::atomic<bool> stop{false};
    std::atomic<long> pulls{0};
    std::thread callback([&] {
        // 2048 is the largest block asked for below, so both buffers hold any pull.
        std::vector<float> a(2048), b(2048);
        float *bufs[2] = {a.data(), b.data()};
        int n = 256;
        while (!stop.load()) {
            p.getSourceSamples(bufs, 2, n);
            p.setOutputLevels(a[0], b[0]);
            // Block sizes run 256, 512, 1024, 2048 and then start again.
            n = n == 2048 ? 256 : n * 2;
            ++pulls;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int step = 0;
    double nextOpen = 1.0;
    while (elapsed() < seconds) {
        ++step;
        p.setTimeRatio(0.5 + (step % 7) * 0.25);
        p.setPitchScale(0.75 + (step % 5) * 0.125);
        p.setFormantPreserving(step % 3 == 0);
        p.setCrispness(step % 8);
        p.setFinerEngine(step % 50 < 40);
        p.setCenterFocus(step % 60 < 5);
        // The start stays within 0 to 0.45 and the end within 0.5 to about 0.94, so the two never
        // cross, whichever is set first.
        p.setRangeStart(float(step % 10) / 20.f);
        p.setRangeEnd(0.5f + float(step % 9) / 18.f);
        switch (step % 9) {
        case 0:
            p.togglePlay();
            break;
        case 1:
            p.preview(float(step % 11) / 10.f);
            break;
        case 2:
            p.endPreview();
            break;
        case 3:
            p.jumpToProportion(float(step % 13) / 12.f);
            break;
        case 4:
            p.rewind();
            break;
        case 5:
            p.toggleLoop();
            break;
        case 6:
            p.play();
            break;
        case 7:
            p.pause();
            break;
        default:
            break;
        }
        (void)p.getPlayProportion();
        (void)p.isAtRangeStartOrEnd();
        (void)p.getOutputLevel();
        (void)p.getFileReadStatus();
        (void)Processor::getTotalAudioFrames(p.getBlockRec());
        if (elapsed() > nextOpen) {
            p.open(QString::fromStdString(files[size_t(step) % files.size()]));
            // Counting on from the planned time, not from now, keeps a late step from pushing back
            // all later opens.
            nextOpen += 1.0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The thread uses the locals by reference, so it must be joined before they go out of scope.
    stop = true;
    callback.join();
    EXPECT_GT(pulls.load(), long(seconds * 10)) << "the callback kept pulling";
}
