#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnSupport/JSONValue.h"
#include "VelCore/Samples/DocRow.h"
#include "VelCore/Samples/SampleManifest.h"
#include "VelCore/Samples/ScanLevel.h"
#include "VelCore/Samples/SeededRandom.h"

namespace vel {

struct ScanDrawer;

// A set of synthetic scanned documents with their truth, as "scans.json" describes it beside the page
// images: the template the pages follow, its columns and key columns, what each page truly shows, the
// books' side of the same business and the differences planted between the two.
struct ScanSet {
    // One page image and what it truly shows.
    struct Page {
        // Bare file name inside the set folder ("page-01.jpg").
        std::string file{};
        ScanLevel level = ScanLevel::clean;
        std::string title{};
        std::vector<DocRow> rows{};

        bool operator==(const Page&) const = default;
        size_t hash() const;
    };

    // One planted difference between documents and books.
    struct Mismatch {
        // The row key of the document row concerned.
        std::string key{};
        // "amount", "missingRecord", "missingDocument" or "reason".
        std::string kind{};
        // A sentence for the presenter.
        std::string note{};

        bool operator==(const Mismatch&) const = default;
        size_t hash() const;
    };

    // Pages drawn from planted records and the differences between them.
    struct Planted {
        std::vector<DocRow> records{};
        std::vector<Mismatch> mismatches{};
    };

    // "insurance", "taxInvoice", "receipt" or "ocr"; "template" in JSON.
    std::string templateName{};
    std::vector<quarn::FieldSpec> columns{};
    std::vector<std::string> keyFields{};
    std::vector<Page> pages{};
    std::vector<DocRow> records{};
    std::vector<Mismatch> mismatches{};

    static constexpr std::string_view fileName = "scans.json";
    // The payment day of the insurance notices, 2026-10-(page + 6), stays inside October up to here.
    static constexpr int64_t maxInsurancePages = 25;
    // The most invoices or receipts a catalog set may ask for: page numbers stay two digits wide.
    static constexpr int64_t maxCountedPages = 99;
    // The largest "scans.json" read.
    static constexpr size_t maxFileBytes = 16 * 1024 * 1024;

    static const std::vector<quarn::FieldSpec>& insuranceColumns();
    static const std::vector<quarn::FieldSpec>& taxInvoiceColumns();
    static const std::vector<quarn::FieldSpec>& receiptColumns();

    // One level per page: every third page blurry without a draw, each other page mild or clean on one
    // chance of a half, in page order.
    static std::vector<ScanLevel> levels(size_t count, SeededRandom& rng);

    // name | date | amount digits ("우리렌탈|2026-09-28|330000").
    static std::string rowKey(const DocRow& row, std::string_view name, std::string_view amount);
    static std::string taxInvoiceKey(const DocRow& row);
    static std::string receiptKey(const DocRow& row);
    // date | code | claim digits | name.
    static std::string claimKey(const DocRow& row);

    // Reads a "scans.json": every key required, levels only as their three raw values. Throws QuarnError
    // naming the file and, inside it, the field.
    static ScanSet load(const std::filesystem::path& file);

    // Seeds one generator from `label`, runs the drawer of `generator` (exact name) with its page count from
    // `params`, writes "scans.json" into `folder` and returns one manifest item per page. An unknown
    // generator ("모르는 문서 생성기: …") or a page count out of the drawer's range fails with QuarnError
    // before anything is written; a drawer's error passes through and leaves no "scans.json".
    static std::vector<SampleManifest::Item> build(const std::string& generator,
                                                   const std::optional<quarn::JSONValue>& params,
                                                   const std::string& label,
                                                   const std::filesystem::path& folder);
    // The drawers the builder knows, in the order it looks them up.
    static const std::vector<ScanDrawer>& drawers();
    // The page count the builder hands the drawer of `generator`: the params member as a whole number, else
    // the drawer's default (0 for a drawer whose pages are fixed); nothing for a generator it does not know.
    static std::optional<int64_t> pageCount(const std::string& generator,
                                            const std::optional<quarn::JSONValue>& params);
    // Why the builder would refuse the page count that `params` give `generator` ("pages 값은 0부터
    // 25까지여야 한다: -1"); nothing for a count it takes or a generator it does not know.
    static std::optional<std::string> countProblem(const std::string& generator,
                                                   const std::optional<quarn::JSONValue>& params);

    // The image file of a counted set's 1-based page: "receipt-01.jpg", "receipt-100.jpg".
    static std::string pageFileName(std::string_view stem, int64_t number);

    // Insurance payment notices: nine claims a page, drawn, degraded and written as "page-NN.jpg" into
    // `folder`; records with planted differences. `pages` must lie in 0…25 (QuarnError otherwise).
    static ScanSet insurance(SeededRandom& rng, int64_t pages, const std::filesystem::path& folder);
    // Electronic tax invoices of September 2026 to the clinic, one a page, written as "invoice-NN.jpg"; the
    // ledger with a raised total on the third, none for the seventh and an entry without an invoice.
    // `count` must not be negative (QuarnError).
    static ScanSet taxInvoices(SeededRandom& rng, int64_t count, const std::filesystem::path& folder);
    // Card receipts of one business card on the weekdays of September 2026, one a page, written as
    // "receipt-NN.jpg"; the card statement with a raised fifth amount and a payment without a receipt.
    // `count` must not be negative (QuarnError).
    static ScanSet receipts(SeededRandom& rng, int64_t count, const std::filesystem::path& folder);
    // The fixed quotation and tax office notice, "quote.jpg" and "notice.jpg"; draws nothing.
    static ScanSet ocrDocs(const SeededRandom& rng, const std::filesystem::path& folder);

    // The books for the document rows, in their order, with differences planted at fixed positions: a
    // missing record, a higher amount in `amountKey`, a blanked `reasonKey`.
    static Planted plantDifferences(const std::vector<DocRow>& rows, SeededRandom& rng,
                                    std::string_view amountKey, std::optional<std::string_view> reasonKey);
};

void to_json(nlohmann::json& json, const ScanSet::Page& page);
void from_json(const nlohmann::json& json, ScanSet::Page& page);
void to_json(nlohmann::json& json, const ScanSet::Mismatch& mismatch);
void from_json(const nlohmann::json& json, ScanSet::Mismatch& mismatch);
// Every key required when reading.
void to_json(nlohmann::json& json, const ScanSet& set);
void from_json(const nlohmann::json& json, ScanSet& set);

} // namespace vel
