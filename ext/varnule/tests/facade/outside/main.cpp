// A program outside the project: it sees only the public header and links the static libraries.
#include <varnule/VarnuleStretcher.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

class CountingLogger : public Varnule::VarnuleStretcher::Logger
{
public:
    void log(const char *) override { ++count; }
    void log(const char *, double) override { ++count; }
    void log(const char *, double, double) override { ++count; }
    int count = 0;
};

} // namespace

int main()
{
    using Varnule::VarnuleStretcher;
    auto logger = std::make_shared<CountingLogger>();
    // Has to come before the loop, since a stretcher takes over the default level when it is
    // built.
    VarnuleStretcher::setDefaultDebugLevel(1);
    for (int engine : {0, int(VarnuleStretcher::OptionEngineV3)}) {
        VarnuleStretcher stretcher(44100, 2, logger,
                                   VarnuleStretcher::OptionRealTimeMode
                                           | VarnuleStretcher::OptionPitchSteady | engine,
                                   1.5, 1.0);
        stretcher.setMaxProcessSize(256);
        stretcher.reset();
        std::vector<float> left(256, 0.f), right(256, 0.f);
        const float *input[2] = {left.data(), right.data()};
        // Output overwrites the input buffers, so later blocks feed back what was retrieved; no
        // samples are checked here.
        float *output[2] = {left.data(), right.data()};
        for (int i = 0; i < 64; ++i) {
            stretcher.process(input, 256, false);
            int available = stretcher.available();
            // The count can be zero or negative, and a negative one cast to size_t would become
            // huge, so this test comes first.
            if (available > 0) {
                // At ratio 1.5, 256 frames in make about 384 out; the cap keeps within the
                // 256-frame buffers and the surplus stays in the stretcher.
                stretcher.retrieve(output, std::min<size_t>(size_t(available), 256));
            }
        }
        stretcher.setTimeRatio(0.0); // corrected to 1.0, with a warning
        if (stretcher.getTimeRatio() != 1.0) {
            std::printf("ratio guard failed\n");
            return 1;
        }
    }
    // The zero ratio given to each engine should have logged a warning, so a count of 0 means that
    // no message reached the logger.
    if (logger->count == 0) {
        std::printf("nothing was logged\n");
        return 1;
    }
    std::printf("outside program ok: %d messages\n", logger->count);
    return 0;
}
