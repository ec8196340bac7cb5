#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Profiles of the sandbox launcher: a text file of bubblewrap arguments, one argument per line. Blanks
// around a line are trimmed; blank lines are skipped, and so are comment lines, whose first character
// after the blanks is "#" (a "#" later in a line belongs to the argument).
namespace quarn::SandboxProfile {

// The largest profile read; real ones are a few hundred bytes.
inline constexpr size_t maxBytes = 64 * 1024;

std::vector<std::string> parse(std::string_view text);

// Why bubblewrap must not be given this profile, naming the line; nothing when it may. The profile is
// read against the table of options it may use, each with its exact number of arguments. Refused: a NUL
// byte (the argument would be cut there), "--" (it ends the options, so the profile would choose the
// program), a line that is not an option where one is due (a bare word would become the program), an
// option the profile ends before its arguments (the launcher's own "--" would be taken for one), and
// every option that reads from a file descriptor ("--args N" would let whatever the child reads add
// options, "--seccomp", "--file", "--bind-data" and the like read data the profile does not hold).
std::optional<std::string> refusal(std::string_view text);

// Nothing when the file is not a regular file of at most `maxBytes`, cannot be read or is refused.
std::optional<std::vector<std::string>> read(const std::filesystem::path& file);

// The full bubblewrap argument list: the profile's arguments, "--", the program and its arguments.
std::vector<std::string> commandLine(const std::vector<std::string>& profile, const std::string& program,
                                     const std::vector<std::string>& arguments);

} // namespace quarn::SandboxProfile
