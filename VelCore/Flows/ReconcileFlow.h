#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnAI/Image/Image.h"
#include "QuarnAI/Recognition/OCRLine.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Flows/ReconcileConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"
#include "VelCore/Samples/DocRow.h"
#include "VelCore/Samples/ScanSet.h"

namespace vel {

// One scanned page and how it was read.
struct PageRead {
    // failed: the reading stopped at this page; its rows are what Tesseract made of it.
    enum class Method { waiting, vision, ai, failed };

    ScanSet::Page page{};
    // The page image in the sample set's folder; empty when the page names no plain file.
    std::filesystem::path url{};
    Method method = Method::waiting;
    // What the template parser made of the recognised text.
    std::vector<DocRow> visionRows{};
    // What the later steps use: the parser's rows, or the model's for a page read again.
    std::vector<DocRow> rows{};
    // The parser's problems of a page that did not parse, then what the re-read adds.
    std::vector<std::string> problems{};
    // From the start of the page's reading to its end, re-read included.
    double seconds = 0;

    const std::string& id() const { return page.file; }
    bool operator==(const PageRead&) const = default;
};

std::string_view methodName(PageRead::Method method);
std::optional<PageRead::Method> methodNamed(std::string_view raw);

// One read row and what the matching made of it.
struct MatchRow {
    struct Status {
        // Absent: confirmed automatically; present: in review for this reason.
        std::optional<std::string> reason{};
        bool isConfirmed() const { return !reason; }
        bool operator==(const Status&) const = default;
    };

    std::string id{};
    // The page's index in the run's pages.
    int page = 0;
    DocRow row{};
    std::optional<DocRow> record{};
    Status status{};
    // Row key of the printed row at the same place; absent for rows beyond what the page prints.
    std::optional<std::string> truthKey{};

    bool operator==(const MatchRow&) const = default;
};

// The reconciliation of scanned documents with the books: step 0 resets, step 1 reads every page with
// Tesseract and the template parser and has the main model read again the pages that did not parse (a page
// whose reading fails is marked failed, keeping what Tesseract read, and the step's error names it),
// step 2 pairs every read row with a record, step 3 writes "대조-결과.md". The fields are observable; the
// steps write them from the step's task, screens read them on the main thread.
class ReconcileRun : public DemoRun {
  public:
    ReconcileRun(const Scenario& scenario, ReconcileConfig config, RunContext context);

    static constexpr std::string_view noSamples = "서류 샘플이 없다 — 먼저 준비하세요";
    static constexpr std::string_view resultFile = "대조-결과.md";
    // The problem of a page whose reading gave no usable rows; it is listed for review.
    static constexpr std::string_view noRowsRead = "읽은 행이 없음";

    const ReconcileConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }
    // The loaded scan set; absent when "scans.json" could not be read when the run was made.
    const std::optional<ScanSet>& scans() const { return scans_; }

    const quarn::Observable<std::vector<PageRead>>& pages() const { return pages_; }
    const quarn::Observable<std::optional<int>>& current() const { return current_; }
    const quarn::Observable<std::vector<MatchRow>>& matches() const { return matches_; }
    const quarn::Observable<std::vector<DocRow>>& orphans() const { return orphans_; }
    const quarn::Observable<double>& readSeconds() const { return readSeconds_; }
    const quarn::Observable<std::optional<double>>& visionAccuracy() const { return visionAccuracy_; }
    const quarn::Observable<std::optional<double>>& finalAccuracy() const { return finalAccuracy_; }
    const quarn::Observable<int>& falseConfirmations() const { return falseConfirmations_; }
    const quarn::Observable<int>& plantedCaught() const { return plantedCaught_; }

    int confirmedCount() const;
    // Rows in review, a page that gave no rows counted as one.
    int reviewCount() const;
    // Rows read from the pages: the stand-in row of a page that gave none is no row read.
    int readRowCount() const;
    // Pages that gave no rows.
    int unreadPageCount() const;
    int aiReadPages() const;

    void perform(int step) override;
    Verdict verify() const override;

    // What Tesseract made of a page: its picture, its lines, and the seconds reading and recognising took.
    struct Recognized {
        quarn::Image image{};
        std::vector<quarn::OCRLine> lines{};
        double seconds = 0;
    };
    // Page `page`'s picture and lines; any thread. Throws for a page without a readable picture.
    static Recognized recognize(const PageRead& page);

    // Reads page `index`: Tesseract, the template parser, and the model for a page that did not parse.
    void readPage(int index);
    // The same with the recognition already done (ahead, on a worker).
    void readPage(int index, Recognized recognized);
    // Sets both accuracies from the pages' rows against the truth.
    void scoreAccuracy(const ScanSet& scans);
    // (amount cells read right, amount cells of the truth): each truth row in order takes the read row that
    // agrees with it on most columns (the earliest on ties), which then serves no other.
    static std::pair<int, int> amountHits(const std::vector<DocRow>& read, const std::vector<DocRow>& truth,
                                          const std::vector<quarn::FieldSpec>& columns);

    // The model reads page `index` again from its picture; `started` is when the page's reading began.
    void reReadWithAI(int index, std::chrono::steady_clock::time_point started, const quarn::Image& image,
                      const std::vector<quarn::OCRLine>& lines, const std::string& templateName,
                      const std::vector<quarn::FieldSpec>& columns);
    static std::string ocrPrompt(bool single, std::string_view documentTitle,
                                 const std::vector<quarn::FieldSpec>& columns,
                                 const std::optional<std::string>& period,
                                 const std::vector<std::string>& hints);
    // The month most rows fall in ("2025-10"), the latest on ties.
    static std::optional<std::string> dominantMonth(const std::vector<DocRow>& rows);
    // Puts the photo's total into a tax invoice row whose amounts do not add up to it. The total is the
    // amount after "합계금액" when it can be one, else the largest amount divisible by 11 on a line that
    // is no approval or registration number.
    static DocRow fixInvoiceAmounts(const DocRow& row, const std::vector<quarn::OCRLine>& lines);

    // Pairs every read row with a record and counts what was caught of the planted differences.
    void match();
    // (index of the record found, reason for review): no index with a reason, an index alone (confirmed),
    // or both (paired, in review).
    static std::pair<std::optional<size_t>, std::optional<std::string>>
    compare(const DocRow& row, const std::vector<DocRow>& records, std::string_view templateName);
    static bool sameDayOtherYear(std::string_view a, std::string_view b);
    static std::string dateCheckReason(const DocRow& row, const DocRow& record);
    // The row key of a read row or a record by the template.
    static std::string rowKey(const DocRow& row, std::string_view templateName);

    // Everything the steps write, at once: for pictures and checks of a run in a given state.
    struct Readings {
        std::vector<PageRead> pages{};
        std::optional<int> current{};
        std::vector<MatchRow> matches{};
        std::vector<DocRow> orphans{};
        double readSeconds = 0;
        std::optional<double> visionAccuracy{};
        std::optional<double> finalAccuracy{};
        int falseConfirmations = 0;
        int plantedCaught = 0;
    };
    void adopt(Readings readings);

    // Writes "대조-결과.md" into the run folder.
    void writeMarkdown();
    // The document's text as it stands now.
    std::string markdown() const;

  private:
    void updatePage(int index, const std::function<void(PageRead&)>& change);

    ReconcileConfig config_;
    RunContext context_;
    std::optional<ScanSet> scans_;

    quarn::Observable<std::vector<PageRead>> pages_;
    quarn::Observable<std::optional<int>> current_;
    quarn::Observable<std::vector<MatchRow>> matches_;
    quarn::Observable<std::vector<DocRow>> orphans_;
    quarn::Observable<double> readSeconds_;
    quarn::Observable<std::optional<double>> visionAccuracy_;
    quarn::Observable<std::optional<double>> finalAccuracy_;
    quarn::Observable<int> falseConfirmations_;
    quarn::Observable<int> plantedCaught_;
};

} // namespace vel
