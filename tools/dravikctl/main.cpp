#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/SystemErrorText.h"
#include "TerminalOutput.h"

namespace dravikctl {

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
    std::cerr << "dravikctl: " << message << "\n";
    return 2;
}

std::string failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const quarn::JSONFields::FieldError& error) {
        return error.what();
    } catch (const nlohmann::json::exception& error) {
        return "JSON: " + quarn::JSONFields::describe(error);
    } catch (const std::filesystem::filesystem_error& error) {
        std::string where = error.path1().string();
        if (!error.path2().empty()) where += " → " + error.path2().string();
        return where + ": " + quarn::systemErrorText(error.code().value());
    } catch (const std::bad_alloc&) {
        return "메모리가 부족하다";
    } catch (const std::exception& error) {
        return quarn::QuarnError::describe(error);
    } catch (...) {
        return "알 수 없는 오류가 발생했다";
    }
}

namespace {

void printHelp() {
    auto sorted = commands();
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.name < b.name; });
    std::cout << "dravikctl: developer tool for Dravik's core (catalog, runs, samples)\n\nusage:\n";
    for (auto& command : sorted)
        std::cout << "  dravikctl " << command.usage << "\n      " << command.summary << "\n";
}

void printUsage(const Command& command) {
    std::cout << "usage: dravikctl " << command.usage << "\n  " << command.summary << "\n";
}

// "--help" or "-h" anywhere before a "--" (after which the arguments belong to another program).
bool asksForHelp(const Args& args) {
    for (const auto& argument : args) {
        if (argument == "--") return false;
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

const Command* commandNamed(const std::string& name) {
    for (const auto& command : commands()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// Output that did not reach its file (a full disk, /dev/full) is a failure, not a success with nothing
// written.
int checkedExit(int status) {
    std::cout.flush();
    bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!failed) return status;
    std::cerr << "dravikctl: writing to standard output failed\n";
    return 1;
}

int dispatch(const Args& args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        printHelp();
        return args.empty() ? 2 : 0;
    }
    if (args[0] == "help") {
        if (args.size() == 1) {
            printHelp();
            return 0;
        }
        const Command* command = commandNamed(args[1]);
        if (!command) return usageError("unknown command '" + args[1] + "' (see dravikctl --help)");
        printUsage(*command);
        return 0;
    }
    const Command* command = commandNamed(args[0]);
    if (!command) return usageError("unknown command '" + args[0] + "' (see dravikctl --help)");
    Args rest(args.begin() + 1, args.end());
    if (asksForHelp(rest)) {
        printUsage(*command);
        return 0;
    }
    try {
        return command->run(rest);
    } catch (...) {
        std::cerr << "dravikctl: " << failureText(std::current_exception()) << "\n";
        return 1;
    }
}

} // namespace
} // namespace dravikctl

int main(int argc, char** argv) {
    quarnctl::TerminalOutput terminal;
    return dravikctl::checkedExit(dravikctl::dispatch(dravikctl::Args(argv + 1, argv + argc)));
}
