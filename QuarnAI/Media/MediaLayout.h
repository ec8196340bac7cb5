#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "QuarnAI/Media/MediaToolID.h"
#include "QuarnAI/Python/PythonEnvironment.h"

namespace quarn {

// Where the media tools live: every path is the root with a fixed relative path.
struct MediaLayout {
    // The finished-model marker inside a model folder.
    static constexpr std::string_view completeMarker = ".complete";
    static constexpr std::string_view bridgeName = "quarn_media.py";

    std::filesystem::path root;

    // The core folder in force now.
    MediaLayout();
    explicit MediaLayout(std::filesystem::path root);

    bool operator==(const MediaLayout&) const = default;

    // python/venvs/ENV/bin/python
    std::filesystem::path python(PythonEnvironment environment) const;
    // python/venvs/ENV/bin/PROGRAM
    std::filesystem::path executable(std::string_view program, PythonEnvironment environment) const;
    // python/venvs/ENV.ready
    std::filesystem::path readyMarker(PythonEnvironment environment) const;
    // tools/bin/quarn-ID
    std::filesystem::path script(MediaToolID id) const;
    // tools/ID.installed
    std::filesystem::path marker(MediaToolID id) const;
    // models/ with the repository id's "/" replaced by "--".
    std::filesystem::path modelFolder(std::string_view repo) const;
    std::filesystem::path modelsFolder() const;
    // tools/bin/quarn_media.py, the copy of the bridge the wrappers run.
    std::filesystem::path bridge() const;
};

} // namespace quarn
