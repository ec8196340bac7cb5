#include <iostream>

#include "Command.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/MemoryInfo.h"

namespace quarnctl {
namespace {

// Prints the memory figures the monitor loop reads, in bytes and as display text.
int mem(const Args& arguments) {
    Args args = arguments;
    auto meminfo = takeOption(args, "--meminfo");
    if (!args.empty()) return usageError("usage: mem [--meminfo PATH]");
    std::filesystem::path path = meminfo.value_or("/proc/meminfo");
    int64_t used = quarn::MemoryInfo::used(path);
    int64_t available = quarn::MemoryInfo::available(path);
    std::cout << "used " << used << " (" << quarn::Format::size(used) << ")\n"
              << "available " << available << " (" << quarn::Format::size(available) << ")\n";
    return 0;
}

Registration registration({"mem", "mem [--meminfo PATH]",
                           "used and available memory, as the monitor loop reads them", mem});

} // namespace
} // namespace quarnctl
