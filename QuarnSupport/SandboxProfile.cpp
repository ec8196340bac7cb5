/*
 * Turns a sandbox profile text into bubblewrap arguments and decides whether the profile is
 * acceptable. forEachLine does the splitting for both parse and refusal, so the checker sees the
 * same arguments that are later passed on. read joins the steps: load the file, reject it if
 * refusal gives a reason, then parse it. commandLine checks nothing itself and relies on a profile
 * that has already passed.
 */
#include "QuarnSupport/SandboxProfile.h"

#include <algorithm>
#include <array>

#include "QuarnSupport/RegularFile.h"

namespace quarn::SandboxProfile {

namespace {

// bubblewrap's options that take a file descriptor.
constexpr std::array<std::string_view, 16> descriptorOptions = {
    "--args",     "--userns",          "--userns2", "--pidns",      "--info-fd",   "--json-status-fd",
    "--block-fd", "--userns-block-fd", "--sync-fd", "--file",       "--bind-data", "--ro-bind-data",
    "--seccomp",  "--add-seccomp-fd",  "--bind-fd", "--ro-bind-fd",
};

// The options a profile may use, each with the exact number of arguments it takes. Anything else (a bare
// word would become bubblewrap's program, an unknown option may take any number of words) is refused.
struct ProfileOption {
    std::string_view name;
    size_t arguments;
};

// A new option needs its exact argument count: a wrong one makes refusal take an option for an
// argument or an argument for an option. The array size must grow with the list.
constexpr std::array<ProfileOption, 43> profileOptions = {{
    {"--unshare-all", 0},
    {"--share-net", 0},
    {"--unshare-user", 0},
    {"--unshare-user-try", 0},
    {"--unshare-ipc", 0},
    {"--unshare-pid", 0},
    {"--unshare-net", 0},
    {"--unshare-uts", 0},
    {"--unshare-cgroup", 0},
    {"--unshare-cgroup-try", 0},
    {"--disable-userns", 0},
    {"--assert-userns-disabled", 0},
    {"--clearenv", 0},
    {"--new-session", 0},
    {"--die-with-parent", 0},
    {"--as-pid-1", 0},
    {"--uid", 1},
    {"--gid", 1},
    {"--hostname", 1},
    {"--chdir", 1},
    {"--unsetenv", 1},
    {"--lock-file", 1},
    {"--remount-ro", 1},
    {"--exec-label", 1},
    {"--file-label", 1},
    {"--proc", 1},
    {"--dev", 1},
    {"--tmpfs", 1},
    {"--mqueue", 1},
    {"--dir", 1},
    {"--cap-add", 1},
    {"--cap-drop", 1},
    {"--perms", 1},
    {"--size", 1},
    {"--setenv", 2},
    {"--bind", 2},
    {"--bind-try", 2},
    {"--dev-bind", 2},
    {"--dev-bind-try", 2},
    {"--ro-bind", 2},
    {"--ro-bind-try", 2},
    {"--symlink", 2},
    {"--chmod", 2},
}};

std::optional<size_t> argumentCount(std::string_view option) {
    for (const auto& known : profileOptions)
        if (known.name == option) return known.arguments;
    return std::nullopt;
}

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
        // A non-blank character exists here, so the search from the end succeeds. For "  --proc
        // \r" the first is 2 and the last 7, which gives the 6 characters of "--proc".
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
    // The option whose arguments the next lines hold, and how many it still needs.
    std::string_view pendingOption;
    size_t pendingLine = 0;
    size_t pending = 0;
    forEachLine(text, [&](const Line& line) {
        // The first refusal stands. Blank and comment lines do not count as arguments, so they may
        // lie between an option and its arguments, just as parse skips them.
        if (found || !line.argument) return;
        std::string where = "line " + std::to_string(line.number) + ": ";
        std::string_view argument = *line.argument;
        if (argument.find('\0') != std::string_view::npos) {
            // This test and the next come before the pending count, so a NUL byte or "--" is
            // refused even where an option's argument is due.
            found = where + "a NUL byte would cut the argument short";
        } else if (argument == "--") {
            found = where + "\"--\" ends the options; the launcher chooses the program";
        } else if (pending > 0) {
            // An argument is not looked up as an option: after "--setenv", a line "--args" is
            // merely the variable's name.
            --pending;
        } else if (std::find(descriptorOptions.begin(), descriptorOptions.end(), argument) !=
                   descriptorOptions.end()) {
            // None of these names is in profileOptions, so they would be refused anyway; this
            // branch gives the more precise reason.
            found = where + "\"" + std::string(argument) + "\" reads from a file descriptor";
        } else if (auto count = argumentCount(argument)) {
            pendingOption = argument;
            pendingLine = line.number;
            // For "--ro-bind", "/usr", "/usr" this goes 2, 1, 0, and the next argument must be an
            // option again.
            pending = *count;
        } else {
            found = where + "\"" + std::string(argument) + "\" is not an option a profile may use";
        }
    });
    // The launcher's own "--" would otherwise become the missing argument.
    if (!found && pending > 0) {
        // The lookup has a value because pendingOption was set only after the same lookup
        // succeeded. The message gives the full count, not the rest: "--bind" with one path still
        // "needs 2 arguments".
        size_t needed = *argumentCount(pendingOption);
        found = "line " + std::to_string(pendingLine) + ": \"" + std::string(pendingOption) + "\" needs " +
                std::to_string(needed) + (needed == 1 ? " argument" : " arguments") +
                ", the profile ends first";
    }
    return found;
}

std::optional<std::vector<std::string>> read(const std::filesystem::path& file) {
    auto text = readRegularFileIfPossible(file, maxBytes);
    // The reason is dropped here; a caller that wants to show it calls refusal itself. An empty
    // profile is accepted and gives an empty list, not an absent one.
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
