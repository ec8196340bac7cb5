/*
 * Runs the built dravikctl program as a separate process and judges it by what a user gets: exit
 * code, output and the files it writes. Each test renders into its own temporary folder and then
 * reads the PDF or PNG back with the shared helpers. The exit codes tell apart success (0), a
 * failed write (1) and refused arguments (2).
 */
#include <gtest/gtest.h>

#include "PdfReading.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "ToothProbes.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

std::filesystem::path dravikctl() {
    return std::filesystem::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl";
}

TEST(DravikctlRender, PdfSampleHoldsEveryElement) {
    quarntest::TempDir folder;
    const auto file = folder / "sample.pdf";
    const auto result = quarntest::runProgram(dravikctl(), {"render", "pdf-sample", file.string()});
    // Stops the test here, because the checks below need the file.
    ASSERT_EQ(result.exitCode, 0) << result.standardError;

    const std::string info = pdftest::info(file);
    EXPECT_NE(info.find("Page size:       595 x 842 pts (A4)"), std::string::npos) << info;
    EXPECT_NE(info.find("Title:           Dravik PDF 견본"), std::string::npos) << info;
    // The page count has a lower bound only, so the footer check below runs over however many
    // pages there are.
    const int pages = pdftest::pageCount(file);
    EXPECT_GE(pages, 5);
    for (int page = 1; page <= pages; ++page)
        EXPECT_EQ(pdftest::occurrences(pdftest::text(file, page), "Dravik · PDF 견본 · 모든 요소"), 1u)
            << page;

    const std::string text = pdftest::text(file);
    for (const char* expected :
         {"1. 한국어 머리글", "二、简体中文标题", "三、繁體中文標題", "四、日本語の見出し",
          "5. English heading", "세부 항목", "설명 그림", "월별 매출 (만원)", "1040", "47.2", "보호자 서명",
          "서명 없음", "근관 성형, 세척, 임시 충전"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;

    const std::string fonts = pdftest::fonts(file);
    // Each CJK heading needs the font of its own region: kr, sc, tc or jp. With one shared font
    // the text check above would still pass.
    for (const char* font : {"NotoSansCJKkr-Bold", "NotoSansCJKkr-Regular", "NotoSansCJKsc-Bold",
                             "NotoSansCJKtc-Bold", "NotoSansCJKjp-Bold"})
        EXPECT_NE(fonts.find(font), std::string::npos) << font;
    // The chart twice (explanation drawing and a small copy) and the signature with its mask.
    EXPECT_EQ(pdftest::images(file).size(), 4u);
}

TEST(DravikctlRender, TeethWritesTheChartAsPNG) {
    quarntest::TempDir folder;
    const auto file = folder / "teeth.png";
    const auto result =
        quarntest::runProgram(dravikctl(), {"render", "teeth", file.string(), "--scale", "1.40625"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // At scale 1.40625 a width of 1440 corresponds to 1024 unscaled. The reported size and path
    // are the whole output.
    EXPECT_EQ(result.standardOutput, "1440x632 " + file.string() + "\n");
    toothprobe::expectChartProbes(quarn::OCREngine::loadImage(file));
}

TEST(DravikctlRender, RefusesBadArguments) {
    quarntest::TempDir folder;
    // In order: no kind, a scale that is no number, one that is not finite, an unknown kind, and a
    // scale given to the PDF sample, which takes none.
    const std::vector<std::vector<std::string>> cases{
        {"render"},
        {"render", "teeth", (folder / "a.png").string(), "--scale", "abc"},
        {"render", "teeth", (folder / "a.png").string(), "--scale", "nan"},
        {"render", "poster", (folder / "a.png").string()},
        {"render", "pdf-sample", (folder / "a.pdf").string(), "--scale", "2"},
    };
    for (const auto& arguments : cases) {
        const auto result = quarntest::runProgram(dravikctl(), arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.back();
        EXPECT_FALSE(std::filesystem::exists(folder / "a.png"));
    }
    // A folder that cannot be written names the failure.
    const auto blocked = quarntest::runProgram(dravikctl(), {"render", "pdf-sample", "/proc/none/x.pdf"});
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_FALSE(blocked.standardError.empty());
}

} // namespace
