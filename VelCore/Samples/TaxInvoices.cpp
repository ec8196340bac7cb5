// The tax-invoice scan set: electronic tax invoices that suppliers issued to the dental clinic in September
// 2026, and the clinic's ledger entries for the same purchases with three planted differences. The order of
// the draws is part of the set: it fixes every level, amount, number, date and name.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Samples/Cast.h"
#include "VelCore/Samples/Fakes.h"
#include "VelCore/Samples/KoreanCalendar.h"
#include "VelCore/Samples/ScanDegrader.h"
#include "VelCore/Samples/ScanSet.h"
#include "VelCore/Samples/TaxInvoices.h"

namespace vel {

namespace {

// Added to the 0-based invoice to seed its degradation, so invoice 0 uses 11 and invoice 6 uses
// 17. The scan noise thus has its own seed and takes nothing from the set's generator.
constexpr int64_t firstInvoiceSeed = 11;
constexpr double invoiceCleanQuality = 0.9;
constexpr double invoiceDegradedQuality = 0.6;
constexpr double invoiceInk = 0.05;
constexpr double invoiceRuleGray = 0.1;

// Where the planted differences sit among the invoices (0-based) and how much the ledger adds.
constexpr size_t raisedInvoice = 2;
constexpr size_t unbookedInvoice = 6;
constexpr int64_t raisedBy = 90'000;

// The lease payment the ledger holds without an invoice.
constexpr std::string_view unbilledSupplier = "우리렌탈";
constexpr std::string_view unbilledDate = "2026-09-28";
constexpr int64_t unbilledTotal = 330'000;
constexpr std::string_view unbilledAccount = "리스료";

// Pads with zeros to at least the width and never cuts: 7 at width 2 gives "07", 123 gives "123".
// The cast is needed because %lld expects long long, while int64_t is plain long on some
// platforms.
std::string invoiceDigits(int64_t value, int width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
    return text;
}

// The draws go into named values first, in the order amount, business number, date, so the fields
// of the row can be rearranged without changing what is drawn.
DocRow drawnInvoice(SeededRandom& rng, const Fakes::Supplier& supplier,
                    const std::vector<KoreanCalendar::Day>& days) {
    // The step of 1,000 makes the tenth below exact: a supply of 823,000 has a tax of 82,300 and a
    // total of 905,300. The minimum is itself a multiple of the step, so rounding cannot go under
    // it.
    const int64_t supply = rng.amount(820'000, 520'000, 60'000, 1'000);
    const int64_t tax = supply / 10;
    const std::string bizno = Fakes::businessNumber(rng);
    const std::string date = KoreanCalendar::string(rng.pick(days));
    return DocRow{{{"supplier", quarn::JSONValue(supplier.vendor)},
                   {"bizno", quarn::JSONValue(bizno)},
                   {"date", quarn::JSONValue(date)},
                   {"item", quarn::JSONValue(supplier.item)},
                   {"supply", quarn::JSONValue(supply)},
                   {"tax", quarn::JSONValue(tax)},
                   {"total", quarn::JSONValue(supply + tax)},
                   {"account", quarn::JSONValue(supplier.category)}}};
}

// Holds just what the ledger knows of a purchase. The three key fields of the set, supplier, date
// and total, are among them, which lets an entry be matched with an invoice.
DocRow ledgerEntry(std::string supplier, std::string date, int64_t total, std::string account) {
    return DocRow{{{"supplier", quarn::JSONValue(std::move(supplier))},
                   {"date", quarn::JSONValue(std::move(date))},
                   {"total", quarn::JSONValue(total)},
                   {"account", quarn::JSONValue(std::move(account))}}};
}

} // namespace

namespace TaxInvoices {

// Invoice 0 with suffix 1234 gives "승인번호 20260910-41000099-71234".
std::string approvalNumber(int64_t invoice, int64_t suffix) {
    return "승인번호 202609" + invoiceDigits(invoice + 10, 2) + "-41000099-7" + invoiceDigits(suffix, 4);
}

void draw(PageCanvas& canvas, const DocRow& row, int64_t invoice, SeededRandom& rng) {
    using Align = PageCanvas::Align;
    auto label = [&](std::string_view text, double x, double y) {
        canvas.text(text, x, y, 20, true, Align::left, false, invoiceInk);
    };
    auto field = [&](const std::string& text, double x, double y) {
        canvas.text(text, x, y, 21, false, Align::left, false, invoiceInk);
    };
    canvas.text("전자세금계산서", 620, 40, 40, true, Align::center, false, invoiceInk);
    // Gives 1000 to 9999, so the suffix has four digits without padding.
    const auto suffix = static_cast<int64_t>(1000 + rng.next(9000));
    canvas.text(approvalNumber(invoice, suffix), 1160, 104, 17, false, Align::right, false, 0.3);
    canvas.box(50, 140, 1140, 220, std::nullopt, 2);
    // Splits the box above into two equal halves: it runs from x = 50 to 1190, with its middle at
    // 620, and from y = 140 to 360.
    canvas.line(620, 140, 620, 360, 2, invoiceRuleGray);
    label("공급자", 70, 156);
    field("등록번호  " + row.text("bizno"), 70, 200);
    field("상호  " + row.text("supplier"), 70, 246);
    // The name is drawn in the middle of the page layout. Moving this line before the suffix, or
    // leaving it out, would change this page and the invoices after it, which share the generator.
    field("대표  " + Fakes::name(rng), 70, 292);
    label("공급받는자", 640, 156);
    field("등록번호  214-86-12345", 640, 200);
    field("상호  rarir의원", 640, 246);
    field("대표  " + std::string(Cast::clinicRepresentative), 640, 292);
    canvas.box(50, 380, 1140, 220, std::nullopt, 2);
    label("작성일자", 70, 396);
    field(row.text("date"), 260, 396);
    label("품목", 70, 452);
    field(row.text("item"), 260, 452);
    label("공급가액", 70, 508);
    // The amounts are printed from the row and not computed again, so the page shows the very
    // values stored as its expected content.
    field(quarn::Format::grouped(row.intValue("supply")), 260, 508);
    label("세액", 620, 508);
    field(quarn::Format::grouped(row.intValue("tax")), 760, 508);
    canvas.text("합계금액", 70, 640, 26, true, Align::left, false, invoiceInk);
    canvas.text(quarn::Format::grouped(row.intValue("total")), 1160, 640, 28, true, Align::right, false,
                invoiceInk);
    canvas.stamp("인", 1110, 300, 34);
    canvas.text("가상 자료 · 시연용", 1160, 850, 16, false, Align::right, false, 0.4);
}

} // namespace TaxInvoices

// Works in two passes: the first draws the invoices and writes their scans into the folder, the
// second builds the ledger from the finished rows. A count of 0 gives no pages, yet still the one
// ledger entry that has no invoice.
ScanSet ScanSet::taxInvoices(SeededRandom& rng, int64_t count, const std::filesystem::path& folder) {
    if (count < 0)
        throw quarn::QuarnError("스캔 세트의 count 값은 0 이상이어야 한다: " + std::to_string(count));
    const std::vector<KoreanCalendar::Day> days = KoreanCalendar::days("2026-09-01", "2026-09-30");
    // All levels are settled before the first invoice is drawn, so they come first in the
    // generator's sequence.
    const std::vector<ScanLevel> levels = ScanSet::levels(static_cast<size_t>(count), rng);
    const auto& suppliers = Fakes::suppliers();

    ScanSet set;
    set.templateName = "taxInvoice";
    set.columns = taxInvoiceColumns();
    set.keyFields = {"supplier", "date", "total"};
    for (int64_t invoice = 0; invoice < count; ++invoice) {
        const auto index = static_cast<size_t>(invoice);
        // Starts again at the first supplier when there are more invoices than suppliers.
        const Fakes::Supplier& supplier = suppliers[index % suppliers.size()];
        DocRow row = drawnInvoice(rng, supplier, days);
        PageCanvas canvas(TaxInvoices::pageWidth, TaxInvoices::pageHeight);
        // Needs the complete row, which is moved into the page at the end of this loop.
        TaxInvoices::draw(canvas, row, invoice, rng);
        const ScanLevel level = levels[index];
        const quarn::Image scan = ScanDegrader::degrade(canvas.image(), level, invoice + firstInvoiceSeed);
        // File names count from 1 while the loop counts from 0, so invoice 0 is written as number
        // 1.
        const std::string file = pageFileName("invoice", invoice + 1);
        quarn::OCREngine::writeJPEG(scan, folder / file,
                                    level == ScanLevel::clean ? invoiceCleanQuality : invoiceDegradedQuality);
        set.pages.push_back(Page{
            file, level, supplier.vendor + " · " + std::string(ScanLevels::label(level)), {std::move(row)}});
    }

    // Takes nothing from the generator. Each entry starts as a faithful copy of its invoice, and
    // the planted differences are made afterwards, so what is reported below is exactly what was
    // altered.
    for (size_t index = 0; index < set.pages.size(); ++index) {
        const DocRow& row = set.pages[index].rows.front();
        DocRow record =
            ledgerEntry(row.text("supplier"), row.text("date"), row.intValue("total"), row.text("account"));
        // The planted places are fixed positions, so a set of fewer than three invoices has no
        // raised amount, and one of fewer than seven has no unbooked invoice.
        if (index == raisedInvoice) {
            const int64_t total = row.intValue("total");
            // Only the ledger side changes: an invoice of 905,300 is booked as 995,300. The key
            // below is taken from the invoice row, which keeps its own total.
            record.values["total"] = quarn::JSONValue(total + raisedBy);
            set.mismatches.push_back({taxInvoiceKey(row), "amount",
                                      "장부 " + quarn::Format::grouped(total + raisedBy) + "원 · 계산서 " +
                                          quarn::Format::grouped(total) + "원"});
        } else if (index == unbookedInvoice) {
            set.mismatches.push_back({taxInvoiceKey(row), "missingRecord", "계산서는 있는데 장부에 없음"});
            // Skips the push at the end of the loop, which is what leaves this invoice out of the
            // ledger.
            continue;
        }
        set.records.push_back(std::move(record));
    }
    DocRow unbilled = ledgerEntry(std::string(unbilledSupplier), std::string(unbilledDate), unbilledTotal,
                                  std::string(unbilledAccount));
    // The key has to be taken before the next line moves the entry away. With seven or more
    // invoices the set ends with three mismatches and as many ledger entries as invoices, one left
    // out and one added.
    set.mismatches.push_back({taxInvoiceKey(unbilled), "missingDocument", "장부에는 있는데 계산서가 없음"});
    set.records.push_back(std::move(unbilled));
    return set;
}

} // namespace vel
