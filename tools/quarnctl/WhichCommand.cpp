#include <iostream>

#include "Command.h"
#include "QuarnSupport/Shell.h"

namespace quarnctl {
namespace {

// Prints the absolute path a login shell resolves the name to; status 1 when there is none.
int which(const Args& args) {
    if (args.size() != 1) return usageError("usage: which NAME");
    auto path = quarn::Shell::which(args[0]);
    if (!path) {
        std::cerr << "quarnctl: no command '" << args[0] << "' on the login shell's PATH\n";
        return 1;
    }
    std::cout << *path << "\n";
    return 0;
}

Registration whichRegistration({"which", "which NAME", "the absolute path of a command as a login shell finds it",
                           which});

} // namespace
} // namespace quarnctl
