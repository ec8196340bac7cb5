/*
 * Checks the text functions of vel::StatusSections against literal Korean inputs, with no model
 * involved. One side condenses a work log into a block of last statuses and a set of owners; the
 * other reads a written report back for its next-week plan and for tasks outside their expected
 * section. Both report readers go by headings, so the heading cases set out what they build on.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "VelCore/Flows/ComposeStatusSections.h"

namespace {

namespace sections = vel::StatusSections;
using Item = vel::StatusSections::NextWeekItem;

TEST(StatusSections, TheBlockGivesEachTaskItsLastStatusAndAHistoryOnlyWhenItChanged) {
    const std::vector<std::string> log{
        "2026-09-07 팀원A · 견적서 작성 · 진행 중 · 2시간 · 메모",
        "2026-09-08 팀원B · 거래처 방문 · 완료",
        "2026-09-09 팀원A · 견적서 작성 · 완료 · 1시간 · 메모",
        // The last line counts even with an earlier date.
        "2026-09-10 팀원C · 자료 정리 · 완료",
        "2026-09-01 팀원C · 자료 정리 · 지연",
        "2026-09-09 팀원B · 거래처 방문 · 완료",
        // Too few fields: an owner, no task.
        "2026-09-09 팀원D · 전화 응대",
        // No owner.
        "2026-09-09 · 회의 · 완료",
    };
    // 견적서 작성 moves from 진행 중 to 완료 and gets a history; 거래처 방문 is logged twice as 완료, so the repeat
    // adds none. Tasks keep the order of their first log line.
    EXPECT_EQ(
        sections::latestStatusBlock(log),
        "업무별 마지막 상태(업무 기록에서 날짜순으로 계산함). 각 업무는 이 상태의 섹션 한 곳에만 쓴다:\n"
        "- 견적서 작성(팀원A): 완료 (2026-09-07 진행 중 → 2026-09-09 완료)\n"
        "- 거래처 방문(팀원B): 완료\n"
        "- 자료 정리(팀원C): 지연 (2026-09-10 완료 → 2026-09-01 지연)");
    EXPECT_EQ(sections::owners(log), (std::set<std::string>{"팀원A", "팀원B", "팀원C", "팀원D"}));
    // Without a single complete line the result is nullopt, not a lone header.
    EXPECT_EQ(sections::latestStatusBlock({"2026-09-09 팀원D · 전화 응대", "메모만", ""}), std::nullopt);
    EXPECT_TRUE(sections::owners({"메모만 ", "날짜", ""}).empty());
}

// `text` is compared only when `heading` is true; its empty value in the other rows claims
// nothing.
struct HeadingCase {
    std::string line;
    bool heading;
    std::string text;
};

TEST(StatusSections, HeadingsAreHashesBoldLinesAndShortNumberedLines) {
    // Markers nest: "### **1. 진행 중**" loses hashes, bold and number. A numbered line needs the
    // space after its dot and a short text.
    const std::vector<HeadingCase> cases{
        {"## 다음 주 계획", true, "다음 주 계획"},
        {"**다음 주 계획**", true, "다음 주 계획"},
        {"3. 다음 주 계획", true, "다음 주 계획"},
        {"2) 완료", true, "완료"},
        {"### **1. 진행 중**", true, "진행 중"},
        {"3. 거래처 방문 일정 조율 및 견적서 최종 검토", false, ""},
        {"**굵게**만", false, ""},
        {"****", false, ""},
        {"3.다음 주", false, ""},
        {"- 완료", false, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        EXPECT_EQ(sections::isHeading(test.line), test.heading);
        if (test.heading) {
            EXPECT_EQ(sections::headingText(test.line), test.text);
        }
    }
}

TEST(StatusSections, TheNextWeekPlanIsReadUnderItsHeadingsOnly) {
    const std::set<std::string> owners{"팀원A", "팀원B"};
    // The plan closes at **기타** and opens again at "3. 다음 주 계획". There the long "1." line is an
    // item and keeps its number, while the short "2. 자료 정리 (팀원B)" counts as a heading and ends the
    // plan, so the bullet after it is dropped. Lines naming no known owner, such as (외부 업체), are
    // skipped.
    const std::string report = "- 견적서 발송 (팀원A)\n"
                               "## 완료\n"
                               "- 견적서 작성 (팀원A)\n"
                               "## 다음 주 계획\n"
                               "- 견적서 발송 (팀원A)\n"
                               "- 해당 내용 없음\n"
                               "\t* 팀원A 님 견적서 발송  \n"
                               "• 회의 준비(팀원B 담당)\n"
                               "- 현장 점검 (외부 업체)\n"
                               "아무 담당 없는 줄\n"
                               "**기타**\n"
                               "- 거래처 방문 (팀원B)\n"
                               "3. 다음 주 계획\n"
                               "1. 다음 주 월요일까지 자료 정리 마무리 (팀원B)\n"
                               "2. 자료 정리 (팀원B)\n"
                               "- 뒤의 줄 (팀원B)";
    EXPECT_EQ(sections::nextWeekPlan(report, owners),
              (std::vector<Item>{{"견적서 발송", "팀원A"},
                                 {"팀원A 님 견적서 발송", "팀원A"},
                                 {"회의 준비", "팀원B"},
                                 {"1. 다음 주 월요일까지 자료 정리 마무리", "팀원B"}}));
    EXPECT_TRUE(sections::nextWeekPlan("- 견적서 발송 (팀원A)", owners).empty());
}

struct CheckCase {
    std::string name;
    std::string report;
    // Holds only the misplaced tasks, each with the sections it was found in; an empty list means
    // it was found in none.
    std::map<std::string, std::vector<std::string>> result;
};

TEST(StatusSections, TheCheckReportsTasksNotMentionedExactlyOnceInTheirSection) {
    const std::map<std::string, std::string> expected{{"견적서 작성(팀원A)", "완료"},
                                                      {"견적서 발송(팀원B)", "진행 중"}};
    const std::vector<CheckCase> cases{
        {"right", "## 완료\n- 견적서 작성 (팀원A)\n## 진행 중\n- 견적서 발송(팀원B)", {}},
        {"twice, in report order",
         "## 진행 중\n- 견적서 작성(팀원A)\n- 견적서 발송(팀원B)\n## 완료\n- 견적서 작성(팀원A)",
         {{"견적서 작성(팀원A)", {"진행 중", "완료"}}}},
        {"never", "## 완료\n- 견적서 작성(팀원A)", {{"견적서 발송(팀원B)", {}}}},
        {"before the first heading and under a heading without a section",
         "- 견적서 발송(팀원B)\n## 완료\n- 견적서 작성(팀원A)\n## 메모\n- 견적서 발송(팀원B)",
         {{"견적서 발송(팀원B)", {}}}},
        {"the earliest section of a heading counts",
         "## 진행 중이던 일이 완료\n- 견적서 발송(팀원B)\n## 완료\n- 견적서 작성(팀원A)",
         {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(sections::check(test.report, expected), test.result);
    }
    // Tasks in the report that nobody expected are not reported.
    EXPECT_TRUE(sections::check("## 완료\n- x", {}).empty());
}

} // namespace
