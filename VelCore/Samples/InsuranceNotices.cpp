// The insurance scan set: payment notices of the national health insurer for a dental clinic's claims of
// September 2026, and the clinic's own records of them with planted differences. The order of the draws is
// part of the set: it fixes every name, date, amount, level and difference.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Samples/Fakes.h"
#include "VelCore/Samples/InsuranceNotices.h"
#include "VelCore/Samples/KoreanCalendar.h"
#include "VelCore/Samples/PageCanvas.h"
#include "VelCore/Samples/ScanDegrader.h"
#include "VelCore/Samples/ScanSet.h"

namespace vel {

namespace {

// A treatment code with its basic amount in won, before any supplement is added.
struct ClaimCode {
    std::string code;
    int64_t base = 0;
};

const std::vector<ClaimCode>& claimCodes() {
    static const std::vector<ClaimCode> codes{
        {"U2233", 48'500}, {"U2410", 96'000}, {"U3411", 27'300},  {"U1010", 15'800}, {"U4520", 210'400},
        {"U2251", 61'200}, {"U3302", 33'900}, {"U4108", 128'700}, {"U1204", 19'600},
    };
    return codes;
}

// Zero is listed three times so that a uniform pick leaves about three claims in five at the basic
// amount.
const std::vector<int64_t>& claimSupplements() {
    static const std::vector<int64_t> supplements{0, 0, 0, 2'400, 5'100};
    return supplements;
}

const std::vector<std::string>& adjustmentReasons() {
    static const std::vector<std::string> reasons{"급여기준 초과", "산정 착오", "자격 상실", "중복 청구",
                                                  "기준 외 청구"};
    return reasons;
}

// A claim adjusted for this reason is paid nothing.
constexpr std::string_view lostEntitlement = "자격 상실";

// All offsets are positive, so a changed record shows more than the paper does.
const std::vector<int64_t>& plantedOffsets() {
    static const std::vector<int64_t> offsets{3'000, 5'100, 12'000, 2'400};
    return offsets;
}

// With 9 claims on a page, 90 names last for ten pages; the eleventh starts again with the first
// name.
constexpr size_t insuranceNames = 90;
constexpr int claimsPerPage = 9;
// Added to the zero-based page number to seed the scan effects, so the first page uses seed 3.
constexpr int64_t firstNoticeSeed = 3;
constexpr double cleanQuality = 0.9;
constexpr double degradedQuality = 0.6;

constexpr double noticeInk = 0.05;
constexpr double noticeRuleGray = 0.1;
constexpr double noticeFootGray = 0.35;
// Left edges of the six table columns. The titles and the cells index this array by column, so it
// needs an entry for each of them.
constexpr double noticeColumnX[] = {80, 270, 480, 660, 890, 1120};

std::string twoDigitText(int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(value));
    return text;
}

// Mondays to Saturdays of September 2026; public holidays stay in.
std::vector<KoreanCalendar::Day> septemberWorkingDays() {
    std::vector<KoreanCalendar::Day> days;
    for (const auto day : KoreanCalendar::days("2026-09-01", "2026-09-30")) {
        // Leaves out the four Sundays (6, 13, 20 and 27), so 26 days remain.
        if (KoreanCalendar::weekday(day) != 1) days.push_back(day);
    }
    return days;
}

// Makes one claim for the given name. The number of draws varies: an unadjusted claim takes
// neither a reason nor a share, and one with lost entitlement takes a reason but no share.
DocRow drawnClaim(SeededRandom& rng, const std::string& name, const std::vector<KoreanCalendar::Day>& days) {
    const ClaimCode& code = rng.pick(claimCodes());
    const int64_t claim = code.base + rng.pick(claimSupplements());
    std::string reason;
    int64_t paid = claim;
    if (rng.chance(0.18)) {
        reason = rng.pick(adjustmentReasons());
        if (reason == lostEntitlement) {
            paid = 0;
        } else {
            const double share = rng.uniform(0.6, 0.92);
            // Rounds down to whole 100 won: 48,500 at a share of 0.7 is 33,950 and becomes 33,900.
            // Even the smallest claim, 15,800 at 0.6, still pays 9,400, so a payment of 0 occurs
            // only with lost entitlement.
            paid = static_cast<int64_t>(share * static_cast<double>(claim) / 100) * 100;
        }
    }
    const std::string date = KoreanCalendar::string(days[rng.next(days.size())]);
    return DocRow{{{"name", quarn::JSONValue(name)},
                   {"date", quarn::JSONValue(date)},
                   {"code", quarn::JSONValue(code.code)},
                   {"claim", quarn::JSONValue(claim)},
                   {"paid", quarn::JSONValue(paid)},
                   {"reason", quarn::JSONValue(reason)}}};
}

} // namespace

namespace InsuranceNotices {

// Derives the dates and numbers from the zero-based page without any draw. Page 0 gives payment
// date 2026-10-06 and receipt number 2026-0917-0042; page 1 gives 2026-10-07 and 2026-0918-0043.
std::string headerLine(int64_t page) {
    return "요양기관: rarir의원 (기관기호 12345678)    지급일: 2026-10-" + twoDigitText(page + 6) +
           "    접수번호: 2026-09" + twoDigitText(page + 17) + "-00" + std::to_string(page + 42);
}

// Draws a page from top to bottom: title, header line, table, totals and footer. The totals are
// summed from the rows while they are drawn, so they match the printed cells.
void draw(PageCanvas& canvas, const std::vector<DocRow>& rows, int64_t page, int64_t pageCount) {
    using Align = PageCanvas::Align;
    canvas.text("요양급여 지급내역 통보서", 850, 46, 40, true, Align::center, false, noticeInk);
    canvas.text(headerLine(page), 80, 122, 20, false, Align::left, false, noticeInk);
    const auto& columns = ScanSet::insuranceColumns();
    for (size_t column = 0; column < columns.size(); ++column)
        canvas.text(columns[column].title, noticeColumnX[column], 200, 22, true, Align::left, false,
                    noticeInk);
    const auto count = static_cast<double>(rows.size());
    // The height follows the row count and puts the bottom edge 54 below the totals rule. Nine
    // rows give a height of 654 and a bottom at 840, clear of the footer at 1080; from 13 rows on
    // the box would reach the footer.
    canvas.box(60, 186, 1580, (count + 1) * 60 + 54, std::nullopt, 2);
    int64_t claimTotal = 0;
    int64_t paidTotal = 0;
    for (size_t index = 0; index < rows.size(); ++index) {
        const DocRow& row = rows[index];
        // The top edge of the row, 60 apart: the first is at 246, the ninth at 726. The cell text
        // sits 14 below it.
        const double rule = 246 + 60 * static_cast<double>(index);
        canvas.line(60, rule, 1640, rule, 2, noticeRuleGray);
        const std::string reason = row.text("reason");
        const std::string cells[] = {row.text("name"),
                                     row.text("date"),
                                     row.text("code"),
                                     quarn::Format::grouped(row.intValue("claim")),
                                     quarn::Format::grouped(row.intValue("paid")),
                                     reason.empty() ? "-" : reason};
        for (size_t column = 0; column < std::size(cells); ++column)
            canvas.text(cells[column], noticeColumnX[column], rule + 14, 22, false, Align::left, false,
                        noticeInk);
        claimTotal += row.intValue("claim");
        paidTotal += row.intValue("paid");
    }
    const double totals = 246 + 60 * count;
    canvas.line(60, totals, 1640, totals, 3, noticeRuleGray);
    canvas.text("합계", 80, totals + 14, 22, true, Align::left, false, noticeInk);
    // The x positions 660 and 890 repeat the claim and paid entries of noticeColumnX, so moving
    // those columns means changing them here as well.
    canvas.text(quarn::Format::grouped(claimTotal), 660, totals + 14, 22, true, Align::left, false,
                noticeInk);
    canvas.text(quarn::Format::grouped(paidTotal), 890, totals + 14, 22, true, Align::left, false, noticeInk);
    canvas.text("국민건강보험공단 (가상 자료 · 시연용)", 1640, 1080, 18, false, Align::right, false,
                noticeFootGray);
    canvas.text(std::to_string(page + 1) + " / " + std::to_string(pageCount), 80, 1080, 18, false,
                Align::left, false, noticeFootGray);
}

} // namespace InsuranceNotices

// Works in stages that share one generator: names, the claims of all pages, scan levels, and last
// the planted differences. The page images are written in between but take no draws from it. A
// page count out of range throws before anything is drawn or written.
ScanSet ScanSet::insurance(SeededRandom& rng, int64_t pages, const std::filesystem::path& folder) {
    if (pages < 0 || pages > maxInsurancePages)
        throw quarn::QuarnError("스캔 세트의 pages 값은 0부터 " + std::to_string(maxInsurancePages) +
                                "까지여야 한다: " + std::to_string(pages));
    const std::vector<std::string> names = Fakes::uniqueNames(insuranceNames, rng);
    const std::vector<KoreanCalendar::Day> days = septemberWorkingDays();

    std::vector<std::vector<DocRow>> pageRows;
    size_t made = 0;
    for (int64_t page = 0; page < pages; ++page) {
        std::vector<DocRow> rows;
        for (int index = 0; index < claimsPerPage; ++index)
            rows.push_back(drawnClaim(rng, names[made++ % names.size()], days));
        // Sorting within the page happens before the rows are drawn and numbered, so the planted
        // positions below refer to the printed order.
        DocRow::sortByDate(rows);
        pageRows.push_back(std::move(rows));
    }
    const std::vector<ScanLevel> levels = ScanSet::levels(static_cast<size_t>(pages), rng);

    ScanSet set;
    set.templateName = "insurance";
    set.columns = insuranceColumns();
    // The planted changes alter only "paid" and "reason". Neither is a key field, so a changed
    // record can still be matched to its row on paper.
    set.keyFields = {"date", "code", "claim", "name"};
    std::vector<DocRow> documentRows;
    for (int64_t page = 0; page < pages; ++page) {
        const auto index = static_cast<size_t>(page);
        PageCanvas canvas(InsuranceNotices::pageWidth, InsuranceNotices::pageHeight);
        InsuranceNotices::draw(canvas, pageRows[index], page, pages);
        const ScanLevel level = levels[index];
        // The seed comes from the page number, not from rng, so changes to the scan effects leave
        // the planted differences as they are.
        const quarn::Image scan = ScanDegrader::degrade(canvas.image(), level, page + firstNoticeSeed);
        const std::string file = pageFileName("page", page + 1);
        quarn::OCREngine::writeJPEG(scan, folder / file,
                                    level == ScanLevel::clean ? cleanQuality : degradedQuality);
        // The rows are copied here before the next statement moves them into the page; the other
        // order would add empty rows.
        documentRows.insert(documentRows.end(), pageRows[index].begin(), pageRows[index].end());
        set.pages.push_back(Page{file, level,
                                 std::to_string(page + 1) + "쪽 · " + std::string(ScanLevels::label(level)),
                                 std::move(pageRows[index])});
    }

    Planted planted = plantDifferences(documentRows, rng, "paid", "reason");
    // The pages are sorted one by one, so their joined rows are not in date order overall. The
    // records are sorted as a whole, while the mismatches stay in document order.
    DocRow::sortByDate(planted.records);
    set.records = std::move(planted.records);
    set.mismatches = std::move(planted.mismatches);
    return set;
}

// Copies the rows into records and plants at most one difference per row, chosen by its position
// in a cycle of 11. Each difference is listed under the key of the unchanged row. Without a
// reasonKey no reason is removed, and the draws stay the same.
ScanSet::Planted ScanSet::plantDifferences(const std::vector<DocRow>& rows, SeededRandom& rng,
                                           std::string_view amountKey,
                                           std::optional<std::string_view> reasonKey) {
    Planted planted;
    for (size_t index = 0; index < rows.size(); ++index) {
        const DocRow& row = rows[index];
        // Rows 4, 15, 26 are candidates for a changed amount, rows 8, 19, 30 for a missing record,
        // and rows 9, 20, 31 for a missing reason. Dropped rows still count, so they do not shift
        // the cycle.
        const size_t position = index % 11;
        // The position is tested first, so a draw is made only for candidate rows. If the chance
        // fails, the row is kept unchanged.
        if (position == 8 && rng.chance(0.7)) {
            planted.mismatches.push_back({claimKey(row), "missingRecord", "서류에는 있는데 기록에 없음"});
            continue;
        }
        DocRow record = row;
        if (position == 4 && rng.chance(0.85)) {
            const int64_t offset = rng.pick(plantedOffsets());
            const int64_t amount = row.intValue(amountKey);
            // The paper keeps its amount and only the record changes: 33,900 with an offset of
            // 5,100 is recorded as 39,000.
            record.values[std::string(amountKey)] = quarn::JSONValue(amount + offset);
            planted.mismatches.push_back({claimKey(row), "amount",
                                          "기록 " + quarn::Format::grouped(amount + offset) + "원 · 서류 " +
                                              quarn::Format::grouped(amount) + "원"});
        } else if (position == 9 && reasonKey && !row.text(*reasonKey).empty()) {
            const std::string reason = row.text(*reasonKey);
            record.values[std::string(*reasonKey)] = quarn::JSONValue(std::string());
            planted.mismatches.push_back(
                {claimKey(row), "reason", "서류의 조정사유 '" + reason + "'가 기록에 없음"});
        }
        planted.records.push_back(std::move(record));
    }
    return planted;
}

} // namespace vel
