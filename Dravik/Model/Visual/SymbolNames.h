#pragma once

#include <string>
#include <string_view>

#include <optional>

#include "QuarnAI/Engines/EngineLabel.h"
#include "VelCore/Flows/ReconcileFlow.h"
#include "VelCore/Catalog/FlowKind.h"
#include "VelCore/Prepare/ScenarioReadiness.h"

namespace dravik {

// The design's symbol names for model values, chosen here once for every screen. Any thread.

// "doc.text" for a debugging engine (id "debug.…"), else one symbol per kind.
std::string_view engineSymbolName(const quarn::EngineLabel& label);
std::string_view flowSymbolName(vel::FlowKind flow);

// The named colours of the palette that model values map to.
enum class SystemColor { green, blue, orange, red, accent, white, secondaryLabel, yellow, gray };

// How a scenario's readiness shows as a chip.
struct ReadinessLook {
    std::string text;
    std::string_view symbol;
    SystemColor tint;
};
ReadinessLook readinessLook(const vel::ScenarioReadiness& readiness);

// How a page's reading method shows as a pill: waiting "대기" in the secondary colour ("읽지 않음" once the
// reading stopped at a failed page), vision "Vision" in blue, ai "AI가 다시 읽음" filled in the screen's
// tint, failed "읽기 실패" in red.
struct MethodBadgeLook {
    std::string text;
    std::optional<std::string_view> symbol;
    SystemColor color;
    // The screen's tint instead of `color`.
    bool usesTint = false;
    bool filled = false;
};
MethodBadgeLook methodBadgeLook(vel::PageRead::Method method, bool readingFailed = false);

// The mark before a retrieval-test result: whether its document came back among the passages an answer
// is written from.
struct MarkLook {
    std::string_view symbol;
    SystemColor tint;
};
MarkLook retrievalResultMark(bool found);

// The document recognition screen's table accuracy pill: a green seal, not filled.
MarkLook tableAccuracyMark();

// The mark of one examined person of a site photo: a gray question for a hidden head, a green check with
// helmet and vest, a red stop otherwise.
MarkLook personCheckMark(bool headVisible, bool helmet, bool vest);

} // namespace dravik
