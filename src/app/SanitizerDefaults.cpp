#include "../../tests/support/AlsaModulesStayMapped.h"

// Linked into the application and into its device-listing helper, varnule-audio-devices, which
// opens the same ALSA modules and JACK clients. Only sanitizer builds call this. The tests run the
// application on Qt's offscreen platform, whose plugin never frees its screen, and fontconfig,
// which only Qt's font database calls, now and then leaves a block of its configuration behind when
// it first reads it; on the X server (xcb), Qt's D-Bus thread leaves a read buffer of the D-Bus
// library behind at exit; and JACK's client library keeps port properties in a Berkeley DB store;
// when it opens the store (now and then, while the program is a JACK client), blocks of the DB
// library that no pointer LeakSanitizer searches holds are left at exit. LeakSanitizer must not
// turn any of them into a failed exit. Each library allocates these blocks itself, so the
// allocating frame names it.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           "leak:libdb-5.3.so\n";
}
