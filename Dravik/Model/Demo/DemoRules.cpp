/*
 * Derives the wording and state of a demo's controls, hints and notes from a run and its
 * scenario's readiness, storing nothing. stepButtonTitle is the one source of the step button's
 * words: primaryControl puts them on the button and pressText wraps them for hints, so changing a
 * title there changes both. failedStep decides whether failureText has anything to say. Blocked
 * scenarios get their words from failureOffer and BlockedLook instead.
 */
#include "Dravik/Model/Demo/DemoRules.h"

#include <algorithm>
#include <array>

#include "QuarnSupport/KoreanParticle.h"

namespace dravik {

namespace {

// noteText indexes this by step number, so the entries must stay in step order. Adjacent literals
// join into one entry; only a comma starts the next.
constexpr std::array<const char*, 4> liveCallNotes = {
    "실제 전화가 왔다고 생각해 주세요. 이번에는 대본이 없습니다 — 시연자(또는 손님)가 가이드만 보고 고객 "
    "역할을 "
    "합니다.",
    "AI가 그 자리에서 인사를 말합니다. 미리 녹음한 소리가 아닙니다. 인사가 끝나면 마이크가 열립니다.",
    "가이드를 보며 자기 말로 말하세요. 말을 마치고 잠깐 쉬면(또는 스페이스 바) AI가 알아듣고 답합니다. "
    "손님에게 "
    "직접 말해 보게 하면 더 좋습니다. AI가 말하는 동안에는 마이크를 듣지 않습니다.",
    "방금 나눈 대화를 로컬 모델이 정리합니다. 매번 다른 대화라 정리도 매번 다릅니다.",
};

// A step out of range gives an empty title instead of reading past the list, so callers need not
// check first.
std::string stepTitle(const vel::Scenario& scenario, int step) {
    const auto& steps = scenario.steps;
    return step >= 0 && step < static_cast<int>(steps.size()) ? steps[step].title : std::string();
}

} // namespace

FailureOffer failureOffer(const vel::ScenarioReadiness& readiness, const std::string& failure,
                          const std::function<bool(const vel::ResourceID&)>& known) {
    FailureOffer offer;
    switch (readiness.kind) {
    case vel::ScenarioReadiness::Kind::blocked: {
        std::string text = readiness.label();
        // An empty reason counts as found in any text, so no dangling dash is added for it.
        if (failure.find(readiness.reason) == std::string::npos) text += " — " + readiness.reason;
        offer.unavailable = std::move(text);
        break;
    }
    case vel::ScenarioReadiness::Kind::needsPreparation:
        // One missing resource whose status is unread holds the offer back. An empty list passes,
        // so preparation is then offered.
        offer.prepare = std::all_of(readiness.missing.begin(), readiness.missing.end(), known);
        break;
    case vel::ScenarioReadiness::Kind::preparing:
        // The sheet shows the preparation under way.
        offer.prepare = true;
        break;
    case vel::ScenarioReadiness::Kind::ready:
        break;
    }
    return offer;
}

std::string stepButtonTitle(const vel::Scenario& scenario, int step, bool failed) {
    // Failure is tested before the step number, so a failed first step reads "다시: " with its
    // title, not "시작".
    if (failed) return "다시: " + stepTitle(scenario, step);
    return step == 0 ? "시작" : "다음: " + stepTitle(scenario, step);
}

std::string pressText(const vel::Scenario& scenario, int step, bool failed) {
    const std::string title = stepButtonTitle(scenario, step, failed);
    // The object particle depends on the final sound of the word before it, so it is chosen for
    // the bare title, without the bracket.
    return "[" + title + "]" + std::string(quarn::particleFor(title, quarn::Particle::object));
}

std::vector<std::string> stepButtonTitles(const vel::Scenario& scenario, int step) {
    return {stepButtonTitle(scenario, step), stepButtonTitle(scenario, step, true)};
}

std::string pressTextFrom(const vel::RunState& state, int step) {
    // An absent next step does not equal 0, so a run with nothing left to start gets the short
    // form.
    const bool atStart = state.nextStep() == 0 && !state.isRunning();
    if (!atStart || step == 0) return pressText(state.scenario, step);
    return "[시작] → " + pressText(state.scenario, step);
}

std::string retryPressText(const vel::Scenario& scenario, int step) {
    return pressText(scenario, step, true);
}

std::optional<int> failedStep(const vel::RunState& state) {
    // Relies on nextStep naming the failed step itself; a failure at any other step is not
    // reported here.
    const auto next = state.nextStep();
    if (!next || state.statusOf(*next).kind != vel::StepStatus::Kind::failed) return std::nullopt;
    return next;
}

std::string failedStepText(const vel::Scenario& scenario, int step) {
    const std::string title = stepTitle(scenario, step);
    return "‘" + title + "’ 단계가 실패했어요. 이유는 아래 막대에 있고, " + pressText(scenario, step, true) +
           " 누르면 다시 합니다";
}

std::optional<std::string> failureText(const vel::RunState& state, std::optional<int> step) {
    const auto failed = failedStep(state);
    // Without a step any failure qualifies; with one, a failure elsewhere gives nothing.
    if (!failed || (step && *step != *failed)) return std::nullopt;
    return failedStepText(state.scenario, *failed);
}

std::optional<std::string> blockedReason(const vel::ScenarioReadiness& readiness) {
    if (readiness.kind != vel::ScenarioReadiness::Kind::blocked) return std::nullopt;
    return readiness.reason;
}

namespace {

std::string insteadText(bool hasNext) {
    return hasNext ? "[다음 시나리오]로 넘어가세요" : "이 컴퓨터에서 되는 다른 시나리오를 보여 주세요";
}

} // namespace

std::string BlockedLook::description(const std::string& reason, bool hasNext) {
    return reason + "\n" + insteadText(hasNext);
}

std::string BlockedLook::barText(const std::string& reason, bool hasNext) {
    return "이 컴퓨터에서 불가 — " + reason + " · " + insteadText(hasNext);
}

std::string BlockedLook::note(const std::string& reason) {
    return "이 시나리오는 이 컴퓨터에서 돌릴 수 없어요 — " + reason +
           ". 이 컴퓨터에서 되는 시나리오로 넘어가세요.";
}

PrimaryControl primaryControl(const vel::RunState& state, bool busy, bool hasNext, bool blocked) {
    const bool finished = state.isFinished();
    // Comes before the step button so that a blocked scenario with a successor moves on at once.
    // The busy flag has no say here.
    if ((finished || blocked) && hasNext)
        return {.kind = PrimaryControl::Kind::nextScenario,
                .text = "다음 시나리오",
                .symbol = "forward.end.fill",
                .enabled = true};
    // Blocking hides the next step even when the run has one, so control falls through to the end
    // button.
    if (auto next = blocked ? std::nullopt : state.nextStep()) {
        const int i = *next;
        const bool failed = state.statusOf(i).kind == vel::StepStatus::Kind::failed;
        std::string text = stepButtonTitle(state.scenario, i, failed);
        return {.kind = PrimaryControl::Kind::step,
                .step = i,
                .text = std::move(text),
                .symbol = i == 0 ? "play.fill" : "arrow.right",
                .enabled = !busy};
    }
    // Reached only while unfinished and with no step to start, since the finished and blocked
    // cases returned above. The enabled flag keeps its default, false.
    if (hasNext)
        return {.kind = PrimaryControl::Kind::nextScenario,
                .text = "다음 시나리오",
                .symbol = "forward.end.fill"};
    return {
        .kind = PrimaryControl::Kind::end, .text = "끝", .symbol = "flag.checkered", .finished = finished};
}

std::optional<int> notesStep(const vel::RunState& state) {
    const int count = state.stepCount();
    // Must return before the clamp, whose upper bound would be -1, below its lower one.
    if (count == 0) return std::nullopt;
    int k = state.current().get();
    if (!state.isRunning()) k = state.nextStep().value_or(k);
    // Keeps the index usable for lookups: with three steps, -1 becomes 0 and 3 becomes 2.
    return std::clamp(k, 0, count - 1);
}

StepMark stepMark(const vel::RunState& state, int step) {
    switch (state.statusOf(step).kind) {
    case vel::StepStatus::Kind::running:
        // The awaited flag belongs to the run, not to a step, so it counts only for the current
        // one.
        return state.awaited().get() && state.current().get() == step ? StepMark::awaiting
                                                                      : StepMark::running;
    case vel::StepStatus::Kind::done:
        return StepMark::done;
    case vel::StepStatus::Kind::failed:
        return StepMark::failed;
    case vel::StepStatus::Kind::waiting:
        break;
    }
    // Only a waiting step gets this far; a failed one keeps its failed mark even when it is next.
    return state.nextStep() == step ? StepMark::next : StepMark::waiting;
}

std::string noteText(const vel::Scenario& scenario, int step, bool live) {
    // Live steps past the fixed texts fall through to the scenario's own note.
    if (live && step >= 0 && step < static_cast<int>(liveCallNotes.size())) return liveCallNotes[step];
    if (step < 0 || step >= static_cast<int>(scenario.steps.size())) return {};
    return scenario.steps[step].note;
}

} // namespace dravik
