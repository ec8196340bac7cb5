#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Catalog/Flows/WritingConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// The writing flow: the fast model rewrites one Korean text by the catalog's actions; results are kept by
// action title and saved as "글쓰기-결과.md".
//
// The observables may be read and written from any thread. Each action title has one current request:
// a newer request of the same action (from the screen or a step) makes the older one's writes void, and
// a screen press cancels that action's earlier button task.
class WritingRun : public DemoRun {
  public:
    WritingRun(const Scenario& scenario, WritingConfig config, RunContext context);

    const WritingConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }

    // The text being polished; starts as the first sample's.
    const quarn::Observable<std::string>& text() const { return text_; }
    void setText(std::string text) { text_.setIfChanged(std::move(text)); }
    // Index into config().actions of the action a live-paced step runs.
    const quarn::Observable<int>& selectedAction() const { return selectedAction_; }
    void setSelectedAction(int index) { selectedAction_.setIfChanged(index); }
    // By action title: the rewritten text, or while it streams the text so far.
    const quarn::Observable<std::map<std::string, std::string>>& results() const { return results_; }

    using DemoRun::run;
    // Rewrites `text` with one action, blocking in the calling task; throws the engine's failure.
    void run(const WritingConfig::Action& action);
    // The screen's press, main thread: cancels the action's earlier button task and launches a new one
    // whose failure is dropped (the pane keeps what the action last wrote).
    quarn::Task<void> press(const WritingConfig::Action& action);

    void perform(int step) override;
    Verdict verify() const override;
    // Steps build on those from the second on: the first only shows the text.
    std::vector<int> buildsOn(int step) const override { return stepsFrom(1, step); }

    // The saved file: every result in title order (code points), "## title\n\ntext" joined by blank lines.
    static std::string markdown(const std::map<std::string, std::string>& results);

  private:
    // Stores `text` under `title` when `ticket` is still that action's latest request.
    // Writes the action's result, or with none removes it, unless a later press of the action took over.
    void writeResult(const std::string& title, uint64_t ticket, const std::optional<std::string>& text);

    WritingConfig config_;
    RunContext context_;
    quarn::Observable<std::string> text_;
    quarn::Observable<int> selectedAction_;
    quarn::Observable<std::map<std::string, std::string>> results_;

    // Guards the request tickets.
    mutable std::mutex mutex_;
    std::map<std::string, uint64_t> tickets_;
    // The screen's button task per action title; main thread.
    std::map<std::string, quarn::Task<void>> pressed_;
};

} // namespace vel
