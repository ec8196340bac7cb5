/*
 * Joins the root with fixed relative names to give the place of each interpreter, wrapper script,
 * marker and model folder of the media tools. No method checks that its path exists; that is left
 * to the caller. The paths start from mediaRoot, so a root given with trailing slashes yields the
 * same results as one without.
 */
#include "QuarnAI/Media/MediaLayout.h"

#include "QuarnAI/Core/CoreStore.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// The root without trailing separators, so joined paths never hold "//".
fs::path mediaRoot(const fs::path& root) {
    std::string text = root.string();
    // The size check keeps the root folder itself: "/a//" becomes "/a", while "//" stops at "/".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

fs::path venvPath(const fs::path& root, PythonEnvironment environment) {
    return mediaRoot(root) / "python" / "venvs" / std::string(rawValue(environment));
}

} // namespace

MediaLayout::MediaLayout() : root(CoreStore::root()) {}

MediaLayout::MediaLayout(fs::path root) : root(std::move(root)) {}

fs::path MediaLayout::python(PythonEnvironment environment) const {
    return venvPath(root, environment) / "bin" / "python";
}

fs::path MediaLayout::executable(std::string_view program, PythonEnvironment environment) const {
    return venvPath(root, environment) / "bin" / std::string(program);
}

// The marker lies beside the environment's folder, not inside it, so it can outlast a deleted
// environment and says nothing by itself about the interpreter.
fs::path MediaLayout::readyMarker(PythonEnvironment environment) const {
    return mediaRoot(root) / "python" / "venvs" / (std::string(rawValue(environment)) + ".ready");
}

fs::path MediaLayout::script(MediaToolID id) const {
    return mediaRoot(root) / "tools" / "bin" / ("quarn-" + std::string(rawValue(id)));
}

fs::path MediaLayout::marker(MediaToolID id) const {
    return mediaRoot(root) / "tools" / (std::string(rawValue(id)) + ".installed");
}

fs::path MediaLayout::modelFolder(std::string_view repo) const {
    return modelsFolder() / CoreStore::repoFolderName(repo);
}

fs::path MediaLayout::modelsFolder() const {
    return mediaRoot(root) / "models";
}

fs::path MediaLayout::bridge() const {
    return mediaRoot(root) / "tools" / "bin" / std::string(bridgeName);
}

} // namespace quarn
