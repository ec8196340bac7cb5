#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/ReportConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Engines/EngineRole.h"
#include "VelCore/Report/AttendanceReport.h"
#include "VelCore/Report/ReportData.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// One engine's reading of the report.
struct Opinion {
    EngineRole role = EngineRole::main;
    quarn::EngineLabel engine{};
    // The answer so far, then the final answer.
    std::string text{};
    // Final, and its numbers compared with the report's facts.
    bool done = false;
    // Not started yet: the local models answer one at a time.
    bool waiting = false;
    // Number tokens of the final answer that no fact holds, in text order.
    std::vector<std::string> unverified{};

    bool operator==(const Opinion&) const = default;
    // The role's raw value followed by the engine's id.
    std::string id() const;
};

// The newest kind of result, which the screen brings forward.
enum class ReportFocus { opinions, compare, pdf };
std::string_view rawValue(ReportFocus focus);
std::optional<ReportFocus> reportFocus(std::string_view raw);

// The business report flow: step 0 computes the numbers by code, step 1 only shows them, step 2 asks the
// engines for their opinions and compares them, step 3 saves "리포트.md" and "리포트.pdf".
//
// The observables may be read and written from any thread; steps run on the step's task and the engine
// jobs on its child tasks.
class ReportRun : public DemoRun {
  public:
    // A finished opinion: the final text and its usage.
    using Reply = std::pair<std::string, quarn::Usage>;

    ReportRun(const Scenario& scenario, ReportConfig config, RunContext context);

    const ReportConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }

    const quarn::Observable<ReportPeriod>& period() const { return period_; }
    void setPeriod(ReportPeriod period) { period_.setIfChanged(period); }
    const quarn::Observable<std::optional<ReportData>>& data() const { return data_; }
    const quarn::Observable<std::vector<Opinion>>& opinions() const { return opinions_; }
    const quarn::Observable<std::vector<std::string>>& common() const { return common_; }
    const quarn::Observable<std::vector<std::string>>& differ() const { return differ_; }
    const quarn::Observable<bool>& comparing() const { return comparing_; }
    const quarn::Observable<std::optional<std::filesystem::path>>& pdf() const { return pdf_; }
    const quarn::Observable<std::vector<StaffMonth>>& staff() const { return staff_; }

    // The configured periods that name one, in configuration order.
    std::vector<ReportPeriod> periods() const;
    std::optional<ReportFocus> focus() const;
    // The second step is no longer waiting: the screen shows charts and tables.
    bool secondStepStarted() const;
    // The hint between the first and the second step.
    std::optional<std::string> nextStepHint() const;
    // The comparison names and estimation words the text uses, in list order.
    static std::vector<std::string> forbiddenWords(std::string_view text);
    static std::string opinionPrompt(const ReportData& data);
    // The label the computed numbers are recorded under.
    static const quarn::EngineLabel& codeEngine();

    // Loads the configured sample file and runs its calculator; throws the loader's error.
    ReportData loadData();
    void askOpinions();
    void compareOpinions();
    void savePDF();

    void perform(int step) override;
    Verdict verify() const override;
    // The opinions build on the numbers, the report on both; showing the numbers is for the eye only.
    std::vector<int> buildsOn(int step) const override;

    // "리포트.md" of the run's present fields.
    static std::string markdown(const ReportData& data, const std::vector<Opinion>& opinions,
                                const std::vector<std::string>& common,
                                const std::vector<std::string>& differ);

  private:
    void computeNumbers();
    Reply runOpinion(uint64_t generation, size_t index,
                     const std::shared_ptr<const quarn::TextEngine>& engine,
                     const quarn::TextRequest& request);
    void finishOpinion(uint64_t generation, size_t index, const Reply& reply,
                       const std::vector<std::string>& facts);
    // Applies `change` to opinion `index` of the list of `generation`, unless a newer step replaced the list,
    // the index is past its end or the opinion is done.
    void writeOpinion(uint64_t generation, size_t index, const std::function<void(Opinion&)>& change);

    ReportConfig config_;
    RunContext context_;
    quarn::Observable<ReportPeriod> period_;
    quarn::Observable<std::optional<ReportData>> data_;
    quarn::Observable<std::vector<Opinion>> opinions_;
    quarn::Observable<std::vector<std::string>> common_;
    quarn::Observable<std::vector<std::string>> differ_;
    quarn::Observable<bool> comparing_;
    quarn::Observable<std::optional<std::filesystem::path>> pdf_;
    quarn::Observable<std::vector<StaffMonth>> staff_;
    // Which list of opinions is current; changed only inside the opinions' update.
    uint64_t generation_ = 0;
};

} // namespace vel
