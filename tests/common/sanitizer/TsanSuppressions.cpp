// Linked into every test program of a ThreadSanitizer build.
//
// An exception object travels between threads in an exception_ptr whose reference count lives in the
// uninstrumented libstdc++, so ThreadSanitizer cannot see the ordering that count gives and reports its
// release on one thread against a read of the exception on another. Only that release is silenced.
extern "C" const char* __tsan_default_suppressions() {
    return "race:std::__exception_ptr::exception_ptr::_M_release\n";
}
