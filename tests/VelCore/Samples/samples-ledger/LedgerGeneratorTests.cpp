/*
 * Checks that a generated three-month ledger is consistent with itself: working days, numbering,
 * card approvals against receipts, and what reaches the bank afterwards. Most tests read one
 * shared ledger drawn from the label "test", recompute an expected result from one book and
 * compare it with another. The deliberate irregularities, such as an approval without a receipt
 * and a cash receipt entered twice, are checked both as rows and as the sentences describing them.
 * A final test draws from a second label to separate what varies with the seed from what stays
 * fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VelCore/Samples/Cast.h"
#include "VelCore/Samples/KoreanCalendar.h"
#include "VelCore/Samples/LedgerData.h"

namespace {

using vel::LedgerData;
using vel::Txn;

LedgerData ledgerFor(const char* label) {
    vel::SeededRandom rng(label);
    return LedgerData::generate(rng);
}

// Drops the book letter, so "L12" gives 12. The numbers run across all four books, which makes
// them comparable between lists.
int64_t numberOf(const Txn& txn) {
    return std::stoll(txn.id.substr(1));
}

// Days count from 1 for Sunday to 7 for Saturday. The date must be valid, because the parsed
// optional is dereferenced unchecked.
int weekdayOf(const std::string& date) {
    return vel::KoreanCalendar::weekday(*vel::KoreanCalendar::date(date));
}

// Plain calendar days, closed days included: two days after 2026-08-31 is 2026-09-02.
std::string daysAfter(const std::string& date, int days) {
    return vel::KoreanCalendar::string(*vel::KoreanCalendar::date(date) + std::chrono::days(days));
}

// Closed means a Sunday or one of the four listed dates. The counts of 75 working days and 12
// Saturdays below depend on this list.
bool isClosed(const std::string& date) {
    static const std::set<std::string> holidays{"2026-08-17", "2026-09-24", "2026-09-25", "2026-09-26"};
    return weekdayOf(date) == 1 || holidays.contains(date);
}

std::vector<Txn> allTransactions(const LedgerData& data) {
    std::vector<Txn> all;
    for (const auto* list : {&data.terminal, &data.ledger, &data.bank, &data.ownerCard})
        all.insert(all.end(), list->begin(), list->end());
    return all;
}

// The books' entries in the order they were made.
std::vector<Txn> inOrderOfMaking(std::vector<Txn> list) {
    // Sorted by number because text order would put "L10" before "L2", and because the lists
    // themselves are ordered by date.
    std::sort(list.begin(), list.end(), [](const Txn& a, const Txn& b) { return numberOf(a) < numberOf(b); });
    return list;
}

// Holds one ledger for the whole suite. It is const, so no test can change what another one sees.
class LedgerGenerator : public testing::Test {
  protected:
    static void SetUpTestSuite() { data = new LedgerData(ledgerFor("test")); }
    static void TearDownTestSuite() {
        delete data;
        data = nullptr;
    }
    static const LedgerData* data;
};

const LedgerData* LedgerGenerator::data = nullptr;

TEST_F(LedgerGenerator, OnlyWorkingDaysHaveVisitsAndInsurance) {
    // July to September has 92 days; 13 Sundays and the four holidays leave 75.
    ASSERT_EQ(data->insurance.size(), 75u);
    int saturdays = 0;
    for (const auto& day : data->insurance) {
        EXPECT_FALSE(isClosed(day.date)) << day.date;
        if (weekdayOf(day.date) == 7) ++saturdays;
        if (weekdayOf(day.date) == 7) {
            EXPECT_GE(day.claims, 10);
            EXPECT_LE(day.claims, 16);
        } else {
            EXPECT_GE(day.claims, 22);
            EXPECT_LE(day.claims, 34);
        }
        if (day.rejected == 0) {
            EXPECT_EQ(day.rejectedAmount, 0) << day.date;
        } else {
            // The amount is a whole number of hundreds per rejected claim, at least 8000 each.
            // With two rejected claims it must be a multiple of 200 and no less than 16000.
            EXPECT_EQ(day.rejectedAmount % (100 * day.rejected), 0) << day.date;
            EXPECT_GE(day.rejectedAmount, 8000 * day.rejected) << day.date;
        }
    }
    // The quarter has 13 Saturdays, and 2026-09-26 is a holiday.
    EXPECT_EQ(saturdays, 12);
    EXPECT_TRUE(std::is_sorted(data->insurance.begin(), data->insurance.end(),
                               [](const auto& a, const auto& b) { return a.date < b.date; }));
    // Shows that the branch for days without rejections was really exercised.
    EXPECT_TRUE(std::any_of(data->insurance.begin(), data->insurance.end(),
                            [](const auto& day) { return day.rejected == 0; }));

    std::map<std::string, int> receiptsPerDay;
    for (const auto& receipt : data->ledger) {
        // In this book a memo marks the duplicated entry, which is not a visit and would distort
        // the count for its day.
        if (!receipt.memo) ++receiptsPerDay[receipt.date];
    }
    // Only days with a receipt get a key, so 75 keys mean that no working day went without visits.
    EXPECT_EQ(receiptsPerDay.size(), 75u);
    for (const auto& [date, count] : receiptsPerDay) {
        EXPECT_GE(count, weekdayOf(date) == 7 ? 8 : 14) << date;
        EXPECT_LE(count, weekdayOf(date) == 7 ? 12 : 22) << date;
    }
    for (const auto* list : {&data->terminal, &data->ledger}) {
        for (const auto& txn : *list)
            EXPECT_FALSE(isClosed(txn.date)) << txn.id << " " << txn.date;
    }
    // Settlements and deposits keep calendar arithmetic.
    EXPECT_TRUE(std::any_of(data->bank.begin(), data->bank.end(),
                            [](const Txn& line) { return isClosed(line.date); }));
    // Late September sales settle in the next month: 30 September plus two days is 2 October. The
    // list is sorted by date, so its last line shows this.
    EXPECT_EQ(data->bank.back().date.substr(0, 7), "2026-10");
}

TEST_F(LedgerGenerator, IdsRunOnceOverTheFourBooks) {
    const auto all = inOrderOfMaking(allTransactions(*data));
    ASSERT_FALSE(all.empty());
    // The first number goes to an approval if the first visit was paid by card, otherwise directly
    // to its receipt.
    EXPECT_TRUE(all.front().id == "T1" || all.front().id == "L1") << all.front().id;
    // Every number must equal its position plus one, which rules out both gaps and repeats. The
    // assertion stops at the first miss, since all later numbers would be shifted as well.
    for (size_t index = 0; index < all.size(); ++index)
        ASSERT_EQ(numberOf(all[index]), static_cast<int64_t>(index + 1)) << all[index].id;

    // The last 24 numbers: 18 monthly bank lines, then the six owner-card rows.
    const std::vector<Txn> tail(all.end() - 24, all.end());
    for (size_t index = 0; index < 18; ++index) {
        EXPECT_EQ(tail[index].id[0], 'B');
        EXPECT_TRUE(tail[index].method == "이체" || tail[index].method == "자동이체") << tail[index].id;
        // Six lines per month in order: index 13 divided by 6 is 2, giving "2026-09".
        EXPECT_EQ(tail[index].date.substr(0, 7), "2026-0" + std::to_string(7 + index / 6));
    }
    for (size_t index = 18; index < 24; ++index)
        EXPECT_EQ(tail[index].source, "ownerCard");

    const std::pair<const char*, const std::vector<Txn>*> lists[] = {{"terminal", &data->terminal},
                                                                     {"ledger", &data->ledger},
                                                                     {"bank", &data->bank},
                                                                     {"ownerCard", &data->ownerCard}};
    const std::map<std::string, char> letters{
        {"terminal", 'T'}, {"ledger", 'L'}, {"bank", 'B'}, {"ownerCard", 'O'}};
    // Within a list only the dates ascend. Monthly bank lines carry late numbers yet stand among
    // earlier dates, so a check for ascending ids would fail.
    for (const auto& [source, list] : lists) {
        EXPECT_TRUE(std::is_sorted(list->begin(), list->end(), [](const Txn& a, const Txn& b) {
            return a.date < b.date;
        })) << source;
        for (const auto& txn : *list) {
            EXPECT_EQ(txn.source, source);
            EXPECT_EQ(txn.id[0], letters.at(source));
            EXPECT_GT(txn.amount, 0) << txn.id;
        }
    }
}

TEST_F(LedgerGenerator, CardReceiptsMatchTheTerminalAndThePlantedApprovalDoesNot) {
    // Keyed by approval number, the value a card receipt shares with its approval.
    std::map<std::string, Txn> approvals;
    for (const auto& approval : data->terminal) {
        EXPECT_EQ(approval.kind, "승인");
        EXPECT_EQ(approval.method, "카드");
        EXPECT_EQ(approval.ref->size(), 8u);
        approvals.emplace(*approval.ref, approval);
    }
    size_t cardReceipts = 0;
    for (const auto& receipt : data->ledger) {
        // A receipt with no method at all would also land here, since an empty optional differs
        // from any text.
        if (receipt.method != "카드") {
            EXPECT_FALSE(receipt.ref) << receipt.id;
            continue;
        }
        ++cardReceipts;
        ASSERT_TRUE(receipt.ref) << receipt.id;
        const auto found = approvals.find(*receipt.ref);
        ASSERT_NE(found, approvals.end()) << receipt.id;
        const Txn& approval = found->second;
        EXPECT_EQ(approval.date, receipt.date);
        EXPECT_EQ(approval.amount, receipt.amount);
        EXPECT_EQ(approval.category, receipt.category);
        // The approval's counterparty is the card company, so the patient's name moves to its
        // memo.
        EXPECT_EQ(approval.memo, receipt.counterparty);
        // An approval is numbered immediately before its receipt, for example T41 and then L42.
        EXPECT_EQ(numberOf(approval) + 1, numberOf(receipt));
    }
    // The one approval left over is the planted one.
    EXPECT_EQ(data->terminal.size(), cardReceipts + 1);

    std::vector<Txn> approvalsOf17;
    for (const auto& approval : data->terminal) {
        if (approval.date == "2026-09-17") approvalsOf17.push_back(approval);
    }
    ASSERT_GE(approvalsOf17.size(), 2u);
    const Txn& planted = approvalsOf17.back();
    // The id depends on how many visits were drawn before it, so it is taken from the row itself;
    // all other fields are fixed.
    EXPECT_EQ(planted, (Txn{planted.id, "2026-09-17", "terminal", "승인", 300000, "삼성", "카드",
                            "임플란트 2차", std::string(vel::Cast::unrecordedApprovalPatient), "58300172"}));
    EXPECT_TRUE(data->planted[0].ends_with(std::string(vel::Cast::unrecordedApprovalPatient) + ")"));
    EXPECT_TRUE(std::none_of(data->ledger.begin(), data->ledger.end(),
                             [](const Txn& receipt) { return receipt.ref == "58300172"; }));
}

TEST_F(LedgerGenerator, TheDuplicatedCashReceiptIsLastOfItsDayAndUnbanked) {
    std::vector<Txn> copies;
    for (const auto& receipt : data->ledger) {
        if (receipt.memo) copies.push_back(receipt);
    }
    ASSERT_EQ(copies.size(), 1u);
    const Txn& copy = copies[0];
    EXPECT_EQ(copy.memo, "중복 입력");

    // The original is the first cash receipt made on or after 8 September. ISO dates compare
    // correctly as text, and a later day serves if the 8th had no cash payment.
    const auto made = inOrderOfMaking(data->ledger);
    const auto original = std::find_if(made.begin(), made.end(), [](const Txn& receipt) {
        return receipt.date >= "2026-09-08" && receipt.method == "현금";
    });
    ASSERT_NE(original, made.end());
    EXPECT_NE(*original, copy);
    // Changes the original one field at a time. With the memo alone it still differs by id; once
    // the id matches too, equality proves that every other field was copied.
    Txn sameButMemo = *original;
    sameButMemo.memo = "중복 입력";
    EXPECT_NE(sameButMemo, copy);
    sameButMemo.id = copy.id;
    EXPECT_EQ(sameButMemo, copy);

    std::vector<Txn> ofThatDay;
    for (const auto& receipt : data->ledger) {
        if (receipt.date == copy.date) ofThatDay.push_back(receipt);
    }
    EXPECT_EQ(ofThatDay.back().id, copy.id);

    // Cash reaches the bank the next day, without the copy; transfers the same day.
    std::map<std::string, int64_t> cash;
    for (const auto& receipt : data->ledger) {
        // Leaves out the duplicate: a payment entered twice was received once, so only one amount
        // can reach the bank.
        if (receipt.method == "현금" && !receipt.memo) cash[receipt.date] += receipt.amount;
    }
    std::map<std::string, int64_t> deposited;
    // A multiset keeps identical transfers apart, so two equal payments on one day need two bank
    // lines.
    std::multiset<std::tuple<std::string, int64_t, std::string>> transfers;
    for (const auto& line : data->bank) {
        if (line.method == "현금") {
            // On a cash deposit, ref holds the day the money was received, not an approval number.
            EXPECT_EQ(line.date, daysAfter(*line.ref, 1));
            EXPECT_EQ(line.memo, *line.ref + " 현금 수납분");
            EXPECT_EQ(line.counterparty, "현금 입금");
            deposited[*line.ref] += line.amount;
        }
        // The category is needed because some of the monthly payments use the same transfer
        // method.
        if (line.method == "이체" && line.category == "진료비")
            transfers.emplace(line.date, line.amount, line.counterparty);
    }
    // Comparing whole maps also catches a day with cash but no deposit, and a deposit for a day
    // without cash.
    EXPECT_EQ(deposited, cash);
    std::multiset<std::tuple<std::string, int64_t, std::string>> transferReceipts;
    for (const auto& receipt : data->ledger) {
        if (receipt.method == "계좌이체")
            transferReceipts.emplace(receipt.date, receipt.amount, receipt.counterparty);
    }
    EXPECT_EQ(transfers, transferReceipts);
}

// It is the settled amount that is cut to whole units: 5000 at 0.0185 leaves 4907.5, paid as 4907.
// Results that are already whole, such as 17676, must not drop by one through binary rounding of
// the rate.
TEST(LedgerSettlement, TheFeeIsCutNeverRoundedUp) {
    const struct {
        int64_t sales;
        double rate;
        int64_t settled;
    } cases[] = {{5000, 0.0185, 4907},
                 {18000, 0.018, 17676},
                 {1000000, 0.021, 979000},
                 {7000, 0.019, 6867},
                 {0, 0.018, 0}};
    for (const auto& testCase : cases)
        EXPECT_EQ(vel::cardSettlementAmount(testCase.sales, testCase.rate), testCase.settled)
            << testCase.sales;
}

TEST_F(LedgerGenerator, CardSalesSettleTwoDaysLaterLessTheFee) {
    // Sales per day and company from the terminal, the planted approval included.
    std::map<std::pair<std::string, std::string>, int64_t> sales;
    for (const auto& approval : data->terminal)
        sales[{approval.date, approval.counterparty}] += approval.amount;

    std::map<std::pair<std::string, std::string>, int64_t> settled;
    std::map<std::string, std::string> bcRates;
    for (const auto& line : data->bank) {
        if (line.method != "카드정산") continue;
        ASSERT_TRUE(line.counterparty.ends_with("카드")) << line.id;
        const std::string company =
            line.counterparty.substr(0, line.counterparty.size() - std::string("카드").size());
        const std::string day = *line.ref;
        const auto key = std::make_pair(day, company);
        ASSERT_TRUE(sales.contains(key)) << line.id;
        // One settlement line per day and company. Together with the size check after the loop,
        // this means each group of sales is settled exactly once.
        EXPECT_FALSE(settled.contains(key)) << line.id;
        settled[key] = line.amount;
        EXPECT_EQ(line.date, daysAfter(day, 2));
        EXPECT_EQ(line.category, "카드매출 정산");
        EXPECT_EQ(line.kind, "입금");
        // The higher rate follows the day of sale, not the day of payment: BC sales of 31 August
        // are paid on 2 September but still at 1.8%.
        const bool overcharged = company == "BC" && day.starts_with("2026-09");
        const double rate = overcharged ? 0.021 : data->feeRates.at(company);
        EXPECT_EQ(line.amount, vel::cardSettlementAmount(sales[key], rate)) << line.id;
        const std::string rateText = line.memo->substr(line.memo->rfind(' ') + 1);
        if (company == "BC") bcRates[day] = rateText;
        // The total in the middle is copied from the memo itself, so this checks only the frame
        // around it. The figure is verified further down for a single line.
        EXPECT_EQ(*line.memo,
                  day + " 매출 " +
                      line.memo->substr(day.size() + std::string(" 매출 ").size(),
                                        line.memo->find(" · ") - day.size() - std::string(" 매출 ").size()) +
                      " · 수수료 " + rateText);
    }
    EXPECT_EQ(settled.size(), sales.size());
    // The BC days around the change of month, as "test" draws them.
    ASSERT_TRUE(bcRates.contains("2026-08-31") && bcRates.contains("2026-09-01"));
    EXPECT_EQ(bcRates["2026-08-31"], "1.80%");
    EXPECT_EQ(bcRates["2026-09-01"], "2.10%");
    for (const auto& [day, rate] : bcRates)
        EXPECT_EQ(rate, day.starts_with("2026-09") ? "2.10%" : "1.80%") << day;

    // The memo's total is the sales with digit grouping.
    const auto bc31 = std::find_if(data->bank.begin(), data->bank.end(), [](const Txn& line) {
        return line.counterparty == "BC카드" && line.ref == "2026-08-31";
    });
    ASSERT_NE(bc31, data->bank.end());
    EXPECT_EQ(bc31->date, "2026-09-02");
    const int64_t total = sales[{"2026-08-31", "BC"}];
    std::string grouped = std::to_string(total);
    // Commas go in from the right so that earlier positions stay valid: 1234567 becomes 1234,567
    // and then 1,234,567. Stopping above zero avoids a leading comma on a number such as 123456.
    for (int position = static_cast<int>(grouped.size()) - 3; position > 0; position -= 3)
        grouped.insert(static_cast<size_t>(position), ",");
    EXPECT_EQ(*bc31->memo, "2026-08-31 매출 " + grouped + " · 수수료 1.80%");
}

TEST_F(LedgerGenerator, FixedRowsAndTables) {
    // Each row is flattened to one string so a mismatch is readable. The id is left out, since it
    // depends on the number of visits drawn.
    std::vector<std::string> ownerCard;
    for (const auto& row : data->ownerCard)
        ownerCard.push_back(row.date + " " + std::to_string(row.amount) + " " + row.counterparty + " " +
                            *row.category + " " + *row.memo + " " + *row.method + " " + row.kind);
    EXPECT_EQ(ownerCard, (std::vector<std::string>{
                             "2026-09-03 132000 다이소 강남점 소모품비 영수증 있음 원장 카드 지출",
                             "2026-09-09 48000 커피온도 역삼점 복리후생비 영수증 없음 원장 카드 지출",
                             "2026-09-12 286000 한솥도시락 강남점 복리후생비 영수증 있음 원장 카드 지출",
                             "2026-09-18 64900 오피스디포 선릉점 소모품비 영수증 없음 원장 카드 지출",
                             "2026-09-22 1540000 애플스토어 가로수길 비품 영수증 있음 원장 카드 지출",
                             "2026-09-26 39000 주차장 테헤란로 차량유지비 영수증 있음 원장 카드 지출"}));
    for (const auto& row : data->ownerCard)
        EXPECT_FALSE(row.ref);

    // Groups the recurring lines by category. They keep the bank's date order, so indexes 0, 1 and
    // 2 stand for July, August and September.
    std::map<std::string, std::vector<Txn>> monthly;
    for (const auto& line : data->bank) {
        if (line.method == "이체" && line.category != "진료비") monthly[*line.category].push_back(line);
        if (line.method == "자동이체") monthly[*line.category].push_back(line);
    }
    ASSERT_EQ(monthly.size(), 6u);
    EXPECT_EQ(monthly["인건비"][0].amount, 22100000);
    EXPECT_EQ(monthly["인건비"][1].amount, 23400000);
    EXPECT_EQ(monthly["리스료"][2].memo, "구강스캐너·CNC");
    EXPECT_EQ(monthly["요양급여"][0].kind, "입금");
    EXPECT_EQ(monthly["요양급여"][0].date, "2026-07-27");
    for (const auto& [category, lines] : monthly) {
        ASSERT_EQ(lines.size(), 3u) << category;
        for (const auto& line : lines) {
            EXPECT_FALSE(line.ref);
            EXPECT_EQ(line.memo.has_value(), category == "리스료");
        }
    }
    // These amounts are drawn from the seed, so only their rounding and lower bound can be
    // checked. The same goes for the next group.
    for (const auto& line : monthly["재료비"]) {
        EXPECT_EQ(line.amount % 1000, 0);
        EXPECT_GE(line.amount, 5000000);
    }
    for (const auto& line : monthly["요양급여"]) {
        EXPECT_EQ(line.amount % 10, 0);
        EXPECT_GE(line.amount, 15000000);
    }

    EXPECT_EQ(data->org, "rarir");
    EXPECT_EQ(data->months, (std::vector<std::string>{"2026-07", "2026-08", "2026-09"}));
    // The BC entry stays at the contract rate of 0.018 although September settles at 0.021; that
    // gap is one of the planted findings.
    EXPECT_EQ(data->feeRates, (std::map<std::string, double>{{"신한", 0.018},
                                                             {"삼성", 0.018},
                                                             {"KB국민", 0.018},
                                                             {"현대", 0.0185},
                                                             {"BC", 0.018},
                                                             {"롯데", 0.019}}));
    EXPECT_EQ(data->expensesByYear.at("2025").at("재료비"), 81200000);
    // The second figure covers nine months only. Nine twelfths of 81200000 is 60900000, so
    // 71900000 is a rise even though it is the smaller number.
    EXPECT_EQ(data->expensesByYear.at("2026 (1~9월)").at("재료비"), 71900000);
    EXPECT_EQ(data->expensesByYear.at("2026 (1~9월)").size(), 9u);
    EXPECT_EQ(data->fixedCosts, (std::map<std::string, int64_t>{{"인건비", 23400000},
                                                                {"임대료", 6500000},
                                                                {"리스료", 2200000},
                                                                {"공과금", 920000},
                                                                {"기타", 1100000}}));
    // Order matters as well as wording, because the approval test reads the first entry by index.
    EXPECT_EQ(data->planted,
              (std::vector<std::string>{"9/17 삼성카드 30만원 승인이 장부에 없음(임플란트 2차, " +
                                            std::string(vel::Cast::unrecordedApprovalPatient) + ")",
                                        "9월 현금 수납 1건 장부 중복 입력",
                                        "9월 BC카드 정산 수수료가 계약 1.8%보다 높은 2.1%",
                                        "원장 카드 영수증 없음 2건(9/9, 9/18)",
                                        "재료비가 작년 같은 기간보다 늘어남(2026년은 1~9월)"}));
}

// Takes the row by value, so the shared original keeps its id. Needed when comparing ledgers whose
// numbering differs.
Txn withoutID(Txn txn) {
    txn.id.clear();
    return txn;
}

// Keeps the list's order, so two results can be compared month by month.
std::vector<int64_t> amountsOf(const std::vector<Txn>& list, const char* category) {
    std::vector<int64_t> amounts;
    for (const auto& txn : list) {
        if (txn.category == category) amounts.push_back(txn.amount);
    }
    return amounts;
}

TEST(LedgerGeneratorLabels, AnotherLabelMovesTheVisitsNotTheFixedParts) {
    const LedgerData first = ledgerFor("test");
    const LedgerData again = ledgerFor("test");
    // The same label must repeat the draw exactly; otherwise the differences found below would
    // prove nothing.
    EXPECT_EQ(again.ledger, first.ledger);
    EXPECT_EQ(again.bank, first.bank);
    EXPECT_EQ(again.insurance, first.insurance);

    const LedgerData other = ledgerFor("ledger-2026");
    EXPECT_NE(other.ledger, first.ledger);
    EXPECT_NE(other.insurance, first.insurance);
    for (const char* category : {"재료비", "기공료", "요양급여"}) {
        // Having three amounts on each side ensures the next line finds different values, not a
        // missing month.
        EXPECT_EQ(amountsOf(other.bank, category).size(), 3u);
        EXPECT_NE(amountsOf(other.bank, category), amountsOf(first.bank, category)) << category;
    }
    for (const char* category : {"인건비", "임대료", "리스료"})
        EXPECT_EQ(amountsOf(other.bank, category), amountsOf(first.bank, category)) << category;
    EXPECT_EQ(other.feeRates, first.feeRates);
    EXPECT_EQ(other.expensesByYear, first.expensesByYear);
    EXPECT_EQ(other.fixedCosts, first.fixedCosts);
    EXPECT_EQ(other.planted, first.planted);
    EXPECT_EQ(other.months, first.months);
    ASSERT_EQ(other.ownerCard.size(), 6u);
    for (size_t index = 0; index < 6; ++index)
        EXPECT_EQ(withoutID(other.ownerCard[index]), withoutID(first.ownerCard[index]));
    // Looks the row up by its fixed approval number. It must exist, since the search result is
    // dereferenced directly.
    const auto planted = [](const LedgerData& data) {
        return withoutID(*std::find_if(data.terminal.begin(), data.terminal.end(),
                                       [](const Txn& approval) { return approval.ref == "58300172"; }));
    };
    EXPECT_EQ(planted(other), planted(first));
}

} // namespace
