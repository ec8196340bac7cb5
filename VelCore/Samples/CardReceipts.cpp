// The receipt scan set: receipts of one business card used around an office in Seoul on the weekdays of
// September 2026, and the card statement that should match them, with two planted differences. The order
// of the draws is part of the set: it fixes every amount, date, time, number and level.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Samples/CardReceipts.h"
#include "VelCore/Samples/Fakes.h"
#include "VelCore/Samples/KoreanCalendar.h"
#include "VelCore/Samples/ScanDegrader.h"
#include "VelCore/Samples/ScanSet.h"

namespace vel {

namespace {

// Added to the receipt's index from zero, so the first receipt is degraded with 21, the second
// with 22 and so on. The number depends on position alone and takes nothing from the generator.
constexpr int64_t firstReceiptSeed = 21;
constexpr double receiptCleanQuality = 0.9;
constexpr double receiptDegradedQuality = 0.6;
constexpr double receiptInk = 0.05;
constexpr double receiptRuleGray = 0.1;
constexpr std::string_view cardDigits = "4821";

// The fifth receipt's statement line is higher than the receipt.
constexpr size_t raisedReceipt = 4;
constexpr int64_t receiptRaisedBy = 10'000;

// The card payment on a Saturday for which no receipt exists.
constexpr std::string_view unreceiptedMerchant = "골프존 강남점";
// A weekend date, which `septemberBusinessDays` leaves out, so no generated receipt can fall on
// the same day.
constexpr std::string_view unreceiptedDate = "2026-09-19";
constexpr int64_t unreceiptedAmount = 88'000;
constexpr std::string_view unreceiptedApproval = "73100245";

// Mondays to Fridays of September 2026; public holidays stay in.
std::vector<KoreanCalendar::Day> septemberBusinessDays() {
    std::vector<KoreanCalendar::Day> days;
    for (const auto day : KoreanCalendar::days("2026-09-01", "2026-09-30")) {
        // Days are numbered from Sunday as 1, so 2 to 6 are Monday to Friday. The month starts on
        // a Tuesday and keeps 22 of its 30 days. Receipt dates are picked from this list, so
        // adding or removing a day can change them.
        const int weekday = KoreanCalendar::weekday(day);
        if (weekday >= 2 && weekday <= 6) days.push_back(day);
    }
    return days;
}

// Pads both parts to two digits: 8 and 5 give "08:05".
std::string clockTime(int64_t hour, int64_t minute) {
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(hour),
                  static_cast<long long>(minute));
    return text;
}

std::string approvalDigits(int64_t approval) {
    char text[32];
    std::snprintf(text, sizeof text, "%08lld", static_cast<long long>(approval));
    return text;
}

// Builds a line of the card statement. It has the fields of a receipt's row except "time" and
// "kind", and serves both the receipted payments and the one without a receipt.
DocRow statementLine(std::string merchant, std::string date, int64_t amount, std::string approval) {
    return DocRow{{{"merchant", quarn::JSONValue(std::move(merchant))},
                   {"date", quarn::JSONValue(std::move(date))},
                   {"amount", quarn::JSONValue(amount)},
                   {"card", quarn::JSONValue(cardDigits)},
                   {"approval", quarn::JSONValue(std::move(approval))}}};
}

} // namespace

namespace CardReceipts {

std::vector<Item> items(const std::string& purpose, int64_t amount, int64_t count) {
    std::vector<Item> list;
    // Also keeps the division below from meeting a zero count.
    if (count < 1) return list;
    // Dividing by 100 before the cast drops the part below 100 won. For 10,000 over 3 items the
    // share is 3,300, and the last item takes 10,000 − 6,600 = 3,400. An amount too small to
    // share, such as 250 over 3, gives 0, 0 and 250.
    const auto share =
        static_cast<int64_t>(static_cast<double>(amount) / static_cast<double>(count) / 100) * 100;
    for (int64_t number = 1; number <= count; ++number) {
        const int64_t cost = number < count ? share : amount - (count - 1) * share;
        list.push_back({purpose + " " + std::to_string(number), cost});
    }
    return list;
}

// Uses the same 316 and 40 as the item lines in `draw`; change them together or the totals will
// overlap the items. Three items give 436, which puts the approval line at 562.
double totalsTop(size_t itemCount) {
    return 316 + 40 * static_cast<double>(itemCount);
}

// Takes merchant, date, time, amount and approval from the row, but the card digits from the
// constant. The row's "kind" is not printed as such.
void draw(PageCanvas& canvas, const DocRow& row, const Printed& printed) {
    using Align = PageCanvas::Align;
    canvas.text("영 수 증", 320, 40, 36, true, Align::center, false, receiptInk);
    canvas.text(row.text("merchant"), 320, 110, 26, true, Align::center, false, receiptInk);
    canvas.text("사업자 " + printed.businessNumber, 320, 156, 19, false, Align::center, true, receiptInk);
    canvas.text("서울 강남구 테헤란로 " + std::to_string(printed.streetNumber), 320, 188, 19, false,
                Align::center, false, receiptInk);
    canvas.line(30, 232, 610, 232, 2, receiptRuleGray);
    canvas.text("거래일시  " + row.text("date") + " " + row.text("time"), 40, 252, 21, false, Align::left,
                true, receiptInk);
    canvas.line(30, 296, 610, 296, 1, receiptRuleGray);
    for (size_t index = 0; index < printed.items.size(); ++index) {
        const double y = 316 + 40 * static_cast<double>(index);
        canvas.text(printed.items[index].label, 40, y, 21, false, Align::left, false, receiptInk);
        canvas.text(quarn::Format::grouped(printed.items[index].amount), 600, y, 21, false, Align::right,
                    true, receiptInk);
    }
    const double top = totalsTop(printed.items.size());
    canvas.line(30, top + 6, 610, top + 6, 2, receiptRuleGray);
    canvas.text("합계", 40, top + 26, 26, true, Align::left, false, receiptInk);
    canvas.text(quarn::Format::grouped(row.intValue("amount")) + "원", 600, top + 26, 26, true, Align::right,
                false, receiptInk);
    canvas.text("카드  **** **** **** " + std::string(cardDigits), 40, top + 90, 20, false, Align::left, true,
                receiptInk);
    canvas.text("승인번호  " + row.text("approval"), 40, top + 126, 20, false, Align::left, true, receiptInk);
    canvas.text("가상 자료 · 시연용", 320, 1030, 16, false, Align::center, false, 0.4);
}

} // namespace CardReceipts

// Works in two passes: the first draws, degrades and writes each receipt, the second derives the
// card statement from the finished pages. The generator is used for all levels first, then per
// receipt for amount, day, hour, minute, approval, business number, street number and item count.
ScanSet ScanSet::receipts(SeededRandom& rng, int64_t count, const std::filesystem::path& folder) {
    // A count of zero is accepted and gives no pages, yet the statement still holds the payment
    // without a receipt.
    if (count < 0)
        throw quarn::QuarnError("스캔 세트의 count 값은 0 이상이어야 한다: " + std::to_string(count));
    const std::vector<KoreanCalendar::Day> days = septemberBusinessDays();
    const std::vector<ScanLevel> levels = ScanSet::levels(static_cast<size_t>(count), rng);
    const auto& merchants = Fakes::merchants();

    ScanSet set;
    set.templateName = "receipt";
    set.columns = receiptColumns();
    set.keyFields = {"date", "amount", "merchant"};
    for (int64_t receipt = 0; receipt < count; ++receipt) {
        const auto index = static_cast<size_t>(receipt);
        // Merchants are taken in turn and start over when the list runs out, without a draw.
        const Fakes::Merchant& merchant = merchants[index % merchants.size()];
        const int64_t amount = rng.amount(merchant.baseAmount, merchant.baseAmount / 4, 3'000, 100);
        const std::string date = KoreanCalendar::string(rng.pick(days));
        // Hour and minute are drawn in separate statements on purpose: as arguments of `clockTime`
        // their order of evaluation would be unspecified, and the same generator state could yield
        // other times.
        const auto hour = static_cast<int64_t>(8 + rng.next(13));
        const auto minute = static_cast<int64_t>(rng.next(60));
        // The added 10,000,000 gives eight digits even when the draw is zero.
        const auto approval = static_cast<int64_t>(10'000'000 + rng.next(90'000'000));
        DocRow row{{{"merchant", quarn::JSONValue(merchant.merchant)},
                    {"date", quarn::JSONValue(date)},
                    {"time", quarn::JSONValue(clockTime(hour, minute))},
                    {"amount", quarn::JSONValue(amount)},
                    {"card", quarn::JSONValue(cardDigits)},
                    {"approval", quarn::JSONValue(approvalDigits(approval))},
                    {"kind", quarn::JSONValue(merchant.purpose)}}};
        // These values appear on the page but not in its row, so the set keeps no record of them.
        // Their draws still shift those of later receipts.
        CardReceipts::Printed printed;
        printed.businessNumber = Fakes::businessNumber(rng);
        printed.streetNumber = static_cast<int64_t>(100 + rng.next(421));
        const auto itemCount = static_cast<int64_t>(1 + rng.next(3));
        printed.items = CardReceipts::items(merchant.purpose, amount, itemCount);

        PageCanvas canvas(CardReceipts::pageWidth, CardReceipts::pageHeight);
        CardReceipts::draw(canvas, row, printed);
        const ScanLevel level = levels[index];
        const quarn::Image scan = ScanDegrader::degrade(canvas.image(), level, receipt + firstReceiptSeed);
        // File numbers start at 1 while `receipt` starts at 0.
        const std::string file = pageFileName("receipt", receipt + 1);
        quarn::OCREngine::writeJPEG(scan, folder / file,
                                    level == ScanLevel::clean ? receiptCleanQuality : receiptDegradedQuality);
        set.pages.push_back(Page{file,
                                 level,
                                 merchant.merchant + " · " + std::string(ScanLevels::label(level)),
                                 {std::move(row)}});
    }

    // Reading the rows back from the pages makes the statement agree with the receipts in
    // everything but the planted differences.
    for (size_t index = 0; index < set.pages.size(); ++index) {
        const DocRow& row = set.pages[index].rows.front();
        int64_t amount = row.intValue("amount");
        // With fewer than five receipts this index is not reached and the difference is not
        // planted. A fifth receipt of 45,000 would appear on the statement as 55,000; its page and
        // row keep 45,000, and the key is made from that unchanged row.
        if (index == raisedReceipt) {
            set.mismatches.push_back({receiptKey(row), "amount",
                                      "카드 내역 " + quarn::Format::grouped(amount + receiptRaisedBy) +
                                          "원 · 영수증 " + quarn::Format::grouped(amount) + "원"});
            amount += receiptRaisedBy;
        }
        set.records.push_back(
            statementLine(row.text("merchant"), row.text("date"), amount, row.text("approval")));
    }
    DocRow unreceipted = statementLine(std::string(unreceiptedMerchant), std::string(unreceiptedDate),
                                       unreceiptedAmount, std::string(unreceiptedApproval));
    // The key must be made before the next statement moves the row away.
    set.mismatches.push_back(
        {receiptKey(unreceipted), "missingDocument", "카드 사용은 있는데 영수증이 없음 — 업무 관련성 확인"});
    // Comes last, so the statement has one record more than there are pages.
    set.records.push_back(std::move(unreceipted));
    return set;
}

} // namespace vel
