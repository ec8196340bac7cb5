/*
 * Decodes small JSON texts into the configuration types of the flows and checks what those types
 * answer about themselves. Decoding and judging are separate steps: a configuration can decode
 * without error and still report faults through problems(), which returns them as a list of
 * sentences in a fixed order. Other tests cover the fallbacks that apply when an optional part is
 * absent, and encoding back to JSON. Two helpers splice a fragment into a surrounding text, so
 * that a test shows just the part it is about.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VelCore/Catalog/CatalogJSON.h"
#include "VelCore/Catalog/Flows/FlowConfig.h"

namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

template <typename Config> Config configFrom(const std::string& text) {
    return vel::CatalogJSON::decode<Config>(text);
}

// Builds a messenger configuration that has no rooms of its own. extra is pasted in behind the
// presets member, so it has to be empty or start with a comma.
vel::AnnounceConfig announce(const std::string& extra) {
    return configFrom<vel::AnnounceConfig>(R"({"mode": "messenger", "org": "치과", "presets": [])" + extra +
                                           "}");
}

const char* const twoRooms =
    R"(, "rooms": [{"id": "desk", "name": "접수", "icon": "i"}, {"id": "room1", "name": "1번", "icon": "i"}])";

TEST(AnnounceProblems, BroadcastHasNone) {
    // Both names are unknown and equal, which messenger mode reports as faults; broadcast mode
    // reports none of them.
    auto config = configFrom<vel::AnnounceConfig>(
        R"({"mode": "broadcast", "org": "치과", "presets": [], "caller": "x", "autoCallRoom": "x"})");
    EXPECT_TRUE(config.problems().empty());
}

TEST(AnnounceProblems, MessengerChecks) {
    // Without rooms, whether the list is absent or empty, the check ends at that one line: the
    // unknown caller nowhere is not reported as well.
    EXPECT_EQ(announce("").problems(), Lines{"메신저 방이 없다"});
    EXPECT_EQ(announce(R"(, "rooms": [], "caller": "nowhere")").problems(), Lines{"메신저 방이 없다"});
    // An absent name is reported like an unknown one, with 없음 in place of the name.
    EXPECT_EQ(announce(std::string(twoRooms) + R"(, "autoCallRoom": "room1")").problems(),
              Lines{"메신저 caller 없음가 방 목록에 없다"});
    EXPECT_EQ(announce(std::string(twoRooms) + R"(, "caller": "desk")").problems(),
              Lines{"메신저 autoCallRoom 없음가 방 목록에 없다"});
    EXPECT_EQ(announce(std::string(twoRooms) + R"(, "caller": "desk", "autoCallRoom": "desk")").problems(),
              Lines{"메신저 autoCallRoom이 caller와 같다 — 부르는 쪽이 자기를 부른다"});
    // The faults add up: x is unknown as caller, unknown as autoCallRoom, and the same in both.
    // The outer parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(announce(std::string(twoRooms) + R"(, "caller": "x", "autoCallRoom": "x")").problems(),
              (Lines{"메신저 caller x가 방 목록에 없다", "메신저 autoCallRoom x가 방 목록에 없다",
                     "메신저 autoCallRoom이 caller와 같다 — 부르는 쪽이 자기를 부른다"}));
    EXPECT_TRUE(announce(std::string(twoRooms) + R"(, "caller": "desk", "autoCallRoom": "room1")")
                    .problems()
                    .empty());
}

TEST(AnnounceConfig, BroadcastWithoutOptionalsLeavesThemOut) {
    const char* text = R"({"mode": "broadcast", "org": "치과", "presets": []})";
    auto config = configFrom<vel::AnnounceConfig>(text);
    EXPECT_FALSE(config.rooms);
    EXPECT_FALSE(config.caller);
    EXPECT_FALSE(config.autoCallRoom);
    EXPECT_FALSE(config.quickCalls);
    EXPECT_EQ(vel::coding::encodeValue(config), json::parse(text));
}

// expect is pasted in as raw JSON, so a test can hand over a list, a string or null as well as an
// object.
vel::CrewConfig crewExpecting(const std::string& expect) {
    return configFrom<vel::CrewConfig>(
        R"({"task": "t", "requirements": [], "roles": [], "approver": "원장님", "expect": )" + expect + "}");
}

TEST(CrewProblems, ScheduleChecks) {
    const std::string oldForm = "expect의 time · days는 옛 형식이다 — schedule: [{days, time}]로 쓴다";
    const std::string noSchedule = "expect.schedule이 없다";
    const std::string noDays = "expect.schedule에 요일이 없는 묶음이 있다";
    auto timeLine = [](const std::string& time) {
        return "expect.schedule의 시각 '" + time + "'는 초안이 고를 수 없다 — 30분 단위 HH:mm";
    };
    EXPECT_TRUE(
        crewExpecting(R"({"schedule": [{"days": ["월", "화"], "time": "09:30"}]})").problems().empty());
    EXPECT_EQ(crewExpecting(R"({"time": "09:00", "days": ["월"]})").problems(), (Lines{oldForm, noSchedule}));
    // A string, an empty list and an object in place of the list all count as having no schedule.
    EXPECT_EQ(crewExpecting(R"("schedule")").problems(), Lines{noSchedule});
    EXPECT_EQ(crewExpecting(R"({"schedule": []})").problems(), Lines{noSchedule});
    EXPECT_EQ(crewExpecting(R"({"schedule": {"days": ["월"]}})").problems(), Lines{noSchedule});
    // A day may occur once in the whole schedule: 월 is in the first group and again in the second.
    // A repeat inside one group, as with 금 below, gives the same message.
    EXPECT_EQ(
        crewExpecting(
            R"({"schedule": [{"days": ["월"], "time": "09:00"}, {"days": ["수", "월"], "time": "10:00"}]})")
            .problems(),
        Lines{"expect.schedule에 '월'가 두 번 있다"});
    EXPECT_EQ(crewExpecting(R"({"schedule": [{"days": ["금", "금"], "time": "09:00"}]})").problems(),
              Lines{"expect.schedule에 '금'가 두 번 있다"});
    EXPECT_EQ(crewExpecting(R"({"schedule": [{"time": "09:00"}]})").problems(), Lines{noDays});
    EXPECT_EQ(crewExpecting(R"({"schedule": [{"days": "월", "time": "09:00"}]})").problems(), Lines{noDays});
    EXPECT_EQ(crewExpecting(R"({"schedule": [{"days": ["월"]}]})").problems(), Lines{timeLine("")});
    // A time must equal one of the slot times exactly: 9:00 lacks the leading zero, 09:15 is off
    // the half hour, 24:00 lies past the last slot and the fourth has a trailing space.
    for (const char* time : {"9:00", "09:15", "24:00", "09:00 "}) {
        EXPECT_EQ(crewExpecting(std::string(R"({"schedule": [{"days": ["월"], "time": ")") + time + "\"}]}")
                      .problems(),
                  Lines{timeLine(time)});
    }
    EXPECT_TRUE(crewExpecting(
                    R"({"schedule": [{"days": ["일"], "time": "00:00"}, {"days": ["토"], "time": "23:30"}]})")
                    .problems()
                    .empty());
    // Each wrong entry is reported for itself and the repeat comes after them, so [1, 1] gives
    // three lines.
    EXPECT_EQ(crewExpecting(R"({"schedule": [{"days": [1, 1], "time": "09:00"}]})").problems(),
              (Lines{"expect.schedule의 '1'는 요일이 아니다", "expect.schedule의 '1'는 요일이 아니다",
                     "expect.schedule에 '1'가 두 번 있다"}));
    EXPECT_EQ(crewExpecting(R"({"schedule": [{"time": "9:00"}]})").problems(),
              (Lines{noDays, timeLine("9:00")}));
}

TEST(CrewConfig, SlotTimesAreTheHalfHours) {
    const auto& times = vel::CrewConfig::slotTimes();
    // 24 hours of two slots each give 48, the last one starting at 23:30.
    ASSERT_EQ(times.size(), 48u);
    EXPECT_EQ(times.front(), "00:00");
    EXPECT_EQ(times[1], "00:30");
    EXPECT_EQ(times.back(), "23:30");
}

TEST(CrewConfig, ExpectOfAnyShapeDecodes) {
    auto config = crewExpecting("[1, 2]");
    EXPECT_FALSE(config.rejectReason);
    EXPECT_EQ(config.problems(), Lines{"expect.schedule이 없다"});
    // null is kept as a JSON null value here, unlike in ImageSample below, where it means absent.
    EXPECT_TRUE(crewExpecting("null").expect.isNull());
}

TEST(ConsentConfig, LanguagesFallBackToTarget) {
    auto without =
        configFrom<vel::ConsentConfig>(R"({"document": "d", "target": "en", "staff": "s", "patient": "p"})");
    auto empty = configFrom<vel::ConsentConfig>(
        R"({"document": "d", "target": "en", "targets": [], "staff": "s", "patient": "p"})");
    auto two = configFrom<vel::ConsentConfig>(
        R"({"document": "d", "target": "en", "targets": ["zh", "vi"], "staff": "s", "patient": "p"})");
    // An absent list and an empty one stay distinguishable after decoding, yet both make
    // languages() fall back to target.
    EXPECT_FALSE(without.targets);
    ASSERT_TRUE(empty.targets);
    EXPECT_EQ(without.languages(), Lines{"en"});
    EXPECT_EQ(empty.languages(), Lines{"en"});
    EXPECT_FALSE(empty.canChooseLanguage());
    // A filled list replaces target instead of adding to it: en is not among the languages.
    EXPECT_EQ(two.languages(), (Lines{"zh", "vi"}));
    EXPECT_TRUE(two.canChooseLanguage());
}

TEST(OCRConfig, QuestionsForAPage) {
    auto config = configFrom<vel::OCRConfig>(
        R"({"sampleSet": "s", "questions": {"p1": ["합계는?"]}, "anyQuestions": ["무슨 문서?"]})");
    // Without a page the general questions are used. A page that has no entry gets none; it does
    // not fall back to the general ones.
    EXPECT_EQ(config.questionsFor(std::nullopt), Lines{"무슨 문서?"});
    EXPECT_EQ(config.questionsFor("p1"), Lines{"합계는?"});
    EXPECT_TRUE(config.questionsFor("p2").empty());
    auto bare = configFrom<vel::OCRConfig>(R"({"sampleSet": "s", "questions": {}, "anyQuestions": []})");
    EXPECT_TRUE(bare.questions.empty());
    EXPECT_TRUE(bare.questionsFor("p1").empty());
}

vel::ComposeConfig::Flag flag(const std::string& text) {
    return configFrom<vel::ComposeConfig::Flag>(text);
}

bool flagged(const vel::ComposeConfig::Flag& rule, const std::string& answer) {
    return rule.holds(*quarn::JSONValue::parse(answer));
}

TEST(ComposeFlag, MatchesMemberTexts) {
    // A rule compares the member's value as text with the listed ones: the number 2 matches the
    // text 2, while a 2 with a leading space does not, because nothing is trimmed.
    auto grade = flag(R"({"field": "call", "when": {"grade": ["1", "2"]}})");
    EXPECT_TRUE(flagged(grade, R"({"grade": "2"})"));
    EXPECT_TRUE(flagged(grade, R"({"grade": 2})"));
    EXPECT_FALSE(flagged(grade, R"({"grade": "3"})"));
    EXPECT_FALSE(flagged(grade, R"({"grade": " 2"})"));
    EXPECT_FALSE(flagged(grade, R"({})"));

    // A missing member reads as empty text, so listing the empty string catches answers without
    // it. A list as answer has no members and is treated the same way.
    auto missing = flag(R"({"field": "f", "when": {"note": [""]}})");
    EXPECT_TRUE(flagged(missing, R"({"other": 1})"));
    EXPECT_TRUE(flagged(missing, R"([1, 2])"));

    // An empty when sets no condition, so the outcome rests on unless: a status of done blocks the
    // rule.
    auto notDone = flag(R"({"field": "f", "when": {}, "unless": {"status": ["done"]}})");
    EXPECT_TRUE(flagged(notDone, R"({"status": "open"})"));
    EXPECT_FALSE(flagged(notDone, R"({"status": "done"})"));
    EXPECT_TRUE(flagged(notDone, R"("text")"));

    // An empty list of values matches nothing, not even empty text.
    auto never = flag(R"({"field": "f", "when": {"grade": []}})");
    EXPECT_FALSE(flagged(never, R"({"grade": ""})"));

    // The boolean true reads as 예, whereas the string true stays as it is.
    auto yes = flag(R"({"field": "f", "when": {"paid": ["예"]}})");
    EXPECT_TRUE(flagged(yes, R"({"paid": true})"));
    EXPECT_FALSE(flagged(yes, R"({"paid": "true"})"));
    EXPECT_FALSE(flagged(grade, R"([1])"));
}

TEST(CallConfig, OptionalPartsStayAbsent) {
    const char* text = R"({"org": "o", "sampleSet": "s", "calls": [], "fields": [], "instructions": "i",
        "searchExamples": []})";
    auto config = configFrom<vel::CallConfig>(text);
    EXPECT_FALSE(config.history);
    EXPECT_FALSE(config.live);
    EXPECT_EQ(vel::coding::encodeValue(config), json::parse(text));
}

TEST(LiveGuide, EmptyGuidesDecodeAndAbsentDiffersFromEmpty) {
    auto live = configFrom<vel::LiveCallConfig>(
        R"({"greeting": "g", "persona": "p", "knowledge": "k", "guides": []})");
    EXPECT_TRUE(live.guides.empty());
    EXPECT_FALSE(live.caller);
    auto guide = configFrom<vel::LiveGuide>(
        R"({"id": "g", "title": "t", "situation": "s", "steps": [{"say": "a", "example": "b"}]})");
    EXPECT_FALSE(guide.steps[0].options);
    EXPECT_FALSE(guide.steps[0].keys);
    EXPECT_FALSE(guide.voice);
    // An empty purpose counts as present, so it makes the copy unequal to the guide that has none.
    auto withPurpose = guide;
    withPurpose.purpose = "";
    EXPECT_NE(withPurpose, guide);
    auto same = configFrom<vel::LiveGuide>(vel::coding::encodeValue(guide).dump());
    EXPECT_EQ(same, guide);
    EXPECT_EQ(same.hash(), guide.hash());
}

TEST(ImageSample, ExpectTakesAnyJSON) {
    for (const char* expect : {R"({"a": 1})", "[1]", R"("x")", "3.5", "false"}) {
        auto sample = configFrom<vel::ImageSample>(
            std::string(R"({"file": "f.jpg", "title": "t", "expect": )") + expect + "}");
        ASSERT_TRUE(sample.expect) << expect;
        EXPECT_EQ(*sample.expect, *quarn::JSONValue::parse(expect));
    }
    auto nullExpect = configFrom<vel::ImageSample>(R"({"file": "f.jpg", "title": "t", "expect": null})");
    EXPECT_FALSE(nullExpect.expect);
}

TEST(ConversationConfig, ErrorRateLimitDefaultsToATenth) {
    auto config = configFrom<vel::ConversationConfig>(R"({"sampleSet": "s", "recordings": [], "template": [],
        "instructions": "i", "liveMic": false, "saveTitle": "t"})");
    // The default is applied by errorRateLimit(); the stored member stays absent.
    EXPECT_FALSE(config.maxErrorRate);
    EXPECT_EQ(config.errorRateLimit(), 0.1);
}

TEST(ReconcileConfig, TemplateIsWrittenAsItsRawValue) {
    auto config = configFrom<vel::ReconcileConfig>(R"({"sampleSet": "s", "template": "receipt",
        "documentTitle": "영수증", "recordsTitle": "장부", "instructions": "i"})");
    // template is a C++ keyword, so the member has another name than its JSON key.
    EXPECT_EQ(config.documentTemplate, vel::ReconcileConfig::Template::receipt);
    EXPECT_EQ(vel::coding::encodeValue(config)["template"], "receipt");
}

TEST(RecordEquality, NestedValuesCompareOverAllFields) {
    auto item = configFrom<vel::TranslateConfig::Item>(
        R"({"text": "커피", "price": 4500, "names": {"en": "Coffee"}})");
    auto other = item;
    EXPECT_EQ(item, other);
    // Changing a name inside the copy's map leaves item as it was, and equality has to look that
    // deep to notice.
    other.names->at("en") = "coffee";
    EXPECT_NE(item, other);
    auto role = configFrom<vel::CrewConfig::Role>(
        R"({"id": "a", "name": "n", "icon": "i", "duty": "d", "engine": "Careful"})");
    EXPECT_EQ(role.engine, "Careful");
    auto output =
        configFrom<vel::ComposeOutput>(R"({"id": "o", "title": "t", "kind": "json", "instructions": "i"})");
    EXPECT_EQ(output.kind, vel::ComposeOutput::Kind::json);
    EXPECT_EQ(configFrom<vel::ComposeOutput>(vel::coding::encodeValue(output).dump()), output);
}

} // namespace
