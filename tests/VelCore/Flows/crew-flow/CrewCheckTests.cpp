// The crew's deterministic checks, the schedule summary, the change lines and the prompt helpers.
#include <gtest/gtest.h>

#include "VelCore/Flows/CrewCheck.h"
#include "VelCore/Flows/CrewFlow.h"

namespace {

using quarn::JSONValue;
using vel::CheckLine;
using vel::CrewCheck;
using vel::CrewRun;

// Throws on unparsable text with the text in the message, so a typing mistake in a fixture shows
// up as that fixture's error rather than as a strange check result.
JSONValue json(const char* text) {
    auto parsed = JSONValue::parse(text);
    if (!parsed) throw std::runtime_error(std::string("bad JSON in test: ") + text);
    return *parsed;
}

// The dental crew's expected setting, as the catalog writes it.
const JSONValue& dentalExpect() {
    // Built on the first call and kept for the whole program, so the returned reference stays
    // valid. It makes six lines in this order: one for each of the two slots, one for the days
    // left over, then the length, the phrase and the room.
    static const JSONValue expect = json(R"({"schedule":[{"days":["월","화","수","목","금"],"time":"18:00"},
        {"days":["토"],"time":"13:30"}],"maxLength":40,"mustContain":["진료 마감"],"rooms":["대기실"]})");
    return expect;
}

// Folds the verdict into the text, so one vector comparison covers pass or fail, wording, number
// and order of the lines.
std::vector<std::string> linesOf(const std::vector<CheckLine>& checks) {
    std::vector<std::string> lines;
    for (const auto& each : checks)
        lines.push_back((each.passed ? "✓ " : "✗ ") + each.line);
    return lines;
}

TEST(CrewCheck, DraftsAgainstTheDentalExpectation) {
    struct Case {
        const char* name;
        const char* draft;
        std::vector<std::string> lines;
    };
    // The schedule is compared by day and not by slot: five separate weekday slots equal one slot
    // of five days. A day must have exactly the expected times, so a second time on 월 fails the
    // whole weekday line even though 18:00 is there, while rooms need only include the expected
    // ones, so the extra 복도 passes. Spaces and the full stop count in the length: "진료 마감 안내" is
    // 2+1+2+1+2 = 8.
    const std::vector<Case> cases{
        {"every line passes",
         R"({"schedule":[{"days":["월","화","수","목","금"],"time":"18:00"},{"days":["토"],"time":"13:30"}],
             "text":"진료 마감 30분 전입니다.","rooms":["대기실"]})",
         {"✓ 월화수목금 18:00", "✓ 토 13:30", "✓ 그 밖의 요일(일)에는 방송 없음",
          "✓ 문구 40자 이하 (지금 15자)", "✓ 문구에 '진료 마감' 포함", "✓ 방송 구역에 대기실 포함"}},
        {"one slot per day gives the same lines",
         R"({"schedule":[{"days":["월"],"time":"18:00"},{"days":["화"],"time":"18:00"},{"days":["수","목"],
             "time":"18:00"},{"days":["금"],"time":"18:00"},{"days":["토"],"time":"13:30"}],
             "text":"진료 마감 30분 전입니다.","rooms":["대기실","복도"]})",
         {"✓ 월화수목금 18:00", "✓ 토 13:30", "✓ 그 밖의 요일(일)에는 방송 없음",
          "✓ 문구 40자 이하 (지금 15자)", "✓ 문구에 '진료 마감' 포함", "✓ 방송 구역에 대기실 포함"}},
        {"a second time on 월",
         R"({"schedule":[{"days":["월","화","수","목","금"],"time":"18:00"},{"days":["월"],"time":"18:30"},
             {"days":["토"],"time":"13:30"}],"text":"진료 마감 30분 전입니다.","rooms":["대기실"]})",
         {"✗ 월화수목금 18:00 (지금 월화수목금 18:00 · 월 18:30)", "✓ 토 13:30",
          "✓ 그 밖의 요일(일)에는 방송 없음", "✓ 문구 40자 이하 (지금 15자)", "✓ 문구에 '진료 마감' 포함",
          "✓ 방송 구역에 대기실 포함"}},
        {"no 토",
         R"({"schedule":[{"days":["월","화","수","목","금"],"time":"18:00"}],"text":"진료 마감 안내",
             "rooms":[]})",
         {"✓ 월화수목금 18:00", "✗ 토 13:30 (지금 없음)", "✓ 그 밖의 요일(일)에는 방송 없음",
          "✓ 문구 40자 이하 (지금 8자)", "✓ 문구에 '진료 마감' 포함", "✗ 방송 구역에 대기실 포함"}},
    };
    for (const auto& each : cases) {
        // The comparison below doesn't stop the loop, so the trace is what tells which row failed.
        SCOPED_TRACE(each.name);
        EXPECT_EQ(linesOf(CrewCheck::check(json(each.draft), dentalExpect())), each.lines);
    }
}

// Each member of the expectation brings its own lines; one that is absent brings none, which is
// why the schedule-only expectations here give no length, phrase or room line.
TEST(CrewCheck, OtherDaysLengthsAndPhrases) {
    const JSONValue weekdays = json(R"({"schedule":[{"days":["월","화","수","목","금"],"time":"18:30"}]})");
    // The expectation names five days, so 토 and 일 are left over. Only 토 has a broadcast, and the
    // brackets show just that one.
    EXPECT_EQ(linesOf(CrewCheck::check(
                  json(R"({"schedule":[{"days":["월","화","수","목","금"],"time":"18:30"},{"days":["토"],
                           "time":"12:30"}]})"),
                  weekdays)),
              (std::vector<std::string>{"✓ 월화수목금 18:30",
                                        "✗ 그 밖의 요일(토일)에는 방송 없음 (지금 토 12:30)"}));

    // With all seven days named no day is left over, so the line about other days disappears.
    const JSONValue everyDay =
        json(R"({"schedule":[{"days":["월","화","수","목","금","토","일"],"time":"09:00"}]})");
    EXPECT_EQ(linesOf(CrewCheck::check(json(R"({"schedule":[{"days":["월","화","수","목","금","토","일"],
                                                "time":"09:00"}]})"),
                                       everyDay)),
              std::vector<std::string>{"✓ 월화수목금토일 09:00"});
    // 휴일 is not one of the seven weekdays. It brings the line about other days back as a failure,
    // this time without a list of days in brackets because no weekday is left over.
    EXPECT_EQ(
        linesOf(CrewCheck::check(json(R"({"schedule":[{"days":["월","화","수","목","금","토","일","휴일"],
                                                "time":"09:00"}]})"),
                                 everyDay)),
        (std::vector<std::string>{"✓ 월화수목금토일 09:00",
                                  "✗ 그 밖의 요일에는 방송 없음 (지금 휴일 09:00)"}));

    struct Length {
        const char* name;
        const char* expect;
        const char* draft;
        std::vector<std::string> lines;
    };
    // The limit is inclusive, yet a missing text fails although its 0 is under 40. A missing text
    // fails an empty phrase too. A limit written as text is read as a number, and one that can't
    // be read gives no line. The escaped text counts as 3, far fewer than its bytes. Its literal
    // is split before the "e" because a hex escape swallows every hex digit that follows, so
    // joined to the escape before it the "e" would become part of that escape.
    const std::vector<Length> lengths{
        {"exactly the limit", R"({"maxLength":3})", R"({"text":"가나다"})", {"✓ 문구 3자 이하 (지금 3자)"}},
        {"over", R"({"maxLength":2})", R"({"text":"가나다"})", {"✗ 문구 2자 이하 (지금 3자)"}},
        {"missing text", R"({"maxLength":40})", R"({})", {"✗ 문구 40자 이하 (지금 0자)"}},
        {"emoji and combining marks count once",
         R"({"maxLength":3})",
         "{\"text\":\"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
         "e\xCC\x81\xE1\x84\x80"
         "\xE1\x85\xA1\"}",
         {"✓ 문구 3자 이하 (지금 3자)"}},
        {"a text number is read",
         R"({"maxLength":"60"})",
         R"({"text":"가"})",
         {"✓ 문구 60자 이하 (지금 1자)"}},
        {"no number, no line", R"({"maxLength":"abc"})", R"({"text":"가"})", {}},
        {"one phrase as a text",
         R"({"mustContain":"진료 마감"})",
         R"({"text":"오늘 진료 마감"})",
         {"✓ 문구에 '진료 마감' 포함"}},
        {"a phrase list gives a line each",
         R"({"mustContain":["진료","마감"]})",
         R"({"text":"진료 끝"})",
         {"✓ 문구에 '진료' 포함", "✗ 문구에 '마감' 포함"}},
        {"no text member", R"({"mustContain":""})", R"({})", {"✗ 문구에 '' 포함"}},
        {"nothing expected", R"({})", R"({"text":"아무거나"})", {}},
    };
    for (const auto& each : lengths) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(linesOf(CrewCheck::check(json(each.draft), json(each.expect))), each.lines);
    }
}

// Each draft has a wrong shape somewhere: no object at all, a schedule that isn't a list, days
// that aren't a list, a time that isn't text, or stray values between the slots. Such parts must
// end as failed lines, not as exceptions. Other lines may still pass, as the phrase does where the
// text is sound.
TEST(CrewCheck, HostileDraftsFailLinesWithoutCrashing) {
    const std::vector<const char*> drafts{
        R"([1,2,3])",
        R"("draft")",
        R"(null)",
        R"({"schedule":{"days":["월"],"time":"18:00"},"text":"진료 마감","rooms":"대기실"})",
        R"({"schedule":[{"days":"월화수목금","time":"18:00"}],"text":"진료 마감"})",
        R"({"schedule":[{"days":["월","화","수","목","금"],"time":1800}],"text":"진료 마감"})",
        R"({"schedule":[{"days":["월","화","수","목","금"]},5,"x",null],"rooms":[{"a":1}]})",
    };
    for (const char* draft : drafts) {
        SCOPED_TRACE(draft);
        const auto lines = CrewCheck::check(json(draft), dentalExpect());
        // Must stop the test here, since front() on an empty vector is undefined behaviour.
        ASSERT_FALSE(lines.empty());
        EXPECT_FALSE(lines.front().passed) << lines.front().line;
        EXPECT_FALSE(std::all_of(lines.begin(), lines.end(), [](const auto& each) { return each.passed; }));
    }
    // A numeric time is kept as its digits, so 1800 is shown to the reader but doesn't equal
    // "18:00".
    EXPECT_EQ(CrewCheck::check(json(R"({"schedule":[{"days":["월","화","수","목","금"],"time":1800}]})"),
                               dentalExpect())
                  .front()
                  .line,
              "월화수목금 18:00 (지금 월화수목금 1800)");
    // A slot without a time still counts for its day with an empty time, hence the space at the
    // end of "월 ".
    EXPECT_EQ(CrewCheck::summary(CrewCheck::schedule(json(R"({"schedule":[{"days":["월"]}]})"))), "월 ");
}

TEST(CrewCheck, SummariesGroupByTimeInWeekdayOrder) {
    // 월 comes twice with the same time, and the map keeps that time once.
    const auto map = CrewCheck::schedule(json(R"({"schedule":[{"days":["토"],"time":"12:30"},
        {"days":["휴일","금","월","화","수","목"],"time":"18:30"},{"days":["가"],"time":"09:00"},
        {"days":["월"],"time":"18:30"}]})"));
    EXPECT_EQ(map.at("월"), std::vector<std::string>{"18:30"});
    // Neither input order nor clock order decides. Days sort by weekday, with 휴일 after 금 here and
    // the unknown 가 last, and a group stands where its first day falls. So 18:30, which starts
    // with 월, comes before 토 12:30, and 가 comes last despite its 09:00.
    EXPECT_EQ(CrewCheck::summary(map), "월화수목금휴일 18:30 · 토 12:30 · 가 09:00");
    EXPECT_EQ(CrewCheck::summary(CrewCheck::restrict(map, {"토", "가"})), "토 12:30 · 가 09:00");
    EXPECT_EQ(CrewCheck::summary({}), "");
}

// A draft reads in the conversation's words, its keys never shown.
TEST(CrewCheck, ADraftInWords) {
    EXPECT_EQ(
        CrewCheck::words(json(R"({"schedule":[{"days":["월","화","수","목","금"],"time":"18:00"},
        {"days":["토"],"time":"13:30"}],"text":"곧 진료가 끝납니다","rooms":["대기실","진료실"]})")),
        "방송 시각: 월화수목금 18:00 · 토 13:30\n방송 문구: 곧 진료가 끝납니다\n방송 구역: 대기실, 진료실");
    // A text that is a number is shown as its digits, and missing parts read 없음 instead of leaving
    // the label bare.
    EXPECT_EQ(CrewCheck::words(json(R"({"text":7})")), "방송 시각: 없음\n방송 문구: 7\n방송 구역: 없음");
}

TEST(CrewRun, ChangeLinesAndRooms) {
    const JSONValue before =
        json(R"({"schedule":[{"days":["토"],"time":"13:30"}],"text":"가","rooms":["대기실"]})");
    const JSONValue after =
        json(R"({"schedule":[{"days":["토"],"time":"12:30"}],"text":"나","rooms":["대기실","진료실"]})");
    EXPECT_EQ(CrewRun::diffLines(before, after),
              "문구: 「가」 → 「나」\n시간표: 토 13:30 → 토 12:30\n방송 구역: 대기실 → 대기실·진료실");
    EXPECT_EQ(CrewRun::diffLines(before, before), "문구: 그대로 「가」\n시간표: 그대로\n방송 구역: 그대로");
    // A missing side is left blank here, unlike in words(), which writes 없음.
    EXPECT_EQ(CrewRun::diffLines(before, JSONValue::object({})),
              "문구: 「가」 → 「」\n시간표: 토 13:30 → \n방송 구역: 대기실 → ");
    // A bare text is not taken as a list of one room, whereas mustContain does accept a single
    // phrase.
    EXPECT_EQ(CrewRun::roomsText(json(R"({"rooms":"대기실"})")), "");
}

TEST(CrewRun, PromptHelpers) {
    EXPECT_EQ(CrewRun::bulletList({"가", "나"}), "- 가\n- 나");
    EXPECT_EQ(CrewRun::bulletList({}), "");
    struct Case {
        const char* line;
        const char* explained;
    };
    // The line is split at " (지금 " and the closing bracket is dropped, which gives the right value
    // and the draft's value. A line without that part has no reading to quote, so it is worded as
    // a rule the draft breaks. The last two rows show that empty halves are carried through as
    // they are.
    for (const auto& each : {
             Case{"월화수목금 18:30 (지금 월화수목금 18:00)",
                  "맞는 값: 월화수목금 18:30 / 초안의 지금 값: 월화수목금 18:00"},
             Case{"문구 60자 이하 (지금 75자)", "맞는 값: 문구 60자 이하 / 초안의 지금 값: 75자"},
             Case{"방송 구역에 A·B 포함", "지켜야 함: 방송 구역에 A·B 포함 / 초안은 지키지 않음"},
             Case{"", "지켜야 함:  / 초안은 지키지 않음"},
             Case{" (지금 )", "맞는 값:  / 초안의 지금 값: "},
         }) {
        EXPECT_EQ(CrewRun::explainFailedLine(each.line), each.explained) << each.line;
    }
}

TEST(CrewRun, ClockReadings) {
    struct Case {
        const char* text;
        const char* annotated;
    };
    // Hours after noon lose 12, so 18:30 reads 6시 30분, and zero minutes are left out. A time is
    // skipped when a digit or colon touches it, when the hour is past 23, or when a bracket
    // follows directly. That last rule means text already annotated gains nothing on a second
    // pass, while "13:30 (지금" has a space before the bracket and is still annotated.
    for (const auto& each : {
             Case{"18:30", "18:30(오후 6시 30분)"},
             Case{"12:00", "12:00(낮 12시)"},
             Case{"00:30", "00:30(오전 0시 30분)"},
             Case{"09:00", "09:00(오전 9시)"},
             Case{"1:18:30", "1:18:30"},
             Case{"18:30(", "18:30("},
             Case{"24:00 18:300", "24:00 18:300"},
             Case{"토 13:30 (지금 토 12:30)", "토 13:30(오후 1시 30분) (지금 토 12:30(낮 12시 30분))"},
         }) {
        EXPECT_EQ(CrewRun::annotateTimes(each.text), each.annotated) << each.text;
    }
}

TEST(CrewRun, DraftSchemaAndTimes) {
    const auto& times = CrewRun::halfHourTimes();
    // Two times for each of 24 hours. This stops the test on a wrong size, because the lines below
    // index into the list.
    ASSERT_EQ(times.size(), 48u);
    EXPECT_EQ(times.front(), "00:00");
    EXPECT_EQ(times[1], "00:30");
    EXPECT_EQ(times.back(), "23:30");
    const auto& schema = CrewRun::draftSchema();
    EXPECT_EQ(schema.name(), "BroadcastSetting");
    ASSERT_EQ(schema.properties().size(), 3u);
    EXPECT_EQ(schema.properties()[0].name, "schedule");
    EXPECT_EQ(schema.properties()[0].schema.element()->name(), "Slot");
    // The slot's second property must offer exactly the times of halfHourTimes(), so the schema
    // and that list can't drift apart.
    EXPECT_EQ(schema.properties()[0].schema.element()->properties()[1].schema.values(), times);
}

} // namespace
