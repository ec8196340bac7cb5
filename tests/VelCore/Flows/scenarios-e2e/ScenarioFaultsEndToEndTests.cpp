// Scenarios played end to end on the stand-ins' data folder under conditions that once let a wrong or
// empty result pass as done: each must end in a failed step that says why, with no file listed for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/RunProgram.h"
#include "common/ScenarioFixture.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Without a Hangul font every PDF would be rows of empty boxes: the saving step fails with the font
// message and neither report file is written.
TEST(ScenarioFaults, DentalReportWithoutAHangulFontFailsItsSavingStep) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    quarntest::TempDir dir;
    // Fontconfig that knows only a Latin font.
    quarntest::writeFile(dir / "fonts.conf",
                         "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                         "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                         "<cachedir>" +
                             (dir / "font-cache").string() + "</cachedir></fontconfig>\n");
    auto environment = fixture.environment();
    environment["FONTCONFIG_FILE"] = (dir / "fonts.conf").string();
    const auto before = fixture.lastRunFolder("dental-report");
    auto result =
        quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools/dravikctl/dravikctl",
                              {"run", "--data", fixture.data().string(), "--scenario", "dental-report",
                               "--pace", "fast", "--all", "--trust", fixture.trust()},
                              environment);
    const std::string& out = result.standardOutput;
    SCOPED_TRACE(out + result.standardError);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(out.find("\tfailed: 한글 글꼴이 없어 문서를 그릴 수 없다: Noto Sans CJK KR"),
              std::string::npos);
    const auto folder = fixture.lastRunFolder("dental-report");
    if (folder && folder != before) {
        EXPECT_FALSE(fs::exists(*folder / "리포트.pdf"));
        EXPECT_FALSE(fs::exists(*folder / "리포트.md"));
    }
    EXPECT_EQ(fixture.strays(), "");
}

// The feedback file holds every field of the batch, the call flag among them.
TEST(ScenarioFaults, AcademyFeedbackWritesEachStudentsFieldsAndTheCallFlag) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    auto result = fixture.run("academy-feedback");
    SCOPED_TRACE(result.standardOutput + result.standardError);
    ASSERT_EQ(result.exitCode, 0);
    const auto folder = fixture.lastRunFolder("academy-feedback");
    ASSERT_TRUE(folder);
    const std::string text = quarntest::readFile(*folder / "학생별 피드백.md");
    for (const char* part : {"> 이서연\n\n**이번 달 평가**: 노력 필요", "**학부모께 드리는 말**: 서연이는",
                             "**다음 달 목표**: 근의 공식", "**상담 전화**: 예"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    size_t calls = 0;
    for (size_t at = text.find("**상담 전화**: 예"); at != std::string::npos;
         at = text.find("**상담 전화**: 예", at + 1))
        ++calls;
    EXPECT_EQ(calls, 2u) << "the two students graded 노력 필요";
    EXPECT_EQ(fixture.strays(), "");
}

} // namespace
