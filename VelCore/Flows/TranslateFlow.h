#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Translate/TranslationBackend.h"
#include "QuarnAI/Translate/TranslationResult.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/TranslateConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Flows/TranslatingNow.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// A Korean text or menu translated on this machine into every target language, one language after
// another, each marked with how it was made; saved as one Markdown table and, for a menu, a printable PDF
// menu board. Step 1 translates, step 2 saves; other steps do nothing.
class TranslateRun : public DemoRun {
  public:
    static constexpr const char* documentName = "번역.md";

    // The marks of the ways `results` were made, each once, in route order ("기기 번역", "AI 번역"): what the
    // saved table and board show beside each language.
    static std::vector<std::string> routeMarks(const std::vector<quarn::TranslationResult>& results);
    // The PDF menu board's footer, naming the marks of the routes used.
    static std::string pdfFooter(const std::vector<quarn::TranslationResult>& results);

    TranslateRun(const Scenario& scenario, const TranslateConfig& config, const RunContext& context);
    // With another on-device translator than the system's.
    TranslateRun(const Scenario& scenario, const TranslateConfig& config, const RunContext& context,
                 std::shared_ptr<const quarn::TranslationBackend> translator);

    const TranslateConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }

    // One finished translation per target language, in target order.
    const quarn::Observable<std::vector<quarn::TranslationResult>>& results() const { return results_; }
    // The language being translated now; none when no translation runs.
    const quarn::Observable<std::optional<TranslatingNow>>& translating() const { return translating_; }
    // The saved Markdown table.
    const quarn::Observable<std::optional<std::filesystem::path>>& document() const { return document_; }
    // The saved PDF menu board (menu layout only).
    const quarn::Observable<std::optional<std::filesystem::path>>& pdf() const { return pdf_; }

    // What every language gets: each item's text; for a menu each item's name (or "") then its text, so
    // that item j's name is entry 2j and its text entry 2j+1.
    std::vector<std::string> sourceTexts() const;
    // Item `index`'s cell of the PDF table in one language: its name, a line break, its text (each empty
    // when the result lacks it).
    static std::string menuCell(const quarn::TranslationResult& result, size_t index);
    // One row of the PDF table: source name and text, the price ("12,000원" or ""), then each result's cell.
    std::vector<std::string> menuRow(const TranslateConfig::Item& item, size_t index) const;

    // The Markdown table of the source and the results as given.
    std::string markdownTable(const std::vector<quarn::TranslationResult>& results) const;
    // The PDF menu board's bytes.
    std::string menuPdf(const std::vector<quarn::TranslationResult>& results) const;

    void perform(int step) override;
    Verdict verify() const override;
    // Steps build on those from the second on: the first only shows the original.
    std::vector<int> buildsOn(int step) const override { return stepsFrom(1, step); }

  private:
    void translateAll();
    void saveAll();
    std::vector<std::string> menuRow(const TranslateConfig::Item& item, size_t index,
                                     const std::vector<quarn::TranslationResult>& results) const;

    const TranslateConfig config_;
    const RunContext context_;
    const std::shared_ptr<const quarn::TranslationBackend> translator_;
    quarn::Observable<std::vector<quarn::TranslationResult>> results_;
    quarn::Observable<std::optional<TranslatingNow>> translating_;
    quarn::Observable<std::optional<std::filesystem::path>> document_;
    quarn::Observable<std::optional<std::filesystem::path>> pdf_;
};

} // namespace vel
