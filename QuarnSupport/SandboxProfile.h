#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Profiles of the sandbox launcher: a text file of bubblewrap arguments, one argument per line. Blanks
// around a line are trimmed; blank lines and lines starting with "#" are skipped.
namespace quarn::SandboxProfile {

std::vector<std::string> parse(std::string_view text);
// Nothing when the file cannot be read.
std::optional<std::vector<std::string>> read(const std::filesystem::path& file);
// The full bubblewrap argument list: the profile's arguments, "--", the program and its arguments.
std::vector<std::string> commandLine(const std::vector<std::string>& profile, const std::string& program,
                                     const std::vector<std::string>& arguments);

} // namespace quarn::SandboxProfile
