/*
 * Exercises the check that numbers in a generated answer are backed by known facts. Text is cut
 * into number tokens with values, which are then exempted, matched against the inputs or reported
 * as unknown. A second route compares normalized spellings, so phone numbers, times and dates
 * match as text. On top of these, structured JSON is pruned sentence by sentence, with a record of
 * what went and a count of the numbers that stayed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/Regex.h"
#include "VelCore/Checks/NumberCheck.h"

namespace {

using vel::KnownNumbers;
using vel::NumberCheck::checkSentences;
using vel::NumberCheck::normalizedTokens;
using vel::NumberCheck::numbers;
using vel::NumberCheck::sentences;
using vel::NumberCheck::unknownNumbers;
using Strings = std::vector<std::string>;

quarn::JSONValue json(const char* text) {
    auto value = quarn::JSONValue::parse(text);
    // A failed parse is recorded without ending the test, since gtest's fatal assertions cannot be
    // used in a function that returns a value. The caller then goes on with a null value.
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(quarn::JSONValue());
}

TEST(NumberCheck, TokensAndValues) {
    // The unit decides the value: "3억" without "원" is read as a bare 3, while "3억 원" is
    // 300,000,000 and "1,230만원" is 1,230 × 10,000. Blanks and even a line break may stand between
    // a number and its unit.
    const auto found = numbers("3억, 3억 원, 12개월 뒤 3개, 1,230만원, 5 %p\n7\n명 -2.5 ");
    const std::vector<vel::NumberMatch> expected{
        {"3", 3},
        {"3억 원", 300'000'000},
        {"12개월", 12},
        {"3개", 3},
        {"1,230만원", 12'300'000},
        {"5 %p", 5},
        {"7\n명", 7},
        {"-2.5", -2.5},
    };
    EXPECT_EQ(found, expected);
    // With no unit on the next line the line break still stays in the token, unlike the blank
    // after "-2.5" above.
    EXPECT_EQ(numbers("12\n다음 줄"), (std::vector<vel::NumberMatch>{{"12\n", 12}}));
}

TEST(NumberCheck, ExemptionsAndBacking) {
    struct Case {
        const char* text;
        Strings inputs;
        // Tokens as written, in text order with repeats kept, so "999만원" twice is reported twice.
        Strings unknown;
    };
    // Small whole numbers up to 12 and years up to 2100 pass without backing, but 13, 2101 and 3.5
    // do not. "1,230만원" is backed by 12,345,678 because 12,300,000 is about 0.4 % away. "0.5%" is
    // backed by 0.45, which is 0.5 at one decimal, and "-5" by 5 because the sign is ignored.
    const std::vector<Case> cases{
        {"2024년에 2100년까지", {}, {}},
        {"2101년", {}, {"2101"}},
        {"3", {}, {}},
        {"12", {}, {}},
        {"12개월", {}, {}},
        {"3명", {}, {}},
        {"13", {}, {"13"}},
        {"13명", {}, {"13명"}},
        {"3.5개", {}, {"3.5개"}},
        // The comma belongs to the number, so "12," is no bare number.
        {"3 그리고 12, 12개월", {}, {"12,"}},
        {"값은\n12\n끝", {}, {"12\n"}},
        {"1,230만원 팔았다", {"총매출: 12,345,678원"}, {}},
        {"95건", {"96건"}, {"95건"}},
        {"-5 감소", {"5"}, {}},
        {"0.5%", {"0.45%"}, {}},
        {"999만원 그리고 999만원", {"12,345,678원"}, {"999만원", "999만원"}},
        {"", {"5"}, {}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(unknownNumbers(test.text, test.inputs), test.unknown) << test.text;
}

// The near-large rule: strictly below 1 %, measured against the known value, and only above 100.
TEST(NumberCheck, NearLargeValues) {
    const vel::KnownValues known({1000.0, -200.0, 100.0});
    // 9 ÷ 1000 is 0.9 %.
    EXPECT_TRUE(vel::NumberCheck::isKnown("1009", 1009, known));
    // Exactly 1 % of the known 1000. Measured against 1010 it would be 0.99 % and pass.
    EXPECT_FALSE(vel::NumberCheck::isKnown("1010", 1010, known));
    // Signs are dropped on both sides: 991 is compared with 1000 here, and 201 with 200 in the
    // next line.
    EXPECT_TRUE(vel::NumberCheck::isKnown("-991", -991, known));
    EXPECT_TRUE(vel::NumberCheck::isKnown("201", 201, known));
    // Just 0.5 % from 100, but the known value itself has to be above 100 for the near rule.
    EXPECT_FALSE(vel::NumberCheck::isKnown("100.5", 100.5, known));
}

TEST(NumberCheck, HostileNumbers) {
    // 400 digits are beyond the range of a double, so the value overflows to infinity.
    const std::string huge(400, '9');
    const auto found = numbers(huge + "원");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(std::isinf(found[0].value));
    // Infinity is neither exempt nor backed, not even by itself.
    EXPECT_EQ(unknownNumbers(huge, {huge}), Strings{huge});
    // The opposite end: a value this small underflows to zero.
    EXPECT_EQ(numbers("0." + std::string(400, '0') + "1")[0].value, 0.0);
    // Invalid UTF-8 is read repaired.
    EXPECT_EQ(unknownNumbers("\xff"
                             "999만원\xfe",
                             {}),
              Strings{"999만원"});
    EXPECT_EQ(normalizedTokens("\xff"
                               "1,234\xfe"),
              Strings{"1234"});
    EXPECT_TRUE(numbers("").empty());
    EXPECT_TRUE(sentences("").empty());
}

TEST(NumberCheck, NormalizedTokens) {
    // The country code becomes the leading 0, and the blanks between groups become hyphens. A
    // bracketed 0, as in the next case, is not doubled.
    EXPECT_EQ(normalizedTokens("+82 10 1234 5678"), Strings{"010-1234-5678"});
    EXPECT_EQ(normalizedTokens("+82-(0)2-555-0101"), Strings{"02-555-0101"});
    EXPECT_EQ(normalizedTokens("1,234,567원"), Strings{"1234567"});
    EXPECT_EQ(normalizedTokens("09:00 18:00"), Strings{"09:00-18:00"});
    // A comma followed by a blank separates tokens, while the commas inside "1,234,567" are
    // dropped.
    EXPECT_EQ(normalizedTokens("2025.09.01, 3/4 그리고 7"), (Strings{"2025.09.01", "3/4", "7"}));
}

TEST(NumberCheck, KnownNumbersCoverRangesOfKnownEnds) {
    const KnownNumbers facts({"영업: 09:00", "마감 18:00", "2025", "09", "01", "연락처 010-1234-5678"});
    EXPECT_TRUE(facts.unknown("09:00-18:00 영업").empty());
    // All three parts are known, but a date is not a range of two ends, so it needs a fact of its
    // own.
    EXPECT_EQ(facts.unknown("2025-09-01"), Strings{"2025-09-01"});
    EXPECT_TRUE(facts.unknown("+82 10-1234-5678로 전화").empty());
    // One unknown end makes the whole range unknown. The small number 7 is reported too, although
    // unknownNumbers lets such numbers pass.
    EXPECT_EQ(facts.unknown("09:00-19:00, 7, 7"), (Strings{"09:00-19:00", "7", "7"}));
}

TEST(NumberCheck, Sentences) {
    // The pieces keep the blanks and line breaks after them, so joining them gives back the text.
    // The dot in "3.5" ends nothing because no blank follows it.
    EXPECT_EQ(sentences("첫 문장 3.5개. 둘째!\n\n셋째? 넷째"),
              (Strings{"첫 문장 3.5개. ", "둘째!\n\n", "셋째? ", "넷째"}));
    EXPECT_EQ(sentences("줄 하나\n줄 둘"), (Strings{"줄 하나\n", "줄 둘"}));
    // A CRLF text loses no line.
    EXPECT_EQ(sentences("가 1\r\n나 2\r\n"), (Strings{"가 1\r\n", "나 2\r\n"}));
}

TEST(NumberCheck, PruningStructuredValues) {
    struct Case {
        const char* value;
        Strings facts;
        const char* pruned;
        // The path, a blank, then the removed text; keys are joined by dots and array positions
        // stand in brackets, as in "b.c[2] 999".
        Strings removed;
        // Counts numbers that stay, not values: 1, 2024 and 12,345,678 make 3, though two of them
        // share a string.
        int checked;
    };
    // An object left with nothing but "@" keys counts as emptied, so "@id" goes along with "b".
    // The outermost container stays even when empty, as "{}" or "[]".
    const std::vector<Case> cases{
        {R"({"a": "매출 999만원"})", {}, "{}", {"a 매출 999만원"}, 0},
        {R"({"@id": "x", "b": "999건 팔림"})", {}, "{}", {"b 999건 팔림"}, 0},
        {R"({"s": "첫 문장 12,345,678원. 둘째 999만원."})",
         {"12,345,678원"},
         R"({"s":"첫 문장 12,345,678원."})",
         {"s 둘째 999만원."},
         1},
        {R"({"b": {"c": [1, "2024년 12,345,678원", 999]}, "a": true, "n": null})",
         {"12,345,678원", "1", "2024"},
         R"({"a":true,"b":{"c":[1,"2024년 12,345,678원"]},"n":null})",
         {"b.c[2] 999"},
         3},
        // A container emptied by a removal goes, and its count with it; an annotated object keeps.
        {R"([{"x": [999]}, {"@t": "k", "y": "1"}])", {"1"}, R"([{"@t":"k","y":"1"}])", {"[0].x[0] 999"}, 1},
        // Containers that were empty stay.
        {R"({"e": [], "o": {}})", {}, R"({"e":[],"o":{}})", {}, 0},
        {R"([999])", {}, "[]", {"[0] 999"}, 0},
    };
    for (const auto& test : cases) {
        const auto checked = checkSentences(test.facts, json(test.value));
        EXPECT_EQ(checked.value.compactText(), test.pruned) << test.value;
        EXPECT_EQ(checked.removed, test.removed) << test.value;
        EXPECT_EQ(checked.checked, test.checked) << test.value;
    }
}

TEST(NumberCheck, LongShownTextIsCutToItsUnknownTokens) {
    const auto checked = checkSentences(
        {"5"}, json(R"({"memo": "이번 달에는 5명이 왔고 지난달보다 훨씬 많은 777명이 더 올 것 같다"})"));
    EXPECT_EQ(checked.removed, Strings{"memo 777"});
}

TEST(NumberCheck, ValuesThatAreNotContainers) {
    // Pruning takes entries out of an object or array, so a bare value comes back unchanged even
    // where it holds an unbacked 999.
    for (const auto& value : {quarn::JSONValue("첫 문장 12,345,678원. 둘째 999만원."), quarn::JSONValue(999),
                              quarn::JSONValue(true), quarn::JSONValue()}) {
        const auto checked = checkSentences({"12,345,678원"}, value);
        EXPECT_EQ(checked.value, value);
        EXPECT_TRUE(checked.removed.empty());
        EXPECT_EQ(checked.checked, 0);
    }
    // NaN inside stays as it is.
    const quarn::JSONValue withNaN = quarn::JSONValue::object({{"x", std::nan("")}, {"y", "없음"}});
    const auto checked = checkSentences({}, withNaN);
    // NaN is unequal to itself, so comparing the whole values would fail here.
    EXPECT_TRUE(std::isnan(*checked.value.get("x")->numberValue()));
    EXPECT_TRUE(checked.removed.empty());
}

// A hostile answer of any length: the search stops at its limit and the check says what it has.
TEST(NumberCheck, ATimedOutSearchGivesWhatItFound) {
    // 777 is neither exempt nor backed, so a search that ran to its end would report all 200,000.
    std::string answer;
    for (int index = 0; index < 200'000; ++index)
        answer += "777원 ";
    quarn::Regex::TimeLimitScope limit(std::chrono::nanoseconds(0));
    // The notice goes to standard error during the call, so capturing has to start before it.
    testing::internal::CaptureStderr();
    const auto found = unknownNumbers(answer, {});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_LT(found.size(), 200'000u);
    EXPECT_NE(log.find("숫자 검사: 검색이 시간 제한을 넘어"), std::string::npos) << log;
}

} // namespace
