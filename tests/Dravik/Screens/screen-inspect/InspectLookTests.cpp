// The photo inspection screen's rules, without widgets.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Dravik/Model/Screens/InspectLook.h"
#include "Dravik/Model/Visual/SymbolNames.h"

namespace {

namespace Look = dravik::InspectLook;
using dravik::SystemColor;
using Kind = vel::StepStatus::Kind;

// Builds one examined person with a fixed box, so the cases differ only in head, hard hat, vest
// and note. The box values are expected back unscaled in the frame.
vel::PersonCheck checked(bool head, bool helmet, bool vest, std::string note = "사다리 위") {
    vel::PersonCheck person;
    person.box = {0.2, 0.1, 0.3, 0.7};
    person.headVisible = head;
    person.helmet = helmet;
    person.vest = vest;
    person.note = std::move(note);
    return person;
}

quarn::JSONValue json(const char* text) {
    return quarn::JSONValue::fromJSON(nlohmann::json::parse(text));
}

// The head is asked first: when it is hidden the hard hat stays undecided whatever `helmet` says
// and the frame is gray, though a missing vest is still named. With the head seen, green needs
// both the hat and the vest.
TEST(InspectLook, PersonFramesAndRowsByHeadHelmetAndVest) {
    struct Case {
        bool head, helmet, vest;
        // The person's place counted from 0, not the place of the case in the list. It is shown
        // from 1, so index 5 gives "6 판단 불가" and "6번".
        size_t index;
        SystemColor color;
        const char* label;
        const char* symbol;
        const char* row;
    };
    const std::vector<Case> cases{
        {true, true, true, 0, SystemColor::green, "1 ⛑", "checkmark.circle", "1번: 사다리 위"},
        {true, true, false, 0, SystemColor::red, "1 ⛑ · 조끼 ✗", "xmark.octagon", "1번: 사다리 위"},
        {true, false, true, 2, SystemColor::red, "3 안전모 ✗", "xmark.octagon", "3번: 사다리 위"},
        {true, false, false, 1, SystemColor::red, "2 안전모 ✗ · 조끼 ✗", "xmark.octagon", "2번: 사다리 위"},
        {false, false, false, 0, SystemColor::gray, "1 판단 불가 · 조끼 ✗", "questionmark.circle",
         "1번: 머리가 안 보여 판단 불가"},
        {false, true, true, 5, SystemColor::gray, "6 판단 불가", "questionmark.circle",
         "6번: 머리가 안 보여 판단 불가"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.label);
        const auto person = checked(each.head, each.helmet, each.vest);
        const auto box = Look::personBox(each.index, person);
        EXPECT_EQ(box.color, each.color);
        EXPECT_EQ(box.label, each.label);
        EXPECT_EQ(box.box.x, 0.2);
        EXPECT_EQ(box.box.height, 0.7);
        const auto row = Look::personRow(each.index, person);
        EXPECT_EQ(row.text, each.row);
        EXPECT_EQ(row.mark.symbol, each.symbol);
        // Frame and row differ in one case: for a hidden head the frame is gray while the row's
        // mark takes the secondary label color. With the head seen both are green or both red.
        EXPECT_EQ(row.mark.tint, each.head
                                     ? (each.helmet && each.vest ? SystemColor::green : SystemColor::red)
                                     : SystemColor::secondaryLabel);
    }
    const auto boxes = Look::personBoxes({checked(true, true, true), checked(true, false, false)});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].label, "2 안전모 ✗ · 조끼 ✗") << "numbered by position";
}

TEST(InspectLook, TilesPreferTheLargerHeadcountAndShowTheUnclearOnlyWhenThereAreAny) {
    // The site's answer says 2 people and 5 without a hard hat; the people examined give 3, 0 and
    // 1, with 0 unclear. The larger headcount wins, but the hard hat tile shows the examined 0 and
    // not the 5. With nobody unclear the fourth tile is left out.
    const auto tiles = Look::tiles(json(R"({"people":2,"helmet_missing":5})"), {3, 0, 1, 0});
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0], (Look::Tile{"사람", "3", {SystemColor::accent, true}}));
    EXPECT_EQ(tiles[1], (Look::Tile{"안전모 미착용", "0", {SystemColor::green, false}}));
    EXPECT_EQ(tiles[2], (Look::Tile{"조끼 미착용", "1", {SystemColor::orange, false}}));

    // Without a site answer the examined counts stand alone, and the one unclear person brings the
    // fourth tile. A missing hard hat is red where a missing vest, above, is orange; a count of 0
    // turns either green.
    const auto unclear = Look::tiles(std::nullopt, {2, 1, 0, 1});
    ASSERT_EQ(unclear.size(), 4u);
    EXPECT_EQ(unclear[0].value, "2");
    EXPECT_EQ(unclear[1].tone.color, SystemColor::red);
    EXPECT_EQ(unclear[2].tone.color, SystemColor::green);
    EXPECT_EQ(unclear[3], (Look::Tile{"판단 불가", "1", {SystemColor::secondaryLabel, false}}));

    struct Case {
        const char* result;
        int64_t examined;
        const char* people;
    };
    // A headcount that is text, absent, or looked for in something that is not an object is passed
    // over, and the examined number stands: "네 명" with 1 examined gives 1. A real number is still
    // compared, so 4 beats 1.
    for (const auto& each : std::vector<Case>{{R"({"people":4})", 1, "4"},
                                              {R"({"people":"네 명"})", 1, "1"},
                                              {R"({"verdict":"적합"})", 0, "0"},
                                              {R"([1,2])", 2, "2"}}) {
        SCOPED_TRACE(each.result);
        EXPECT_EQ(Look::tiles(json(each.result), {each.examined, 0, 0, 0})[0].value, each.people);
    }
}

TEST(InspectLook, TheVerdictIsGreenOnlyWhenItIsExactlySuitable) {
    EXPECT_EQ(Look::verdict(json(R"({"verdict":"적합"})")), (Look::Verdict{"적합", SystemColor::green}));
    EXPECT_EQ(Look::verdict(json(R"({"verdict":"부적합"})")), (Look::Verdict{"부적합", SystemColor::red}));
    // The text is compared whole, so a trailing space or an added word makes it red. A mere search
    // for "적합" would also find it inside "부적합".
    EXPECT_EQ(Look::verdict(json(R"({"verdict":"적합 "})"))->color, SystemColor::red);
    EXPECT_EQ(Look::verdict(json(R"({"verdict":"조건부 적합"})"))->color, SystemColor::red);
    // No verdict is an empty result rather than a red one, which lets a caller tell a missing
    // verdict from a bad one.
    EXPECT_FALSE(Look::verdict(json(R"({"people":2})")));
    EXPECT_FALSE(Look::verdict(std::nullopt));
}

TEST(InspectLook, TheSiteCardsLeaveOutWhatTheTilesAndVerdictShow) {
    std::vector<quarn::FieldSpec> fields;
    for (const char* name : {"people", "action", "helmet_missing", "vest_missing", "verdict", "notes"}) {
        quarn::FieldSpec field;
        field.name = name;
        field.title = name;
        fields.push_back(field);
    }
    // Four of the six fields are dropped by name, and the two that remain keep their order.
    const auto kept = Look::siteCardFields(fields);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].name, "action");
    EXPECT_EQ(kept[1].name, "notes");
    EXPECT_TRUE(Look::siteCardFields({}).empty());
}

TEST(InspectLook, TheDescriptionPlaceholderFollowsTheFirstTwoSteps) {
    struct Case {
        std::vector<vel::StepStatus> status;
        const char* placeholder;
    };
    // The buttons named are those the control bar shows: "다음: " and the describing step's title.
    const char* start = "사진을 고르고 [시작] → [다음: 사진 설명]을 누르면 로컬 모델이 사진을 설명합니다";
    const char* next = "[다음: 사진 설명]을 누르면 로컬 모델이 사진을 설명합니다";
    const auto at = [](Kind first, Kind second) {
        return std::vector<vel::StepStatus>{{first, {}}, {second, {}}, {}};
    };
    // The first step decides before the second: while it waits, even a second step marked done
    // gives the start text, and while it runs or has failed the text names the next button. Only
    // after it is done do the second step's running and failed states speak. With no statuses at
    // all the start text stands, and a single done step gives the next text.
    const std::vector<Case> cases{
        {at(Kind::waiting, Kind::running), start},
        {at(Kind::waiting, Kind::done), start},
        {at(Kind::done, Kind::running), "사진을 보는 중…"},
        {at(Kind::done, Kind::failed), "설명하지 못했어요. [다시: 사진 설명]을 눌러 다시 해 보세요"},
        {at(Kind::running, Kind::waiting), next},
        {at(Kind::failed, Kind::done), next},
        {{}, start},
        {{vel::StepStatus::done()}, next},
    };
    for (const auto& each : cases)
        EXPECT_EQ(Look::descriptionPlaceholder(each.status, "사진 설명"), each.placeholder);
    // An open last syllable takes "를".
    EXPECT_EQ(Look::descriptionPlaceholder({}, "사진 읽기"),
              "사진을 고르고 [시작] → [다음: 사진 읽기]를 누르면 로컬 모델이 사진을 설명합니다");
    EXPECT_EQ(Look::siteHint("착용 점검"), "사진을 고르고 [시작] → [다음: 착용 점검]");
    // The site check's hint follows its steps: never "press start" while the check runs or after it failed.
    struct SiteCase {
        std::vector<vel::StepStatus> status;
        const char* hint;
    };
    // A list may stop short: with only the first step done, the check counts as not begun and its
    // button is named.
    const SiteCase site[] = {
        {{}, "사진을 고르고 [시작] → [다음: 착용 점검]"},
        {{vel::StepStatus::done()}, "[다음: 착용 점검]을 누르면 로컬 모델이 사진을 점검합니다"},
        {{vel::StepStatus::done(), vel::StepStatus::running()}, "로컬 모델이 사진 속 사람을 찾는 중…"},
        {{vel::StepStatus::done(), vel::StepStatus::failed("x")},
         "점검하지 못했어요. [다시: 착용 점검]을 눌러 다시 해 보세요"},
    };
    for (const auto& each : site)
        EXPECT_EQ(Look::siteHint(each.status, "착용 점검"), each.hint);
}

TEST(InspectLook, AskingNeedsARunThatCanAnswerAndATypedQuestion) {
    EXPECT_TRUE(Look::canSubmit(true, "콘센트가 있나요?"));
    EXPECT_TRUE(Look::canSubmit(true, "   ")) << "spaces are typed text";
    EXPECT_FALSE(Look::canSubmit(true, ""));
    EXPECT_FALSE(Look::canSubmit(false, "콘센트가 있나요?"));

    // The answer is the third step, index 2, so a running step at index 1 does not count, and a
    // shorter list is answered with false instead of being read past its end.
    const std::vector<vel::StepStatus> answering{{}, vel::StepStatus::done(), vel::StepStatus::running()};
    EXPECT_TRUE(Look::answerRunning(answering));
    EXPECT_FALSE(Look::answerRunning({{}, vel::StepStatus::running()})) << "fewer than three steps";
    EXPECT_FALSE(Look::answerRunning({{}, vel::StepStatus::running(), {}}));

    // Any one of the three is enough to show the card: the first flag, the second flag, or some
    // text in the last argument.
    EXPECT_FALSE(Look::showsAskCard(false, false, ""));
    EXPECT_TRUE(Look::showsAskCard(true, false, ""));
    EXPECT_TRUE(Look::showsAskCard(false, true, ""));
    EXPECT_TRUE(Look::showsAskCard(false, false, "네"));
    EXPECT_FALSE(Look::showsAnswerBox(false, ""));
    EXPECT_TRUE(Look::showsAnswerBox(true, ""));
    EXPECT_TRUE(Look::showsAnswerBox(false, "네"));
    EXPECT_TRUE(Look::showsAnswerBox(false, "", true)) << "a failed answer says so in its box";

    EXPECT_EQ(Look::askedLine(std::string("몇 명이 앉을 수 있나요?"), "다른 질문"),
              "Q. 몇 명이 앉을 수 있나요?");
    // With no question asked yet, the line falls back to the second argument.
    EXPECT_EQ(Look::askedLine(std::nullopt, "다른 질문"), "Q. 다른 질문");

    EXPECT_TRUE(Look::takesNewPhoto(false));
    EXPECT_FALSE(Look::takesNewPhoto(true)) << "a photo read after a step started is dropped";
}

} // namespace
