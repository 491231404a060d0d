// Under AddressSanitizer only: ALSA's plugin modules stay mapped until the process exits.
// PortAudio's device list opens every PCM plugin that ALSA's configuration names, and one of them
// (the AC-3 encoder) pulls in a codec library tree whose libraries keep blocks from their own
// start-up in static variables. ALSA closes the modules again when PortAudio ends, so those
// libraries are unmapped with the only pointers to their blocks: LeakSanitizer then reports the
// blocks as leaked from "<unknown module>", where no suppression can name them. Kept mapped, the
// blocks stay reachable, and a real leak in a module is reported under the module's own name.
// Included by the programs that the tests build and run (the application's sanitizer defaults and
// QtLeakSuppressions.h), in exactly one source file of each.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VNA_KEEP_ALSA_MODULES 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VNA_KEEP_ALSA_MODULES 1
#endif
#endif

#ifdef VNA_KEEP_ALSA_MODULES
#include <cstring>
#include <dlfcn.h>
#include <link.h>

extern "C" int dlclose(void *handle)
{
    struct link_map *map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr
        && std::strstr(map->l_name, "/alsa-lib/libasound_module_") != nullptr) {
        return 0;
    }
    using Close = int (*)(void *);
    static const Close next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    return next(handle);
}
#endif
