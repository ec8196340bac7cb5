/*
 * Covers choosing a tier by memory, finding models by id, and reading catalogs from JSON, from a
 * file and from the bundle. The tier tests build catalogs in memory with the tiers out of order,
 * so a choice that went by position would fail. The decoding tests edit a minimal document and
 * call get<ModelCatalog>() directly, which throws json::exception on wrong types and skips the
 * rule checks that load adds. Failures of load and bundled arrive as QuarnError, and their message
 * text is compared in full.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

using namespace quarn;
using nlohmann::json;

namespace {

std::filesystem::path smallCatalogFile() {
    return std::filesystem::path(QUARN_SOURCE_DIR) / "tests/QuarnAI/data/small-model-catalog.json";
}

// The main model named here is in none of these catalogs, and choosing a tier works without it. An
// omitted title falls back to the id; passing another one gives a tier that is unequal in that
// field alone.
ModelTier tier(std::string id, int64_t maxMemoryGB, std::string title = "") {
    return ModelTier{id, title.empty() ? id : title, maxMemoryGB, "main-" + id, std::nullopt, 8192};
}

ModelCatalog catalogWithTiers(std::vector<ModelTier> tiers) {
    ModelCatalog catalog;
    catalog.tiers = std::move(tiers);
    return catalog;
}

// One model serves as both embed and the tier's main. It has no verifications, so entries() gives
// nothing until a test adds one.
json minimalCatalog() {
    return json::parse(R"({
        "version": 1, "embed": "e",
        "models": [{"id": "e", "runtime": "ollama", "title": "E", "family": "f", "bytes": 5,
                    "capabilities": ["embedding"], "license": "MIT", "verifications": []}],
        "tiers": [{"id": "t", "title": "T", "maxMemoryGB": 16, "main": "e", "context": 4096}]
    })");
}

} // namespace

TEST(ModelCatalog, TierForMemoryPicksSmallestServingTierWhateverTheOrder) {
    auto catalog = catalogWithTiers({tier("t64", 64), tier("t16", 16), tier("t32", 32)});
    // The smallest limit that is at least the given memory wins: 16 stays on t16, and 17 moves up
    // to t32. Memory beyond every limit gets the largest tier, so 200 still gives t64. Zero is
    // ordinary input and gets the smallest tier.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "t16"}, {8, "t16"}, {16, "t16"}, {17, "t32"}, {32, "t32"}, {33, "t64"}, {64, "t64"}, {200, "t64"},
    };
    for (auto [memory, expected] : cases) {
        auto found = catalog.tierForMemoryGB(memory);
        ASSERT_TRUE(found) << memory;
        EXPECT_EQ(found->id, expected) << memory;
    }
    // With no tiers there is nothing to fall back to, so the result is empty.
    EXPECT_FALSE(catalogWithTiers({}).tierForMemoryGB(16));
}

TEST(ModelCatalog, EqualLimitsKeepCatalogOrder) {
    auto catalog = catalogWithTiers({tier("t64", 64), tier("first32", 32), tier("second32", 32)});
    EXPECT_EQ(catalog.tierForMemoryGB(20)->id, "first32");
    // Memory of 500 exceeds both top limits of 64, so the fallback to the largest tier meets a tie
    // as well, and a must win over the later c.
    auto topTwice = catalogWithTiers({tier("a", 64), tier("b", 16), tier("c", 64)});
    EXPECT_EQ(topTwice.tierForMemoryGB(500)->id, "a");
}

TEST(ModelCatalog, TierBelow) {
    auto catalog = catalogWithTiers({tier("t64", 64), tier("t16", 16), tier("t32", 32)});
    // Nothing lies below the smallest limit, although t16 isn't first in the list.
    EXPECT_FALSE(catalog.tierBelow(tier("t16", 16)));
    EXPECT_EQ(catalog.tierBelow(tier("t32", 32))->id, "t16");
    // The step down goes by limit, not position: t32 stands last in the list, yet it is the tier
    // below t64.
    EXPECT_EQ(catalog.tierBelow(tier("t64", 64))->id, "t32");
    // A tier that differs in any field is not in the catalog.
    EXPECT_FALSE(catalog.tierBelow(tier("t32", 32, "Other title")));
    auto changedContext = tier("t32", 32);
    changedContext.context = 1;
    EXPECT_FALSE(catalog.tierBelow(changedContext));
    EXPECT_FALSE(catalogWithTiers({}).tierBelow(tier("t16", 16)));
}

TEST(ModelCatalog, ModelLookupIsExact) {
    ModelCatalog catalog;
    // load refuses two models with the same id, but a catalog built in code can hold them. The
    // lookup then returns the earlier one.
    catalog.models = {ModelInfo::ollama("qwen3.5:4b", "A", "f", 1, "MIT", std::nullopt, true, false, false),
                      ModelInfo::ollama("qwen3.5:4b", "B", "f", 2, "MIT", std::nullopt, true, false, false)};
    EXPECT_EQ(catalog.model("qwen3.5:4b")->title, "A");
    EXPECT_FALSE(catalog.model("Qwen3.5:4b"));
    EXPECT_FALSE(catalog.model("qwen3.5:4b "));
    EXPECT_FALSE(catalog.model(""));
}

TEST(ModelCatalog, LoadsTheSmallCatalogFile) {
    auto catalog = ModelCatalog::load(smallCatalogFile());
    EXPECT_EQ(catalog.version, 7);
    EXPECT_EQ(catalog.embed, "embed:tiny");
    ASSERT_EQ(catalog.models.size(), 5u);
    EXPECT_EQ(catalog.models[4].runtime, ModelKind::hermes);
    auto large = catalog.model("chat:large");
    ASSERT_TRUE(large);
    EXPECT_EQ(large->runtime, ModelKind::mlx);
    EXPECT_EQ(large->sizeBytes, 8'500'000'000);
    EXPECT_EQ(large->peakBytes, 12'000'000'000);
    EXPECT_EQ(large->note, "measured");
    EXPECT_FALSE(large->shape);
    EXPECT_FALSE(large->kvBytes64K);
    ASSERT_EQ(catalog.tiers.size(), 2u);
    EXPECT_EQ(catalog.tiers[0].second, "chat:small");
    EXPECT_FALSE(catalog.tiers[1].second);
    // What was read writes back the same, minus the unknown key, with absent optionals left out.
    auto original = json::parse(quarntest::readFile(smallCatalogFile()));
    original.erase("comment");
    // JSON objects compare by keys and values whatever the order in the file. An absent optional
    // written as null would add a key and make the two differ.
    EXPECT_EQ(json(catalog), original);
}

TEST(ModelCatalog, BadInputFailsToDecode) {
    struct Case {
        const char* what;
        std::function<void(json&)> spoil;
    };
    // The byte count rows mark the edges of what counts as an integer. 5.5 has a fraction,
    // 18,446,744,073,709,551,615 is above the signed 64-bit maximum of 9,223,372,036,854,775,807,
    // and 1e30 is whole but far larger still. The JSON library's own number conversion would cast
    // such values without complaint, so the decoder has to check them itself.
    const Case cases[] = {
        {"numeric runtime", [](json& j) { j["models"][0]["runtime"] = 3; }},
        {"missing bytes", [](json& j) { j["models"][0].erase("bytes"); }},
        {"missing verifications", [](json& j) { j["models"][0].erase("verifications"); }},
        {"missing tiers", [](json& j) { j.erase("tiers"); }},
        {"missing embed", [](json& j) { j.erase("embed"); }},
        {"missing tier context", [](json& j) { j["tiers"][0].erase("context"); }},
        {"string bytes", [](json& j) { j["models"][0]["bytes"] = "5"; }},
        {"boolean bytes", [](json& j) { j["models"][0]["bytes"] = true; }},
        {"fractional bytes", [](json& j) { j["models"][0]["bytes"] = 5.5; }},
        {"bytes beyond 64 bits", [](json& j) { j["models"][0]["bytes"] = 18'446'744'073'709'551'615ull; }},
        {"bytes as huge float", [](json& j) { j["models"][0]["bytes"] = 1e30; }},
        {"number in capabilities", [](json& j) { j["models"][0]["capabilities"] = json::array({1}); }},
        {"models not an array", [](json& j) { j["models"] = json::object(); }},
        {"tier not an object", [](json& j) { j["tiers"][0] = "t"; }},
        {"verification without purpose",
         [](json& j) { j["models"][0]["verifications"] = json::array({json::object()}); }},
        {"catalog not an object", [](json& j) { j = json::array(); }},
    };
    // The unspoiled document must decode, or the throws below would prove nothing.
    ASSERT_NO_THROW(minimalCatalog().get<ModelCatalog>());
    for (const auto& c : cases) {
        // Built anew for each row, so that only one edit is in effect at a time.
        auto spoiled = minimalCatalog();
        c.spoil(spoiled);
        EXPECT_THROW(spoiled.get<ModelCatalog>(), json::exception) << c.what;
    }
}

TEST(ModelCatalog, LenientWhereAllowed) {
    auto lenient = minimalCatalog();
    lenient["models"][0]["runtime"] = "quantumCloud";
    lenient["models"][0]["bytes"] = 7.0;           // an integral float is an integer
    lenient["models"][0]["note"] = nullptr;        // null optional is absent
    lenient["models"][0]["futureField"] = {1, 2};  // unknown keys are ignored
    lenient["tiers"][0]["main"] = "not-in-models"; // the loader does not cross-check
    // load would refuse both the unknown runtime and the unknown main model; decoding alone
    // accepts them.
    auto catalog = lenient.get<ModelCatalog>();
    EXPECT_EQ(catalog.models[0].runtime, ModelKind::hermes);
    EXPECT_EQ(catalog.models[0].bytes, 7);
    EXPECT_FALSE(catalog.models[0].note);
    EXPECT_FALSE(catalog.model(catalog.tiers[0].main));
}

TEST(ModelCatalog, AbsurdByteCountsStayInRange) {
    auto huge = minimalCatalog();
    // This is far above the limit that load enforces, so the test reaches the arithmetic by
    // decoding the JSON directly.
    huge["models"][0]["bytes"] = INT64_MAX;
    huge["models"][0]["kvBytes64K"] = INT64_MAX;
    // Without a hermes verification entries() would be empty and there would be no sum to check.
    huge["models"][0]["verifications"] = json::array({{{"purpose", "hermes-tools"}}});
    auto catalog = huge.get<ModelCatalog>();
    auto entries = catalog.entries();
    ASSERT_EQ(entries.size(), 1u);
    // Size plus kvBytes64K already exceeds the range, so the sum stops at INT64_MAX, and the
    // further 1,500,000,000 leaves it there.
    EXPECT_EQ(entries[0].estimatedPeakBytes(), INT64_MAX);
    huge["models"][0]["bytes"] = INT64_MIN;
    huge["models"][0]["kvBytes64K"] = INT64_MIN;
    // Each addition is limited separately: the two minimums stop at INT64_MIN, then 1,500,000,000
    // is added to that. Limiting only the final total would give INT64_MIN instead.
    EXPECT_EQ(huge.get<ModelCatalog>().entries()[0].estimatedPeakBytes(), INT64_MIN + 1'500'000'000);
}

TEST(ModelCatalog, LoadFailuresAreThrownNamingTheFile) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "broken.json", "{\"version\": 1,");
    // The broken file holds 14 characters, so the position given is 15, just past its end. The
    // Korean particle after a path depends on how the path ends; the temporary directory's name
    // varies, so withParticle picks it, while the one after /dev/zero can be written out. That
    // device never reaches an end when read, so it has to be turned away by its file type.
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {dir / "absent.json", (dir / "absent.json").string() + " 파일이 없다"},
        {dir / "broken.json",
         (dir / "broken.json").string() + ": JSON이 중간에 끝난다 (1번째 줄 15번째 글자)"},
        {dir.path(), withParticle(dir.path().string(), Particle::topic) + " 일반 파일이 아니다"},
        {"/dev/zero", "/dev/zero는 일반 파일이 아니다"},
    };
    for (const auto& [file, message] : cases) {
        try {
            ModelCatalog::load(file);
            // Without this, a load that wrongly succeeded would leave the row unchecked.
            ADD_FAILURE() << file;
        } catch (const QuarnError& error) {
            EXPECT_EQ(error.message, message);
        }
    }
}

TEST(ModelCatalog, BundledIsMissingWhenTheResourceFolderLacksIt) {
    quarntest::TempDir dir;
    // The override replaces the default lookup instead of adding to it: this folder is empty, and
    // bundled() must fail without falling back to the copy in the source tree. It stays set for
    // both halves of the test.
    setenv("QUARN_RESOURCE_DIR", dir.path().c_str(), 1);
    try {
        ModelCatalog::bundled();
        ADD_FAILURE() << "no error";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, "model-catalog.json is missing from the bundle");
        EXPECT_FALSE(error.isRefusal);
    }
    // A present but broken resource fails with an error naming it and the cause.
    quarntest::writeFile(dir / "model-catalog.json", "[]");
    // bundled() has to look in the folder again, so the earlier failure must not be remembered.
    // The message now has the same form as one from load, with the full path in front.
    try {
        ModelCatalog::bundled();
        ADD_FAILURE() << "no error";
    } catch (const QuarnError& error) {
        EXPECT_EQ(error.message, (dir / "model-catalog.json").string() + ": 객체여야 한다 (배열이다)");
    }
    // Later tests in this process would otherwise look for resources in a temporary directory.
    unsetenv("QUARN_RESOURCE_DIR");
}
