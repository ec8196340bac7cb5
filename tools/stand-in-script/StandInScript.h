#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

// The stand-in tools are installed where the real tool would be, with their script (what to answer, how
// long to take, what to fail) beside them.
namespace stand_in {

// The folder of the running program.
inline std::filesystem::path ownFolder() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

// The script's JSON object; an empty object when the file is missing or is not one.
inline nlohmann::json readScript(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return nlohmann::json::object();
    std::stringstream text;
    text << in.rdbuf();
    auto script = nlohmann::json::parse(text.str(), nullptr, false);
    return script.is_object() ? script : nlohmann::json::object();
}

} // namespace stand_in
