#include <iostream>

#include "Command.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/MemoryInfo.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"

namespace quarnctl {
namespace {

// Prints the memory figures the monitor loop reads, in bytes and as display text.
int mem(const Args& arguments) {
    Args args = arguments;
    auto meminfo = takeOption(args, "--meminfo");
    if (!args.empty()) return usageError("usage: mem [--meminfo PATH]");
    std::filesystem::path path = meminfo.value_or("/proc/meminfo");
    auto figures = quarn::MemoryInfo::figures(path);
    if (!figures) {
        // Figures made up from a missing or garbled file would look real.
        std::cout << "used unknown\navailable unknown\n";
        std::string why = path.string() + " holds no readable MemTotal and MemAvailable";
        try {
            quarn::readRegularFile(path, quarn::MemoryInfo::maxFileBytes);
        } catch (const quarn::QuarnError& unreadable) {
            why = unreadable.message;
        }
        std::cerr << "quarnctl: " << why << "\n";
        return 1;
    }
    std::cout << "used " << figures->used << " (" << quarn::Format::size(figures->used) << ")\n"
              << "available " << figures->available << " (" << quarn::Format::size(figures->available)
              << ")\n";
    return 0;
}

Registration memRegistration({"mem", "mem [--meminfo PATH]",
                           "used and available memory, as the monitor loop reads them", mem});

} // namespace
} // namespace quarnctl
