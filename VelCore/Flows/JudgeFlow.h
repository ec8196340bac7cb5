#pragma once

#include <array>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/JudgeConfig.h"
#include "VelCore/Catalog/JudgeItem.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Judge/JudgePrep.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// One call of the judging set with the two prepared answers lined up.
struct JudgeRow {
    JudgeItem item{};
    std::optional<JudgeAnswer> a{};
    std::optional<JudgeAnswer> b{};
    // Titles of the choice fields on which A and B differ, in field order.
    std::vector<std::string> disagree{};

    const std::string& id() const { return item.id; }
    bool operator==(const JudgeRow& other) const = default;
};

// How far the answer sheet got.
struct JudgeProgress {
    int calls = 0;
    // Calls with every choice field labelled.
    int complete = 0;
    // Calls with some labels but not all.
    int partial = 0;
    // Labelled call-field pairs.
    int cells = 0;

    // "판정한 통화 C/N건[ · 일부만 고른 통화 P건] · K칸 기준".
    std::string line() const;
    bool operator==(const JudgeProgress& other) const = default;
};

// How often each engine gave the presenter's label on one field.
struct FieldScore {
    std::string field{};
    std::string title{};
    double a = 0;
    double b = 0;

    bool operator==(const FieldScore& other) const = default;
};

// Blind choices corrected for the shown order.
struct BlindTally {
    int aBetter = 0;
    int bBetter = 0;
    int same = 0;
    int bothWrong = 0;

    bool operator==(const BlindTally& other) const = default;
};

// The judging of two engines' prepared call summaries: step 0 loads the answers, step 1 fills the answer
// sheet from the set's truth at fast pace and otherwise waits until the presenter has judged every call or
// says the judging is done, step 2 writes the report. The sheet takes judgements until the judging step has
// ended, so the report holds what the screen shows. Labels agree by JSON value equality: a string never
// equals a boolean. Steps run on the run's tasks; the observed fields may be read and changed from any
// thread.
class JudgeRun : public DemoRun {
  public:
    static constexpr std::string_view reportName = "판정-결과.md";
    // Blind choice codes; any other value counts as both wrong.
    static constexpr int firstBetter = 1;
    static constexpr int secondBetter = 2;
    static constexpr int aboutSame = 3;

    JudgeRun(const Scenario& scenario, JudgeConfig config, RunContext context);

    const JudgeConfig& config() const { return config_; }
    // Disagreements first, then by call id; equal ids keep their set order.
    const quarn::Observable<std::vector<JudgeRow>>& rows() const { return rows_; }
    // The presenter's label of each choice field of each call: the answer sheet.
    const quarn::Observable<std::map<std::string, std::map<std::string, quarn::JSONValue>>>& human() const {
        return human_;
    }
    // The blind choice code of each call.
    const quarn::Observable<std::map<std::string, int>>& blind() const { return blind_; }
    // Nothing once the sheet is closed (takesJudgement).
    void setBlind(const std::string& call, int code);
    // True when the call's answers are shown B first.
    const quarn::Observable<std::map<std::string, bool>>& flipped() const { return flipped_; }

    // Step 0: the prepared answers of the configured set. Throws without the set or its answers.
    void loadPrepared();
    // Step 1 at fast pace: the truth of each call (A's labels where it has none) as the answer sheet, and
    // the blind choice for the answer with more hits (about the same on a tie).
    void autoJudge();
    // Step 2: "판정-결과.md".
    void writeReport();
    std::string reportText() const;

    // Option n of a choice field for the call: for a yes/no field 1 is yes and any other number no; for an
    // enumeration, a number outside 1 … options is ignored. Nothing once the sheet is closed.
    void setLabel(const std::string& call, const quarn::FieldSpec& field, int option);
    // The answer sheet is open: the judging step has not ended.
    bool takesJudgement() const;

    // The configured enumeration and yes/no fields, in order.
    std::vector<quarn::FieldSpec> choiceFields() const;
    // Per choice field with at least one labelled call.
    std::vector<FieldScore> fieldScores() const;
    // Means over fieldScores; 0 without any.
    double accuracyA() const;
    double accuracyB() const;
    BlindTally blindTally() const;
    JudgeProgress progress() const;
    bool isComplete(const std::string& call) const;
    // The first row's engine titles, or "A" and "B"; titles that read the same (one model judged twice)
    // with their letter after them, "Qwen3.5 9B (A)".
    std::string nameA() const;
    std::string nameB() const;
    // The same names for one row (none: "A" and "B").
    static std::pair<std::string, std::string> names(const JudgeRow* row);

    // Whether the call at position `index` of the set shows B first; one generator per load, drawn once a
    // call in set order.
    static std::vector<bool> flips(const std::string& setID, size_t count);

    // The step where the presenter judges.
    static constexpr int judgingStep = 1;
    // While the judging step waits: what it waits for.
    static constexpr std::string_view awaitedJudgement = "판정을 기다립니다 — 숫자 키나 버튼으로 고르세요";
    // Every call is judged both ways the screen offers: a label for each choice field, and a blind choice.
    bool isJudged() const;
    // The presenter says the judging is done: the waiting judging step ends with the sheet as it is. Taken
    // only while the judging step runs; returns whether it was.
    bool finishJudging();
    // What the judging step still waits for: none once every call is judged or the presenter said the
    // judging is done.
    std::optional<std::string> awaitedJudging() const;

    void perform(int step) override;
    Verdict verify() const override;

  private:
    JudgeConfig config_;
    RunContext context_;
    quarn::Observable<std::vector<JudgeRow>> rows_;
    quarn::Observable<std::map<std::string, std::map<std::string, quarn::JSONValue>>> human_;
    quarn::Observable<std::map<std::string, int>> blind_;
    quarn::Observable<std::map<std::string, bool>> flipped_;
    // Said during the judging step that runs now.
    std::atomic<bool> judgingDone_{false};
};

} // namespace vel
