// varnule-audio-devices: lists PortAudio's playback devices for the application, which runs it
// rather than asking PortAudio in its own process. Listing opens every ALSA device once: that
// takes a good part of a second, the libraries print their messages on standard error, and while
// a JACK server runs, ALSA's "jack" device can leave the JACK client library waiting for good.
// None of that can reach the application from here: it reads what this program writes, and ends
// it when it does not finish.
//
// Standard output: the number of devices in decimal and a NUL byte, then each device name
// followed by a NUL byte, in PortAudio's order. Standard error: the device layer's log lines,
// each starting "PortAudioIO: ", among whatever the libraries print.
#include "AudioFactory.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

int main()
{
    // Nothing ends this program from outside: a JACK client killed half-way through opening or
    // closing can leave the JACK server stuck. When the application stops reading, the listing
    // goes on to its end and only the writes fail. A listing that hangs must not stay behind for
    // good holding a client of the server, though.
    signal(SIGPIPE, SIG_IGN);
    alarm(60);

    const std::vector<std::string> names = zelvane::AudioFactory::getPlaybackDeviceNames("port");
    const std::string count = std::to_string(names.size());
    std::fwrite(count.c_str(), 1, count.size() + 1, stdout);
    for (const std::string &name : names) {
        std::fwrite(name.c_str(), 1, name.size() + 1, stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
