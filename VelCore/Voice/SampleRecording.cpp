/*
 * Resolves a script id and a set id to a prepared recording on disk, and derives its channel count
 * and labels from the script's layout. The script is looked up first, so an unknown id fails
 * before the disk is touched.
 */
#include "VelCore/Voice/SampleRecording.h"

#include <system_error>

#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Run/AppPaths.h"

namespace vel {

std::map<int, std::string> SampleRecording::labels() const {
    // Keys run from 0 to channels() - 1, so both methods must treat the layout alike.
    if (script.layout == AudioScript::Layout::mono) return {{0, script.leftLabel.value_or("녹음")}};
    return {{0, script.leftLabel.value_or("왼쪽")}, {1, script.rightLabel.value_or("오른쪽")}};
}

int SampleRecording::channels() const {
    return script.layout == AudioScript::Layout::mono ? 1 : 2;
}

SampleRecording SampleRecording::load(const std::string& scriptID, const std::string& set,
                                      const Catalog& catalog) {
    SampleRecording recording;
    recording.script = catalog.script(scriptID);
    // The same safe names the sample factory writes under; they cannot leave the samples folder.
    const auto folder = AppPaths::samples() / AppPaths::safeName(set);
    const auto base = AppPaths::safeName(scriptID);
    recording.url = folder / (base + ".m4a");
    // With an error code, exists() returns false instead of throwing, so an unreadable folder also
    // ends in the QuarnError below.
    std::error_code error;
    if (!std::filesystem::exists(recording.url, error))
        throw quarn::QuarnError("녹음 " + recording.script.title + "이 없다 — 먼저 준비하세요");
    recording.truth = RecordingTruth::read(folder / (base + ".json"));
    return recording;
}

} // namespace vel
