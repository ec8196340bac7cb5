#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Image/Image.h"
#include "QuarnAI/Recognition/OCRDocument.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/OCRConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"
#include "VelCore/Samples/DocRow.h"
#include "VelCore/Samples/ScanSet.h"

namespace vel {

// Document recognition: a sample scan or a picture of the presenter's own read into lines, paragraphs and
// tables (step 1), the table measured against the sample's truth, then a question answered from the text
// (step 2), which also writes "문서-인식.md" and one "표-<n>.csv" per table. Fields are observable; steps
// write them from the step's task, the screen sets `selected`, `custom` and `question` on the main thread.
class OCRRun : public DemoRun {
  public:
    OCRRun(const Scenario& scenario, OCRConfig config, RunContext context);

    static constexpr std::string_view noSample = "문서 샘플이 없다 — 먼저 준비하세요";
    static constexpr std::string_view resultFile = "문서-인식.md";
    static constexpr std::string_view systemText =
        "너는 문서 내용을 읽고 답하는 도우미다. 문서에 있는 내용만 쓴다. 한국어로 짧게.";

    const OCRConfig& config() const { return config_; }
    const std::optional<ScanSet>& scans() const { return scans_; }

    const quarn::Observable<int64_t>& selected() const { return selected_; }
    const quarn::Observable<std::shared_ptr<const quarn::Image>>& custom() const { return custom_; }
    const quarn::Observable<std::optional<quarn::OCRDocument>>& document() const { return document_; }
    const quarn::Observable<std::string>& question() const { return question_; }
    const quarn::Observable<std::string>& answer() const { return answer_; }
    const quarn::Observable<std::optional<double>>& tableAccuracy() const { return tableAccuracy_; }

    // A different index or picture (by pointer) resets the results for it; the same one changes nothing.
    void setSelected(int64_t index);
    void setCustom(std::shared_ptr<const quarn::Image> image);
    void setQuestion(std::string text);

    // The sample set's pages; empty without a set.
    std::vector<ScanSet::Page> pages() const;
    // The chosen page's file name without extension; absent with a picture of the presenter's own or no page.
    std::optional<std::string> sampleName() const;
    std::vector<std::string> suggestions() const;
    std::optional<std::filesystem::path> selectedImageURL() const;
    // The picture step 1 reads: the presenter's, else the chosen page's.
    quarn::Image image() const;

    void perform(int step) override;
    Verdict verify() const override;
    // Steps build on those from the second on: the first only picks the document.
    std::vector<int> buildsOn(int step) const override { return stepsFrom(1, step); }

    // Sets `tableAccuracy` from the recognised tables against the chosen page's truth rows.
    void measureTable();
    // How well the best cell of `cells` names the truth row's item.
    static double itemScore(const std::vector<std::string>& cells, const DocRow& truth);
    // The share of the truth's cells (item, qty, price, amount of each row) found in the tables: a row
    // counts when its item scores at least 0.8, then each number present among its digits-only cells.
    // Nothing when the truth has no rows or no "amount".
    static std::optional<double> tableAccuracyOf(const std::vector<quarn::OCRTable>& tables,
                                                 const std::vector<DocRow>& truth);
    // Everything the steps write, at once: for pictures and checks of a run in a given state. Main thread.
    struct Results {
        std::optional<quarn::OCRDocument> document{};
        std::optional<double> tableAccuracy{};
        std::string answer{};
    };
    void adopt(Results results);

    static std::string markdownRow(size_t index, const std::vector<std::string>& cells);
    static std::string csv(const std::vector<std::vector<std::string>>& rows);

  private:
    void sampleChanged();
    void ask();

    OCRConfig config_;
    RunContext context_;
    std::optional<ScanSet> scans_;

    quarn::Observable<int64_t> selected_;
    quarn::Observable<std::shared_ptr<const quarn::Image>> custom_;
    quarn::Observable<std::optional<quarn::OCRDocument>> document_;
    quarn::Observable<std::string> question_;
    quarn::Observable<std::string> answer_;
    quarn::Observable<std::optional<double>> tableAccuracy_;
};

} // namespace vel
