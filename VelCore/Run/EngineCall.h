#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnSupport/TaskContext.h"

namespace vel {

// What caused an engine call. Bound to the task that makes the call, so a step's work task and a button
// task that interleave record their calls apart, and inherited by the tasks a step starts.
struct CallOrigin {
    enum class Kind { prep, step, button };

    Kind kind = Kind::prep;
    // The step's index for `step`; 0 otherwise.
    int step = 0;

    static CallOrigin prep() { return {}; }
    static CallOrigin stepAt(int index) { return {Kind::step, index}; }
    static CallOrigin button() { return {Kind::button, 0}; }

    bool operator==(const CallOrigin&) const = default;
    size_t hash() const;

    // The origin bound to the current task; `prep` where nothing bound one.
    static CallOrigin current();
    // Binds `origin` to the current thread's task, and to the tasks it creates, until the scope ends.
    [[nodiscard]] static quarn::TaskContextScope bind(CallOrigin origin);
};

// One logged engine call.
struct EngineCall {
    // A fresh UUID per recorded call.
    std::string id{};
    quarn::EngineLabel label{};
    // What the call was for, a short Korean phrase of the flow.
    std::string what{};
    quarn::Usage usage{};
    CallOrigin origin{};
    // The page worked on, for flows that go page by page.
    std::optional<int> page{};
    // For a call of a step: how often that step had been begun when the call was recorded; 0 otherwise.
    int attempt = 0;

    bool operator==(const EngineCall&) const = default;
    size_t hash() const;
};

} // namespace vel

template <> struct std::hash<vel::CallOrigin> {
    size_t operator()(const vel::CallOrigin& origin) const { return origin.hash(); }
};
template <> struct std::hash<vel::EngineCall> {
    size_t operator()(const vel::EngineCall& call) const { return call.hash(); }
};
