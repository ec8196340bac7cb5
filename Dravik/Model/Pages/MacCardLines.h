#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnAI/Planning/ModelPlan.h"

namespace dravik {

// One line of the machine card's model column.
struct ModelLine {
    std::string role;
    std::string title;
    std::string detail;
    bool operator==(const ModelLine&) const = default;
};

// One row of the machine column: a label and its value.
struct MachineRow {
    std::string label;
    std::string value;
    bool operator==(const MachineRow&) const = default;
};

// Everything the machine card shows, in order.
struct MacCardContent {
    // "Mac Studio · M3 Ultra · 96GB".
    std::string product;
    // GPU, free disk, the on-device model, the system, memory in use.
    std::vector<MachineRow> rows;
    // The on-device model's row is green when it is available, orange otherwise.
    bool appleAvailable = false;
    std::string tierTitle;
    // Main, second, fast, search, voice, dictation.
    std::vector<ModelLine> models;
    std::vector<std::string> reasons;
    bool operator==(const MacCardContent&) const = default;
};

// The detail of a model line whose engine cannot run on this platform (the MLX voices and recognizer).
inline constexpr std::string_view unavailableDetail = "불가 · Apple silicon 전용";
// The detail of the system's dictation where its recognizer knows no Korean.
inline constexpr std::string_view noKoreanDictation = "불가 · 한국어 음성 인식 없음";

// The machine card from the session's profile and plan, the hub's two role models (first, second), the
// model catalog, the voice runtime's memory figure and the memory in use. Reads VEL_VOICE_ENGINE. Any thread.
MacCardContent
macCardLines(const quarn::MacProfile& profile, const quarn::ModelPlan& plan,
             const std::pair<std::optional<std::string>, std::optional<std::string>>& roleModels,
             const quarn::ModelCatalog& catalog, int64_t voiceMemory, int64_t memoryUsed);

// Physical memory in whole GiB, halves rounded up.
long long wholeGiB(int64_t bytes);

} // namespace dravik
