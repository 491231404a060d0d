// For test programs that create a Qt GUI application on the offscreen platform: Qt 5.15's offscreen
// plugin never frees its screen, which LeakSanitizer would report at every exit. On the X server
// (xcb), Qt's D-Bus thread leaves a read buffer of the D-Bus library behind in the same way, and
// now and then fontconfig, which only Qt's font database calls, leaves a block of its configuration
// behind when it first reads it. JACK's client library keeps port properties in a Berkeley DB
// store; when it opens the store (now and then, while the process is a JACK client), blocks of the
// DB library that no pointer LeakSanitizer searches holds are left at exit.
// Each of these blocks is allocated by the library itself, so the allocating frame names it; the
// allocation stacks are taken the fast way (frame pointers), as everywhere else: unwinding every
// allocation in full makes a widget test take three to four times the processor time.
// Include in exactly one source file of the program. Without the sanitizers this function is
// never called.
#pragma once

#include "AlsaModulesStayMapped.h"

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libdbus-1.so\n"
           "leak:libfontconfig.so\n"
           "leak:libdb-5.3.so\n";
}
