// Lists PortAudio's playback devices in the helper program varnule-audio-devices, on a thread of
// its own, so that nothing waits on PortAudio's look at every ALSA device and none of the
// libraries' messages reach the terminal. An attempt that does not finish within its time limit
// is given up and made again; after the last attempt the list is empty.
//
// Threads: start(), wait(), isDone() and the destructor on one thread (the GUI thread). The
// callback given to the constructor runs once on the listing's thread, before isDone() turns
// true; it is not called when the listing is destroyed first. The helper is never killed: the
// destructor waits at most 750 ms for it to end, and a helper that a given-up attempt or the
// destructor leaves behind ends by itself (within a minute at the latest).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VNA {

class DeviceListing
{
public:
    using Done = std::function<void(const std::vector<std::string> &names)>;

    explicit DeviceListing(Done done,
                           std::chrono::milliseconds attemptLimit = std::chrono::seconds(10),
                           int attempts = 3);
    ~DeviceListing();

    DeviceListing(const DeviceListing &) = delete;
    DeviceListing &operator=(const DeviceListing &) = delete;

    // Starts the first attempt now, with the environment of this moment; later calls do nothing.
    void start();
    bool isDone() const;
    // Waits until the callback has run (starting the listing if need be).
    void wait();

    // The helper program next to this one as installed, else as built; empty when neither is
    // there.
    static std::string helperPath();

private:
    struct D;
    std::unique_ptr<D> m_d;
};

} // namespace VNA
