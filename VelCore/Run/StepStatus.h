#pragma once

#include <string>
#include <string_view>

namespace vel {

// The state of one step of a run.
struct StepStatus {
    enum class Kind { waiting, running, done, failed };

    Kind kind = Kind::waiting;
    // The text shown on a failed step; empty otherwise.
    std::string error{};

    static StepStatus waiting() { return {}; }
    static StepStatus running() { return {Kind::running, {}}; }
    static StepStatus done() { return {Kind::done, {}}; }
    static StepStatus failed(std::string text) { return {Kind::failed, std::move(text)}; }

    bool operator==(const StepStatus&) const = default;
    bool isDone() const { return kind == Kind::done; }
};

// How fast a flow plays its scenes; the application makes every run `live`, and flows decide what `fast`
// shortens.
enum class Pace { live, fast };

std::string_view paceName(Pace pace);

} // namespace vel
