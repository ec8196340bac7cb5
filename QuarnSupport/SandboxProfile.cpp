#include "QuarnSupport/SandboxProfile.h"

#include <algorithm>
#include <array>

#include "QuarnSupport/RegularFile.h"

namespace quarn::SandboxProfile {

namespace {

// bubblewrap's options that take a file descriptor.
constexpr std::array<std::string_view, 14> descriptorOptions = {
    "--args",           "--userns",       "--userns2",         "--pidns",          "--info-fd",
    "--json-status-fd", "--block-fd",     "--userns-block-fd", "--sync-fd",        "--file",
    "--bind-data",      "--ro-bind-data", "--seccomp",         "--add-seccomp-fd",
};

// One profile line: its number and the argument it holds (absent for blank and comment lines).
struct Line {
    size_t number;
    std::optional<std::string_view> argument;
};

template <typename Visit> void forEachLine(std::string_view text, Visit visit) {
    size_t number = 0;
    while (!text.empty()) {
        ++number;
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos || line[first] == '#') {
            visit(Line{number, std::nullopt});
            continue;
        }
        visit(Line{number, line.substr(first, line.find_last_not_of(" \t\r") - first + 1)});
    }
}

} // namespace

std::vector<std::string> parse(std::string_view text) {
    std::vector<std::string> arguments;
    forEachLine(text, [&](const Line& line) {
        if (line.argument) arguments.emplace_back(*line.argument);
    });
    return arguments;
}

std::optional<std::string> refusal(std::string_view text) {
    std::optional<std::string> found;
    forEachLine(text, [&](const Line& line) {
        if (found || !line.argument) return;
        std::string where = "line " + std::to_string(line.number) + ": ";
        std::string_view argument = *line.argument;
        if (argument.find('\0') != std::string_view::npos) {
            found = where + "a NUL byte would cut the argument short";
        } else if (argument == "--") {
            found = where + "\"--\" ends the options; the launcher chooses the program";
        } else if (std::find(descriptorOptions.begin(), descriptorOptions.end(), argument) !=
                   descriptorOptions.end()) {
            found = where + "\"" + std::string(argument) + "\" reads from a file descriptor";
        }
    });
    return found;
}

std::optional<std::vector<std::string>> read(const std::filesystem::path& file) {
    auto text = readRegularFileIfPossible(file, maxBytes);
    if (!text || refusal(*text)) return std::nullopt;
    return parse(*text);
}

std::vector<std::string> commandLine(const std::vector<std::string>& profile, const std::string& program,
                                     const std::vector<std::string>& arguments) {
    std::vector<std::string> line = profile;
    line.push_back("--");
    line.push_back(program);
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
}

} // namespace quarn::SandboxProfile
