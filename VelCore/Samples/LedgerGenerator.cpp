// LedgerData::generate: the clinic's three months of books, built visit by visit, then settled to the bank.
#include <algorithm>
#include <cstdio>

#include "QuarnSupport/Format.h"
#include "VelCore/Samples/Cast.h"
#include "VelCore/Samples/ClinicData.h"
#include "VelCore/Samples/Fakes.h"
#include "VelCore/Samples/KoreanCalendar.h"
#include "VelCore/Samples/LedgerData.h"

namespace vel {

namespace {

// In pick order: draws index into these lists.
const std::vector<std::string>& cardCompanies() {
    // Each name also needs an entry in contractRates, where settlement looks the company up.
    static const std::vector<std::string> companies{"신한", "삼성", "KB국민", "현대", "BC", "롯데"};
    return companies;
}

// The agreed fees. They are published unchanged as feeRates, so September's higher BC charge shows
// up only in the bank's deposits.
const std::map<std::string, double>& contractRates() {
    static const std::map<std::string, double> rates{{"신한", 0.018},  {"삼성", 0.018}, {"KB국민", 0.018},
                                                     {"현대", 0.0185}, {"BC", 0.018},   {"롯데", 0.019}};
    return rates;
}

// A kind of visit with the mean and spread of its price in won, both handed to rng.amount.
struct Treatment {
    std::string name;
    double mean;
    double sd;
};

const std::vector<Treatment>& ledgerTreatments() {
    static const std::vector<Treatment> treatments{
        {"스케일링", 18000, 3000},       {"충치 치료", 120000, 40000},    {"신경치료", 90000, 30000},
        {"임플란트 1차", 600000, 50000}, {"임플란트 2차", 580000, 40000}, {"크라운", 450000, 60000},
        {"교정 조정", 80000, 10000},     {"미백", 250000, 30000},         {"잇몸 치료", 70000, 20000}};
    return treatments;
}

// `receipt` decides which of two memo texts the purchase gets.
struct OwnerCardRow {
    const char* date;
    int64_t amount;
    const char* merchant;
    const char* category;
    bool receipt;
};

// Kept in date order, because this book is not sorted afterwards. The two rows without a receipt,
// 9/9 and 9/18, are named in the planted list and must change together with it.
constexpr OwnerCardRow ownerCardRows[] = {
    {"2026-09-03", 132000, "다이소 강남점", "소모품비", true},
    {"2026-09-09", 48000, "커피온도 역삼점", "복리후생비", false},
    {"2026-09-12", 286000, "한솥도시락 강남점", "복리후생비", true},
    {"2026-09-18", 64900, "오피스디포 선릉점", "소모품비", false},
    {"2026-09-22", 1540000, "애플스토어 가로수길", "비품", true},
    {"2026-09-26", 39000, "주차장 테헤란로", "차량유지비", true},
};

// 2025 covers a whole year and 2026 nine months, so totals compare only per month: materials cost
// 81,200,000 / 12, about 6.77 million, against 71,900,000 / 9, about 7.99 million. That rise is
// the last planted anomaly.
const std::map<std::string, std::map<std::string, int64_t>>& expenseTable() {
    static const std::map<std::string, std::map<std::string, int64_t>> table{{"2025",
                                                                              {{"재료비", 81200000},
                                                                               {"기공료", 69800000},
                                                                               {"인건비", 265200000},
                                                                               {"임대료", 78000000},
                                                                               {"마케팅비", 33600000},
                                                                               {"리스료", 26400000},
                                                                               {"공과금", 11300000},
                                                                               {"소모품비", 6900000},
                                                                               {"지급수수료", 9800000}}},
                                                                             {"2026 (1~9월)",
                                                                              {{"재료비", 71900000},
                                                                               {"기공료", 55400000},
                                                                               {"인건비", 206100000},
                                                                               {"임대료", 58500000},
                                                                               {"마케팅비", 11200000},
                                                                               {"리스료", 19800000},
                                                                               {"공과금", 8200000},
                                                                               {"소모품비", 5600000},
                                                                               {"지급수수료", 7100000}}}};
    return table;
}

// The books as they are made: one running number over all four, so ids never repeat.
struct LedgerBooks {
    int64_t number = 0;
    LedgerData data;
    // date → company → won of card sales, including the planted approval.
    std::map<std::string, std::map<std::string, int64_t>> cardSales;
    // date → won received in cash.
    std::map<std::string, int64_t> cashReceipts;

    // Counts up before use, so the first id ends in 1. A first visit paid by card takes T1 for the
    // terminal and L2 for the ledger.
    std::string takeID(char letter) {
        ++number;
        return std::string(1, letter) + std::to_string(number);
    }
};

// The offset keeps the first digit from being zero: with a draw below 90,000,000 the number lies
// between 10000000 and 99999999, eight digits.
std::string approvalNumber(SeededRandom& rng) {
    char text[16];
    std::snprintf(text, sizeof text, "%08d", static_cast<int>(10000000 + rng.next(90000000)));
    return text;
}

// Plain calendar arithmetic: Sundays and holidays count like any day.
std::string daysAfter(const std::string& date, int days) {
    // The date must parse, since the result is dereferenced unchecked; the callers pass dates that
    // generate has formatted or written out. Month ends carry over: 2026-09-30 plus two days is
    // 2026-10-02.
    return KoreanCalendar::string(*KoreanCalendar::date(date) + std::chrono::days(days));
}

// Enters one day's visits in the books. A card visit goes to the terminal and the ledger, a
// transfer to the ledger and the bank, and cash to the ledger only. Card and cash money is summed
// up in `books` for the later deposits. The order of the draws is part of the result: moving,
// adding or dropping one changes all data drawn after it.
void recordVisits(LedgerBooks& books, const std::string& date, bool saturday,
                  const std::vector<std::string>& pool, SeededRandom& rng) {
    // With next staying below its bound, a Saturday has 8 to 12 visits and another day 14 to 22.
    const uint64_t visits = saturday ? 8 + rng.next(5) : 14 + rng.next(9);
    for (uint64_t visit = 0; visit < visits; ++visit) {
        const Treatment& treatment = rng.pick(ledgerTreatments());
        const int64_t price = rng.amount(treatment.mean, treatment.sd, 5000, 1000);
        const std::string& patient = rng.pick(pool);
        std::string method = "카드";
        // The second draw happens only when the first says no card. Cash thus takes 0.18 × 0.6,
        // about 10.8 % of visits, and transfers the remaining 7.2 %.
        if (!rng.chance(0.82)) method = rng.chance(0.6) ? "현금" : "계좌이체";
        // Drawn for every visit, whatever the method.
        const std::string approval = approvalNumber(rng);

        if (method == "카드") {
            // The company is drawn for card visits only, after the approval number.
            const std::string& company = rng.pick(cardCompanies());
            books.data.terminal.push_back(Txn{books.takeID('T'), date, "terminal", "승인", price, company,
                                              "카드", treatment.name, patient, approval});
            books.cardSales[date][company] += price;
        }
        // The price equals the one in the terminal row, and a card visit also repeats its approval
        // number, which is what lets the two books be matched.
        books.data.ledger.push_back(
            Txn{books.takeID('L'), date, "ledger", "수납", price, patient, method, treatment.name,
                std::nullopt, method == "카드" ? std::optional<std::string>(approval) : std::nullopt});
        if (method == "현금") books.cashReceipts[date] += price;
        // A transfer arrives the same day and in full, so it is entered here and needs no
        // settlement step.
        if (method == "계좌이체") {
            books.data.bank.push_back(Txn{books.takeID('B'), date, "bank", "입금", price, patient, "이체",
                                          "진료비", std::nullopt, std::nullopt});
        }
    }
}

// Claims, rejections and the amount per claim are drawn in this order. September's mean of
// rejections is higher, 1.3 instead of 0.8. Two rejections at 31,000 won make a rejectedAmount of
// 62,000.
InsuranceDay insuranceDay(const std::string& date, bool saturday, SeededRandom& rng) {
    InsuranceDay day;
    day.date = date;
    day.claims = saturday ? 10 + static_cast<int64_t>(rng.next(7)) : 22 + static_cast<int64_t>(rng.next(13));
    day.rejected = rng.poisson(date.starts_with("2026-09") ? 1.3 : 0.8);
    // Drawn also when nothing was rejected.
    const int64_t perClaim = rng.amount(31000, 9000, 8000, 100);
    day.rejectedAmount = day.rejected * perClaim;
    return day;
}

// The first cash receipt from 2026-09-08 on, entered a second time. The cash total is left alone, so the
// bank never sees the copy.
void duplicateCashReceipt(LedgerBooks& books) {
    // The ledger was filled day by day, so the first match is also the earliest. If there is none,
    // the books stay as they are.
    const auto& ledger = books.data.ledger;
    const auto original = std::find_if(ledger.begin(), ledger.end(), [](const Txn& receipt) {
        return receipt.date >= "2026-09-08" && receipt.method == "현금";
    });
    if (original == ledger.end()) return;
    // A real copy, taken before the push_back below, which may move the list's elements and leave
    // `original` dangling. Only the id and the memo differ from the first entry.
    Txn copy = *original;
    copy.id = books.takeID('L');
    copy.memo = "중복 입력";
    books.data.ledger.push_back(std::move(copy));
}

// One deposit per sales day and company two days later, less the fee; BC charges 2.1 % on September's sales.
void settleCardSales(LedgerBooks& books) {
    // The maps are walked by date and then by company name in byte order, not in pick order, and
    // the ids follow that walk. Nothing is drawn here, so the deposits depend only on the
    // collected sales.
    for (const auto& [date, companies] : books.cardSales) {
        for (const auto& [company, sales] : companies) {
            // Outside the BC case a company missing from the contract table throws. The sale's
            // date decides, not the deposit's: BC sales of 2026-08-31 paid in September still cost
            // 1.8 %.
            const double rate =
                company == "BC" && date.starts_with("2026-09") ? 0.021 : contractRates().at(company);
            const int64_t amount = cardSettlementAmount(sales, rate);
            // The memo states the gross sales and the rate really charged, so the deposit can be
            // recalculated from its own row.
            const std::string memo = date + " 매출 " + quarn::Format::grouped(sales) + " · 수수료 " +
                                     quarn::Format::decimal(rate * 100, 2) + "%";
            books.data.bank.push_back(Txn{books.takeID('B'), daysAfter(date, 2), "bank", "입금", amount,
                                          company + "카드", "카드정산", "카드매출 정산", memo, date});
        }
    }
}

// One deposit per day with cash receipts, the next day and without a fee. The total comes from the
// visits, so the duplicated ledger entry makes the ledger exceed the bank by one receipt.
void depositCash(LedgerBooks& books) {
    for (const auto& [date, total] : books.cashReceipts) {
        books.data.bank.push_back(Txn{books.takeID('B'), daysAfter(date, 1), "bank", "입금", total,
                                      "현금 입금", "현금", "진료비", date + " 현금 수납분", date});
    }
}

// Adds the month's fixed and drawn bank lines. Ids follow the order of the calls, not the days;
// sorting puts the lines in date order later.
void recordMonthlyLines(LedgerBooks& books, SeededRandom& rng) {
    for (const std::string month : {"2026-07", "2026-08", "2026-09"}) {
        // `day` is a suffix with its hyphen: "2026-07" + "-10" gives the full date.
        const auto line = [&](const char* day, const char* kind, int64_t amount, const char* counterparty,
                              const char* method, const char* category, std::optional<std::string> memo) {
            books.data.bank.push_back(Txn{books.takeID('B'), month + day, "bank", kind, amount, counterparty,
                                          method, category, std::move(memo), std::nullopt});
        };
        // Wages rise from August on. The later wage, the rent and the lease are repeated as
        // fixedCosts in generate and have to stay equal to them.
        line("-10", "출금", month == "2026-07" ? 22100000 : 23400000, "직원 급여", "이체", "인건비",
             std::nullopt);
        line("-25", "출금", 6500000, "늘푸른빌딩", "이체", "임대료", std::nullopt);
        line("-15", "출금", 2200000, "우리렌탈", "자동이체", "리스료", "구강스캐너·CNC");
        // Each drawn in the table's order, as the lines are made.
        line("-20", "출금", rng.amount(7400000, 900000, 5000000, 1000), "한결덴탈상사", "이체", "재료비",
             std::nullopt);
        line("-20", "출금", rng.amount(6100000, 600000, 4000000, 1000), "바른기공소", "이체", "기공료",
             std::nullopt);
        line("-27", "입금", rng.amount(21800000, 1200000, 15000000, 10), "국민건강보험공단", "이체",
             "요양급여", std::nullopt);
    }
}

// These purchases appear in no other book, and nothing is drawn for them.
void recordOwnerCard(LedgerBooks& books) {
    for (const auto& row : ownerCardRows) {
        books.data.ownerCard.push_back(Txn{books.takeID('O'), row.date, "ownerCard", "지출", row.amount,
                                           row.merchant, "원장 카드", row.category,
                                           row.receipt ? "영수증 있음" : "영수증 없음", std::nullopt});
    }
}

// Dates written year first with fixed widths sort as text in calendar order. Stability keeps
// entries of one date as they were made, so the duplicated receipt ends up behind the other
// entries of its day.
void sortByDate(std::vector<Txn>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Txn& a, const Txn& b) { return a.date < b.date; });
}

} // namespace

// Sales of 25,000 won at 0.0185 come to 24,537.5 and pay 24,537. The product is a double, so a
// rearranged formula can shift a result by one won.
int64_t cardSettlementAmount(int64_t sales, double rate) {
    return static_cast<int64_t>((1.0 - rate) * static_cast<double>(sales));
}

LedgerData LedgerData::generate(SeededRandom& rng) {
    LedgerBooks books;
    // The first draws of all; another pool size would change everything that follows.
    const std::vector<std::string> pool = Fakes::uniqueNames(160, rng);

    for (const auto calendarDay : KoreanCalendar::days("2026-07-01", "2026-09-30")) {
        const std::string date = KoreanCalendar::string(calendarDay);
        const int weekday = KoreanCalendar::weekday(calendarDay);
        // Closed days are skipped before any draw, so they use up no random numbers. A changed
        // holiday list therefore alters the days after it too.
        if (weekday == 1 || clinicHolidays().contains(date)) continue;
        const bool saturday = weekday == 7;
        recordVisits(books, date, saturday, pool, rng);
        books.data.insurance.push_back(insuranceDay(date, saturday, rng));
    }

    // An approval the front desk never entered; it is settled like any other sale.
    const std::string plantedPatient(Cast::unrecordedApprovalPatient);
    books.data.terminal.push_back(Txn{books.takeID('T'), "2026-09-17", "terminal", "승인", 300000, "삼성",
                                      "카드", "임플란트 2차", plantedPatient, "58300172"});
    // Has to precede settleCardSales. The sum joins any Samsung sales of that day, so the deposit
    // of 2026-09-19 includes 300,000 won that the ledger does not explain.
    books.cardSales["2026-09-17"]["삼성"] += 300000;

    duplicateCashReceipt(books);
    settleCardSales(books);
    depositCash(books);
    recordMonthlyLines(books, rng);
    recordOwnerCard(books);

    LedgerData& data = books.data;
    // Sorting waits until the last entry is made, because the steps above append without regard to
    // dates. The ids keep the order of creation.
    sortByDate(data.terminal);
    sortByDate(data.ledger);
    sortByDate(data.bank);
    data.org = "rarir";
    data.months = {"2026-07", "2026-08", "2026-09"};
    data.feeRates = contractRates();
    data.expensesByYear = expenseTable();
    data.fixedCosts = {{"인건비", 23400000},
                       {"임대료", 6500000},
                       {"리스료", 2200000},
                       {"공과금", 920000},
                       {"기타", 1100000}};
    // Written by hand from the steps above: dates, amounts, rates and counts here must be changed
    // along with the code that plants them.
    data.planted = {"9/17 삼성카드 30만원 승인이 장부에 없음(임플란트 2차, " + plantedPatient + ")",
                    "9월 현금 수납 1건 장부 중복 입력", "9월 BC카드 정산 수수료가 계약 1.8%보다 높은 2.1%",
                    "원장 카드 영수증 없음 2건(9/9, 9/18)",
                    "재료비가 작년 같은 기간보다 늘어남(2026년은 1~9월)"};
    // The explicit move is needed: a member of a local object is not moved on its own and would be
    // copied.
    return std::move(books.data);
}

} // namespace vel
