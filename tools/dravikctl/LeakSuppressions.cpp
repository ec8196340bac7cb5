// pango's font map keeps fontconfig's caches until the process ends, and Debian 12's cairo (1.16) loses 768
// bytes of every PDF that holds text when it writes the font subsets; LeakSanitizer would report both as
// leaks of every document the tool draws.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\n";
}

// The tests compare the tool's standard error; the sanitizer's table of used suppressions would join it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
