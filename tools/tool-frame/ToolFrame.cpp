/*
 * Runs a command-line tool made of registered subcommands. Registration objects fill the list
 * behind commands() before main; runTool then sets the tool's name, filters terminal output, and
 * lets dispatch answer help or run the command named by the first argument. Exceptions from a
 * command become one line on standard error. The status is 2 for wrong usage and 1 for a failure,
 * otherwise what the command returned, and checkedExit can still turn it into 1.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <system_error>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/NetworkError.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/SystemErrorText.h"
#include "TerminalOutput.h"
#include "ToolFrame.h"

namespace quarn::tool {

std::vector<Command>& commands() {
    // A function-local static is built on first use, so registrations in other source files find
    // it ready whatever order their static objects are initialized in.
    static std::vector<Command> all;
    return all;
}

std::optional<std::string> takeOption(Args& args, const std::string& name) {
    auto found = std::find(args.begin(), args.end(), name);
    // A name in last place has no value: the result is empty and the name stays in args, where the
    // caller's check of the remaining arguments may meet it. Of a repeated option only the first
    // pair is removed.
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

namespace {

std::string& toolName() {
    static std::string name = "tool";
    return name;
}

} // namespace

int usageError(const std::string& message) {
    std::cerr << toolName() << ": " << message << "\n";
    return 2;
}

// Rethrows the exception to sort it by type. Handlers are tried from the top, so derived types
// must stay above their bases: filesystem_error before system_error, and std::exception after all
// of them.
std::string failureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const quarn::JSONFields::FieldError& error) {
        return error.what();
    } catch (const nlohmann::json::exception& error) {
        return "JSON: " + quarn::JSONFields::describe(error);
    } catch (const std::filesystem::filesystem_error& error) {
        // A file-system error of our own says in its text what the path is.
        if (auto* localized = dynamic_cast<const quarn::LocalizedError*>(&error))
            if (auto text = localized->errorDescription()) return *text;
        std::string where = error.path1().string();
        if (!error.path2().empty()) where += " → " + error.path2().string();
        return where + ": " + quarn::systemErrorText(error.code());
    } catch (const std::system_error& error) {
        // Stream failures (basic_filebuf and the like) carry no errno worth showing.
        const auto& category = error.code().category();
        if (category == std::generic_category() || category == std::system_category())
            return quarn::systemErrorText(error.code().value());
        return "입출력 오류가 났다";
    } catch (const std::bad_alloc&) {
        return "메모리가 부족하다";
    } catch (const quarn::NetworkError& error) {
        // The shared text does not say which address; here, where the user typed it, it helps.
        std::string text = quarn::QuarnError::describe(error);
        // The address is added only when describe returned the error's own description unchanged.
        if (error.failingURL && text == error.description) text += " (" + *error.failingURL + ")";
        return text;
    } catch (const std::exception& error) {
        // The tools show what the window leaves to its log: a server's own words, a field's path.
        std::string text = quarn::QuarnError::describe(error);
        if (const std::string detail = quarn::QuarnError::detailOf(error); !detail.empty())
            text += " (" + detail + ")";
        return text;
    } catch (...) {
        return "알 수 없는 오류가 발생했다";
    }
}

namespace {

std::string summaryOf(const Command& command) {
    return command.summaryHere ? command.summaryHere() : command.summary;
}

void printHelp(const char* title) {
    // Sorts a copy, since registration order across files is not fixed and the list itself should
    // stay untouched.
    auto sorted = commands();
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.name < b.name; });
    std::cout << toolName() << ": " << title << "\n\nusage:\n";
    for (auto& command : sorted)
        std::cout << "  " << toolName() << " " << command.usage << "\n      " << summaryOf(command) << "\n";
}

void printUsage(const Command& command) {
    std::cout << "usage: " << toolName() << " " << command.usage << "\n  " << summaryOf(command) << "\n";
}

// "--help" or "-h" anywhere before a "--" (after which the arguments belong to another program).
bool asksForHelp(const Args& args) {
    for (const auto& argument : args) {
        if (argument == "--") return false;
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

// The pointer leads into the registry's vector, so it holds only while no further command is
// registered. With duplicate names the first one registered wins.
const Command* commandNamed(const std::string& name) {
    for (const auto& command : commands()) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// Output that did not reach its file (a full disk, /dev/full, a closed descriptor) is a failure, not a
// success with nothing written.
int checkedExit(int status) {
    // Both layers are checked, because a command may write through std::cout or through stdio. The
    // stream is flushed first, as its bytes may still have to pass through stdout's buffer.
    std::cout.flush();
    bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
    if (!failed) return status;
    std::cerr << toolName() << ": writing to standard output failed\n";
    return 1;
}

int dispatch(const Args& args, const char* title) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        printHelp(title);
        // Help that was asked for is a success; a call without arguments prints the same text but
        // counts as wrong usage.
        return args.empty() ? 2 : 0;
    }
    if (args[0] == "help") {
        if (args.size() == 1) {
            printHelp(title);
            return 0;
        }
        const Command* command = commandNamed(args[1]);
        if (!command) return usageError("unknown command '" + args[1] + "' (see " + toolName() + " --help)");
        printUsage(*command);
        return 0;
    }
    const Command* command = commandNamed(args[0]);
    if (!command) return usageError("unknown command '" + args[0] + "' (see " + toolName() + " --help)");
    Args rest(args.begin() + 1, args.end());
    // Checked before the command runs, so asking for help never starts its work.
    if (asksForHelp(rest)) {
        printUsage(*command);
        return 0;
    }
    try {
        return command->run(rest);
    } catch (...) {
        std::cerr << toolName() << ": " << failureText(std::current_exception()) << "\n";
        return 1;
    }
}

} // namespace

int runTool(const char* name, const char* title, int argc, char** argv) {
    toolName() = name;
    // Lives until the return expression has been evaluated, so the command's output and the final
    // flush in checkedExit both pass through the filter.
    TerminalOutput terminal;
    return checkedExit(dispatch(Args(argv + 1, argv + argc), title));
}

} // namespace quarn::tool
