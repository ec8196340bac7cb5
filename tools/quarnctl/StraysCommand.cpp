#include <iostream>

#include "Command.h"
#include "QuarnSupport/ProcessTable.h"

namespace quarnctl {
namespace {

// Lists processes an earlier run left behind under a folder, one "PID EXECUTABLE [FIRST ARGUMENT]" a line;
// terminates nothing.
int strays(const Args& given) {
    Args args = given;
    auto folder = takeOption(args, "--under");
    if (!folder || !args.empty()) return usageError("usage: strays --under DIR");
    for (pid_t pid : quarn::ProcessTable::strays(*folder)) {
        auto path = quarn::ProcessTable::path(pid);
        auto first = quarn::ProcessTable::firstArgument(pid);
        std::cout << pid << " " << path.value_or("?");
        if (first && first != path) std::cout << " " << *first;
        std::cout << "\n";
    }
    return 0;
}

Registration straysRegistration({"strays", "strays --under DIR",
                           "orphaned processes under a folder and their children (listed, not stopped)",
                           strays});

} // namespace
} // namespace quarnctl
