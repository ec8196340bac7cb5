/*
 * Checks how a Scenario is read from JSON, written back, and asked about its steps and uses. The
 * tests start from a value built by scenarioJSON, change some of its keys and decode the result.
 * Tests of bad input go through scenarioFailure, which turns the thrown error into its message, so
 * both the key path and the wording are pinned.
 */
#include <gtest/gtest.h>

#include <string>

#include "CatalogFolder.h"
#include "VelCore/Catalog/Scenario.h"

namespace {

using catalogtest::flowConfig;
using catalogtest::json;
using catalogtest::scenarioJSON;
using vel::FlowKind;
using vel::Scenario;
using vel::Use;

Scenario decodeScenario(const json& value) {
    return vel::coding::decodeValue<Scenario>(value);
}

// Gives "decoded" on success, so one string comparison covers both outcomes. Only DecodingError is
// caught; another exception type escapes and fails the test.
std::string scenarioFailure(const json& value) {
    try {
        decodeScenario(value);
    } catch (const vel::DecodingError& error) {
        return error.what();
    }
    return "decoded";
}

TEST(Scenario, AbsentListsDecodeEmptyAndAreWrittenBack) {
    json value = scenarioJSON("s", "writing", 2);
    Scenario scenario = decodeScenario(value);
    EXPECT_EQ(scenario.id, "s");
    EXPECT_EQ(scenario.flow, FlowKind::writing);
    EXPECT_TRUE(scenario.shows.empty());
    EXPECT_TRUE(scenario.uses.empty());
    EXPECT_TRUE(scenario.samples.empty());
    EXPECT_FALSE(scenario.story);
    EXPECT_FALSE(scenario.disclaimer);
    EXPECT_EQ(scenario.config.kind(), FlowKind::writing);

    // Writing back is not a copy of the input: the absent lists come out as empty arrays, while
    // the absent optional keys stay absent.
    json encoded = scenario;
    EXPECT_EQ(encoded["shows"], json::array());
    EXPECT_EQ(encoded["uses"], json::array());
    EXPECT_EQ(encoded["samples"], json::array());
    EXPECT_FALSE(encoded.contains("story"));
    EXPECT_FALSE(encoded.contains("disclaimer"));
    EXPECT_EQ(encoded["config"], flowConfig("writing"));

    // An explicit null in a list key counts as an absent key, not as a wrong type.
    value["shows"] = nullptr;
    value["uses"] = nullptr;
    EXPECT_TRUE(decodeScenario(value).uses.empty());
}

TEST(Scenario, EveryFieldRoundTrips) {
    json value = scenarioJSON("clinic/call", "call", 5);
    value["story"] = {{"quote", "전화가 많아요"}, {"source", "실장"}};
    value["shows"] = {"받아쓰기"};
    // A trailing "?" marks the use as optional; the text after the colon names the target.
    value["uses"] = {"speech", "llm.second?", "translate:en"};
    value["samples"] = {"clinic-calls"};
    value["disclaimer"] = "예시다";
    Scenario scenario = decodeScenario(value);
    ASSERT_EQ(scenario.uses.size(), 3u);
    EXPECT_EQ(scenario.uses[1].kind, Use::Kind::llmSecond);
    EXPECT_TRUE(scenario.uses[1].optional);
    EXPECT_EQ(scenario.story->quote, "전화가 많아요");
    EXPECT_EQ(json(scenario), value);
    EXPECT_EQ(json(decodeScenario(json(scenario))), value);
}

TEST(Scenario, KeysAreDecodedInFieldOrderAndTheFirstFailureWins) {
    json value = scenarioJSON("s", "call", 5);
    value.erase("title");
    // Four faults are planted at once, and just the earliest in key order is reported.
    value["flow"] = "phone";
    value.erase("steps");
    value.erase("config");
    // Each row mends the failure the row before reported, so the next one in key order shows.
    EXPECT_EQ(scenarioFailure(value), ".title 없음");
    value["title"] = "제목";
    EXPECT_EQ(scenarioFailure(value), "flow — 알 수 없는 값 \"phone\"");
    value["flow"] = "call";
    value["uses"] = {"llm", "translate"};
    EXPECT_EQ(scenarioFailure(value), "uses.[1] — 모르는 uses 항목: translate");
    value["uses"] = {"llm"};
    EXPECT_EQ(scenarioFailure(value), ".steps 없음");
    value["steps"] = catalogtest::stepsJSON(5);
    value["steps"][2]["note"] = 3;
    // Only the start is compared; the wording after the dash is left open.
    EXPECT_EQ(scenarioFailure(value).rfind("steps.[2].note 형식이 다름 — ", 0), 0u) << scenarioFailure(value);
    value["steps"] = catalogtest::stepsJSON(5);
    value["disclaimer"] = false;
    EXPECT_EQ(scenarioFailure(value).rfind("disclaimer 형식이 다름 — ", 0), 0u);
    value.erase("disclaimer");
    // A missing config is worded as a missing value, unlike the missing title and steps above.
    EXPECT_EQ(scenarioFailure(value), "config 값 없음");
    value["config"] = flowConfig("rag");
    EXPECT_EQ(scenarioFailure(value), "config.org 없음");
    value["config"] = flowConfig("call");
    EXPECT_EQ(scenarioFailure(value), "decoded");
}

TEST(Scenario, NotAnObjectFails) {
    // The key path is empty at the root, so the message starts with a space.
    EXPECT_EQ(scenarioFailure(nullptr), " 값 없음");
    EXPECT_EQ(scenarioFailure(json::array()).rfind(" 형식이 다름 — ", 0), 0u);
}

TEST(Scenario, StepCountFollowsTheConfiguration) {
    json rag = flowConfig("rag");
    rag["allowUserDocs"] = true;
    EXPECT_EQ(decodeScenario(scenarioJSON("a", "rag", 2, rag)).stepCount(), 2);
    rag["allowUserDocs"] = false;
    EXPECT_EQ(decodeScenario(scenarioJSON("b", "rag", 3, rag)).stepCount(), 3);
    EXPECT_EQ(decodeScenario(scenarioJSON("c", "writing", 2)).stepCount(), 2);
    // One step is asked for here and the count is still 5, so it comes from the flow and not from
    // the listed steps. For rag, allowUserDocs decides between 2 and 3.
    EXPECT_EQ(decodeScenario(scenarioJSON("d", "call", 1)).stepCount(), 5);
    EXPECT_EQ(decodeScenario(scenarioJSON("e", "crew", 5)).stepCount(), 5);
}

TEST(Scenario, UsesCountsOptionalEntries) {
    json value = scenarioJSON("s", "translate", 3);
    value["uses"] = {"translate:en?", "llm"};
    Scenario scenario = decodeScenario(value);
    EXPECT_TRUE(scenario.usesKind(Use::Kind::translate));
    EXPECT_TRUE(scenario.usesKind(Use::Kind::llm));
    EXPECT_FALSE(scenario.usesKind(Use::Kind::llmSecond));
    EXPECT_FALSE(scenario.usesKind(Use::Kind::tts));
}

TEST(Scenario, TranslateTargetsKeepOrderAndRepeats) {
    json value = scenarioJSON("s", "translate", 3);
    value["uses"] = {"translate:en", "translate:ja?", "llm", "translate:en"};
    EXPECT_EQ(decodeScenario(value).translateTargets(), (std::vector<std::string>{"en", "ja", "en"}));
    // Neither entry is a translate use, so the colons in "image:a:b" yield no target.
    value["uses"] = {"llm", "image:a:b"};
    EXPECT_TRUE(decodeScenario(value).translateTargets().empty());
}

} // namespace
