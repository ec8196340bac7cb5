#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/ReviewConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Catalog/VelDocument.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// The model's judgement of one clause.
struct ReviewFinding {
    // The clause's section id.
    std::string section{};
    // "높음", "중간", "낮음" or "없음", as the model gave it.
    std::string risk{};
    // What is wrong for the party, one sentence.
    std::string issue{};
    // The proposed wording; may be empty.
    std::string suggestion{};

    bool operator==(const ReviewFinding&) const = default;
};

// The contract review: a model judges every clause of one catalog contract for the configured party, then
// writes the points to negotiate, and the review is saved as Markdown. Steps run on the run's tasks; the
// observed fields may be read from any thread.
class ReviewRun : public DemoRun {
  public:
    ReviewRun(const Scenario& scenario, ReviewConfig config, RunContext context);

    const ReviewConfig& config() const { return config_; }
    // The contract; absent when the catalog lacks the configured id.
    const std::optional<VelDocument>& document() const { return document_; }
    // One finding per clause, in the order of the model's answer.
    const quarn::Observable<std::vector<ReviewFinding>>& findings() const { return findings_; }
    // The negotiation points; while they stream, the text so far.
    const quarn::Observable<std::string>& summary() const { return summary_; }

    // The first finding for the section.
    std::optional<ReviewFinding> finding(std::string_view sectionID) const;
    static const std::vector<std::string>& riskLevels();

    // Why `findings` are not one review per clause of the contract ("조항 검토가 8개 중 5개뿐이에요 (빠진
    // 조항: …)"); absent when they are.
    static std::optional<std::string> missingReviews(const VelDocument& contract,
                                                     const std::vector<ReviewFinding>& findings);
    // The first finding rated 높음 or 중간 that does not state its issue (AnswerText::isWhole), as the path
    // of its member in the answer ("items[4].issue"): a risk without a reason reads as reviewed while
    // nothing was said. Absent when every risky finding states it.
    static std::optional<std::string> unstatedIssue(const std::vector<ReviewFinding>& findings);
    // The structured answer asked for in the clause review.
    static quarn::OutputSchema schema(const VelDocument& contract, const std::string& party);
    static std::string reviewPrompt(const VelDocument& contract, const ReviewConfig& config);
    static std::string negotiationPrompt(const std::vector<ReviewFinding>& findings,
                                         const std::string& party);
    // The saved review.
    static std::string report(const VelDocument& contract, const std::string& party,
                              const std::vector<ReviewFinding>& findings, const std::string& summary);

    void perform(int step) override;
    Verdict verify() const override;
    // Steps build on those from the second on: the first only shows the contract.
    std::vector<int> buildsOn(int step) const override { return stepsFrom(1, step); }

  private:
    const VelDocument& requireDocument() const;
    void reviewClauses(const VelDocument& contract);
    void writeNegotiationPoints(const VelDocument& contract);

    ReviewConfig config_;
    RunContext context_;
    std::optional<VelDocument> document_;
    quarn::Observable<std::vector<ReviewFinding>> findings_;
    quarn::Observable<std::string> summary_;
};

} // namespace vel
