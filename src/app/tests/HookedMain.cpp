// The application as the tests build it: the shipped start-up with the behaviour that only the
// tests switch on, named in the environment variable VNA_TEST_HOOKS (see TestHooks.h).
#include "Startup.h"
#include "TestHooks.h"

#include <memory>
#include <stdexcept>

namespace {

class Hooks : public StartupHooks
{
public:
    void wiringSetUp() override
    {
        if (TestHooks::isSet("throw")) {
            throw std::runtime_error("Test hook: failure during start-up");
        }
    }
    void eventLoopStarting() override
    {
        if (TestHooks::isSet("flood")) {
            m_flood = std::make_unique<TestHooks::LogFlood>();
        }
    }
    void eventLoopEnded() override { m_flood.reset(); }

private:
    std::unique_ptr<TestHooks::LogFlood> m_flood;
};

} // namespace

int main(int argc, char **argv)
{
    Hooks hooks;
    return runApplication(argc, argv, &hooks);
}
