/*
 * Checks how a flow configuration is decoded from JSON when the flow kind is given from outside,
 * and how a failure is described. Each flow has a fixture file that must survive decoding and
 * encoding unchanged. The failure tests edit such a fixture and compare the description, so they
 * pin both the path notation and the wording. The table of bad configurations reads a fresh
 * fixture for each row, so its edits do not add up.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VelCore/Catalog/CatalogJSON.h"
#include "VelCore/Catalog/Flows/FlowConfig.h"

namespace {

using nlohmann::json;
using vel::FlowConfig;
using vel::FlowKind;

std::filesystem::path flowFixture(FlowKind flow) {
    return std::filesystem::path(QUARN_SOURCE_DIR) / "tests/VelCore/data/flows" /
           (std::string(flow.rawValue()) + ".json");
}

json fixtureJSON(FlowKind flow) {
    return vel::CatalogJSON::readFile(flowFixture(flow));
}

// The description of the error that decoding `config` for `flow` fails with.
std::string configFailure(const json& config, FlowKind flow) {
    // The text "decoded" stands for success, so an unexpected success shows up as a text mismatch.
    // Other exception types are not caught here and fail the test.
    try {
        FlowConfig::decode(config, flow);
    } catch (const vel::DecodingError& error) {
        return error.what();
    }
    return "decoded";
}

TEST(FlowConfig, EveryFixtureRoundTripsUnderItsFlow) {
    for (FlowKind flow : FlowKind::allCases()) {
        SCOPED_TRACE(std::string(flow.rawValue()));
        json file = fixtureJSON(flow);
        auto config = FlowConfig::decode(file, flow);
        EXPECT_EQ(config.kind(), flow);
        // The index of the stored alternative has to equal the flow's value, so the alternatives
        // and the flow kinds must keep the same order.
        EXPECT_EQ(config.storage().index(), static_cast<size_t>(flow.value));
        json encoded = config.encode();
        // Encoding drops unknown keys, so a fixture with a stray or misspelt key fails here.
        EXPECT_EQ(encoded, file);
        EXPECT_EQ(FlowConfig::decode(encoded, flow).encode(), encoded);
    }
}

TEST(FlowConfig, NullOrNonObjectConfigFails) {
    for (FlowKind flow : FlowKind::allCases()) {
        SCOPED_TRACE(std::string(flow.rawValue()));
        // The path is empty at the top level, which is why the description starts with a space.
        EXPECT_EQ(configFailure(nullptr, flow), " 값 없음");
        EXPECT_EQ(configFailure("call", flow), " 형식이 다름 — 객체여야 한다 (문자열이다)");
        EXPECT_EQ(configFailure(json::array(), flow), " 형식이 다름 — 객체여야 한다 (배열이다)");
        EXPECT_EQ(configFailure(true, flow), " 형식이 다름 — 객체여야 한다 (참/거짓이다)");
    }
}

TEST(FlowConfig, TheFlowChoosesTheStructWithoutFallback) {
    // The call fixture has no corpus, so decoding it as rag fails; no other struct is tried.
    EXPECT_EQ(configFailure(fixtureJSON(FlowKind::call), FlowKind::rag), ".corpus 없음");
    auto call = FlowConfig::decode(fixtureJSON(FlowKind::call), FlowKind::call);
    // get gives null for a type other than the one held, so the pointer is asserted before it is
    // dereferenced below.
    ASSERT_NE(call.get<vel::CallConfig>(), nullptr);
    EXPECT_EQ(call.get<vel::RagConfig>(), nullptr);
    EXPECT_EQ(call.get<vel::CallConfig>()->org, "서울밝은치과");
}

TEST(FlowConfig, UnknownKeysAreIgnored) {
    json config = fixtureJSON(FlowKind::compare);
    config["flow"] = "compare";
    config["extra"] = {{"nested", 1}};
    auto decoded = FlowConfig::decode(config, FlowKind::compare);
    EXPECT_EQ(decoded.encode(), fixtureJSON(FlowKind::compare));
}

// One edit of a fixture and the description decoding it then fails with.
struct BadConfig {
    FlowKind flow;
    // JSON Pointer to the edited place, which the fixture must already have.
    const char* pointer;
    // The new content of that place; ignored when erase is set.
    json value;
    std::string description;
    bool erase = false;
};

// A missing key is described by its parent's path, a dot and the key, so at the top level the text
// starts with a dot: erasing /allowUserDocs gives ".allowUserDocs 없음", while null in the same
// place gives "allowUserDocs 값 없음". List positions are path parts of their own, as in calls.[1].
TEST(FlowConfig, BadConfigurationsNameThePath) {
    const std::vector<BadConfig> rows = {
        {FlowKind::call, "/org", nullptr, "org 값 없음"},
        {FlowKind::call, "/calls", "call-1", "calls 형식이 다름 — 배열이어야 한다 (문자열이다)"},
        {FlowKind::call, "/calls/1", 7, "calls.[1] 형식이 다름 — 문자열이어야 한다 (숫자다)"},
        {FlowKind::call, "/live/guides", nullptr, "live.guides 없음", true},
        {FlowKind::call, "/live/guides/0/steps/0/options/0/values", nullptr,
         "live.guides.[0].steps.[0].options.[0].values 없음", true},
        {FlowKind::call, "/live/guides/0/voice", "Man", "live.guides.[0].voice — 알 수 없는 값 \"Man\""},
        {FlowKind::call, "/history/0/caller", false,
         "history.[0].caller 형식이 다름 — 문자열이어야 한다 (참/거짓이다)"},
        {FlowKind::conversation, "/maxErrorRate", "0.2",
         "maxErrorRate 형식이 다름 — 숫자여야 한다 (문자열이다)"},
        {FlowKind::conversation, "/liveMic", "true", "liveMic 형식이 다름 — 참/거짓이어야 한다 (문자열이다)"},
        {FlowKind::conversation, "/template", nullptr, ".template 없음", true},
        {FlowKind::reconcile, "/template", "Receipt", "template — 알 수 없는 값 \"Receipt\""},
        {FlowKind::rag, "/allowUserDocs", nullptr, ".allowUserDocs 없음", true},
        {FlowKind::rag, "/allowUserDocs", nullptr, "allowUserDocs 값 없음"},
        {FlowKind::ocr, "/questions/page-1", "합계는?",
         "questions.page-1 형식이 다름 — 배열이어야 한다 (문자열이다)"},
        {FlowKind::ocr, "/questions/page-1", json::array({"a", 3}),
         "questions.page-1.[1] 형식이 다름 — 문자열이어야 한다 (숫자다)"},
        {FlowKind::announce, "/mode", "Messenger", "mode — 알 수 없는 값 \"Messenger\""},
        {FlowKind::announce, "/rooms/1/icon", nullptr, "rooms.[1].icon 없음", true},
        {FlowKind::announce, "/presets/0/text", nullptr, "presets.[0].text 없음", true},
        {FlowKind::redact, "/categories", nullptr, ".categories 없음", true},
        {FlowKind::briefing, "/mode", "TBM", "mode — 알 수 없는 값 \"TBM\""},
        {FlowKind::briefing, "/languages", nullptr, ".languages 없음", true},
        {FlowKind::live, "/sampleSentences", nullptr, ".sampleSentences 없음", true},
        {FlowKind::imagegen, "/poster/footer", nullptr, "poster.footer 없음", true},
        {FlowKind::report, "/calculator", "clinic ", "calculator — 알 수 없는 값 \"clinic \""},
        {FlowKind::translate, "/items/0/price", 4500.5, "items.[0].price — 64비트 정수여야 한다 (4500.5)"},
        {FlowKind::translate, "/items/0/price", "4500",
         "items.[0].price 형식이 다름 — 정수여야 한다 (문자열이다)"},
        {FlowKind::translate, "/items/0/names/en", 1,
         "items.[0].names.en 형식이 다름 — 문자열이어야 한다 (숫자다)"},
        {FlowKind::translate, "/layout", "table", "layout — 알 수 없는 값 \"table\""},
        {FlowKind::inspect, "/outputs/0/kind", "html", "outputs.[0].kind — 알 수 없는 값 \"html\""},
        {FlowKind::inspect, "/samples/1/file", nullptr, "samples.[1].file 없음", true},
        {FlowKind::agent, "/skin", "gui", "skin — 알 수 없는 값 \"gui\""},
        {FlowKind::crew, "/expect", nullptr, ".expect 없음", true},
        {FlowKind::crew, "/roles/1/engine", nullptr, "roles.[1].engine 값 없음"},
        {FlowKind::compose, "/batch/flag/when/grade", "1",
         "batch.flag.when.grade 형식이 다름 — 배열이어야 한다 (문자열이다)"},
        {FlowKind::compose, "/outputs/0/latestStatus", 1,
         "outputs.[0].latestStatus 형식이 다름 — 참/거짓이어야 한다 (숫자다)"},
        {FlowKind::writing, "/actions/0/instruction", nullptr, "actions.[0].instruction 없음", true},
        {FlowKind::review, "/checklist", json::object(), "checklist 형식이 다름 — 배열이어야 한다 (객체다)"},
        {FlowKind::consent, "/targets/0", nullptr, "targets.[0] 값 없음"},
        {FlowKind::voice, "/persona", 3, "persona 형식이 다름 — 문자열이어야 한다 (숫자다)"},
        {FlowKind::compare, "/prompts", nullptr, "prompts 값 없음"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.flow.rawValue()) + " " + row.pointer);
        json config = fixtureJSON(row.flow);
        json::json_pointer pointer(row.pointer);
        // Assigning through a pointer would add a missing member silently, and the row would then
        // no longer test an edit. The assertion ends the whole test at the first such row.
        ASSERT_TRUE(config.contains(pointer));
        if (row.erase) {
            // Erasing goes through the parent by key, which works for members of an object; no
            // erase row points at a list entry.
            config[pointer.parent_pointer()].erase(pointer.back());
        } else {
            config[pointer] = row.value;
        }
        EXPECT_EQ(configFailure(config, row.flow), row.description);
    }
}

TEST(FlowConfig, AFieldListThatIsNoFormIsCorrupted) {
    json config = fixtureJSON(FlowKind::judge);
    config["fields"][0]["type"] = "colour";
    std::string description = configFailure(config, FlowKind::judge);
    // Checking just the beginning pins the path and leaves the reason behind the dash open. rfind
    // with position 0 returns 0 exactly when the text starts with the prefix.
    EXPECT_EQ(description.rfind("fields.[0] — ", 0), 0u) << description;
    config["fields"][0] = 5;
    description = configFailure(config, FlowKind::judge);
    EXPECT_EQ(description.rfind("fields.[0] — ", 0), 0u) << description;
}

TEST(FlowConfig, IntegralNumbersAreAccepted) {
    json config = fixtureJSON(FlowKind::translate);
    // 4500.0 has no fraction and is taken as the integer 4500, while 4500.5 in the table above is
    // refused.
    config["items"][0]["price"] = 4500.0;
    auto translate = FlowConfig::decode(config, FlowKind::translate);
    EXPECT_EQ(translate.get<vel::TranslateConfig>()->items[0].price, 4500);
    config = fixtureJSON(FlowKind::conversation);
    // An integer is accepted for a fractional member. An explicit 0 stays 0 and is not replaced by
    // the default limit of 0.1.
    config["maxErrorRate"] = 0;
    auto conversation = FlowConfig::decode(config, FlowKind::conversation);
    EXPECT_EQ(conversation.get<vel::ConversationConfig>()->maxErrorRate, 0.0);
    EXPECT_EQ(conversation.get<vel::ConversationConfig>()->errorRateLimit(), 0.0);
}

TEST(FlowConfigMember, ErrorsAreLocatedUnderConfig) {
    json scenario = {{"id", "s"}, {"flow", "call"}, {"config", fixtureJSON(FlowKind::call)}};
    // decodeMember takes the whole scenario and reads its config member, so the paths in its
    // errors start with config.
    EXPECT_EQ(FlowConfig::decodeMember(scenario, FlowKind::call).encode(), fixtureJSON(FlowKind::call));
    scenario["config"]["live"].erase("guides");
    try {
        FlowConfig::decodeMember(scenario, FlowKind::call);
        FAIL() << "decoded";
    } catch (const vel::DecodingError& error) {
        EXPECT_STREQ(error.what(), "config.live.guides 없음");
    }
    // An absent config is described like one that is null, with the kind valueNotFound, and not in
    // the wording for a missing key.
    scenario.erase("config");
    try {
        FlowConfig::decodeMember(scenario, FlowKind::voice);
        FAIL() << "decoded";
    } catch (const vel::DecodingError& error) {
        EXPECT_EQ(error.kind(), vel::DecodingError::Kind::valueNotFound);
        EXPECT_STREQ(error.what(), "config 값 없음");
    }
}

} // namespace
