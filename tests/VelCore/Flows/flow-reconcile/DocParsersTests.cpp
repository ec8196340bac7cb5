// The template parsers on line lists laid out as the recognizer reports them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "VelCore/Flows/DocParsers.h"

namespace {

using quarn::OCRLine;
using vel::DocRow;
namespace DocParsers = vel::DocParsers;

// The box is left edge, top, width and height; a larger y is lower on the page. Geometry tests
// pass the numbers they depend on, the others take the defaults.
OCRLine line(std::string text, double x = 0.1, double y = 0.1, double width = 0.2, double height = 0.02) {
    return OCRLine{std::move(text), {x, y, width, height}, 0.9f};
}

// One text line per entry, each lower than the last.
std::vector<OCRLine> stacked(const std::vector<std::string>& texts) {
    std::vector<OCRLine> lines;
    // Steps of 0.05 against a line height of 0.02 keep neighbours on separate rows, so no entry is
    // taken for the value to the right of another. Seven entries, as in the receipt below, end at
    // y 0.35.
    for (size_t index = 0; index < texts.size(); ++index)
        lines.push_back(line(texts[index], 0.1, 0.05 + 0.05 * static_cast<double>(index)));
    return lines;
}

DocRow parserRow(quarn::JSONValue::Object values) {
    return DocRow{std::move(values)};
}

TEST(DocParsers, EmptyPagesListTheirProblemsInOrderAndUnknownTemplatesAreRefused) {
    auto receipt = DocParsers::parse({}, "receipt");
    EXPECT_FALSE(receipt.valid);
    EXPECT_TRUE(receipt.rows.empty());
    // Whole vectors are compared, so the order of the problems counts as much as their texts.
    EXPECT_EQ(receipt.problems,
              (std::vector<std::string>{"가맹점 없음", "거래일 없음", "합계 없음", "승인번호 없음"}));
    auto invoice = DocParsers::parse({}, "taxInvoice");
    EXPECT_EQ(invoice.problems, (std::vector<std::string>{"상호 없음", "등록번호 없음", "작성일자 없음",
                                                          "금액을 다 읽지 못함"}));
    // A statement without a header stops there: missing rows and a missing total line are not
    // reported on top of it.
    EXPECT_EQ(DocParsers::parse({}, "insurance").problems, std::vector<std::string>{"표 머리글을 찾지 못함"});
    // Template names are case-sensitive: "Receipt" is refused even though the page holds a line a
    // receipt could use.
    EXPECT_EQ(DocParsers::parse(stacked({"합계 1000"}), "Receipt").problems,
              std::vector<std::string>{"모르는 양식"});
}

TEST(DocParsers, ValueAfterALabelIsOnItsLineOrInTheNearestBoxToTheRight) {
    // The label is found despite the space inside it, and the rest of the line comes back as it
    // stands, colon included. Stripping that down to 12000 is left to number().
    EXPECT_EQ(DocParsers::value("합계", stacked({"합 계 : 12,000원"})), ": 12,000원");
    EXPECT_EQ(DocParsers::number(*DocParsers::value("합계", stacked({"합 계 : 12,000원"}))), 12000);

    struct Case {
        double midYOffset;
        double x;
        std::optional<std::string> expected;
    };
    // The label's box spans x 0.1 to 0.3. Both boxes are 0.02 high, so the offset in y is also the
    // distance between their middles: 0.011 still counts as the same row, 0.012 no longer does. A
    // value at x 0.25 starts before 0.3 and is refused even at equal height.
    const std::vector<Case> cases{
        {0.011, 0.40, "30184471"},   // same row
        {0.012, 0.40, std::nullopt}, // too far down
        {0.0, 0.25, std::nullopt},   // starts left of the label's right edge
    };
    for (const auto& test : cases) {
        std::vector<OCRLine> lines{line("승인번호", 0.1, 0.5, 0.2, 0.02),
                                   line("30184471", test.x, 0.5 + test.midYOffset, 0.2, 0.02)};
        EXPECT_EQ(DocParsers::value("승인번호", lines), test.expected) << test.midYOffset << " " << test.x;
    }
    // Of several boxes to the right, the leftmost; a later occurrence of the label on request.
    std::vector<OCRLine> lines{line("승인번호", 0.1, 0.5, 0.1, 0.02), line("far", 0.7, 0.5),
                               line("near", 0.4, 0.5), line("승인번호 2", 0.1, 0.8)};
    // "far" stands before "near" in the list, so the result shows that x decides (0.4 before 0.7)
    // and not the order of the lines.
    EXPECT_EQ(DocParsers::value("승인번호", lines), "near");
    // The last argument counts occurrences from zero. The second one has text of its own after the
    // label, so no box to its right is needed; asking for a third gives nothing.
    EXPECT_EQ(DocParsers::value("승인번호", lines, 1), "2");
    EXPECT_EQ(DocParsers::value("승인번호", lines, 2), std::nullopt);
}

TEST(DocParsers, NumbersDatesAndSimilarity) {
    EXPECT_EQ(DocParsers::number("₩1,234,567"), 1234567);
    EXPECT_EQ(DocParsers::number("없음"), std::nullopt);
    EXPECT_EQ(DocParsers::number(""), std::nullopt);
    // Twenty digits do not fit an int64_t; the result is empty instead of wrapped or clamped. The
    // largest value that fits, on the next line, is still read.
    EXPECT_EQ(DocParsers::number("12345678901234567890"), std::nullopt);
    EXPECT_EQ(DocParsers::number("9223372036854775807"), std::numeric_limits<int64_t>::max());
    // A circled digit is neither read as 1 nor skipped: the whole text gives nothing, where
    // dropping the sign would have given 2.
    EXPECT_EQ(DocParsers::number("①2"), std::nullopt);

    // Space, hyphen, dot or no separator are accepted, and text before the date is skipped; month
    // and day are padded to two digits. Month 13, the year 1999 and words between the numbers are
    // refused. The day is not held against the length of its month, so 2024-02-31 passes.
    const std::vector<std::pair<std::string, std::optional<std::string>>> dates{
        {"2024 12 31", "2024-12-31"}, {"2024-13-01", std::nullopt},
        {"2024-3-5", "2024-03-05"},   {"2024.3.5", "2024-03-05"},
        {"20240305", "2024-03-05"},   {"2024년 3월 5일", std::nullopt},
        {"1999-01-01", std::nullopt}, {"거래일시 2024.02.31 9:07", "2024-02-31"}};
    for (const auto& [text, expected] : dates)
        EXPECT_EQ(DocParsers::normalizeDate(text), expected) << text;

    // Two empty texts are equal by definition; dividing the distance by the longer length would be
    // 0 / 0 here.
    EXPECT_DOUBLE_EQ(DocParsers::similarity("", ""), 1);
    EXPECT_DOUBLE_EQ(DocParsers::similarity("합 계", "합계"), 1);
    EXPECT_DOUBLE_EQ(DocParsers::similarity("abc", ""), 0);
    // The score is one minus the edit distance over the longer length: one of three characters
    // replaced gives 2/3. One character inserted, as in the next line, costs the same, because the
    // longer text has three.
    EXPECT_DOUBLE_EQ(DocParsers::similarity("가나다", "가나라"), 1 - 1.0 / 3);
    EXPECT_DOUBLE_EQ(DocParsers::similarity("합계", "총합계"), 1 - 1.0 / 3);
    // Decomposed Hangul is one character and equals its composed form.
    EXPECT_DOUBLE_EQ(DocParsers::similarity("\u1112\u1161\u11B8계", "합계"), 1);
}

TEST(DocParsers, ReceiptReadsEveryFieldOrNamesWhatIsMissing) {
    auto page = DocParsers::receipt(
        stacked({"카 드 영 수 증", "김밥", "한솔 김밥 역삼점", "거래일시 2024.03.05 9:07",
                 "카드번호 1234-****-****-5678", "합계 12,000원", "승인번호 3018447199"}));
    // The message is built only when the assertion fails, so front() is not called on the empty
    // problem list of a good page.
    ASSERT_TRUE(page.valid) << page.problems.front();
    ASSERT_EQ(page.rows.size(), 1u);
    const DocRow& row = page.rows.front();
    // The merchant is neither the title nor the short line below it, but the third line.
    EXPECT_EQ(row.text("merchant"), "한솔 김밥 역삼점");
    EXPECT_EQ(row.text("date"), "2024-03-05");
    EXPECT_EQ(row.text("time"), "09:07");
    EXPECT_EQ(row.intValue("amount"), 12000);
    EXPECT_EQ(row.text("card"), "5678");
    // The printed number has ten digits, 3018447199; the first eight are kept. The card field
    // likewise keeps just the last four digits, and the hour is padded to two.
    EXPECT_EQ(row.text("approval"), "30184471");

    // Time and card are optional: without them the page stays valid and the fields are empty
    // texts. The two digits "56" are too few for a card number.
    auto plain = DocParsers::receipt(
        stacked({"한솔 김밥", "거래일시 2024.03.05", "카드 **** 56", "합계 12,000원", "승인번호 30184471"}));
    ASSERT_TRUE(plain.valid);
    EXPECT_EQ(plain.rows.front().text("time"), "");
    EXPECT_EQ(plain.rows.front().text("card"), "");

    // The date label read with a space inside is no date line; a zero total is none.
    auto spaced =
        DocParsers::receipt(stacked({"한솔 김밥", "거래 일시 2024.03.05", "합계 0원", "승인번호 30184471"}));
    // Both problems are reported in one pass, and a page with problems gives no row, though
    // merchant and approval number are not among them.
    EXPECT_EQ(spaced.problems, (std::vector<std::string>{"거래일 없음", "합계 없음"}));
    EXPECT_TRUE(spaced.rows.empty());
}

TEST(DocParsers, TaxInvoiceAmountsMustAddUp) {
    // Just the total and the registration number vary; supply and tax stay at 100,000 and 10,000,
    // so 110,000 is the one total that adds up.
    auto invoice = [](const std::string& total, const std::string& registration = "123-45-67890") {
        return DocParsers::taxInvoice(
            stacked({"상호 우리렌탈", "등록번호 " + registration, "작성일자 2026-09-28", "품목 치과재료",
                     "공급가액 100,000", "세액 10,000", "합계금액 " + total}));
    };
    auto valid = invoice("110,000");
    ASSERT_TRUE(valid.valid);
    EXPECT_EQ(valid.rows.front().text("supplier"), "우리렌탈");
    EXPECT_EQ(valid.rows.front().text("bizno"), "123-45-67890");
    EXPECT_EQ(valid.rows.front().intValue("total"), 110000);
    // The sum has no tolerance: one won too many is a problem and also withholds the row.
    EXPECT_EQ(invoice("110,001").problems, std::vector<std::string>{"공급가액+세액 ≠ 합계"});
    EXPECT_TRUE(invoice("110,001").rows.empty());
    // The registration number needs its hyphens; the same ten digits without them count as
    // missing.
    EXPECT_EQ(invoice("110,000", "1234567890").problems, std::vector<std::string>{"등록번호 없음"});
    // A total too long for an int64_t counts as unread, so the sum is not compared and its problem
    // does not appear as well.
    EXPECT_EQ(invoice("99999999999999999999").problems, std::vector<std::string>{"금액을 다 읽지 못함"});
}

// A statement table: header at y 0.2, rows every 0.05 below it; columns at x 0.05, 0.2, ... 0.8.
const std::vector<double> columnX{0.05, 0.2, 0.35, 0.5, 0.65, 0.8};

std::vector<OCRLine> tableRow(const std::vector<std::string>& cells, double y) {
    std::vector<OCRLine> lines;
    // A cell's position picks its x from columnX, so a row may hold at most six cells.
    for (size_t index = 0; index < cells.size(); ++index) {
        // A blank cell adds no line, yet the cells after it keep their own x. Parsers must
        // therefore go by position, not by counting lines.
        if (!cells[index].empty()) lines.push_back(line(cells[index], columnX[index], y, 0.1, 0.02));
    }
    return lines;
}

std::vector<OCRLine> statement(const std::vector<std::vector<std::string>>& rows,
                               std::vector<std::string> header = {"수진자", "진료일", "청구코드", "청구금액",
                                                                  "지급금액", "조정사유"}) {
    std::vector<OCRLine> lines = stacked({"요양급여 지급내역 통보서"});
    auto head = tableRow(header, 0.2);
    lines.insert(lines.end(), head.begin(), head.end());
    for (size_t index = 0; index < rows.size(); ++index) {
        // The first row is 0.05 below the header at 0.2, the same distance as between rows, so
        // each stays a row of its own.
        auto row = tableRow(rows[index], 0.25 + 0.05 * static_cast<double>(index));
        lines.insert(lines.end(), row.begin(), row.end());
    }
    return lines;
}

TEST(DocParsers, InsuranceStatementRowsTotalsAndProblems) {
    // The code is upper-cased and loses its space, and a lone dash as reason becomes empty. The
    // last line is the total, 50,000 + 30,000 = 80,000 claimed and 40,000 + 30,000 = 70,000 paid,
    // and is not returned as a row.
    auto page =
        DocParsers::insurance(statement({{"가나다", "2024-03-05", "u 1234", "50,000", "40,000", "—"},
                                         {"라마바", "2024-03-06", "U2000", "30,000", "30,000", "감액"},
                                         {"합 계", "", "", "80,000", "70,000", ""}}));
    EXPECT_TRUE(page.valid) << (page.problems.empty() ? "" : page.problems.front());
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.rows[0].text("code"), "U1234");
    EXPECT_EQ(page.rows[0].text("reason"), "");
    EXPECT_EQ(page.rows[1].text("reason"), "감액");

    // A code with five digits spoils its whole row, whose cells are quoted in the problem. The
    // second row is reported for 35,000 paid against 30,000 claimed but is still kept. The
    // nameless third line serves as the total: its 30,000 matches the one kept row, and its blank
    // paid cell is not held against it.
    auto bad = DocParsers::insurance(statement({{"가나다", "2024-03-05", "U12345", "50,000", "40,000", "-"},
                                                {"라마바", "2024-03-06", "U2000", "30,000", "35,000", ""},
                                                {"", "", "", "30,000", "", ""}}));
    EXPECT_EQ(bad.problems, (std::vector<std::string>{
                                "행을 다 읽지 못함: 가나다 / 2024-03-05 / U12345 / 50,000 / 40,000 / -",
                                "지급이 청구보다 큼: 라마바"}));
    EXPECT_EQ(bad.rows.size(), 1u);

    EXPECT_EQ(DocParsers::insurance(statement({})).problems,
              (std::vector<std::string>{"읽은 행이 없음", "합계 줄을 찾지 못함"}));
    // Unlike a label looked up by value(), a header cell with a space inside is not recognized,
    // and parsing stops at the incomplete header.
    EXPECT_EQ(DocParsers::insurance(
                  statement({}, {"수진자", "진료일", "청구코드", "청구 금액", "지급금액", "조정사유"}))
                  .problems,
              std::vector<std::string>{"머리글 칸이 모자람"});
    // 50,000 was read against a printed 60,000. The paid total agrees, so the claim total alone is
    // named.
    EXPECT_EQ(DocParsers::insurance(statement({{"가나다", "2024-03-05", "U1234", "50,000", "40,000", ""},
                                               {"총합계", "", "", "60,000", "40,000", ""}}))
                  .problems,
              std::vector<std::string>{"청구 합계가 맞지 않음"});
}

TEST(DocParsers, InsuranceColumnsTakeSlackAndRowsGrowAgainstTheirFirstLine) {
    // A line 0.015 left of the claim column's header still belongs to it; 0.025 left, to the code column.
    for (auto [shift, column] : {std::pair{0.015, "claim"}, std::pair{0.025, "code"}}) {
        auto lines = statement({{"가나다", "2024-03-05", "U1234", "", "40,000", ""}});
        // The claim header starts at 0.5, so the amount lands at 0.485 or 0.475. The slack to the
        // left of a column lies between those two distances.
        lines.push_back(line("50,000", columnX[3] - shift, 0.25, 0.1, 0.02));
        auto page = DocParsers::insurance(lines);
        // The name is a const char*; wrapping it compares the text and not the pointers.
        if (std::string(column) == "claim") {
            ASSERT_EQ(page.rows.size(), 1u);
            EXPECT_EQ(page.rows[0].intValue("claim"), 50000);
        } else {
            // The amount was joined to the code in its cell, and the two gaps between slashes are
            // the empty claim and reason.
            EXPECT_EQ(page.problems.front(),
                      "행을 다 읽지 못함: 가나다 / 2024-03-05 / U1234 50,000 /  / 40,000 / ");
        }
    }
    // The middles lie 0.011 apart. Measured against the line before it, "c" would join the row
    // too; measured against "a" it is 0.022 away, over the 0.012 allowed, and starts a new row.
    std::vector<OCRLine> lines{line("a", 0.1, 0.500), line("b", 0.3, 0.511), line("c", 0.5, 0.522)};
    auto grouped = DocParsers::rows(lines, 0.012);
    ASSERT_EQ(grouped.size(), 2u);
    EXPECT_EQ(grouped[0].size(), 2u);
    EXPECT_EQ(grouped[1].front().text, "c");
}

TEST(DocParsers, PlausibleRowsFollowTheTemplate) {
    // One row passes, its code accepted in the loose form "u 1234". The others each break one
    // rule: a total label as name, a code that starts with X, a claim of zero.
    std::vector<DocRow> claims{
        parserRow({{"name", "가나다"}, {"date", "2024-03-05"}, {"code", "u 1234"}, {"claim", 1000}}),
        parserRow({{"name", "합계"}, {"date", "2024-03-05"}, {"code", "U1234"}, {"claim", 1000}}),
        parserRow({{"name", "라마바"}, {"date", "2024-03-05"}, {"code", "X1234"}, {"claim", 1000}}),
        parserRow({{"name", "사아자"}, {"date", "2024-03-05"}, {"code", "U1234"}, {"claim", 0}})};
    auto kept = DocParsers::plausible(claims, "insurance");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text("name"), "가나다");
    // A total kept as text counts if a number can be read from it: "12,000" passes, "abc" does
    // not.
    EXPECT_EQ(
        DocParsers::plausible({parserRow({{"total", "12,000"}}), parserRow({{"total", "abc"}})}, "taxInvoice")
            .size(),
        1u);
    EXPECT_EQ(DocParsers::plausible({parserRow({{"amount", 5}}), parserRow({})}, "receipt").size(), 1u);
}

TEST(DocParsers, HostileLinesGiveDefinedResults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<OCRLine> lines;
    // NaN coordinates make every ordered comparison false, which breaks a sort that compares them
    // directly, and x runs on to almost 10. The twenty nines overflow an int64_t. The other lines
    // hold three header names in one text.
    for (int index = 0; index < 10'000; ++index) {
        lines.push_back(line(index % 7 == 0 ? "합계 " + std::string(20, '9') : "수진자 진료일 청구코드",
                             index % 3 == 0 ? nan : 0.001 * index, index % 5 == 0 ? nan : 0.0001 * index));
    }
    for (std::string_view name : {"receipt", "taxInvoice", "insurance"}) {
        auto page = DocParsers::parse(lines, name);
        EXPECT_FALSE(page.valid) << name;
        // Valid and an empty problem list must mean the same thing, whatever the input.
        EXPECT_EQ(page.valid, page.problems.empty());
    }
    // With NaN boxes neither the row nor the right side can be established, so "1" is not taken as
    // the value.
    EXPECT_EQ(DocParsers::value("합계", {line("합계", nan, nan), line("1", nan, nan)}), std::nullopt);
}

} // namespace
