// The compose scenarios against the stand-in model server, beyond the files of their rows: what the run
// folder's documents hold and which of them no model wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/ScenarioFixture.h"
#include "common/TempDir.h"

namespace {

size_t occurrences(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

class ComposeEndToEnd : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder"; }

    const quarntest::ScenarioFixture& fixture = quarntest::ScenarioFixture::shared();
};

TEST_F(ComposeEndToEnd, TheWeeklyReportKeepsItsSectionsAndTheNextWeekListIsReadFromIt) {
    auto result = fixture.run("sales-weekly");
    SCOPED_TRACE(result.standardOutput + result.standardError);
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_NE(result.standardOutput.find("상태 섹션: 업무 9개 모두 마지막 상태 한 곳"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("  주간 업무 보고\t"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("  영어 AI 번역 · 검수 필요\t"), std::string::npos);
    // The list is derived from the report: no engine call names it.
    EXPECT_EQ(result.standardOutput.find("  다음 주 할 일\t"), std::string::npos);

    auto folder = fixture.lastRunFolder("sales-weekly");
    ASSERT_TRUE(folder);
    auto list = nlohmann::json::parse(quarntest::readFile(*folder / "다음 주 할 일.json"));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0],
              (nlohmann::json{{"task", "AppleCare 갱신 대상 고객 연락"}, {"owner", "유하나"}, {"due", ""}}));
    EXPECT_EQ(occurrences(quarntest::readFile(*folder / "주간 업무 보고-en.md"), "\n"), 17u);
}

TEST_F(ComposeEndToEnd, EveryReviewGetsItsOwnReply) {
    auto result = fixture.run("cafe-reviews");
    SCOPED_TRACE(result.standardOutput + result.standardError);
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_NE(result.standardOutput.find("리뷰별 답글 5/5건"), std::string::npos);
    auto folder = fixture.lastRunFolder("cafe-reviews");
    ASSERT_TRUE(folder);
    const std::string replies = quarntest::readFile(*folder / "리뷰별 답글.md");
    EXPECT_EQ(occurrences(replies, "\n\n---\n\n"), 4u);
    EXPECT_EQ(occurrences(replies, "> "), 5u);
    // Each review has its own answer, none the stand-in's generic one.
    EXPECT_NE(replies.find("치즈케이크를 맛있게"), std::string::npos);
    EXPECT_NE(replies.find("음량을 낮춰"), std::string::npos);
    const std::string log = fixture.serverLog();
    EXPECT_EQ(log.find("system \"너는 꼼꼼한 실무 작성자다"), std::string::npos);
    EXPECT_EQ(log.find("system \"카페 온도 사장님이"), std::string::npos);
}

} // namespace
