#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/RedactConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Catalog/VelDocument.h"
#include "VelCore/Flows/RedactPIIRules.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// The personal-data redaction: the rules, then a model, find the personal data of one catalog document;
// everything found is masked and the masked document and the list of findings are saved. Steps run on the
// run's tasks; the observed fields may be read from any thread.
class RedactRun : public DemoRun {
  public:
    static constexpr std::string_view byModel = "AI";

    RedactRun(const Scenario& scenario, RedactConfig config, RunContext context);

    const RedactConfig& config() const { return config_; }
    // The configured documents the catalog holds, in configuration order.
    const std::vector<VelDocument>& documents() const { return documents_; }
    // Index of the chosen document; the screen sets it.
    const quarn::Observable<int>& selected() const { return selected_; }
    void select(int index) { selected_.setIfChanged(index); }
    // Rule spans first, then the model's in the order accepted.
    const quarn::Observable<std::vector<PIISpan>>& spans() const { return spans_; }
    // The selected document's text with every span masked; empty until step 2.
    const quarn::Observable<std::string>& masked() const { return masked_; }

    std::optional<VelDocument> selectedDocument() const;

    // The call-log label of the rule pass.
    static const quarn::EngineLabel& ruleEngine();
    static const std::string& modelSystemText();
    static std::string modelPrompt(std::string_view text);
    static quarn::OutputSchema schema();
    // The text with every occurrence of each span replaced by its masked form, longest spans first.
    static std::string maskedText(std::string text, const std::vector<PIISpan>& spans);
    // The saved list of findings: one line a span.
    static std::string findingsList(const std::vector<PIISpan>& spans);

    void perform(int step) override;
    Verdict verify() const override;
    // Steps build on those from the second on: the first only shows the document.
    std::vector<int> buildsOn(int step) const override { return stepsFrom(1, step); }

  private:
    void findSpans(const std::string& text);
    void maskAndSave(const VelDocument& document, const std::string& text);

    RedactConfig config_;
    RunContext context_;
    std::vector<VelDocument> documents_;
    quarn::Observable<int> selected_;
    quarn::Observable<std::vector<PIISpan>> spans_;
    quarn::Observable<std::string> masked_;
};

} // namespace vel
