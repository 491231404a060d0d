// Takes the place of PortAudio's own Pa_Initialize, Pa_StartStream, Pa_StopStream and
// Pa_CloseStream for the test program: the one named by FAKE_PA_HANG in the environment does not
// return until fakePaRelease() is called (or never), as the library's calls now and then do not;
// the others call the library's.
#include <portaudio.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> released{false};

void hangIf(const char *call)
{
    const char *hang = std::getenv("FAKE_PA_HANG");
    if (hang && std::strcmp(hang, call) == 0) {
        while (!released) {
            usleep(10000);
        }
    }
}

template<typename F>
F real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

void fakePaRelease()
{
    released = true;
}

PaError Pa_Initialize(void)
{
    hangIf("Pa_Initialize");
    static const auto call = real<PaError (*)()>("Pa_Initialize");
    return call();
}

PaError Pa_StartStream(PaStream *stream)
{
    hangIf("Pa_StartStream");
    static const auto call = real<PaError (*)(PaStream *)>("Pa_StartStream");
    return call(stream);
}

PaError Pa_StopStream(PaStream *stream)
{
    hangIf("Pa_StopStream");
    static const auto call = real<PaError (*)(PaStream *)>("Pa_StopStream");
    return call(stream);
}

PaError Pa_CloseStream(PaStream *stream)
{
    hangIf("Pa_CloseStream");
    static const auto call = real<PaError (*)(PaStream *)>("Pa_CloseStream");
    return call(stream);
}

} // extern "C"
