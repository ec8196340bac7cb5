#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "VelCore/Catalog/AudioScript.h"
#include "VelCore/Samples/RecordingTruth.h"

namespace vel {

class Catalog;

// A scripted recording prepared in the data folder, with what was really said in it when that is known.
struct SampleRecording {
    // The catalog script the recording was rendered from.
    AudioScript script{};
    // The recording (".m4a").
    std::filesystem::path url{};
    // Absent when the truth file beside the recording is missing or does not decode.
    std::optional<RecordingTruth> truth{};

    const std::string& id() const { return script.id; }
    // The speaker label of each channel: {0: left label or "녹음"} for a mono script, {0: left label or
    // "왼쪽", 1: right label or "오른쪽"} for a stereo one.
    std::map<int, std::string> labels() const;
    // 1 for a mono script, 2 for a stereo one.
    int channels() const;

    // The recording of script `scriptID` in sample set `set`: samples/(safe set id)/(safe script id).m4a
    // under the data folder, and the ".json" truth beside it. Throws the catalog's error for an unknown
    // script, and QuarnError "녹음 <title>이 없다 — 먼저 준비하세요" when the recording was not made.
    static SampleRecording load(const std::string& scriptID, const std::string& set, const Catalog& catalog);
};

} // namespace vel
