// Test double: QUARN_STAND_IN_SLOW_SAVE=NAME stands for a disk so slow that every atomic write of a file
// named NAME is still under way when the program is interrupted: once the bytes are in the temporary beside
// the file (the sign a test waits for), the write waits until the task that makes it is cancelled. Linked as
// an object file, so this runs in every program that takes it.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/CancelToken.h"

namespace {

const bool slowDiskInstalled = [] {
    const char* name = std::getenv("QUARN_STAND_IN_SLOW_SAVE");
    if (!name || !*name) return false;
    quarn::setBeforePlacing([name = std::string(name)](const std::filesystem::path& target) {
        if (target.filename() != name) return;
        // Ends only with the writing task's cancellation, which fails the write.
        quarn::sleepFor(std::chrono::hours(1), quarn::CancelToken::current());
    });
    return true;
}();

} // namespace
