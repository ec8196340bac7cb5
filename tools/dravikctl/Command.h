#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dravikctl {

using Args = std::vector<std::string>;

// One subcommand. Each lives in its own file and registers itself with a static `Registration`.
struct Command {
    std::string name;
    std::string usage;   // e.g. "render teeth OUT.png [--scale S]"
    std::string summary; // one line for --help
    std::function<int(const Args&)> run;
};

std::vector<Command>& commands();

struct Registration {
    explicit Registration(Command command) { commands().push_back(std::move(command)); }
};

// Prints "dravikctl: message" to stderr and returns 2.
int usageError(const std::string& message);

} // namespace dravikctl
