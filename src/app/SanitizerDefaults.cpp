// Only sanitizer builds call these. The tests run the application on Qt's offscreen platform,
// whose plugin never frees its screen; LeakSanitizer must not turn that into a failed exit.
// Full unwinding on allocation lets the suppression see the plugin's frames.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}

extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
