#include <algorithm>
#include <cstdio>
#include <iostream>

#include "Command.h"
#include "QuarnSupport/QuarnError.h"

namespace dravikctl {

std::vector<Command>& commands() {
    static std::vector<Command> all;
    return all;
}

int usageError(const std::string& message) {
    std::cerr << "dravikctl: " << message << "\n";
    return 2;
}

namespace {

void printHelp() {
    auto sorted = commands();
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.name < b.name; });
    std::cout << "dravikctl: developer tool for Dravik's core\n\nusage:\n";
    for (const auto& command : sorted) {
        std::cout << "  dravikctl " << command.usage << "\n      " << command.summary << "\n";
    }
}

const Command* commandNamed(const std::string& name) {
    for (const auto& command : commands()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

int dispatch(const Args& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        printHelp();
        return args.empty() ? 2 : 0;
    }
    const Command* command = commandNamed(args[0]);
    if (!command) return usageError("unknown command '" + args[0] + "' (see dravikctl --help)");
    Args rest(args.begin() + 1, args.end());
    if (std::find(rest.begin(), rest.end(), "--help") != rest.end()) {
        std::cout << "usage: dravikctl " << command->usage << "\n  " << command->summary << "\n";
        return 0;
    }
    try {
        return command->run(rest);
    } catch (const std::exception& error) {
        std::cerr << "dravikctl: " << quarn::QuarnError::describe(error) << "\n";
        return 1;
    }
}

} // namespace
} // namespace dravikctl

int main(int argc, char** argv) {
    const int status = dravikctl::dispatch(dravikctl::Args(argv + 1, argv + argc));
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0) return 1;
    return status;
}
