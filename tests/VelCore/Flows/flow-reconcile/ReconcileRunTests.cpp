// The reconciliation run's rules on fixed readings: the model re-read's prompt and amount fix, matching,
// the result document and the self-check.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "VelCore/Flows/flow-reconcile/ReconcileTestSupport.h"
#include "VelCore/Run/RunState.h"
#include "common/StepRuns.h"

namespace {

using quarn::JSONValue;
using quarn::OCRLine;
using reconciletest::DataHome;
using vel::DocRow;
using vel::MatchRow;
using vel::PageRead;
using vel::ReconcileRun;
using vel::ScanSet;

DocRow runRow(JSONValue::Object values) {
    return DocRow{std::move(values)};
}

// The box is 0.15 wide: a label at x 0.1 ends at 0.25, and an amount at x 0.4 on the same y lies
// to its right.
OCRLine textLine(std::string text, double x = 0.1, double y = 0.1) {
    return OCRLine{std::move(text), {x, y, 0.15, 0.02}, 0.9f};
}

TEST(ReconcileRun, InvoiceFixTakesThePrintedTotalBeforeApprovalNumbers) {
    // Every amount lacks its last zero, yet 8,700 + 870 = 9,570 still adds up. A check of the sum
    // alone would let this row pass.
    const DocRow misread =
        runRow({{"supplier", "우리렌탈"}, {"supply", 8700}, {"tax", 870}, {"total", 9570}});
    // 20260911 is divisible by 11: the approval number must not become the total.
    const std::vector<OCRLine> lines{textLine("승인번호 20260911-41000099-77352", 0.1, 0.1),
                                     textLine("합계금액", 0.1, 0.5), textLine("95,700", 0.4, 0.5)};
    // Supply and tax are derived from the printed total: 95,700 / 11 = 8,700 is the tax, and the
    // remaining 87,000 the supply. Fields that are not amounts stay as read.
    const DocRow fixed = ReconcileRun::fixInvoiceAmounts(misread, lines);
    EXPECT_EQ(fixed.intValue("supply"), 87000);
    EXPECT_EQ(fixed.intValue("tax"), 8700);
    EXPECT_EQ(fixed.intValue("total"), 95700);
    EXPECT_EQ(fixed.text("supplier"), "우리렌탈");

    // Without a readable total, the largest amount divisible by 11 of the other lines.
    const std::vector<OCRLine> plain{textLine("110,000"), textLine("12,100"), textLine("5,500"),
                                     textLine("등록번호 209-91-10009")};
    const DocRow right = runRow({{"supply", 100000}, {"tax", 10000}, {"total", 110000}});
    // The row already agrees with the largest candidate, 110,000, and comes back equal.
    EXPECT_EQ(ReconcileRun::fixInvoiceAmounts(right, plain), right);
    // 100,000 + 10,000 does not make 100,000. Of 110,000, 12,100 and 5,500, all divisible by 11,
    // the largest becomes the total.
    const DocRow wrongTotal = runRow({{"supply", 100000}, {"tax", 10000}, {"total", 100000}});
    EXPECT_EQ(ReconcileRun::fixInvoiceAmounts(wrongTotal, plain).intValue("total"), 110000);
    // Here 5,500 is divisible by 11 but does not replace the amounts, and the twenty digits are
    // too long for an int64_t. Without a usable candidate the row is left as it was.
    EXPECT_EQ(
        ReconcileRun::fixInvoiceAmounts(wrongTotal, {textLine("5,500"), textLine("99999999999999999999")}),
        wrongTotal);
}

TEST(ReconcileRun, PeriodAndPrompt) {
    auto dated = [](const char* date) { return runRow({{"date", date}}); };
    // September and October have two well-formed dates each, and the tie goes to October. The
    // unpadded "2025-9-3" is not counted; with it September would have won by three to two.
    EXPECT_EQ(ReconcileRun::dominantMonth({dated("2025-09-03"), dated("2025-09-17"), dated("2025-10-01"),
                                           dated("2025-10-02"), dated("2025-9-3")}),
              "2025-10");
    // A malformed date and a row without one leave nothing to count, which gives no month instead
    // of a guess.
    EXPECT_EQ(ReconcileRun::dominantMonth({dated("2025-9-3"), runRow({})}), std::nullopt);

    const auto columns = ScanSet::receiptColumns();
    const std::string single = ReconcileRun::ocrPrompt(true, "카드 영수증", columns, std::nullopt, {});
    EXPECT_TRUE(single.starts_with("이 카드 영수증 한 장을 읽어 칸을 채워라. 칸은 merchant("));
    // Without a month the prompt must not mention a period, and without recognized texts it must
    // not announce any.
    EXPECT_EQ(single.find("기간의 것이다"), std::string::npos);
    EXPECT_EQ(single.find("문자 판독기"), std::string::npos);
    // Asks for a table this time, with a month and 3,000 characters of recognized text, so the
    // optional parts all appear.
    const std::string table = ReconcileRun::ocrPrompt(false, "통보서", ScanSet::insuranceColumns(), "2026-09",
                                                      {std::string(3000, 'a')});
    EXPECT_NE(table.find("머리글 줄과 합계 줄은 넣지 않는다."), std::string::npos);
    EXPECT_NE(
        table.find(
            "\n이 서류는 2026-09 기간의 것이다. 날짜가 흐려 연도가 다르게 보이면 2026-09의 연도로 읽어라."),
        std::string::npos);
    // The text is cut to 2,000 characters. The colon and line break in front of them make this
    // exact: one more character would break the match.
    EXPECT_TRUE(table.ends_with(":\n" + std::string(2000, 'a')));
}

TEST(ReconcileRun, ComparisonRules) {
    // Two receipts with one approval number: the second falls back to date and amount.
    std::vector<DocRow> records{
        runRow({{"merchant", "한솔"}, {"date", "2026-09-01"}, {"amount", 12000}, {"approval", "11112222"}}),
        runRow({{"merchant", "한솔"}, {"date", "2026-09-02"}, {"amount", 8000}, {"approval", "33334444"}})};
    const DocRow first =
        runRow({{"merchant", "한솔"}, {"date", "2026-09-01"}, {"amount", 12000}, {"approval", "11112222"}});
    // An index without a reason means a confirmed match; a reason beside an index means a record
    // was found but someone has to look.
    EXPECT_EQ(ReconcileRun::compare(first, records, "receipt"),
              (std::pair<std::optional<size_t>, std::optional<std::string>>{0, std::nullopt}));
    // Stands for the first receipt having used up its record. The September 2 record moves to
    // index 0.
    records.erase(records.begin());
    const DocRow second =
        runRow({{"merchant", "한솔"}, {"date", "2026-09-02"}, {"amount", 8000}, {"approval", "11112222"}});
    // Approval number 11112222 matches nothing that is left, but the date and 8,000 do, and such a
    // match is confirmed without a reason.
    EXPECT_EQ(ReconcileRun::compare(second, records, "receipt").first, 0u);
    EXPECT_EQ(ReconcileRun::compare(second, records, "receipt").second, std::nullopt);

    // The approval number finds the record, so the differing amount is reported with both values
    // instead of the receipt counting as unrecorded.
    const DocRow raised =
        runRow({{"merchant", "한솔"}, {"date", "2026-09-02"}, {"amount", 12000}, {"approval", "33334444"}});
    EXPECT_EQ(ReconcileRun::compare(raised, records, "receipt").second,
              "금액 다름 (영수증 12,000원 · 카드 8,000원)");
    // There is no approval number to go by. Month, day and amount agree and the year differs,
    // which is reported as a date to check.
    const DocRow lastYear =
        runRow({{"merchant", "한솔"}, {"date", "2025-09-02"}, {"amount", 8000}, {"approval", ""}});
    EXPECT_EQ(ReconcileRun::compare(lastYear, records, "receipt").second,
              "날짜 확인 (서류 2025-09-02 · 기록 2026-09-02)");
    // With no records left the answer is a reason without an index; its wording depends on the
    // template, as the ledger and insurance cases show.
    EXPECT_EQ(ReconcileRun::compare(lastYear, {}, "receipt").second, "카드 내역에 없음");

    // A supplier exactly 0.6 alike is no candidate.
    const std::vector<DocRow> ledger{
        runRow({{"supplier", "가나다라마"}, {"date", "2026-09-28"}, {"total", 330000}})};
    // Two of five characters differ, so the likeness is 1 - 2/5 = 0.6. Date and total agree, yet
    // the row is not matched: the name must be more than 0.6 alike.
    const DocRow invoice = runRow({{"supplier", "가나다바사"}, {"date", "2026-09-28"}, {"total", 330000}});
    // Secures the premise: if the likeness moved away from 0.6, the next check would no longer
    // test the limit.
    ASSERT_DOUBLE_EQ(vel::DocParsers::similarity("가나다라마", "가나다바사"), 0.6);
    EXPECT_EQ(ReconcileRun::compare(invoice, ledger, "taxInvoice"),
              (std::pair<std::optional<size_t>, std::optional<std::string>>{std::nullopt, "장부에 없음"}));

    // Insurance: the more alike name wins, the earlier on ties.
    const std::vector<DocRow> claims{runRow({{"name", "김철수"},
                                             {"date", "2026-09-01"},
                                             {"code", "U1234"},
                                             {"claim", 5000},
                                             {"paid", 5000},
                                             {"reason", ""}}),
                                     runRow({{"name", "김영희"},
                                             {"date", "2026-09-01"},
                                             {"code", "U1234"},
                                             {"claim", 5000},
                                             {"paid", 5000},
                                             {"reason", ""}})};
    // Date, code and claimed amount equal those of both records, so the name has to decide. It is
    // identical to the second record's, while the first shares one character of three.
    const DocRow claim = runRow({{"name", "김영희"},
                                 {"date", "2026-09-01"},
                                 {"code", "U1234"},
                                 {"claim", 5000},
                                 {"paid", 4000},
                                 {"reason", ""}});
    // The lower payment does not undo the match: index 1 is returned together with the reason.
    EXPECT_EQ(ReconcileRun::compare(claim, claims, "insurance"),
              (std::pair<std::optional<size_t>, std::optional<std::string>>{
                  1, "지급금액 다름 (서류 4,000원 · 기록 5,000원)"}));
    EXPECT_EQ(ReconcileRun::compare(claim, {}, "insurance").second, "원내 기록에 없음");
    EXPECT_TRUE(ReconcileRun::sameDayOtherYear("2025-09-14", "2026-09-14"));
    EXPECT_FALSE(ReconcileRun::sameDayOtherYear("2026-09-14", "2026-09-14"));
    // These are the same day in different years too, but the dates are not padded to the fixed
    // form and are refused.
    EXPECT_FALSE(ReconcileRun::sameDayOtherYear("2025-9-14", "2026-9-14"));
}

// A receipt set of two pages whose truth and records the tests choose.
class ReconcileReadings : public testing::Test {
  protected:
    void SetUp() override {
        scans.templateName = "receipt";
        scans.columns = ScanSet::receiptColumns();
        scans.pages = {
            ScanSet::Page{"receipt-01.jpg", vel::ScanLevel::clean, "1", {paid("한솔", 12000, "11112222")}},
            ScanSet::Page{"receipt-02.jpg", vel::ScanLevel::blurry, "2", {paid("두리", 8000, "33334444")}}};
        // The second record says 9,000 where its page shows 8,000, and the third has no page at
        // all.
        scans.records = {paid("한솔", 12000, "11112222"), paid("두리", 9000, "33334444"),
                         paid("세나", 500, "55556666")};
        // The planted differences match those records. The first is keyed by the document's 8,000,
        // not the record's 9,000; the second by the record itself, as no page shows it.
        scans.mismatches = {
            ScanSet::Mismatch{ScanSet::receiptKey(paid("두리", 8000, "")), "amount", "금액"},
            ScanSet::Mismatch{ScanSet::receiptKey(paid("세나", 500, "")), "missingDocument", "없음"}};
        // The samples must be on disk before the run is made; the assertion below stops a test
        // whose run did not load them.
        reconciletest::writeScans(home, "sales-card-receipts", scans);
        run = reconciletest::makeRun("sales-receipts", "http://127.0.0.1:9");
        ASSERT_TRUE(run->scans());
    }

    // Date, time and card are the same in all rows, so merchant, amount and approval number tell
    // them apart.
    static DocRow paid(const char* merchant, int amount, const char* approval) {
        return runRow({{"merchant", merchant},
                       {"date", "2026-09-01"},
                       {"time", "09:00"},
                       {"amount", amount},
                       {"card", "1234"},
                       {"approval", approval}});
    }

    std::vector<PageRead> readPages(std::vector<DocRow> first, std::vector<DocRow> second) const {
        // Starts from the run's own pages, so that names, levels and truth stay those of the
        // samples, and replaces just the reading. Both indexes rely on the two pages set up above.
        std::vector<PageRead> pages = run->pages().get();
        pages[0].method = PageRead::Method::vision;
        // The assignment runs from right to left: the rows are moved into visionRows and then
        // copied to rows, so both readings of the first page are equal.
        pages[0].rows = pages[0].visionRows = std::move(first);
        pages[1].method = PageRead::Method::ai;
        pages[1].rows = std::move(second);
        // Three problems on purpose: the self-check prints the first two of a page.
        pages[1].problems = {"합계 없음", "승인번호 없음", "거래일 없음"};
        return pages;
    }

    // Members are destroyed in reverse order, so the run goes before the data home it was made in.
    DataHome home;
    ScanSet scans;
    std::shared_ptr<ReconcileRun> run;
};

TEST_F(ReconcileReadings, MatchingCatchesPlantedDifferencesAndAPairedRecordIsNoMissingDocument) {
    // match() works on the readings adopted last, so adopt() has to come first each time.
    run->adopt({readPages({scans.pages[0].rows}, {scans.pages[1].rows})});
    run->match();
    const auto matches = run->matches().get();
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_TRUE(matches[0].status.isConfirmed());
    EXPECT_EQ(matches[1].status.reason, "금액 다름 (영수증 8,000원 · 카드 9,000원)");
    EXPECT_EQ(run->orphans().get().size(), 1u);
    // One is caught through the reason on the second page's row, the other because its record is
    // left over without a document.
    EXPECT_EQ(run->plantedCaught().get(), 2);
    EXPECT_EQ(run->falseConfirmations().get(), 0);

    // A reading that pairs the record without a document, even in review, does not catch it.
    DocRow extra = paid("세나", 700, "55556666");
    run->adopt({readPages({scans.pages[0].rows}, {scans.pages[1].rows[0], extra})});
    run->match();
    EXPECT_EQ(run->orphans().get().size(), 0u);
    // The third record is no longer left over, so its planted gap goes unnoticed; the differing
    // amount on page two remains caught.
    EXPECT_EQ(run->plantedCaught().get(), 1);
    // The added row corresponds to no true row of the samples and therefore carries no key.
    EXPECT_EQ(run->matches().get()[2].truthKey, std::nullopt);
}

TEST_F(ReconcileReadings, SelfCheckNeedsNinetyEightPercentAndNoFalseConfirmation) {
    struct Case {
        std::optional<double> accuracy;
        int falseConfirmations;
        bool passes;
    };
    // 0.98 itself passes. One false confirmation fails even a perfect reading, and an unknown
    // accuracy fails too.
    for (const auto& test :
         std::vector<Case>{{0.98, 0, true}, {0.975, 0, false}, {1.0, 1, false}, {std::nullopt, 0, false}}) {
        ReconcileRun::Readings readings{readPages({scans.pages[0].rows}, {scans.pages[1].rows})};
        // The status is left at its default, which counts as confirmed in the summary line checked
        // below.
        readings.matches = {MatchRow{"id", 0, scans.pages[0].rows[0], std::nullopt, {}, std::nullopt}};
        readings.finalAccuracy = test.accuracy;
        // Low in every case, including the one that passes: the final accuracy decides, not this
        // one.
        readings.visionAccuracy = 0.5;
        readings.falseConfirmations = test.falseConfirmations;
        run->adopt(readings);
        EXPECT_EQ(run->verify().passed, test.passes)
            << test.accuracy.value_or(-1) << " " << test.falseConfirmations;
    }
    // The run still holds the readings of the last case, the one without an accuracy.
    const auto lines = run->verify().lines;
    // An assertion, not an expectation, because the lines below are read by index.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[1], "자동 확정 1 · 확인 필요 0 · 서류 없는 기록 0");
    // match() was not called, so the adopted counts stand: neither planted difference is caught.
    EXPECT_EQ(lines[2], "심어 둔 차이 2개 중 잡은 것 0 · 잘못 확정 0");
    EXPECT_EQ(lines[4], "  2쪽 blurry · ai · 행 1/1 · 금액 맞음 1 · 합계 없음; 승인번호 없음");
}

// A page that gave no rows stands in review, but it is no row read: the counts say it apart.
TEST_F(ReconcileReadings, APageThatGaveNoRowsIsNotCountedAsARowRead) {
    run->adopt({readPages({scans.pages[0].rows}, {})});
    run->match();
    ASSERT_EQ(run->matches().get().size(), 2u);
    EXPECT_EQ(run->readRowCount(), 1);
    EXPECT_EQ(run->unreadPageCount(), 1);
    EXPECT_EQ(run->reviewCount(), 1) << "the page's stand-in row is in review";
    // The text keeps the page apart: it shows no rows to check although reviewCount() is 1, and
    // the 100.0% is one confirmed of one row read.
    const std::string text = run->markdown();
    EXPECT_TRUE(text.starts_with("# 카드 영수증 대조 결과\n\n- 페이지 2쪽 · 행 1개 · 읽기 0.0초\n"
                                 "- 자동 확정 1개 (100.0%) · 확인 필요 0개 · 행을 읽지 못한 쪽 1쪽\n"))
        << text;
    EXPECT_NE(text.find("| 2 |  | 읽은 행이 없음 |\n"), std::string::npos) << text;
    const auto lines = run->verify().lines;
    ASSERT_GE(lines.size(), 2u);
    // With position 0, rfind() can match at the start alone, so this tests the beginning of the
    // line and leaves what follows open.
    EXPECT_EQ(lines[0].rfind("2쪽 · 1행 · ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("자동 확정 1 · 확인 필요 0 · 행을 읽지 못한 쪽 1 · 서류 없는 기록 ", 0), 0u) << lines[1];
}

TEST_F(ReconcileReadings, ResultDocumentListsRowsToCheckAndRecordsWithoutDocuments) {
    run->adopt({readPages({scans.pages[0].rows}, {scans.pages[1].rows})});
    run->match();
    const std::string text = run->markdown();
    // One of the two rows is confirmed, hence 50.0%.
    EXPECT_TRUE(text.starts_with("# 카드 영수증 대조 결과\n\n- 페이지 2쪽 · 행 2개 · 읽기 0.0초\n"
                                 "- 자동 확정 1개 (50.0%) · 확인 필요 1개\n\n## 확인 필요\n\n"))
        << text;
    EXPECT_NE(text.find("| 2 | 두리 · 2026-09-01 · 09:00 | 금액 다름 (영수증 8,000원 · 카드 9,000원) |\n"),
              std::string::npos)
        << text;
    // The record's fields are listed by name in alphabetical order, not in the order paid() gives
    // them.
    EXPECT_TRUE(text.ends_with(
        "## 카드 사용 명세에만 있음 (서류 없음)\n\n- amount: 500, approval: 55556666, card: 1234, "
        "date: 2026-09-01, merchant: 세나, time: 09:00\n"))
        << text;

    // Step 3 is the last of the four and writes the document; it needs the matches made above.
    run->perform(3);
    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].filename(), "대조-결과.md");
    std::ifstream saved(outputs[0]);
    std::stringstream content;
    content << saved.rdbuf();
    // The saved file must equal markdown() to the last character.
    EXPECT_EQ(content.str(), text);
}

TEST(ReconcileRunInput, MissingOrBrokenSamplesFailEveryStepAndBadPageNamesFailTheirPage) {
    DataHome home;
    auto missing = reconciletest::makeRun("sales-receipts", "http://127.0.0.1:9");
    EXPECT_FALSE(missing->scans());
    std::filesystem::create_directories(home.sampleFolder("sales-card-receipts"));
    // Valid JSON, but the template is a number instead of text. The temporary stream closes at the
    // end of the statement, so the file is complete before the next run is made.
    std::ofstream(home.sampleFolder("sales-card-receipts") / "scans.json") << R"({"template": 5})";
    auto broken = reconciletest::makeRun("sales-receipts", "http://127.0.0.1:9");
    for (auto* run : {missing.get(), broken.get()}) {
        // All four steps are tried one by one, since each must report the missing samples by
        // itself and not rely on an earlier step having failed.
        for (int step = 0; step < 4; ++step) {
            quarntest::runAsIfAfter(*run, step);
            EXPECT_EQ(run->state().statusOf(step).error, "서류 샘플이 없다 — 먼저 준비하세요");
        }
        EXPECT_FALSE(run->verify().passed);
    }

    ScanSet scans;
    scans.templateName = "receipt";
    scans.columns = ScanSet::receiptColumns();
    // The first name climbs out of the sample folder; the second stays inside but names a file
    // that is no image.
    scans.pages = {ScanSet::Page{"../../secret.jpg", vel::ScanLevel::clean, "1", {}},
                   ScanSet::Page{"garbage.jpg", vel::ScanLevel::clean, "2", {}}};
    reconciletest::writeScans(home, "sales-card-receipts", scans);
    std::ofstream(home.sampleFolder("sales-card-receipts") / "garbage.jpg") << "not a picture";
    auto run = reconciletest::makeRun("sales-receipts", "http://127.0.0.1:9");
    // The name that leaves the folder gets no path at all, so reading that page fails with an
    // error instead of opening the file.
    EXPECT_TRUE(run->pages().get()[0].url.empty());
    EXPECT_THROW(run->readPage(0), quarn::QuarnError);
    run->run(0);
    run->run(1);
    // The failure names its page, which is marked; the page after it was never read.
    EXPECT_EQ(run->state().statusOf(1).error, "1쪽을 읽지 못했어요: 이미지를 열지 못했다: ../../secret.jpg");
    // Pages are counted from zero here and from one in the message, so index 0 is the "1쪽" of the
    // error.
    EXPECT_EQ(run->current().get(), 0);
    EXPECT_EQ(run->pages().get()[0].method, vel::PageRead::Method::failed);
    EXPECT_EQ(run->pages().get()[1].method, vel::PageRead::Method::waiting);
    // The run stopped at the first page, so the second is read directly to get its own error.
    try {
        run->readPage(1);
        ADD_FAILURE() << "a page that does not decode was read";
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "이미지를 열지 못했다: garbage.jpg");
    }
}

TEST(ReconcileRunInput, AmountCellsPairTruthRowsWithTheirBestReadRow) {
    const auto columns = ScanSet::insuranceColumns();
    const DocRow truth = runRow({{"name", "가"},
                                 {"date", "2026-09-01"},
                                 {"code", "U1000"},
                                 {"claim", 100},
                                 {"paid", 90},
                                 {"reason", ""}});
    // Agrees in name, date, code and claim; the paid amount alone is wrong.
    DocRow close = truth;
    close.values["paid"] = 80;
    DocRow far = runRow({{"claim", 100}, {"paid", 90}});
    // There are two amount columns, so one true row is worth two cells. It pairs with the row most
    // like it, where the claim is right and the paid amount is not: 1 of 2. The other row comes
    // first and has both amounts right, but lacks name, date and code and is passed over.
    EXPECT_EQ(ReconcileRun::amountHits({far, close}, {truth}, columns), (std::pair<int, int>{1, 2}));
    // Unread rows still count in full: two true rows with two amounts each make 4 cells, none hit.
    EXPECT_EQ(ReconcileRun::amountHits({}, {truth, truth}, columns), (std::pair<int, int>{0, 4}));
    // Cells are counted from the true rows, so a row read without one adds nothing.
    EXPECT_EQ(ReconcileRun::amountHits({truth}, {}, columns), (std::pair<int, int>{0, 0}));
}

} // namespace
