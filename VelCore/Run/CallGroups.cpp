/*
 * Sorts a log of engine calls into the groups a measurement list shows and words their titles,
 * durations and rates. `grouped` picks the arrangement, and each resulting group can be divided
 * further by engine or by page from its own copies of the calls. Groups keep their calls in log
 * order, except the single group of the time arrangement, which is already newest first. The
 * functions hold no state, so a changed log needs a new call.
 */
#include "VelCore/Run/CallGroups.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "QuarnSupport/Format.h"

namespace vel {

std::string_view callGroupingRawValue(CallGrouping grouping) {
    switch (grouping) {
    case CallGrouping::step:
        return "step";
    case CallGrouping::engine:
        return "engine";
    case CallGrouping::stepEngine:
        return "stepEngine";
    case CallGrouping::time:
        return "time";
    }
    return "step";
}

std::string_view callGroupingTitle(CallGrouping grouping) {
    switch (grouping) {
    case CallGrouping::step:
        return "단계별";
    case CallGrouping::engine:
        return "엔진별";
    case CallGrouping::stepEngine:
        return "단계+엔진";
    case CallGrouping::time:
        return "시간순";
    }
    return "단계별";
}

std::optional<CallGrouping> callGroupingNamed(std::string_view raw) {
    // The lookup walks `allCallGroupings`, so a new enumerator must be added to that array as
    // well; otherwise its stored raw value reads back as absent.
    for (CallGrouping grouping : allCallGroupings) {
        if (callGroupingRawValue(grouping) == raw) return grouping;
    }
    return std::nullopt;
}

std::string CallGroup::range() const {
    // An empty group has to leave here, since `minmax_element` would return the end iterator and
    // the code below dereferences both results.
    if (calls.empty()) return quarn::Format::duration(0);
    auto [shortest, longest] =
        std::minmax_element(calls.begin(), calls.end(), [](const auto& a, const auto& b) {
            return a.usage.totalSeconds < b.usage.totalSeconds;
        });
    std::string low = quarn::Format::duration(shortest->usage.totalSeconds);
    std::string high = quarn::Format::duration(longest->usage.totalSeconds);
    return low == high ? low : low + "~" + high;
}

std::vector<EngineCall> CallGroup::recent() const {
    return {calls.rbegin(), calls.rend()};
}

std::vector<CallGroup> CallGroup::engines() const {
    return CallGroups::byEngine(calls);
}

std::vector<CallPage> CallGroup::pages() const {
    // The ordered map yields ascending pages whatever order the calls came in: pages 3, 1, 3
    // become page 1 with one call and page 3 with two, the latter in log order.
    std::map<int, std::vector<EngineCall>> byPage;
    for (const auto& call : calls) {
        if (call.page) byPage[*call.page].push_back(call);
    }
    std::vector<CallPage> pages;
    for (auto& [page, paged] : byPage)
        pages.push_back({page, std::move(paged)});
    return pages;
}

std::vector<EngineCall> CallGroup::loose() const {
    std::vector<EngineCall> unpaged;
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
        if (!call->page) unpaged.push_back(*call);
    }
    return unpaged;
}

namespace CallGroups {

std::string pageLine(const EngineCall& call) {
    std::string line = call.label.title + " " + quarn::Format::duration(call.usage.totalSeconds);
    if (call.usage.tokensPerSecond) {
        char rate[64];
        // The rate is rounded to a whole number, so 34.6 reads "35".
        std::snprintf(rate, sizeof rate, " · %.0f 토큰/초", *call.usage.tokensPerSecond);
        line += rate;
    }
    return line;
}

std::vector<CallGroup> byEngine(const std::vector<EngineCall>& calls) {
    std::vector<CallGroup> groups;
    for (const auto& call : calls) {
        // Engines are matched by label id, and the title comes from the first call with that id. A
        // later call with the same id but another title joins the group without renaming it.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const CallGroup& candidate) { return candidate.id == call.label.id; });
        if (group == groups.end()) {
            groups.push_back({call.label.id, call.label.title, {}});
            // `push_back` may move the vector's storage, so the iterator is taken anew before use.
            group = groups.end() - 1;
        }
        group->calls.push_back(call);
    }
    return groups;
}

std::vector<CallGroup> grouped(const std::vector<EngineCall>& calls, const std::vector<Step>& steps,
                               CallGrouping grouping) {
    // Only engine and time are handled apart. `step` and `stepEngine` both run through the code
    // below and return the same groups; the division by engine within a step comes from
    // `CallGroup::engines`.
    if (grouping == CallGrouping::engine) return byEngine(calls);
    if (grouping == CallGrouping::time) return {{"time", "", {calls.rbegin(), calls.rend()}}};
    std::vector<CallGroup> candidates;
    // The order of these entries is fixed because the loop below addresses them by position: 0 for
    // button, 1 for prep, 2 + n for step n. Step 3 therefore sits at position 5, with id "step-3"
    // and title number 4.
    candidates.push_back({"button", "직접 누른 것", {}});
    candidates.push_back({"prep", "준비", {}});
    for (size_t index = 0; index < steps.size(); ++index) {
        candidates.push_back(
            {"step-" + std::to_string(index), std::to_string(index + 1) + ". " + steps[index].title, {}});
    }
    for (const auto& call : calls) {
        switch (call.origin.kind) {
        case CallOrigin::Kind::button:
            candidates[0].calls.push_back(call);
            break;
        case CallOrigin::Kind::prep:
            candidates[1].calls.push_back(call);
            break;
        case CallOrigin::Kind::step:
            // A call of a step the scenario does not have belongs to no group.
            if (call.origin.step >= 0 && static_cast<size_t>(call.origin.step) < steps.size()) {
                candidates[2 + call.origin.step].calls.push_back(call);
            }
            break;
        }
    }
    // Empty groups go only after all calls are placed, because erasing earlier would shift the
    // positions used above. Afterwards a group is recognised by its id, not its position.
    std::erase_if(candidates, [](const CallGroup& group) { return group.calls.empty(); });
    return candidates;
}

std::optional<std::string> idleSteps(const std::vector<EngineCall>& calls, const std::vector<Step>& steps) {
    std::string text;
    for (size_t index = 0; index < steps.size(); ++index) {
        // Only a call whose origin equals this step counts, so a step exercised solely through
        // button or prep calls is still listed as idle.
        const bool called = std::any_of(calls.begin(), calls.end(), [&](const EngineCall& call) {
            return call.origin == CallOrigin::stepAt(static_cast<int>(index));
        });
        if (called) continue;
        if (!text.empty()) text += " · ";
        text += std::to_string(index + 1) + ". " + steps[index].title;
    }
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace CallGroups

} // namespace vel
