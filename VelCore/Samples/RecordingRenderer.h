#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vel {

class Catalog;
struct AudioScript;

// Speaks scripted calls into recordings for the sample factory. The factory renders the scripts of a set
// one after another on its own task; a renderer waits for its voices there and may throw (a cancellation
// included), which ends the build.
class RecordingRenderer {
  public:
    struct Recording {
        // The recording's file name inside the set folder.
        std::string file;
        double seconds = 0;
    };

    virtual ~RecordingRenderer() = default;

    // Writes the recording and its truth for `script` into `folder`, which exists.
    virtual Recording render(const AudioScript& script, const std::filesystem::path& folder) = 0;
    // Names the engine that would speak now and the reference voices it copies; absent when nothing can
    // speak. Part of the version key of every recording set, so a set is made again when either changes.
    virtual std::optional<std::string> voiceEngineKey(const Catalog& catalog) const = 0;
};

} // namespace vel
