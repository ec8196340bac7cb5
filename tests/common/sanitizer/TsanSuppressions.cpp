// Linked into every test program of a ThreadSanitizer build.
//
// An exception object travels between threads in an exception_ptr whose reference count lives in the
// uninstrumented libstdc++, so ThreadSanitizer cannot see the ordering that count gives and reports its
// release on one thread against a read of the exception on another. Only that release is silenced.
// Qt and GLib (its event dispatcher) are not instrumented either: the hand-over of posted events, of the
// D-Bus connection thread's buffers and of the image thread pool's work happens inside their own atomics,
// which ThreadSanitizer cannot see, so races whose stacks run through those libraries are silenced too;
// likewise the X connection's event thread (Qt's xcb platform plugin and libxcb), and ICU's lazily loaded
// normalisation data, published through its own once-flags.
// The same holds for pango's fontconfig start-up thread, for OpenCV's TBB workers, whose buffers the
// calling thread frees and whose hand-back locks a mutex in the caller's stack frame (people detection too),
// for Qt PDF's page-rendering thread, which shares the document under Qt's own mutex, and for HarfBuzz, whose
// font faces two drawings on two threads share (the chart and a PDF being written), their tables loaded
// lazily and published with its own atomics.
// A worker thread that retired after its idle time is joined at the pool's next submit; one retired near the
// end of a program is still unjoined at exit, which ThreadSanitizer reports as a thread leak (its stack may
// name `submit`, into which the growing is inlined). The gallery program and the two developer tools link
// this file as well.
extern "C" const char* __tsan_default_suppressions() {
    return "race:std::__exception_ptr::exception_ptr::_M_release\n"
           "race:libQt6Core.so\n"
           "race:libQt6DBus.so\n"
           "race:libQt6Gui.so\n"
           "race:libQt6XcbQpa.so\n"
           "race:libxcb.so\n"
           "race:libicuuc.so\n"
           "race:libglib-2.0.so\n"
           "race:libfontconfig.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libopencv_core.so\n"
           "race:libopencv_imgproc.so\n"
           "race:libopencv_objdetect.so\n"
           "race:libtbb.so\n"
           "race:libQt6Pdf.so\n"
           "race:libharfbuzz.so\n"
           "thread:quarn::WorkerPool::growIfNeeded\n"
           "thread:quarn::WorkerPool::submit\n";
}
