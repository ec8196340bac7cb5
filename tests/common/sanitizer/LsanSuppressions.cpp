// Linked into the gallery program of an AddressSanitizer build (the test programs have theirs beside the
// scan drawing they all link).
//
// Qt's platform plugin for X opens a session-bus connection whose buffer libdbus keeps until the end, and
// Qt PDF's document engine (pdfium) keeps what the first load allocates for the whole process; fontconfig's
// caches stay with pango's font map. The PDF view registers a scroll-gesture recognizer for each view that
// Qt never frees.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libQt6Pdf.so\nleak:QScroller::grabGesture\n";
}
