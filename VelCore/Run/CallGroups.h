#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VelCore/Catalog/Step.h"
#include "VelCore/Run/EngineCall.h"

namespace vel {

// How the measurement list groups the engine-call log; stored as its raw value.
enum class CallGrouping { step, engine, stepEngine, time };

inline constexpr CallGrouping allCallGroupings[] = {CallGrouping::step, CallGrouping::engine,
                                                    CallGrouping::stepEngine, CallGrouping::time};
std::string_view callGroupingRawValue(CallGrouping grouping);
std::string_view callGroupingTitle(CallGrouping grouping);
// Absent for anything but the four raw values.
std::optional<CallGrouping> callGroupingNamed(std::string_view raw);

// The calls of one page, for flows that work page by page.
struct CallPage {
    int page = 0;
    std::vector<EngineCall> calls{};

    bool operator==(const CallPage&) const = default;
};

// One group of the measurement list; identified by `id`.
struct CallGroup {
    std::string id{};
    std::string title{};
    std::vector<EngineCall> calls{};

    bool operator==(const CallGroup&) const = default;

    // The shortest and longest call as durations, "0.4초~12초", or one duration when they read the same.
    std::string range() const;
    // Newest first.
    std::vector<EngineCall> recent() const;
    // One group per engine, in the order of each engine's first call.
    std::vector<CallGroup> engines() const;
    // Calls with a page, by ascending page.
    std::vector<CallPage> pages() const;
    // Calls without a page, newest first.
    std::vector<EngineCall> loose() const;
};

// Grouping of a log without state of its own; RunState applies it to its log.
namespace CallGroups {

// "엔진 3.2초 · 35 토큰/초", the rate only when the call has one.
std::string pageLine(const EngineCall& call);

std::vector<CallGroup> byEngine(const std::vector<EngineCall>& calls);
std::vector<CallGroup> grouped(const std::vector<EngineCall>& calls, const std::vector<Step>& steps,
                               CallGrouping grouping);
// "1. 듣기 · 3. 저장": the steps no call came from; absent when every step made a call.
std::optional<std::string> idleSteps(const std::vector<EngineCall>& calls, const std::vector<Step>& steps);

} // namespace CallGroups

} // namespace vel
