#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/CompareConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Engines/EngineRole.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// One engine's answer in the comparison, identified by its label's id.
struct BrainAnswer {
    EngineRole role = EngineRole::main;
    quarn::EngineLabel label{};
    // The model's bytes as the model catalog lists them (0 when it does not) for a model of the local
    // server; none for any other engine.
    std::optional<int64_t> size{};
    // Grows while the answer is written; the final text once collected; empty after a refusal.
    std::string text{};
    // The finished answer's measurements; none until then, and for a refusal.
    std::optional<quarn::Usage> usage{};
    // Waits for its turn while the local models answer one at a time.
    bool waiting = false;
    // The engine's refusal message.
    std::optional<std::string> refused{};
    std::chrono::system_clock::time_point started{};

    bool operator==(const BrainAnswer&) const = default;
    // Nothing more is written into a finished answer.
    bool finished() const { return usage.has_value() || refused.has_value(); }
};

// The comparison flow: one question put to the distinct engines of the hub's roles (fast, main, second),
// their answers side by side while they are written, saved with their measurements as "모델-답.md". With
// the hub's runTogether off the local models answer one after another, smallest first.
//
// The observables may be read and written from any thread; step 1 runs on the step's task and the engine
// jobs on its child tasks.
class CompareRun : public DemoRun {
  public:
    using Brains = std::vector<std::pair<EngineRole, EngineHub::Engine>>;
    // A job's result: the final text and its usage, or none when the engine refused.
    using Reply = std::optional<std::pair<std::string, quarn::Usage>>;

    CompareRun(const Scenario& scenario, CompareConfig config, RunContext context);

    const CompareConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }

    // The question; the screen may change it. Step 1 takes it when it begins.
    const quarn::Observable<std::string>& prompt() const { return prompt_; }
    void setPrompt(std::string prompt) { prompt_.setIfChanged(std::move(prompt)); }
    // One answer per engine in engine order; empty until step 1 first runs.
    const quarn::Observable<std::vector<BrainAnswer>>& answers() const { return answers_; }
    // The engines to ask instead of the hub's distinct ones, when set.
    const quarn::Observable<std::optional<Brains>>& brains() const { return brains_; }
    void setBrains(std::optional<Brains> brains) { brains_.set(std::move(brains)); }

    // The engines taking part: role and label of `brains`, or of the hub's distinct engines.
    std::vector<std::pair<EngineRole, quarn::EngineLabel>> engines() const;

    void perform(int step) override;
    Verdict verify() const override;
    // Steps build on those from the second on: the first only shows the question to ask.
    std::vector<int> buildsOn(int step) const override { return stepsFrom(1, step); }

    // The saved file: one section per answer, in order.
    static std::string markdown(const std::vector<BrainAnswer>& answers);

  private:
    void askEngines();
    // Applies `change` to answer `index` of the list of `generation`, unless a newer step replaced the list,
    // the index is past its end or the answer is finished.
    void writeAnswer(uint64_t generation, size_t index, const std::function<void(BrainAnswer&)>& change);
    Brains chosenEngines() const;
    std::optional<int64_t> catalogSize(const std::string& tag) const;

    CompareConfig config_;
    RunContext context_;
    quarn::Observable<std::string> prompt_;
    quarn::Observable<std::vector<BrainAnswer>> answers_;
    quarn::Observable<std::optional<Brains>> brains_;
    // Which list of answers is current; changed only inside the answers' update, so every write compares it
    // under the same lock.
    uint64_t generation_ = 0;
};

} // namespace vel
