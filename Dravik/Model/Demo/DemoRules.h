#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelCore/Prepare/ScenarioReadiness.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

// The primary control of a demo window's control bar, chosen from the run's state alone.
struct PrimaryControl {
    enum class Kind { nextScenario, step, end };

    Kind kind = Kind::end;
    // The step button's step.
    int step = -1;
    std::string text;
    std::string symbol;
    // The step button while the run is idle; the next-scenario button once the run is finished.
    bool enabled = false;
    // "끝" in green rather than the secondary colour.
    bool finished = false;

    bool operator==(const PrimaryControl&) const = default;
};

// The next scenario once finished, else the step button of the next waiting or failed step, else a
// disabled next scenario (the last step still runs), else "끝". A scenario that cannot run on this
// computer (`blocked`) offers no step: the next scenario, enabled, else "끝".
PrimaryControl primaryControl(const vel::RunState& state, bool busy, bool hasNext, bool blocked = false);
// The step button's title for `step` of `scenario`: "시작" for the first, "다음: <title>" for the others,
// "다시: <title>" after the step failed. Hints name the button by it.
std::string stepButtonTitle(const vel::Scenario& scenario, int step, bool failed = false);
// Every title the step button may show for `step`: as it comes, and after it failed.
std::vector<std::string> stepButtonTitles(const vel::Scenario& scenario, int step);
// What a hint says to press for `step`: its title in brackets with the object particle ("[다음: 번역]을").
std::string pressText(const vel::Scenario& scenario, int step, bool failed = false);

// What the control bar shows beside a failed step, from the scenario's readiness.
struct FailureOffer {
    // "준비": something the scenario needs is known to be missing, or is being prepared.
    bool prepare = false;
    // For a scenario that cannot run here: "이 컴퓨터에서 불가", with " — <reason>" unless the failure
    // already says it.
    std::optional<std::string> unavailable;

    bool operator==(const FailureOffer&) const = default;
};
// `known`: whether a resource's status has been read; until then every resource counts as missing, so
// preparation is offered only once each missing resource is known to be missing.
FailureOffer failureOffer(const vel::ScenarioReadiness& readiness, const std::string& failure,
                          const std::function<bool(const vel::ResourceID&)>& known);

// What the demo window says of a scenario that cannot run on this computer, for the readiness' reason:
// why, and what the presenter can do instead (the next scenario of the show, or another of the package).
struct BlockedLook {
    static constexpr const char* title = "이 컴퓨터에서는 보여 줄 수 없는 시나리오예요";
    static constexpr const char* symbol = "xmark.octagon";
    // The screen's description: the reason, then what to do instead.
    static std::string description(const std::string& reason, bool hasNext);
    // The control bar's status: "이 컴퓨터에서 불가 — <reason>", then what to do instead.
    static std::string barText(const std::string& reason, bool hasNext);
    // The presenter note of every step.
    static std::string note(const std::string& reason);
};
// The reason a scenario cannot run on this computer, when it cannot.
std::optional<std::string> blockedReason(const vel::ScenarioReadiness& readiness);

// What a hint says to press to reach `step` from where the run stands: the start first while nothing has
// begun ("[시작] → [다음: 번역]을"), else the step's own title ("[다음: 번역]을").
std::string pressTextFrom(const vel::RunState& state, int step);

// What a text says to press to take the failed `step` again ("[다시: 번역]을").
std::string retryPressText(const vel::Scenario& scenario, int step);

// The step the bar offers again after it failed, or none while no step has failed.
std::optional<int> failedStep(const vel::RunState& state);
// What a screen says in the place of its start hint once `step` failed: which step failed and the bar's
// button that takes it again (the reason stands in the bar beside it).
std::string failedStepText(const vel::Scenario& scenario, int step);
// failedStepText of the failed step, when one failed; with `step`, only when that step is the one.
std::optional<std::string> failureText(const vel::RunState& state, std::optional<int> step = std::nullopt);

// The step the presenter notes show: the running step, else the next one to start, else the last begun,
// never past the last step; none for a scenario without steps.
std::optional<int> notesStep(const vel::RunState& state);

// How a step's mark is drawn in the step bar.
// `awaiting`: the running step waits for a person's own input (a mark, a signature, a judgement).
enum class StepMark { next, waiting, running, awaiting, done, failed };
StepMark stepMark(const vel::RunState& state, int step);

// The note shown for step `step`: a live call's first four steps have fixed texts, others the catalog's.
std::string noteText(const vel::Scenario& scenario, int step, bool live);

} // namespace dravik
