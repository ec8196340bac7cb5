/*
 * Plays a fixture scenario from a fixed script, with no model behind it. `make` picks the run type
 * by scenario id; each `perform` then streams a heading and ten words into one text, records an
 * engine call and saves the text, and `verify` passes when the run has as many saved outputs as
 * steps. The text carries over from step to step, so a later file also holds what earlier steps
 * wrote.
 */
#include "Dravik/TestHooks/FixtureRun.h"

#include <chrono>

#include "QuarnSupport/CancelToken.h"
#include "VelCore/Run/RunState.h"

namespace dravik {

namespace {

// `perform` indexes this by tick, so it needs at least `ticksPerStep` (10) entries.
constexpr const char* fixtureWords[] = {
    "**단계**", "하나씩", "글이", "흘러", "나옵니다:", "로컬", "모델이", "쓰는", "것처럼", "보여요."};

} // namespace

FixtureRun::FixtureRun(std::shared_ptr<vel::RunState> state)
    : DemoRun(state), text_(std::string(), state->queue()) {}

bool FixtureRun::isFixture(const vel::Scenario& scenario) {
    return scenario.id == "t.steps" || scenario.id == "t.call";
}

// An id other than "t.call" gets the plain run, known or not, so callers ask `isFixture` first.
std::shared_ptr<vel::DemoRun> FixtureRun::make(const vel::Scenario& scenario, quarn::MainQueue& queue) {
    auto state = std::make_shared<vel::RunState>(scenario, queue);
    if (scenario.id == "t.call") return std::make_shared<FixtureCallRun>(state);
    return std::make_shared<FixtureRun>(state);
}

const quarn::EngineLabel& FixtureRun::engine() {
    static const quarn::EngineLabel label{.id = "fixture.script",
                                          .title = "대본 엔진",
                                          .detail = "고정 대본",
                                          .kind = quarn::EngineLabel::Kind::ollama};
    return label;
}

void FixtureRun::perform(int step) {
    auto started = std::chrono::steady_clock::now();
    text_.update([step](std::string& text) {
        if (!text.empty()) text += "\n\n";
        text += "## " + std::to_string(step + 1) + "단계\n";
    });
    for (int tick = 0; tick < ticksPerStep; ++tick) {
        // 1.0 / 10 gives 0.1 s before each word, about a second a step.
        quarn::sleepFor(std::chrono::duration<double>(stepSeconds / ticksPerStep));
        text_.update([tick](std::string& text) {
            text += fixtureWords[tick];
            text += ' ';
        });
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state().record(engine(), "고정 대본 " + std::to_string(step + 1), quarn::Usage{.totalSeconds = seconds});
    // Steps count from 0 but names from 1: step 1 saves "step-2.md", holding both headings.
    state().save(text_.get(), "step-" + std::to_string(step + 1) + ".md");
}

vel::Verdict FixtureRun::verify() const {
    auto outputs = state().outputs().get();
    bool passed = outputs.size() == static_cast<size_t>(state().stepCount());
    return {.passed = passed, .lines = {"저장한 파일 " + std::to_string(outputs.size()) + "개"}};
}

} // namespace dravik
