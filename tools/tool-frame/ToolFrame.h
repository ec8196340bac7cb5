#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quarn::tool {

using Args = std::vector<std::string>;

// One subcommand. Each lives in its own file and registers itself with a static `Registration`.
struct Command {
    std::string name;
    std::string usage;   // e.g. "catalog check DIR"
    std::string summary; // one line for --help
    std::function<int(const Args&)> run;
    // The summary on this computer, asked when help is printed (the engines a build declares are known only
    // then): what cannot run here is said to be unavailable rather than offered. Without it, `summary`.
    std::function<std::string()> summaryHere{};
};

std::vector<Command>& commands();

struct Registration {
    explicit Registration(Command command) { commands().push_back(std::move(command)); }
};

// Value of "--name VALUE" in args, removing both; empty optional when absent.
std::optional<std::string> takeOption(Args& args, const std::string& name);
// True when "--name" is present, removing it.
bool takeFlag(Args& args, const std::string& name);
// Prints "<tool>: message" to stderr and returns 2.
int usageError(const std::string& message);
// One line for a failure, whatever threw it: the library's Korean sentence, or for errors of the
// standard and JSON libraries the file and field they concern with the cause in the same words.
std::string failureText(std::exception_ptr failure);

// The tool's main: dispatches argv to the registered command named by its first argument, answers
// --help for the tool and every command, reports failures in one line, and fails when standard output
// could not be written. `title` heads the command list.
int runTool(const char* name, const char* title, int argc, char** argv);

} // namespace quarn::tool
