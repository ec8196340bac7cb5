#include "QuarnSupport/SandboxProfile.h"

#include <fstream>
#include <sstream>

namespace quarn::SandboxProfile {

std::vector<std::string> parse(std::string_view text) {
    std::vector<std::string> arguments;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

        size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) continue;
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (line.front() == '#') continue;
        arguments.emplace_back(line);
    }
    return arguments;
}

std::optional<std::vector<std::string>> read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return parse(text.str());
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
