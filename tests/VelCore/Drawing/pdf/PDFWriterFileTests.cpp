/*
 * Writes small PDFs with PDFWriter and reads them back to check what a viewer would get: text,
 * fonts, word boxes and embedded images. A typical test fills a writer, calls finish() for the
 * bytes, stores them in its own temporary folder with pdftest::saved and queries that file.
 * Expected positions are in points from the top-left corner of an A4 page, with a left margin of
 * 48 and a text width of 499. Some tests also read or set the writer's y, the height at which the
 * next block starts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "PdfReading.h"
#include "VelCore/Drawing/PDFWriter.h"
#include "common/TempDir.h"

namespace {

using vel::PDFWriter;

// The blank at the end keeps repeated copies apart, so the joined text still has a break between
// sentences.
const std::string consentSentence =
    "치료 후 이틀 동안은 딱딱한 음식을 피하고, 통증이 심하면 병원에 연락해 주세요. ";

std::string repeated(const std::string& text, int times) {
    std::string result;
    for (int index = 0; index < times; ++index)
        result += text;
    return result;
}

TEST(PDFWriterFile, IsAnA4DocumentWithItsTitleAndKoreanText) {
    quarntest::TempDir folder;
    PDFWriter writer("동의서 — 신경 치료", "서울치과");
    writer.paragraph(consentSentence);
    const auto file = pdftest::saved(folder / "consent.pdf", writer.finish());
    const std::string info = pdftest::info(file);
    // The runs of blanks match the column padding pdfinfo prints, so they are part of the expected
    // text.
    EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;
    EXPECT_NE(info.find("Title:           동의서 — 신경 치료"), std::string::npos) << info;
    EXPECT_NE(pdftest::text(file).find("통증이 심하면 병원에 연락해 주세요."), std::string::npos);
    const std::string fonts = pdftest::fonts(file);
    // The document holds only a title, one paragraph and the footer, so these alone must bring in
    // both weights.
    EXPECT_NE(fonts.find("NotoSansCJKkr-Bold"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("NotoSansCJKkr-Regular"), std::string::npos) << fonts;
}

TEST(PDFWriterFile, TextFlowsOverPagesWithTheFooterOncePerPage) {
    quarntest::TempDir folder;
    // The "3쪽" is a fixed part of the footer text, not a page number, so the same string is
    // expected on whatever page is read.
    PDFWriter writer("긴 글", "서울치과 · 3쪽 문서");
    writer.paragraph(repeated(consentSentence, 120));
    writer.paragraph("마지막 문단");
    const auto file = pdftest::saved(folder / "long.pdf", writer.finish());
    const int pages = pdftest::pageCount(file);
    ASSERT_GE(pages, 3);
    // Pages count from 1 here because pdftest::text takes 0 to mean the whole document, which
    // would count all the footers at once.
    for (int page = 1; page <= pages; ++page)
        EXPECT_EQ(pdftest::occurrences(pdftest::text(file, page), "서울치과 · 3쪽 문서"), 1u) << page;
    EXPECT_NE(pdftest::text(file, pages).find("마지막 문단"), std::string::npos);
    // Nothing is drawn below the bottom limit but the footer.
    for (const auto& word : pdftest::words(file)) {
        // Word boxes come split at blanks, so the footer has to be recognised by its four pieces.
        // The body text must not use any of them, or those words would escape the limit check.
        if (word.text.find("서울치과") != std::string::npos || word.text == "·" || word.text == "3쪽" ||
            word.text == "문서")
            continue;
        EXPECT_LT(word.yMax, PDFWriter::bottomLimit + 1) << word.text << " on page " << word.page;
        EXPECT_GE(word.yMin, PDFWriter::margin - 1) << word.text;
    }
}

TEST(PDFWriterFile, HeadingsUseTheFontOfTheirLanguage) {
    quarntest::TempDir folder;
    // The title is a list of runs, each with an optional language. The run without one falls back
    // to the writer's default, while the zh-Hant run has to bring in the Traditional Chinese bold
    // face.
    PDFWriter writer("언어", {{"동의서 ", std::nullopt}, {"同意書", "zh-Hant"}}, "바닥글");
    writer.heading({{"简体中文", "zh-Hans"}}, 1);
    writer.heading({{"日本語の見出し", "ja"}}, 2);
    writer.heading({{"English heading", "en"}}, 3);
    // This is body text tagged "ja", which accounts for the Regular Japanese face expected below;
    // the headings account for the bold ones.
    writer.paragraph("ご説明本文", "ご説明", 10.5, 0.08, std::string("ja"));
    const auto file = pdftest::saved(folder / "languages.pdf", writer.finish());
    const std::string fonts = pdftest::fonts(file);
    for (const char* font :
         {"NotoSansCJKtc-Bold", "NotoSansCJKsc-Bold", "NotoSansCJKjp-Bold", "NotoSansCJKjp-Regular"})
        EXPECT_NE(fonts.find(font), std::string::npos) << font << "\n" << fonts;
    const std::string text = pdftest::text(file);
    for (const char* heading : {"同意書", "简体中文", "日本語の見出し", "English heading", "ご説明本文"})
        EXPECT_NE(text.find(heading), std::string::npos) << heading;
}

TEST(PDFWriterFile, TableColumnsFollowTheRelativeWidths) {
    quarntest::TempDir folder;
    PDFWriter writer("표", "바닥글");
    // Widths 1 and 3 share 499 points, so the first column gets 499 ÷ 4 = 124.75. The second row
    // carries a third cell on purpose, for the check at the end.
    writer.table({"항목", "설명"}, {{"첫째칸", "둘째칸"}, {"셋째칸", "넷째칸", "남는칸"}},
                 std::vector<double>{1, 3}, 9);
    const auto file = pdftest::saved(folder / "table.pdf", writer.finish());
    const auto words = pdftest::words(file);
    // Cells start 4 inside their column: 48 and 48 + 124.75.
    EXPECT_NEAR(pdftest::wordWith(words, "항목").xMin, 52, 0.6);
    // 48 + 124.75 + 4 = 176.75; the header and the body cells of a column share this left edge.
    EXPECT_NEAR(pdftest::wordWith(words, "설명").xMin, 176.75, 0.6);
    EXPECT_NEAR(pdftest::wordWith(words, "넷째칸").xMin, 176.75, 0.6);
    // Cells beyond the columns are left out.
    EXPECT_TRUE(pdftest::wordWith(words, "남는칸").text.empty());
}

TEST(PDFWriterFile, ImagesAreEmbeddedAtTheirPixelSize) {
    quarntest::TempDir folder;
    PDFWriter writer("그림", "바닥글");
    // At 220 points high the 2:1 picture is 440 wide, which still fits the 499 of text width.
    writer.image(pdftest::plainImage(100, 50), 220);
    // The last byte of the colour is its alpha, 0x80, so this signature needs a transparency mask.
    // The second item has no picture and must show the "서명 없음" text instead.
    writer.signatures(
        {{"환자 서명", pdftest::plainImage(300, 100, 0x10204080)}, {"보호자 서명", std::nullopt}}, 70);
    const auto file = pdftest::saved(folder / "images.pdf", writer.finish());
    const auto images = pdftest::images(file);
    ASSERT_EQ(images.size(), 3u); // the picture, the signature and its transparency mask
    // Columns: page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio.
    auto columns = [](const std::string& row) {
        // Splitting at blanks turns "object ID" into two columns, which puts width at index 3,
        // height at 4 and x-ppi at 12.
        std::vector<std::string> result;
        std::istringstream stream(row);
        for (std::string column; stream >> column;)
            result.push_back(column);
        return result;
    };
    const auto picture = columns(images[0]);
    ASSERT_GE(picture.size(), 14u);
    EXPECT_EQ(picture[3], "100");
    EXPECT_EQ(picture[4], "50");
    // 100 pixels over 440 points: 16 pixels per inch.
    EXPECT_EQ(picture[12], "16");
    EXPECT_EQ(columns(images[1])[2], "image");
    EXPECT_EQ(columns(images[2])[2], "smask");
    EXPECT_NE(pdftest::text(file).find("서명 없음"), std::string::npos);
}

TEST(PDFWriterFile, OverlongWordsBreakInsideTheTextWidth) {
    quarntest::TempDir folder;
    PDFWriter writer("긴 낱말", "바닥글");
    // With no blank anywhere, the writer can only keep this inside the page by breaking within the
    // word.
    writer.paragraph(std::string(3000, 'M'));
    writer.table({"낱말"}, {{std::string(500, 'W')}}, std::vector<double>{1, 5}, 9);
    writer.keyValues({{"키", repeated("가", 400)}});
    const auto file = pdftest::saved(folder / "word.pdf", writer.finish());
    const auto words = pdftest::words(file);
    // Breaking must leave many pieces; a handful of words would mean the long ones were not split
    // or not drawn.
    ASSERT_GT(words.size(), 10u);
    for (const auto& word : words)
        EXPECT_LE(word.xMax, PDFWriter::rightEdge + 0.5) << word.text.substr(0, 20);
    // The narrow column (499 ÷ 6 − 8 wide) keeps its word inside it.
    const auto narrow = pdftest::wordWith(words, "WWW");
    // The cell's text should end at 48 + 83.17 − 4 = 127.17; taking off 3.5 instead of 4 leaves
    // half a point for rounding.
    EXPECT_LE(narrow.xMax, 48 + 499.0 / 6 - 3.5);
}

TEST(PDFWriterFile, KoreanBreaksBetweenWords) {
    const std::vector<std::string> said{"직접",   "볶은",   "원두로", "내린",     "진하고",
                                        "깔끔한", "커피와", "고소한", "검은깨를", "곱게",
                                        "갈아",   "넣은",   "달지",   "않은",     "라테"};
    std::string text;
    for (const auto& word : said)
        text += (text.empty() ? "" : " ") + word;
    quarntest::TempDir folder;
    PDFWriter writer("줄 바꿈", "바닥글");
    // Narrow columns and a narrow paragraph: many lines, each ending between words.
    writer.table({"설명", "값"}, {{text, "4,000원"}}, std::vector<double>{1, 3}, 9);
    writer.table({"설명", "값"}, {{text, "4,000원"}}, std::vector<double>{1.2, 4}, 8.5);
    const auto file = pdftest::saved(folder / "korean.pdf", writer.finish());
    std::set<std::string> whole(said.begin(), said.end());
    // These are the other words on the page: title, footer, headers and the price. Text added to
    // this document must be added here too, or it is reported as a piece of a word.
    whole.insert({"줄", "바꿈", "바닥글", "설명", "값", "4,000원"});
    size_t found = 0;
    for (const auto& word : pdftest::words(file)) {
        EXPECT_TRUE(whole.count(word.text)) << "a piece of a word: " << word.text;
        // The word occurs once in each table, so a total of 2 shows that both tables were drawn
        // and read back.
        found += word.text == "깔끔한";
    }
    EXPECT_EQ(found, 2u);
}

TEST(PDFWriterFile, TextThatCannotFitOnAnEmptyPageIsDropped) {
    quarntest::TempDir folder;
    PDFWriter writer("거대한 글", "바닥글");
    // At size 500 a line of this text has no room even on a fresh page, so trying further pages
    // could never end.
    writer.paragraph("보이지 않는 거대한 글", std::nullopt, 500, 0.08, std::nullopt);
    const double after = writer.y;
    writer.paragraph("뒤따르는 글");
    EXPECT_GT(writer.y, after);
    const auto file = pdftest::saved(folder / "huge.pdf", writer.finish());
    const std::string text = pdftest::text(file);
    EXPECT_EQ(text.find("보이지"), std::string::npos);
    EXPECT_NE(text.find("뒤따르는 글"), std::string::npos);
    // The oversized text still causes a move to a second page although nothing of it is drawn.
    EXPECT_EQ(pdftest::pageCount(file), 2);
}

TEST(PDFWriterFile, BadTextAndNumbersStillMakeADocument) {
    quarntest::TempDir folder;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The two stray bytes must each become one U+FFFD. The explicit length 7 covers the six UTF-8
    // bytes of the first two syllables and the zero byte after them; without it the string would
    // end before the zero.
    PDFWriter writer(std::string("깨진 \xff\xfe 제목"), std::string("바닥\0글", 7));
    // 0xC3 opens a two-byte sequence, but "(" cannot continue it. Only the first byte is replaced,
    // and the bracket has to survive.
    writer.paragraph(std::string("앞\xc3(뒤"));
    writer.paragraph("크기 없음", "머리", nan, nan, std::string(""));
    // Widths that add up to zero give no shares to divide the table by, and the font size is not a
    // number either.
    writer.table({"a", "b"}, {{"1", "2"}}, std::vector<double>{0, 0}, nan);
    writer.barChart("NaN 차트", {"가", "나", "다"}, {nan, -5, std::numeric_limits<double>::infinity()}, true,
                    PDFWriter::wholeNumberText);
    writer.bars("작은 값", {"하나"}, {0.5}, false, PDFWriter::oneDecimalText);
    writer.signatures(std::vector<vel::SignatureItem>(30, {"서명", pdftest::plainImage(20, 10)}), 70);
    const auto file = pdftest::saved(folder / "bad.pdf", writer.finish());
    // pageCount gives -1 when pdfinfo reports no pages, so this also shows that the file can be
    // parsed.
    EXPECT_GE(pdftest::pageCount(file), 1);
    const std::string text = pdftest::text(file);
    EXPECT_NE(text.find("깨진 \uFFFD\uFFFD 제목"), std::string::npos) << text;
    EXPECT_NE(text.find("앞\uFFFD(뒤"), std::string::npos);
    EXPECT_NE(text.find("NaN 차트"), std::string::npos);
    EXPECT_NE(text.find("0.5"), std::string::npos);
}

TEST(PDFWriterFile, BarsAreDrawnAgainstTopValueOneWhenAllAreSmall) {
    quarntest::TempDir folder;
    PDFWriter writer("차트", "바닥글");
    // Setting y by hand gives the two charts known tops, 300 apart, so their heights can be
    // compared.
    writer.y = 100;
    // Values text sits 128 − b below the chart's top: b = value ÷ top value × 116.
    writer.barChart("", {"x", "y"}, {0.5, 1}, false, PDFWriter::oneDecimalText);
    writer.y = 400;
    writer.barChart("", {"x", "y"}, {50, 100}, false, PDFWriter::wholeNumberText);
    const auto file = pdftest::saved(folder / "bars.pdf", writer.finish());
    const auto words = pdftest::words(file);
    const double half = pdftest::wordWith(words, "0.5").yMax, whole = pdftest::wordWith(words, "1.0").yMax;
    const double fifty = pdftest::wordWith(words, "50").yMax, hundred = pdftest::wordWith(words, "100").yMax;
    // With a top value of 1 the bars are 58 and 116 high, so their value texts lie 58 apart. The
    // values 50 and 100 give the same heights against a top value of 100.
    EXPECT_NEAR(half - whole, 58, 0.5);
    EXPECT_NEAR(fifty - hundred, 58, 0.5);
    // Same heights at both scales: the first chart's top value is 1.
    EXPECT_NEAR((half - 104) - (fifty - 404), 0, 0.5);
    // Bars start 0.18 of a slot in: slot 249.5.
    EXPECT_NEAR(pdftest::wordWith(words, "100").xMin, 48 + 249.5 + 0.18 * 249.5, 0.6);
}

TEST(PDFWriterFile, ExplanationDrawingKeepsHeadingAndPictureTogether) {
    quarntest::TempDir folder;
    PDFWriter writer("설명", "바닥글");
    // From 600 the heading and a picture 220 high would pass the bottom limit, so the pair has to
    // move to the next page.
    writer.y = 600;
    writer.explanationDrawing(pdftest::plainImage(100, 50));
    // The new page starts at 48, then come the heading, the picture's 220 and a gap of 10.
    EXPECT_NEAR(writer.y, 48 + writer.headingHeight("설명 그림", 2) + 220 + 10, 1e-9);
    const auto file = pdftest::saved(folder / "drawing.pdf", writer.finish());
    EXPECT_EQ(pdftest::pageCount(file), 2);
    EXPECT_NE(pdftest::text(file, 2).find("설명 그림"), std::string::npos);
}

TEST(PDFWriterFile, FinishingTwiceGivesTheSameBytes) {
    PDFWriter writer("두 번", "바닥글");
    const std::string first = writer.finish();
    // A second call must not add anything to the finished document, such as another footer.
    EXPECT_EQ(writer.finish(), first);
    EXPECT_EQ(first.substr(0, 5), "%PDF-");
}

} // namespace
