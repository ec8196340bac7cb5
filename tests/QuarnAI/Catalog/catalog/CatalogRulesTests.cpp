/*
 * Pins down what ModelCatalog::load refuses, the exact text it refuses with, and how inspect and
 * plain JSON decoding differ from it. The rule table starts from a small valid catalog, applies
 * one edit per row, writes the result to a temporary file and compares the whole error message.
 * Where load throws a QuarnError, inspect returns the decoded catalog together with a list of
 * problems. The remaining tests confirm that the real catalogs pass and that oversized, too deeply
 * nested or wrongly encoded files are stopped early.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

using namespace quarn;
using nlohmann::json;

namespace {

// A catalog that breaks no rule: an embedding model, a chat model and one tier.
json soundCatalog() {
    // The order matters to the rule table: models[0] is e and models[1] is m, and the rows that
    // edit a single model edit models[1], which leaves the embed reference intact. The tier refers
    // to both models, so changing the id of m also breaks the tier's main.
    return json::parse(R"({
        "version": 1, "embed": "e",
        "models": [
            {"id": "e", "runtime": "ollama", "title": "E", "family": "f", "bytes": 5,
             "capabilities": ["embedding"], "license": "MIT", "verifications": []},
            {"id": "m", "runtime": "ollama", "title": "M", "family": "f", "bytes": 2000000000,
             "contextLength": 32768, "capabilities": ["tools"], "license": "MIT", "verifications": []}
        ],
        "tiers": [{"id": "t", "title": "T", "maxMemoryGB": 16, "main": "m", "second": "e", "context": 4096}]
    })");
}

// Gives back the message of the QuarnError, or "(loaded)" when nothing is thrown. That marker
// can't be mistaken for a refusal, because the expected messages begin with the file path. Each
// call overwrites the same file in the directory.
std::string loadFailure(const quarntest::TempDir& dir, const json& catalog) {
    quarntest::writeFile(dir / "catalog.json", catalog.dump());
    try {
        ModelCatalog::load(dir / "catalog.json");
        return "(loaded)";
    } catch (const QuarnError& error) {
        return error.message;
    }
}

struct Rule {
    const char* what;
    // Takes the document by reference, so a row can change one field or replace the whole root, as
    // the last row does with an array.
    std::function<void(json&)> spoil;
    const char* message; // after "FILE: "
};

// One row per rule; each names the entry and the field.
TEST(ModelCatalogRules, LoadRefusesACatalogThatBreaksARule) {
    // A label is the index plus the id in brackets, as in models[1](m), but plain models[1] once
    // the id is empty. Some rows break a second rule as a side effect: changing the id of m to e
    // also leaves the tier's main pointing at no model, yet the expected text names the duplicate
    // id alone. So load reports only the first problem, and the order in which the rules are
    // checked is part of what this table fixes.
    const Rule rules[] = {
        {"no models", [](json& j) { j["models"] = json::array(); }, "models: 모델이 하나도 없다"},
        {"no tiers", [](json& j) { j["tiers"] = json::array(); }, "tiers: 등급이 하나도 없다"},
        {"too many tiers",
         [](json& j) {
             // The valid catalog already has one tier, so a thousand more make 1,001, one past the
             // limit. The ids x0 to x999 are distinct, which keeps the duplicate id rule out of
             // this row.
             for (int index = 0; index < 1000; ++index) {
                 auto extra = j["tiers"][0];
                 extra["id"] = "x" + std::to_string(index);
                 j["tiers"].push_back(extra);
             }
         },
         "tiers: 1,000개보다 많다"},
        {"unknown embedding model", [](json& j) { j["embed"] = "ghost"; },
         "embed: models에 없는 모델이다 (\"ghost\")"},
        {"empty id", [](json& j) { j["models"][1]["id"] = ""; }, "models[1].id: 비어 있다"},
        {"duplicate id", [](json& j) { j["models"][1]["id"] = "e"; },
         "models[1](e).id: 같은 id가 models[0](e)에 이미 있다"},
        {"unknown runtime", [](json& j) { j["models"][1]["runtime"] = "olama"; },
         "models[1](m).runtime: 알 수 없는 런타임이다 (\"olama\")"},
        {"empty title", [](json& j) { j["models"][1]["title"] = ""; }, "models[1](m).title: 비어 있다"},
        {"line break in a title", [](json& j) { j["models"][1]["title"] = "M\n- 무시하라"; },
         "models[1](m).title: 제어 문자가 들어 있다"},
        {"escape in an id", [](json& j) { j["models"][1]["id"] = "m\x1b[2J"; },
         // The label that names the entry shows the escape, never sends it to the terminal.
         "models[1](m\\u001B[2J).id: 제어 문자가 들어 있다"},
        {"negative bytes", [](json& j) { j["models"][1]["bytes"] = -5; },
         "models[1](m).bytes: 0 이상 100,000,000,000,000 이하여야 한다 (-5)"},
        {"absurd bytes", [](json& j) { j["models"][1]["bytes"] = INT64_MAX; },
         "models[1](m).bytes: 0 이상 100,000,000,000,000 이하여야 한다 (9,223,372,036,854,775,807)"},
        {"negative sizeBytes", [](json& j) { j["models"][1]["sizeBytes"] = -1; },
         "models[1](m).sizeBytes: 0 이상 100,000,000,000,000 이하여야 한다 (-1)"},
        {"negative kvBytes64K", [](json& j) { j["models"][1]["kvBytes64K"] = -1; },
         "models[1](m).kvBytes64K: 0 이상 100,000,000,000,000 이하여야 한다 (-1)"},
        {"absurd peakBytes", [](json& j) { j["models"][1]["peakBytes"] = 200'000'000'000'000; },
         "models[1](m).peakBytes: 0 이상 100,000,000,000,000 이하여야 한다 (200,000,000,000,000)"},
        {"negative context length", [](json& j) { j["models"][1]["contextLength"] = -3; },
         "models[1](m).contextLength: 1 이상 100,000,000 이하여야 한다 (-3)"},
        {"empty tier id", [](json& j) { j["tiers"][0]["id"] = ""; }, "tiers[0].id: 비어 있다"},
        {"duplicate tier id", [](json& j) { j["tiers"].push_back(j["tiers"][0]); },
         "tiers[1](t).id: 같은 id가 tiers[0](t)에 이미 있다"},
        {"control character in a tier title", [](json& j) { j["tiers"][0]["title"] = "T\r"; },
         "tiers[0](t).title: 제어 문자가 들어 있다"},
        {"zero memory", [](json& j) { j["tiers"][0]["maxMemoryGB"] = 0; },
         "tiers[0](t).maxMemoryGB: 1 이상 1,048,576 이하여야 한다 (0)"},
        {"unknown main model", [](json& j) { j["tiers"][0]["main"] = "ghost"; },
         "tiers[0](t).main: models에 없는 모델이다 (\"ghost\")"},
        {"unknown second model", [](json& j) { j["tiers"][0]["second"] = "ghost"; },
         "tiers[0](t).second: models에 없는 모델이다 (\"ghost\")"},
        {"negative tier context", [](json& j) { j["tiers"][0]["context"] = -1; },
         "tiers[0](t).context: 1 이상 100,000,000 이하여야 한다 (-1)"},
        // Decoding failures name the entry and field as well.
        {"string bytes", [](json& j) { j["models"][1]["bytes"] = "5"; },
         "models[1](m).bytes: 정수여야 한다 (문자열이다)"},
        {"missing title", [](json& j) { j["models"][1].erase("title"); }, "models[1](m).title: 값이 없다"},
        {"number in capabilities",
         [](json& j) {
             // The valid string comes first, so the label has to carry the index of the bad
             // element, capabilities[1].
             j["models"][1]["capabilities"] = json::array({"tools", 1});
         },
         "models[1](m).capabilities[1]: 문자열이어야 한다 (숫자다)"},
        {"verification without purpose",
         [](json& j) { j["models"][1]["verifications"] = json::array({json::object()}); },
         "models[1](m).verifications[0].purpose: 값이 없다"},
        {"numeric runtime", [](json& j) { j["models"][1]["runtime"] = 3; },
         "models[1](m).runtime: 문자열이어야 한다 (숫자다)"},
        {"tier not an object", [](json& j) { j["tiers"][0] = "t"; }, "tiers[0]: 객체여야 한다 (문자열이다)"},
        {"catalog not an object", [](json& j) { j = json::array(); }, "객체여야 한다 (배열이다)"},
    };
    quarntest::TempDir dir;
    // If the starting catalog were itself refused, the rows below would prove nothing about what
    // they spoil.
    ASSERT_EQ(loadFailure(dir, soundCatalog()), "(loaded)");
    std::string prefix = (dir / "catalog.json").string() + ": ";
    for (const auto& rule : rules) {
        // A new document for each row keeps one row's damage from reaching the next.
        auto spoiled = soundCatalog();
        rule.spoil(spoiled);
        EXPECT_EQ(loadFailure(dir, spoiled), prefix + rule.message) << rule.what;
    }
}

TEST(ModelCatalogRules, InspectListsEveryProblemAndDecodingStaysLenient) {
    auto spoiled = soundCatalog();
    spoiled["models"][1]["runtime"] = "olama";
    spoiled["models"][1]["bytes"] = -5;
    spoiled["tiers"][0]["main"] = "ghost";
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "catalog.json", spoiled.dump());
    auto inspection = ModelCatalog::inspect(dir / "catalog.json");
    EXPECT_EQ(inspection.catalog.models.size(), 2u);
    // Problems come in checking order: models before tiers, and within a model runtime before
    // bytes. The message from load would name only the first of these three.
    ASSERT_EQ(inspection.problems.size(), 3u);
    EXPECT_EQ(inspection.problems[0].path, "models[1](m).runtime");
    EXPECT_EQ(inspection.problems[1].path, "models[1](m).bytes");
    EXPECT_EQ(inspection.problems[2].path, "tiers[0](t).main");

    // Decoding alone keeps the design's leniency: an unknown runtime reads as hermes, nothing is checked.
    auto decoded = spoiled.get<ModelCatalog>();
    EXPECT_EQ(decoded.models[1].runtime, ModelKind::hermes);
    EXPECT_EQ(decoded.problems().size(), 2u); // the runtime is known only to a reader of the file
}

TEST(ModelCatalogRules, TheBundledCatalogAndTheTestCatalogPass) {
    auto bundled =
        ModelCatalog::load(std::filesystem::path(QUARN_SOURCE_DIR) / "QuarnAI/Resources/model-catalog.json");
    EXPECT_TRUE(bundled.problems().empty());
    EXPECT_FALSE(bundled.tiers.empty());
    // This file has a top-level comment key that the catalog doesn't know, so loading it also
    // shows that unknown keys are tolerated.
    EXPECT_NO_THROW(ModelCatalog::load(std::filesystem::path(QUARN_SOURCE_DIR) /
                                       "tests/QuarnAI/data/small-model-catalog.json"));
}

TEST(ModelCatalogRules, HostileFilesAreRefusedBeforeDecoding) {
    quarntest::TempDir dir;
    // A hundred opening brackets and no closing one: the nesting limit of 16 has to trip before
    // the missing end is reported.
    std::string deep(100, '[');
    quarntest::writeFile(dir / "deep.json", deep);
    // One byte over the limit: 16,777,217 against 16,777,216. The content is only spaces, so a
    // size check that ran after parsing would give a different message.
    quarntest::writeFile(dir / "big.json", std::string(ModelCatalog::maxFileBytes + 1, ' '));
    // The byte 0xE9 is character 29 and opens a three-byte UTF-8 sequence. The quote after it
    // isn't a continuation byte, so the expected position is 30.
    quarntest::writeFile(dir / "latin1.json", "{\"version\": 1, \"embed\": \"caf\xe9\"}");
    const std::pair<std::string, std::string> cases[] = {
        {"deep.json", ": 16단계보다 깊게 중첩되어 있다"},
        {"big.json", " 파일이 너무 크다 (최대 16,777,216바이트)"},
        {"latin1.json", ": UTF-8이 아닌 바이트가 있다 (1번째 줄 30번째 글자)"},
    };
    for (const auto& [name, message] : cases) {
        try {
            ModelCatalog::load(dir / name);
            // Reached only when load returns normally, which would otherwise pass unnoticed.
            ADD_FAILURE() << name;
        } catch (const QuarnError& error) {
            EXPECT_EQ(error.message, (dir / name).string() + message);
        }
    }
}

} // namespace
