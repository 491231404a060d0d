// For test programs that create a Qt GUI application on the offscreen platform: Qt 5.15's
// offscreen plugin never frees its screen, which LeakSanitizer would report at every exit. On the
// X server (xcb), Qt's D-Bus thread leaves a read buffer of the D-Bus library behind in the same
// way.
// Include in exactly one source file of the program. The full unwinding on allocation lets the
// suppression see the plugin's frames (Qt's libraries have no frame pointers). Without the
// sanitizers these two functions are never called.
#pragma once

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libdbus-1.so\n";
}

extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
