#pragma once

#include <set>
#include <string>
#include <vector>

#include "VelCore/Run/CallGroups.h"

namespace vel {
class RunState;
}

namespace dravik {

// One line of the measurement list as the widgets draw it. Pure content: the widgets only render these,
// keyed by `key`, so a growing log keeps what is already on screen.
struct MeasureItem {
    enum class Kind {
        // "시작하면 …": the log is empty.
        empty,
        // A group's header button: `symbol` the chevron, `text` the title, `detail` the count.
        header,
        // One call: `symbol` the engine's, `text`, `retry` ("다시 1"), `detail` the usage summary.
        call,
        // A page of the step grouping: "1쪽  …", or "→ …" for a further call of the page.
        page,
        // An engine of a step under the step-and-engine grouping: `text` its label; starts collapsed.
        engine,
        // The steps no call came from, "… 0회".
        idle,
    };

    Kind kind = Kind::empty;
    // Unique within one list: "group:<id>", "call:<id>", "page:<group>:<page>", "engine:<group>:<label>".
    std::string key{};
    // The group whose block holds the item; empty for an item of the column itself.
    std::string group{};
    // For a call inside an engine's disclosure: that disclosure's key.
    std::string disclosure{};
    std::string symbol{};
    std::string text{};
    std::string detail{};
    std::string retry{};
    // Leading inset in points, from the column's edge.
    int indent = 0;
    // Shown at reduced opacity: a call of a step that has been begun again since.
    bool dimmed = false;

    bool operator==(const MeasureItem&) const = default;
};

// Insets of the list.
inline constexpr int measureBodyInset = 14;
inline constexpr int measurePageInset = 28;
inline constexpr int measureDisclosureInset = 14;
inline constexpr double measureDimmedOpacity = 0.45;

// The list's content for the run's log under `grouping`, with the groups in `folded` closed. Main thread
// (the state may be written meanwhile; the log is read once).
std::vector<MeasureItem> measureItems(const vel::RunState& state, vel::CallGrouping grouping,
                                      const std::set<std::string>& folded);
// The same over `calls`, the state's log as an observer was handed it (saves a copy of a long log).
std::vector<MeasureItem> measureItems(const vel::RunState& state, const std::vector<vel::EngineCall>& calls,
                                      vel::CallGrouping grouping, const std::set<std::string>& folded);

} // namespace dravik
