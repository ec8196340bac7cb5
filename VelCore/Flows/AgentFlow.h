#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuarnSupport/Observable.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Catalog/Flows/AgentConfig.h"
#include "VelCore/Flows/AgentRecords.h"
#include "VelCore/Flows/AgentLedgerTools.h"
#include "VelCore/Run/DemoRun.h"

namespace vel {

// The accounting assistant: answers questions about the clinic's books by letting a local model call the
// ledger tools, never by inventing figures; saves the procedure of an answer as a skill and replays it.
//
// Step bodies and the screen's actions run on the run's tasks; one agent operation at a time (`busy`).
// The observable fields may be read from any thread and notify on the main queue; the screen writes
// `question` and calls `ask` and `saveSkill` from the main thread.
class AgentRun : public DemoRun {
  public:
    using Clock = std::chrono::steady_clock;

    AgentRun(const Scenario& scenario, AgentConfig config, RunContext context);

    const AgentConfig config;
    const RunContext context;
    // Absent when the ledger could not be loaded; every step then fails.
    const std::optional<LedgerTools> tools;

    quarn::Observable<std::vector<AgentTurn>> turns;
    quarn::Observable<std::vector<AgentSkill>> skills;
    quarn::Observable<std::string> question;
    // Agent operations under way: an answer counts one; a save one for the request and one while naming.
    quarn::Observable<int> busy;

    void perform(int step) override;
    Verdict verify() const override;
    bool isBusy() const override;

    // From the question bar: refused (invalid task) for "" or while anything of the run is under way.
    quarn::Task<void> ask(const std::string& text);
    // From a turn's save button: refused (invalid task) while anything of the run is under way.
    quarn::Task<void> saveSkill(const AgentTurn& turn);
    SkillMark skillMark(const AgentTurn& turn) const;
    AnswerTime answerTime(const AgentTurn& turn) const;
    // The day overview of "2026-09-30"; empty without the ledger.
    std::vector<std::pair<std::string, std::string>> overview() const;
    std::string systemPrompt() const;

    // Answers one question in a new turn, blocking (on a run task): through a saved skill when one fits,
    // else by at most six tool cycles with the main local model.
    void answer(const std::string& text);
    void finish(const std::string& turnId, Clock::time_point startedAt);

    // Names the turn's procedure with the fast model and appends it as a skill; blocking.
    void nameSkill(const AgentTurn& turn);
    std::optional<AgentSkill> findSkill(const std::string& text, const std::string& turnId);
    void answerWithSkill(const std::string& text, const AgentSkill& skill, const std::string& turnId);

    // (title line, file name) of the export.
    static std::pair<std::string, std::string> exportTitle(AgentConfig::Skin skin, const std::string& org);
    // Writes the conversation into the run folder; throws when it cannot be written.
    void exportConversation();

    static constexpr int maxToolCycles = 6;
    static constexpr std::string_view overviewDay = "2026-09-30";

  private:
    void runToolCycles(const std::string& text, const std::string& turnId);
    void changeTurn(const std::string& turnId, const std::function<void(AgentTurn&)>& change);
    // Sets the streamed text only while the turn is asking and not done: a late piece never overwrites
    // the final answer.
    void streamInto(const std::string& turnId, const std::string& text);
    void addLoad(const std::string& turnId, const quarn::Usage& usage);
    void replaySkill();
};

} // namespace vel
