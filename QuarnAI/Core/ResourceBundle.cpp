/*
 * Finds the resource folder by trying candidates in a fixed order, then looks up single files in
 * it. The search runs afresh on each call and nothing is cached, so a changed override takes
 * effect at the next lookup.
 */
#include "QuarnAI/Core/ResourceBundle.h"

#include <cstdlib>
#include <system_error>

namespace quarn::ResourceBundle {

namespace {

// The error_code overload makes an unreadable path count as no folder instead of throwing.
bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// Only computes the path, for example /opt/q/resources for /opt/q/prog; folder() checks that it
// exists.
std::optional<std::filesystem::path> besideExecutable() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    // An application bundle keeps them in X.app/Contents/Resources beside Contents/Linux/PROGRAM.
    auto programFolder = executable.parent_path();
    if (programFolder.filename() == "Linux" && programFolder.parent_path().filename() == "Contents")
        return programFolder.parent_path() / "Resources";
    return programFolder / "resources";
}

} // namespace

const TaskLocal<std::filesystem::path> folderOverride;

std::optional<std::filesystem::path> folder() {
    if (auto bound = folderOverride.get()) return *bound;
    const char* chosen = std::getenv(overrideVariable);
    // Returned unchecked, so a wrong path makes file() find nothing rather than fall through to
    // the installed resources.
    if (chosen && *chosen) return std::filesystem::path(chosen);
#ifdef QUARN_INSTALLED_RESOURCE_DIR
    if (isFolder(QUARN_INSTALLED_RESOURCE_DIR)) return std::filesystem::path(QUARN_INSTALLED_RESOURCE_DIR);
#endif
    if (auto beside = besideExecutable(); beside && isFolder(*beside)) return beside;
#ifdef QUARN_SOURCE_RESOURCE_DIR
    if (isFolder(QUARN_SOURCE_RESOURCE_DIR)) return std::filesystem::path(QUARN_SOURCE_RESOURCE_DIR);
#endif
    return std::nullopt;
}

std::optional<std::filesystem::path> file(std::string_view name) {
    auto base = folder();
    if (!base) return std::nullopt;
    auto path = *base / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    return path;
}

} // namespace quarn::ResourceBundle
