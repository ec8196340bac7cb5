// Linked into every test program and the gallery program of an AddressSanitizer build: in a library, the
// sanitizer run-time's own weak definition would keep it out of a program that takes nothing else from there.
//
// pango's font map keeps fontconfig's caches until the process ends, which LeakSanitizer would report as
// leaks of every program that draws a page. Debian 12's cairo (1.16) loses 768 bytes of every PDF that holds
// text when it writes the font subsets. Qt's platform plugin for X opens a session-bus connection whose
// buffer libdbus keeps until the end, and Qt PDF's document engine (pdfium) keeps what the first load
// allocates for the whole process; its view registers a scroll-gesture recognizer that Qt never frees.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libcairo.so\n"
           "leak:libdbus-1.so\n"
           "leak:libQt6Pdf.so\n"
           "leak:QScroller::grabGesture\n";
}
