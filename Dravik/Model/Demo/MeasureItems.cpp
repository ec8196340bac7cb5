/*
 * Flattens a run's log of engine calls into the ordered lines of the measurement list. An empty
 * log gives a single hint line and the time grouping a flat list; otherwise each group gives a
 * header followed, unless folded, by a body whose shape depends on the grouping. Nesting is
 * expressed only through `group`, `disclosure` and `indent`, since the result is one vector. The
 * keys are built from group, page, engine and call ids rather than positions, so a line keeps its
 * key when others are added around it.
 */
#include "Dravik/Model/Demo/MeasureItems.h"

#include "Dravik/Model/Visual/SymbolNames.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

constexpr const char* emptyLogText = "시작하면 엔진마다 걸린 시간과 속도가 여기에 쌓입니다.";

// Builds the line of a single call for the groupings that list calls one by one. `withTitle` puts
// the engine's title before the work done; callers pass false where the group or disclosure above
// already names the engine.
MeasureItem callItem(const vel::RunState& state, const vel::EngineCall& call, bool withTitle,
                     const std::string& group, int indent) {
    MeasureItem item;
    item.kind = MeasureItem::Kind::call;
    item.key = "call:" + call.id;
    item.group = group;
    item.symbol = std::string(engineSymbolName(call.label));
    item.text = withTitle ? call.label.title + " · " + call.what : call.what;
    // Attempts count from 1 and the label counts repeats, so attempt 2 reads "다시 1" and a first
    // attempt gets no label.
    if (call.attempt >= 2) item.retry = "다시 " + std::to_string(call.attempt - 1);
    item.detail = call.usage.summary();
    item.indent = indent;
    item.dimmed = state.isSuperseded(call);
    return item;
}

std::string countText(size_t count) {
    return std::to_string(count) + "회";
}

void addStepBody(std::vector<MeasureItem>& items, const vel::RunState& state, const vel::CallGroup& group) {
    for (const auto& page : group.pages()) {
        // The first call of a page takes the plain page key and each further one appends its call
        // id, which keeps the keys distinct: "page:g:3", then "page:g:3:c7". The further lines are
        // indented 14 + 28 = 42 points.
        const std::string pageKey = "page:" + group.id + ":" + std::to_string(page.page);
        for (size_t index = 0; index < page.calls.size(); ++index) {
            const auto& call = page.calls[index];
            MeasureItem item;
            item.kind = MeasureItem::Kind::page;
            item.group = group.id;
            if (index == 0) {
                item.key = pageKey;
                item.text = std::to_string(page.page) + "쪽  " + vel::CallGroups::pageLine(call);
                item.indent = measureBodyInset;
            } else {
                item.key = pageKey + ":" + call.id;
                item.text = "→ " + vel::CallGroups::pageLine(call);
                item.indent = measureBodyInset + measurePageInset;
            }
            items.push_back(std::move(item));
        }
    }
    // The calls without a page keep the log's order.
    for (const auto& call : group.calls) {
        if (!call.page) items.push_back(callItem(state, call, true, group.id, measureBodyInset));
    }
}

void addEngineDisclosures(std::vector<MeasureItem>& items, const vel::RunState& state,
                          const vel::CallGroup& group) {
    for (const auto& engine : group.engines()) {
        MeasureItem disclosure;
        disclosure.kind = MeasureItem::Kind::engine;
        disclosure.key = "engine:" + group.id + ":" + engine.id;
        disclosure.group = group.id;
        disclosure.text = engine.title + "  ×" + std::to_string(engine.calls.size()) + " · " + engine.range();
        disclosure.indent = measureBodyInset;
        // Copied before the move below empties `disclosure`, because the calls under it refer to
        // this key.
        const std::string key = disclosure.key;
        items.push_back(std::move(disclosure));
        // The calls are emitted whether or not the disclosure is open; their `disclosure` key
        // tells which one they belong to.
        for (const auto& call : engine.recent()) {
            auto item = callItem(state, call, false, group.id, measureBodyInset + measureDisclosureInset);
            item.disclosure = key;
            items.push_back(std::move(item));
        }
    }
}

} // namespace

std::vector<MeasureItem> measureItems(const vel::RunState& state, vel::CallGrouping grouping,
                                      const std::set<std::string>& folded) {
    return measureItems(state, state.calls().get(), grouping, folded);
}

// `calls` replaces only the log: `state` is still needed for the scenario's steps and for telling
// which calls are superseded.
std::vector<MeasureItem> measureItems(const vel::RunState& state, const std::vector<vel::EngineCall>& calls,
                                      vel::CallGrouping grouping, const std::set<std::string>& folded) {
    std::vector<MeasureItem> items;
    if (calls.empty()) {
        MeasureItem empty;
        empty.kind = MeasureItem::Kind::empty;
        empty.key = "empty";
        empty.text = emptyLogText;
        items.push_back(std::move(empty));
        return items;
    }
    // Newest first, by walking the log backwards. There are no groups here, so `folded` has no
    // effect and the idle line below is not reached.
    if (grouping == vel::CallGrouping::time) {
        items.reserve(calls.size());
        for (auto call = calls.rbegin(); call != calls.rend(); ++call)
            items.push_back(callItem(state, *call, true, {}, 0));
        return items;
    }

    for (const auto& group : vel::CallGroups::grouped(calls, state.scenario.steps, grouping)) {
        const bool isFolded = folded.contains(group.id);
        MeasureItem header;
        header.kind = MeasureItem::Kind::header;
        header.key = "group:" + group.id;
        header.group = group.id;
        header.symbol = isFolded ? "chevron.right" : "chevron.down";
        header.text = group.title;
        // Counted from the whole group before the fold is considered, so a closed group still
        // shows its number of calls.
        header.detail = countText(group.calls.size());
        if (grouping == vel::CallGrouping::engine) header.detail += " · " + group.range();
        items.push_back(std::move(header));
        if (isFolded) continue;

        switch (grouping) {
        case vel::CallGrouping::engine:
            for (const auto& call : group.recent())
                items.push_back(callItem(state, call, false, group.id, measureBodyInset));
            break;
        case vel::CallGrouping::stepEngine:
            addEngineDisclosures(items, state, group);
            break;
        case vel::CallGrouping::step:
        // The time grouping has already returned above; naming it here keeps the switch complete
        // without a default.
        case vel::CallGrouping::time:
            addStepBody(items, state, group);
            break;
        }
    }

    // Grouping by engine has no steps to show, so the line for steps without calls is left out.
    if (grouping != vel::CallGrouping::engine) {
        if (auto idle = vel::CallGroups::idleSteps(calls, state.scenario.steps)) {
            MeasureItem line;
            line.kind = MeasureItem::Kind::idle;
            line.key = "idle";
            line.text = *idle + "  0회";
            items.push_back(std::move(line));
        }
    }
    return items;
}

} // namespace dravik
