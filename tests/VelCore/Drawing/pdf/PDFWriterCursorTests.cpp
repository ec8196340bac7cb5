#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PdfReading.h"
#include "VelCore/Drawing/PDFWriter.h"
#include "common/TempDir.h"

namespace {

using vel::PDFWriter;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Cursor after the title of a writer made with `title`.
double cursorAfterTitle(const std::string& title) {
    PDFWriter writer(title, "바닥글");
    return writer.y;
}

TEST(PDFWriterCursor, TitleOnlyDocumentHasOnePageWithTitleRuleAndFooter) {
    quarntest::TempDir folder;
    PDFWriter writer("상담 기록", "서울치과 · 상담 기록");
    EXPECT_TRUE(writer.pageOpen);
    // The title is a level-0 heading: its text, 12 after it, then the rule and 8 more.
    EXPECT_GT(writer.y, PDFWriter::margin + 20 + 12 + 8);
    EXPECT_LT(writer.y, PDFWriter::margin + 2 * 20 + 12 + 8);
    const auto file = pdftest::saved(folder / "title.pdf", writer.finish());
    EXPECT_FALSE(writer.pageOpen);
    EXPECT_EQ(pdftest::pageCount(file), 1);
    const std::string text = pdftest::text(file);
    EXPECT_EQ(pdftest::occurrences(text, "상담 기록"), 2u); // the title and the footer
    EXPECT_EQ(pdftest::occurrences(text, "서울치과 · 상담 기록"), 1u);
    const auto footer = pdftest::wordWith(pdftest::words(file), "서울치과");
    EXPECT_NEAR(footer.xMin, 48, 0.5);
    // The footer's baseline is 24 above the bottom edge.
    EXPECT_GT(footer.yMax, 842 - 24);
    EXPECT_LT(footer.yMin, 842 - 24);
}

TEST(PDFWriterCursor, EmptyTextsLeaveTheCursorAndEmptyListsAddFive) {
    PDFWriter writer("빈 글", "바닥글");
    const double start = writer.y;
    writer.paragraph("");
    writer.note("");
    writer.paragraph("", std::string(), 10.5, 0.08, std::string("ko"));
    writer.paragraph("", std::nullopt, 10.5, 0.08, std::nullopt);
    EXPECT_EQ(writer.y, start);
    writer.bullets({});
    EXPECT_EQ(writer.y, start + 5);
    writer.keyValues({});
    EXPECT_EQ(writer.y, start + 10);
    EXPECT_EQ(writer.keyValuesHeight({}), 5);
    EXPECT_EQ(writer.signaturesHeight({}, 70), 0);
}

TEST(PDFWriterCursor, HeightProbesMatchWhatTheElementsTake) {
    PDFWriter writer("높이", "바닥글");
    const std::vector<PDFWriter::KeyValue> pairs{{"환자", "김하늘"}, {"치료", std::string(300, 'x')}};
    double before = writer.y;
    const double expected = writer.keyValuesHeight(pairs);
    writer.keyValues(pairs);
    EXPECT_NEAR(writer.y - before, expected, 1e-9);

    before = writer.y;
    const double heading = writer.headingHeight("두 번째 단락", 1);
    writer.heading("두 번째 단락", 1);
    EXPECT_NEAR(writer.y - before, heading, 1e-9);

    const std::vector<vel::SignatureItem> items{{"환자 서명", pdftest::plainImage(200, 100)},
                                                {"보호자 서명", {}}};
    before = writer.y;
    const double signatures = writer.signaturesHeight(items, 70);
    writer.signatures(items, 70);
    EXPECT_NEAR(writer.y - before, signatures, 1e-9);
    // Column width (499 − 24) ÷ 2 = 237.5; the 200 × 100 picture is limited by the height: 70.
    EXPECT_GT(signatures, 70 + 4 + 10);
}

TEST(PDFWriterCursor, LevelOneHeadingWithoutRoomStartsSixBelowTheTopMargin) {
    struct Case {
        double y;
        bool breaks;
    };
    // 2.2 × 14 = 30.8 points of room are needed.
    for (const Case& c : {Case{774 - 30.8 - 0.05, false}, Case{774 - 30.8 + 0.05, true}}) {
        PDFWriter writer("머리글", "바닥글");
        const double height = writer.headingHeight("치료 계획", 1);
        writer.y = c.y;
        writer.heading("치료 계획", 1);
        if (c.breaks) {
            EXPECT_NEAR(writer.y, 48 + height, 1e-9) << c.y;
        } else {
            // It stays, but its line cannot fit in the 24.8 left after the 6 before it, so the text
            // itself moves over; either way the cursor ends past the top margin of the next page.
            EXPECT_GT(writer.y, 48) << c.y;
        }
        quarntest::TempDir folder;
        EXPECT_EQ(pdftest::pageCount(pdftest::saved(folder / "h.pdf", writer.finish())), 2) << c.y;
    }
    PDFWriter roomy("머리글", "바닥글");
    roomy.y = 600;
    const double height = roomy.headingHeight("치료 계획", 2);
    roomy.heading("치료 계획", 2);
    EXPECT_NEAR(roomy.y, 600 + height, 1e-9);
}

TEST(PDFWriterCursor, ColumnWidthsShareTheTextWidth) {
    struct Case {
        size_t headers;
        std::optional<std::vector<double>> widths;
        std::vector<double> expected;
    };
    const double nothing = 0;
    const Case cases[] = {
        {2, std::vector<double>{1, 3}, {124.75, 374.25}},
        {0, std::nullopt, {499}},
        {4, std::nullopt, {124.75, 124.75, 124.75, 124.75}},
        {3, std::vector<double>{2, 2}, {249.5, 249.5}},
        // Weights that cannot be shared out give even columns, one per weight.
        {2, std::vector<double>{0, nothing}, {249.5, 249.5}},
        {1, std::vector<double>{1, nan, 2}, {499.0 / 3, 499.0 / 3, 499.0 / 3}},
        {1, std::vector<double>{-1, 2}, {249.5, 249.5}},
        {3, std::vector<double>{}, {499.0 / 3, 499.0 / 3, 499.0 / 3}},
    };
    for (const auto& c : cases) {
        const auto widths = PDFWriter::columnWidths(c.headers, c.widths);
        ASSERT_EQ(widths.size(), c.expected.size());
        for (size_t index = 0; index < widths.size(); ++index)
            EXPECT_NEAR(widths[index], c.expected[index], 1e-9);
    }
}

TEST(PDFWriterCursor, ImagesAreScaledToTheWidthOrTheHeightLimit) {
    struct Case {
        int width, height;
        double maxHeight;
        double expectedWidth, expectedHeight;
    };
    const Case cases[] = {
        {100, 50, 220, 440, 220}, // min(4.99, 4.4) = 4.4: enlarged
        {998, 100, 220, 499, 50}, // limited by the width
        {1000, 1000, 70, 70, 70}, // limited by the height
        {2000, 500, 1000, 499, 124.75},
    };
    for (const auto& c : cases) {
        const auto box = PDFWriter::fitted(pdftest::plainImage(c.width, c.height), 499, c.maxHeight);
        ASSERT_TRUE(box);
        EXPECT_NEAR(box->width, c.expectedWidth, 1e-9);
        EXPECT_NEAR(box->height, c.expectedHeight, 1e-9);
    }
    PDFWriter writer("그림", "바닥글");
    writer.y = 100;
    writer.image(pdftest::plainImage(100, 50), 220);
    EXPECT_NEAR(writer.y, 100 + 220 + 10, 1e-9);
    // Too tall for the room left: the next page, from the top margin.
    writer.y = 600;
    writer.image(pdftest::plainImage(100, 50), 220);
    EXPECT_NEAR(writer.y, 48 + 220 + 10, 1e-9);
}

TEST(PDFWriterCursor, TallCellsAreMeasuredAtMostFourHundredHigh) {
    PDFWriter writer("표", "바닥글");
    writer.newPage();
    std::string tall;
    for (int line = 0; line < 80; ++line)
        tall += "줄 " + std::to_string(line) + "\n";
    writer.table({}, {{tall}}, std::nullopt, 9);
    // An empty shaded header row of 0 + 8, one body row of 400 + 8, then 10 after the table.
    EXPECT_NEAR(writer.y, 48 + 8 + 408 + 10, 1e-9);
    // The second table's header still fits; its tall row moves to the next page without it.
    writer.table({}, {{tall}}, std::nullopt, 9);
    EXPECT_NEAR(writer.y, 48 + 408 + 10, 1e-9);
}

TEST(PDFWriterCursor, BarChartTakesOneHundredFiftyEightBelowItsTitle) {
    PDFWriter writer("차트", "바닥글");
    writer.y = 100;
    writer.barChart("", {}, {}, false, PDFWriter::wholeNumberText);
    EXPECT_NEAR(writer.y, 100 + 4 + 158, 1e-9);
    // No room for the 190 it wants: a new page.
    writer.y = 600;
    writer.barChart("", {"가"}, {nan}, true, PDFWriter::wholeNumberText);
    EXPECT_NEAR(writer.y, 48 + 4 + 158, 1e-9);
}

TEST(PDFWriterCursor, ZeroSizeAndUnusableImagesDrawNothing) {
    PDFWriter writer("그림 없음", "바닥글");
    const double start = writer.y;
    writer.image(quarn::Image{}, 220);
    writer.image(pdftest::plainImage(10, 10), 0);
    writer.image(pdftest::plainImage(10, 10), nan);
    quarn::Image broken = pdftest::plainImage(10, 10);
    broken.rgba.resize(7);
    writer.image(broken, 220);
    EXPECT_EQ(writer.y, start);
    EXPECT_FALSE(PDFWriter::fitted(quarn::Image{}, 499, 220));
    // A signature whose picture cannot be drawn counts as missing.
    writer.signatures({{"서명", quarn::Image{}}}, 70);
    quarntest::TempDir folder;
    const auto file = pdftest::saved(folder / "none.pdf", writer.finish());
    EXPECT_TRUE(pdftest::images(file).empty());
    EXPECT_NE(pdftest::text(file).find("서명 없음"), std::string::npos);
}

TEST(PDFWriterCursor, FontsFollowTheLanguage) {
    using vel::FontWeight;
    struct Case {
        std::optional<std::string> language;
        bool bold;
        vel::FontChoice expected;
    };
    const Case cases[] = {
        {std::nullopt, true, {"Noto Sans CJK KR", FontWeight::bold}},
        {"ko", false, {"Noto Sans CJK KR", FontWeight::regular}},
        {"zh-Hans", true, {"Noto Sans CJK SC", FontWeight::bold}},
        {"zh-Hant", true, {"Noto Sans CJK TC", FontWeight::bold}},
        // Plain "zh", as the catalog's consent and menu languages name Chinese, and the regional tags.
        {"zh", false, {"Noto Sans CJK SC", FontWeight::regular}},
        {"zh-CN", false, {"Noto Sans CJK SC", FontWeight::regular}},
        {"zh-TW", true, {"Noto Sans CJK TC", FontWeight::bold}},
        {"zh-HK", false, {"Noto Sans CJK TC", FontWeight::regular}},
        {"ja", false, {"Noto Sans CJK JP", FontWeight::regular}},
        {"en", true, {vel::Fonts::latin, FontWeight::bold}},
        // Compared as exact strings.
        {"zh-hant", true, {vel::Fonts::latin, FontWeight::bold}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PDFWriter::font(c.bold, c.language), c.expected) << c.language.value_or("-");
}

TEST(PDFWriterCursor, ReportValueTexts) {
    struct Case {
        double value;
        std::string whole, decimal;
    };
    const Case cases[] = {
        {1234.9, "1234", "1234.9"},
        {-7.6, "-7", "-7.6"},
        {0.04, "0", "0.0"},
        {nan, "-", "-"},
        {std::numeric_limits<double>::infinity(), "-", "-"},
        {1e30, "9223372036854774784", "1000000000000000019884624838656.0"},
        {-1e30, "-9223372036854774784", "-1000000000000000019884624838656.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PDFWriter::wholeNumberText(c.value), c.whole) << c.value;
        EXPECT_EQ(PDFWriter::oneDecimalText(c.value), c.decimal) << c.value;
    }
}

TEST(PDFWriterCursor, LongerTitlesTakeMoreRoom) {
    EXPECT_GT(cursorAfterTitle(std::string(200, 'W')), cursorAfterTitle("짧은 제목") + 20);
}

} // namespace
