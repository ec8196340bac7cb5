#pragma once

// A fixed engine-call log for the measurement list: a three-step scenario whose log holds a preparation
// call, a step run twice, paged calls, a call without a page and a button press after the steps. The
// gallery draws it; tests and benchmarks use it too.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Run/RunState.h"

namespace dravik::fixtures {

inline vel::Scenario measureScenario() {
    vel::Scenario scenario;
    scenario.id = "t.measure";
    scenario.title = "서류 읽고 요약하기";
    scenario.steps = {{"녹음 받아쓰기", ""}, {"서류 읽기", ""}, {"요약 쓰기", ""}};
    return scenario;
}

inline const quarn::EngineLabel& measureTextEngine() {
    static const quarn::EngineLabel label{"ollama.qwen3.5:9b", "Qwen3.5 9B", "Ollama",
                                          quarn::EngineLabel::Kind::ollama};
    return label;
}

inline quarn::Usage measureUsage(double total, std::optional<double> tokensPerSecond = std::nullopt,
                                 std::optional<double> firstToken = std::nullopt,
                                 std::optional<double> charsPerSecond = std::nullopt) {
    quarn::Usage usage;
    usage.totalSeconds = total;
    usage.tokensPerSecond = tokensPerSecond;
    usage.firstTokenSeconds = firstToken;
    usage.charsPerSecond = charsPerSecond;
    return usage;
}

// Records one call as `origin` made it.
inline void recordCall(vel::RunState& state, vel::CallOrigin origin, const quarn::EngineLabel& label,
                       std::string what, const quarn::Usage& usage, std::optional<int> page = std::nullopt) {
    auto bound = vel::CallOrigin::bind(origin);
    state.record(label, std::move(what), usage, page);
}

// The fixed log, in this order: preparation; step 1 twice (the first attempt superseded); step 2 with
// pages 2, 1, 2 and a call without a page; step 3; a button press.
inline std::shared_ptr<vel::RunState> measureLog(quarn::MainQueue& queue = quarn::MainQueue::shared(),
                                                 vel::Scenario scenario = measureScenario()) {
    auto state = std::make_shared<vel::RunState>(std::move(scenario), queue);
    const auto& text = measureTextEngine();
    recordCall(*state, vel::CallOrigin::prep(), text, "미리 올리기", measureUsage(4.2));

    state->begin(0);
    recordCall(*state, vel::CallOrigin::stepAt(0), quarn::EngineLabel::speech(), "녹음 받아쓰기",
               measureUsage(3.1, std::nullopt, std::nullopt, 41.6));
    state->fail(0, std::runtime_error("멈췄어요"));
    state->begin(0);
    recordCall(*state, vel::CallOrigin::stepAt(0), quarn::EngineLabel::speech(), "녹음 받아쓰기",
               measureUsage(2.8, std::nullopt, std::nullopt, 46.3));
    state->finish(0);

    state->begin(1);
    recordCall(*state, vel::CallOrigin::stepAt(1), quarn::EngineLabel::vision(), "글자 읽기",
               measureUsage(1.4), 2);
    recordCall(*state, vel::CallOrigin::stepAt(1), quarn::EngineLabel::vision(), "글자 읽기",
               measureUsage(1.2), 1);
    recordCall(*state, vel::CallOrigin::stepAt(1), text, "표 정리", measureUsage(5.2, 31.4, 0.7), 2);
    recordCall(*state, vel::CallOrigin::stepAt(1), text, "합계 맞추기", measureUsage(2.0, 33.0, 0.5));
    state->finish(1);

    state->begin(2);
    recordCall(*state, vel::CallOrigin::stepAt(2), text, "요약", measureUsage(8.5, 28.2, 0.6));
    state->finish(2);

    recordCall(*state, vel::CallOrigin::button(), quarn::EngineLabel::apple(), "다시 말하기",
               measureUsage(1.1, std::nullopt, 0.3, 120.0));
    return state;
}

} // namespace dravik::fixtures
