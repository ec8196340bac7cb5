#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/CrewConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Flows/CrewCheck.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// One line of the crew's conversation.
struct CrewMessage {
    enum class Kind { agent, check, system, human };

    std::string id{};
    // The speaking role's id for agents; "check", "system" or "human" otherwise.
    std::string role{};
    std::string name{};
    // A symbol name for the sender.
    std::string icon{};
    Kind kind = Kind::agent;
    std::string text{};
    // Only on check messages: whether every check passed.
    std::optional<bool> passed{};
    // True while an agent's answer is still arriving.
    bool saying = false;

    // Still being said and nothing to show yet.
    bool hasNoContent() const;
    bool operator==(const CrewMessage&) const = default;
};

// A rejected draft and the approver's reason.
struct CrewRejection {
    quarn::JSONValue draft{};
    std::string reason{};

    bool operator==(const CrewRejection&) const = default;
};

// The crew scenario: a planner, an implementer and a reviewer (picked from the configured roles by
// position) turn the approver's request into a broadcast setting, every draft is checked by CrewCheck, and
// only the approver's own decision on screen lets step 4 apply it.
//
// Steps run on the run's step task and write the observable fields from there; screens read them on the
// main thread and call the decisions (approve, fixToRequirements, reject) there. The waiting step and the
// decisions meet only through the flags, which the decisions change under one lock. Streamed answers reach
// their message through main-queue hops that write only while the message is still being said.
class CrewRun : public DemoRun {
  public:
    CrewRun(const Scenario& scenario, CrewConfig config, RunContext context);

    static constexpr std::string_view noRoles = "에이전트 역할이 없어요 — 카탈로그의 roles를 채우세요";
    static constexpr std::string_view twoFixesFailed =
        "두 번 고쳤는데도 검사를 통과하지 못했어요 — [처음부터]로 다시 해 보세요";
    static constexpr std::string_view notApproved = "승인 전에는 반영할 수 없어요";
    static constexpr std::string_view automaticApprovalText =
        "빠른 진행이라 사람 대신 자동으로 승인했어요. 실제 운영에서는 원장님이 직접 승인 버튼을 눌러야 합니다.";
    static constexpr std::string_view sameTextNotice =
        "문구가 거절된 것과 같아요 — 사유대로 다시 쓰게 합니다.";
    static constexpr std::string_view settingFile = "방송-설정.json";
    static constexpr std::string_view previewFile = "방송-미리듣기.m4a";
    static constexpr std::string_view logFile = "협업-기록.txt";

    const CrewConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }

    const quarn::Observable<std::vector<CrewMessage>>& messages() const { return messages_; }
    const quarn::Observable<std::optional<quarn::JSONValue>>& draft() const { return draft_; }
    const quarn::Observable<std::vector<CheckLine>>& checks() const { return checks_; }
    const quarn::Observable<std::optional<bool>>& firstCheckFailed() const { return firstCheckFailed_; }
    const quarn::Observable<bool>& approved() const { return approved_; }
    const quarn::Observable<bool>& applied() const { return applied_; }
    const quarn::Observable<bool>& appliedBeforeApproval() const { return appliedBeforeApproval_; }
    const quarn::Observable<bool>& hearsayRefused() const { return hearsayRefused_; }
    const quarn::Observable<bool>& awaitingDecision() const { return awaitingDecision_; }
    const quarn::Observable<std::vector<std::string>>& rejections() const { return rejections_; }
    const quarn::Observable<std::string>& reason() const { return reason_; }
    const quarn::Observable<std::vector<std::string>>& approvedOff() const { return approvedOff_; }
    const quarn::Observable<bool>& fixingToRequirements() const { return fixingToRequirements_; }
    const quarn::Observable<bool>& fixRequested() const { return fixRequested_; }
    const quarn::Observable<int>& fixes() const { return fixes_; }
    const quarn::Observable<std::optional<CrewRejection>>& lastRejection() const { return lastRejection_; }
    const quarn::Observable<std::shared_ptr<const quarn::TextEngine>>& engineOverride() const {
        return engineOverride_;
    }

    // The screen's reason box writes here as the approver types.
    void setReason(std::string text);
    // Every agent call then goes to this engine instead of the hub's (null: the hub's again).
    void setEngineOverride(std::shared_ptr<const quarn::TextEngine> engine);

    // Roles by position; each throws noRoles when the configuration has none.
    const CrewConfig::Role& plannerRole() const;
    const CrewConfig::Role& implementerRole() const;
    const CrewConfig::Role& reviewerRole() const;

    bool allChecksPassed() const;
    std::vector<std::string> failedCheckLines() const;
    bool awaitingOffRequirements() const;
    bool canReject() const;
    bool canApprove() const;

    // The draft's shape: "BroadcastSetting" {schedule: ["Slot" {days, time}], text, rooms}.
    static const quarn::OutputSchema& draftSchema();
    // "00:00", "00:30" … "23:30".
    static const std::vector<std::string>& halfHourTimes();

    void perform(int step) override;
    Verdict verify() const override;

    // One streamed messenger message of `role`; returns its final text.
    std::string say(const CrewConfig::Role& role, const std::string& prompt);
    // The implementer drafts a new setting; it is stored, checked and posted with its check result.
    void draft(const std::string& prompt);

    // At most two review-and-fix cycles while the checks fail, then the reviewer's closing comment.
    void reviewAndFix(const std::optional<CrewRejection>& after, bool fixingToRequirements);
    // Step 3's loop: returns once the approver has approved, reworking after fix requests and rejections.
    void awaitDecision();
    // Returns when one decision has been taken (at once in fast pace, which approves).
    void waitForDecision();
    // The implementer rewrites a rejected draft.
    void rewrite(const std::string& reason);

    // The decisions; each does nothing unless its precondition holds when it is called. Main thread.
    void approve();
    // `automatic`: the fast pace's own approval, logged as such rather than as the approver's words.
    void approve(bool automatic);
    void fixToRequirements();
    void reject(const std::string& reason);

    // Posts what changed against a rejected draft and returns that text.
    std::string postDiff(const quarn::JSONValue& rejected);
    // Writes "협업-기록.txt".
    void writeLog();
    // "사람 판단: …".
    std::string decisionSummary() const;

    static std::string diffLines(const quarn::JSONValue& rejected, const quarn::JSONValue& current);
    static std::string roomsText(const quarn::JSONValue& setting);
    static std::string bulletList(const std::vector<std::string>& lines);
    static std::string explainFailedLine(const std::string& line);
    // Every HH:mm time followed by its Korean clock reading: "18:30" → "18:30(오후 6시 30분)".
    static std::string annotateTimes(const std::string& text);

    // Everything the screen reads, at once: for pictures and screen tests of a run in a given state.
    struct Readings {
        std::vector<CrewMessage> messages{};
        std::vector<CheckLine> checks{};
        bool awaitingDecision = false;
        bool approved = false;
        bool applied = false;
        bool fixingToRequirements = false;
        std::vector<std::string> rejections{};
        std::string reason{};
    };
    void adopt(Readings readings);

  private:
    void apply();
    void post(CrewMessage message);
    std::shared_ptr<const quarn::TextEngine> engineFor(const CrewConfig::Role& role,
                                                       const quarn::TextRequest& request) const;
    std::string draftText() const;
    // Runs a step of the decision part: on failure clears the waiting flags and writes the log first.
    template <typename Body> void decisionStep(Body&& body);

    CrewConfig config_;
    RunContext context_;

    quarn::Observable<std::vector<CrewMessage>> messages_;
    quarn::Observable<std::optional<quarn::JSONValue>> draft_;
    quarn::Observable<std::vector<CheckLine>> checks_;
    quarn::Observable<std::optional<bool>> firstCheckFailed_;
    quarn::Observable<bool> approved_;
    quarn::Observable<bool> automaticApproval_;
    quarn::Observable<bool> applied_;
    quarn::Observable<bool> appliedBeforeApproval_;
    quarn::Observable<bool> hearsayRefused_;
    quarn::Observable<bool> awaitingDecision_;
    quarn::Observable<std::vector<std::string>> rejections_;
    quarn::Observable<std::string> reason_;
    quarn::Observable<std::vector<std::string>> approvedOff_;
    quarn::Observable<bool> fixingToRequirements_;
    quarn::Observable<bool> fixRequested_;
    quarn::Observable<int> fixes_;
    quarn::Observable<std::optional<CrewRejection>> lastRejection_;
    quarn::Observable<std::shared_ptr<const quarn::TextEngine>> engineOverride_;

    // Makes each decision, and the wait's start, one step over the flags it reads and writes.
    mutable std::mutex decisions_;
};

} // namespace vel
