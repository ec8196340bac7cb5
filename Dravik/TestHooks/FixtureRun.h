#pragma once

#include <memory>
#include <string>

#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/CallControl.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace dravik {

// The scripted run of the fixture scenarios: each step streams a few words for a second, records one
// engine call and saves one file. Built into programs with the test hooks only.
class FixtureRun : public vel::DemoRun {
  public:
    static constexpr double stepSeconds = 1.0;
    static constexpr int ticksPerStep = 10;

    explicit FixtureRun(std::shared_ptr<vel::RunState> state);

    // The fixture scenarios' ids: "t.steps", and "t.call" played by FixtureCallRun.
    static bool isFixture(const vel::Scenario& scenario);
    // The run of a fixture scenario.
    static std::shared_ptr<vel::DemoRun> make(const vel::Scenario& scenario, quarn::MainQueue& queue);
    static const quarn::EngineLabel& engine();

    // The text streamed so far by the steps.
    const quarn::Observable<std::string>& text() const { return text_; }

    void perform(int step) override;
    vel::Verdict verify() const override;

  private:
    quarn::Observable<std::string> text_;
};

// The fixture call scenario: a scripted run that also takes a call's mode and guide position.
class FixtureCallRun : public FixtureRun, public vel::CallControl {
  public:
    explicit FixtureCallRun(std::shared_ptr<vel::RunState> state)
        : FixtureRun(state), mode_(vel::CallMode::recording, state->queue()) {}

    vel::CallMode mode() const override { return mode_.get(); }
    void setMode(vel::CallMode mode) override { mode_.setIfChanged(mode); }
    int guideIndex() const override { return guideIndex_; }
    void setGuideIndex(int index) override { guideIndex_ = index; }
    quarn::Subscription onModeChange(std::function<void(vel::CallMode)> listener) override {
        return mode_.subscribe(std::move(listener));
    }

  private:
    quarn::Observable<vel::CallMode> mode_;
    int guideIndex_ = 0;
};

} // namespace dravik
