#include <algorithm>
#include <iostream>

#include "Command.h"
#include "QuarnSupport/QuarnError.h"

namespace quarnctl {

std::vector<Command>& commands() {
    static std::vector<Command> all;
    return all;
}

std::optional<std::string> takeOption(Args& args, const std::string& name) {
    auto found = std::find(args.begin(), args.end(), name);
    if (found == args.end() || found + 1 == args.end()) return std::nullopt;
    std::string value = *(found + 1);
    args.erase(found, found + 2);
    return value;
}

bool takeFlag(Args& args, const std::string& name) {
    auto found = std::find(args.begin(), args.end(), name);
    if (found == args.end()) return false;
    args.erase(found);
    return true;
}

int usageError(const std::string& message) {
    std::cerr << "quarnctl: " << message << "\n";
    return 2;
}

namespace {

void printHelp() {
    auto sorted = commands();
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.name < b.name; });
    std::cout << "quarnctl: developer tool for Dravik's support and AI layers\n\nusage:\n";
    for (auto& command : sorted) {
        std::cout << "  quarnctl " << command.usage << "\n      " << command.summary << "\n";
    }
}

} // namespace
} // namespace quarnctl

int main(int argc, char** argv) {
    using namespace quarnctl;
    Args args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printHelp();
        return args.empty() ? 2 : 0;
    }
    for (auto& command : commands()) {
        if (command.name != args[0]) continue;
        try {
            return command.run(Args(args.begin() + 1, args.end()));
        } catch (const std::exception& error) {
            std::cerr << "quarnctl: " << quarn::QuarnError::describe(error) << "\n";
            return 1;
        }
    }
    return usageError("unknown command '" + args[0] + "' (see quarnctl --help)");
}
