/*
 * Checks the conversion between a catalog model (ModelInfo) and its flat form (ModelCatalogEntry)
 * in both directions, along with capability lookup and hashing. fromInfo may give nothing: the
 * runtime and the verifications decide whether a model becomes an entry, and unset sizes fall back
 * to another field or to zero. fromEntry goes the other way and must keep enough for fromInfo to
 * rebuild an equal entry. The last tests read a small catalog file and check the hashing and
 * equality that unordered sets rely on.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include <nlohmann/json.hpp>

#include "QuarnAI/Catalog/ModelCatalog.h"

using namespace quarn;
using nlohmann::json;

namespace {

// Leaves sizeBytes, contextLength, kvBytes64K and peakBytes unset, which is the state the fallback
// test needs. The id contains a colon, the same character that id() puts between runtime and name.
ModelInfo localModel(ModelKind runtime, std::vector<ModelVerification> verifications) {
    ModelInfo info;
    info.id = "m:1";
    info.runtime = runtime;
    info.title = "M";
    info.family = "f";
    info.bytes = 4'000'000'000;
    info.capabilities = {"tools"};
    info.license = "MIT";
    info.verifications = std::move(verifications);
    return info;
}

// The mac member sits between date and seconds and stays empty here.
ModelVerification verification(std::string purpose, std::optional<std::string> text = {},
                               std::optional<std::string> date = {}, std::optional<int64_t> seconds = {}) {
    return ModelVerification{std::move(purpose), std::move(text), std::move(date), std::nullopt, seconds};
}

} // namespace

// Only the mlx and ollama rows can give an entry, and only with a hermes purpose among the
// verifications; the first such one supplies the values. For hermes-tools, verified is the text,
// else the date, else an empty string. For hermes-untested and hermes-other it stays unset, even
// when a text is present. In the row with three verifications, dravik-demo is skipped,
// hermes-other gives the 3 seconds, and the later hermes-tools has no effect.
TEST(ModelCatalogEntry, FlatteningFollowsTheFirstHermesVerification) {
    struct Case {
        const char* what;
        ModelKind runtime;
        std::vector<ModelVerification> verifications;
        bool hasEntry;
        // Unset and empty differ: an empty string still means that hermes-tools was found, just
        // with neither text nor date.
        std::optional<std::string> verified;
        std::optional<int64_t> seconds;
    };
    const Case cases[] = {
        {"untested mlx",
         ModelKind::mlx,
         {verification("hermes-untested", "x", "d", 9)},
         true,
         std::nullopt,
         9},
        {"tools with date",
         ModelKind::mlx,
         {verification("hermes-tools", {}, "2025-05-01")},
         true,
         "2025-05-01",
         {}},
        {"tools with text",
         ModelKind::ollama,
         {verification("hermes-tools", "passed", "2025")},
         true,
         "passed",
         {}},
        {"tools bare", ModelKind::ollama, {verification("hermes-tools")}, true, "", {}},
        {"demo only", ModelKind::ollama, {verification("dravik-demo", "ok")}, false, {}, {}},
        {"no verification", ModelKind::ollama, {}, false, {}, {}},
        {"first hermes wins",
         ModelKind::ollama,
         {verification("dravik-demo"), verification("hermes-other", "t", {}, 3),
          verification("hermes-tools", "t")},
         true,
         std::nullopt,
         3},
        {"openai", ModelKind::openai, {verification("hermes-tools", "ok")}, false, {}, {}},
        {"lmstudio", ModelKind::lmstudio, {verification("hermes-tools", "ok")}, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto entry = ModelCatalogEntry::fromInfo(localModel(c.runtime, c.verifications));
        ASSERT_EQ(entry.has_value(), c.hasEntry);
        // Rows that expect no entry have no fields to compare.
        if (!entry) continue;
        EXPECT_EQ(entry->verified, c.verified);
        EXPECT_EQ(entry->firstAnswerSeconds, c.seconds);
        EXPECT_EQ(entry->kind, c.runtime);
    }
}

TEST(ModelCatalogEntry, FlatFieldsFallBack) {
    auto info = localModel(ModelKind::ollama, {verification("hermes-tools", "ok")});
    info.note = "n";
    auto bare = *ModelCatalogEntry::fromInfo(info);
    EXPECT_EQ(bare.name, "m:1");
    // Only the first colon separates runtime from name; the one inside the name is kept as it is.
    EXPECT_EQ(bare.id(), "ollama:m:1");
    EXPECT_EQ(bare.title, "M");
    // With sizeBytes unset, the value of bytes is used.
    EXPECT_EQ(bare.sizeBytes, 4'000'000'000);
    EXPECT_EQ(bare.contextLength, 0);
    EXPECT_EQ(bare.kvBytes64K, 0);
    // Unlike the context length and kvBytes64K, a missing peak doesn't become 0. It stays absent,
    // so estimatedPeakBytes() knows to compute one.
    EXPECT_FALSE(bare.peakBytes);
    EXPECT_EQ(bare.note, "n");

    // Differs from bytes, so the check below can tell which of the two was used.
    info.sizeBytes = 3'900'000'000;
    info.contextLength = 65536;
    info.kvBytes64K = 2'000'000'000;
    info.peakBytes = 7'000'000'000;
    auto full = *ModelCatalogEntry::fromInfo(info);
    EXPECT_EQ(full.sizeBytes, 3'900'000'000);
    EXPECT_EQ(full.contextLength, 65536);
    EXPECT_EQ(full.kvBytes64K, 2'000'000'000);
    EXPECT_EQ(full.peakBytes, 7'000'000'000);
}

TEST(ModelCatalogEntry, EstimatedPeak) {
    ModelCatalogEntry entry;
    entry.sizeBytes = 5'000'000'000;
    entry.kvBytes64K = 2'000'000'000;
    // 5,000,000,000 of size plus 2,000,000,000 of kvBytes64K plus a fixed 1,500,000,000 makes
    // 8,500,000,000.
    EXPECT_EQ(entry.estimatedPeakBytes(), 8'500'000'000);
    // A recorded peak replaces the estimate even when it is lower.
    entry.peakBytes = 6'000'000'000;
    EXPECT_EQ(entry.estimatedPeakBytes(), 6'000'000'000);
}

TEST(ModelCatalogEntry, RoundTripsThroughTheCatalogForm) {
    ModelCatalogEntry verified{ModelKind::mlx, "mlx-community/x", "X", 5, 4096, 7, 9, "passed", "note", 12};
    auto info = ModelInfo::fromEntry(verified);
    EXPECT_EQ(info.id, "mlx-community/x");
    EXPECT_EQ(info.runtime, ModelKind::mlx);
    // An entry has no place for family, license or shape, so they come back empty or unset. Its
    // single size fills both bytes and sizeBytes.
    EXPECT_EQ(info.family, "");
    EXPECT_EQ(info.bytes, 5);
    EXPECT_EQ(info.sizeBytes, 5);
    EXPECT_EQ(info.capabilities, std::vector<std::string>{"tools"});
    EXPECT_EQ(info.license, "");
    EXPECT_FALSE(info.shape);
    ASSERT_EQ(info.verifications.size(), 1u);
    EXPECT_EQ(info.verifications[0], (ModelVerification{"hermes-tools", "passed", {}, {}, 12}));
    // Compares an optional with a plain value, so a missing entry fails here too.
    EXPECT_EQ(ModelCatalogEntry::fromInfo(info), verified);

    auto unverified = verified;
    unverified.verified.reset();
    auto untested = ModelInfo::fromEntry(unverified);
    // Without a verified text the purpose becomes hermes-untested, and the 12 seconds are still
    // carried. That purpose is what lets fromInfo return an unset verified instead of an empty
    // one.
    EXPECT_EQ(untested.verifications[0], (ModelVerification{"hermes-untested", {}, {}, {}, 12}));
    EXPECT_EQ(ModelCatalogEntry::fromInfo(untested), unverified);

    // Both entries have the same kind and name, and neither fromEntries nor entries() merges them.
    // A catalog built this way has no tiers, so load would refuse it if it were written to a file.
    auto catalog = ModelCatalog::fromEntries(3, {verified, unverified});
    EXPECT_EQ(catalog.version, 3);
    EXPECT_EQ(catalog.embed, "");
    EXPECT_TRUE(catalog.tiers.empty());
    EXPECT_EQ(catalog.entries(), (std::vector<ModelCatalogEntry>{verified, unverified}));

    EXPECT_EQ(json(verified).get<ModelCatalogEntry>(), verified);
    // An unset verified is left out of the JSON, not written as null.
    EXPECT_FALSE(json(unverified).contains("verified"));
    // An entry that stops after contextLength is refused. Decoding is stricter here than fromInfo,
    // which fills gaps such as a missing kvBytes64K with 0.
    EXPECT_THROW(json::parse(R"({"kind":"mlx","name":"n","title":"t","sizeBytes":1,"contextLength":1})")
                     .get<ModelCatalogEntry>(),
                 json::exception);
}

TEST(ModelInfo, FactoryAndCapabilities) {
    auto all = ModelInfo::ollama("a", "A", "fam", 10, "MIT", "dense", true, true, true);
    EXPECT_EQ(all.runtime, ModelKind::ollama);
    // The factory adds capabilities in this fixed order, and the vector comparison depends on it.
    EXPECT_EQ(all.capabilities, (std::vector<std::string>{"tools", "vision", "embedding"}));
    EXPECT_EQ(all.shape, "dense");
    EXPECT_FALSE(all.sizeBytes);
    EXPECT_FALSE(all.contextLength);
    EXPECT_TRUE(all.verifications.empty());
    EXPECT_TRUE(all.supportsTools() && all.supportsVision() && all.supportsEmbedding());

    auto embedding = ModelInfo::ollama("e", "E", "fam", 1, "MIT", std::nullopt, false, false, true);
    EXPECT_EQ(embedding.capabilities, std::vector<std::string>{"embedding"});
    EXPECT_FALSE(embedding.supportsTools());
    EXPECT_FALSE(embedding.supportsVision());

    auto odd = embedding;
    // Capabilities match exactly: neither a capital letter nor a trailing space is forgiven.
    odd.capabilities = {"Tools", "vision "};
    EXPECT_FALSE(odd.supportsTools());
    EXPECT_FALSE(odd.supportsVision());

    odd.verifications = {{"dravik-demo", "first", {}, {}, {}}, {"dravik-demo", "second", {}, {}, {}}};
    // Two verifications share this purpose, and the earlier one is returned.
    EXPECT_EQ(odd.verification(ModelVerification::appDemo)->text, "first");
    EXPECT_FALSE(odd.verification(ModelVerification::hermesTools));
}

TEST(ModelCatalog, EntriesOfTheSmallCatalog) {
    auto catalog = ModelCatalog::load(std::filesystem::path(QUARN_SOURCE_DIR) /
                                      "tests/QuarnAI/data/small-model-catalog.json");
    auto entries = catalog.entries();
    // The file holds five models; the other three give no entry.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].id(), "ollama:chat:small");
    EXPECT_EQ(entries[0].verified, "tool calls passed");
    EXPECT_EQ(entries[0].firstAnswerSeconds, 40);
    EXPECT_EQ(entries[1].id(), "mlx:chat:large");
    EXPECT_EQ(entries[1].verified, "2025-06-02");
    EXPECT_EQ(entries[1].sizeBytes, 8'500'000'000);
}

TEST(ModelInfo, EqualValuesHashAlikeAndSetsKeepOnlyDistinctOnes) {
    auto info = ModelInfo::ollama("a", "A", "fam", 10, "MIT", "dense", true, false, false);
    info.verifications = {{"hermes-tools", "ok", "2025", "M4", 7}};
    auto copy = info;
    EXPECT_EQ(std::hash<ModelInfo>{}(copy), std::hash<ModelInfo>{}(info));
    EXPECT_EQ(std::hash<ModelVerification>{}(copy.verifications[0]),
              std::hash<ModelVerification>{}(info.verifications[0]));
    auto otherVerification = info;
    // A change deep inside the nested list must still make the models unequal, so equality has to
    // compare the verifications field by field.
    otherVerification.verifications[0].mac = "M1";
    auto otherRuntime = info;
    otherRuntime.runtime = ModelKind::mlx;
    // Four values go in and three stay, because copy equals info. If equal values hashed
    // differently, the set could keep both.
    std::unordered_set<ModelInfo> models{info, copy, otherVerification, otherRuntime};
    EXPECT_EQ(models.size(), 3u);

    ModelTier tier{"t", "T", 16, "a", std::nullopt, 8192};
    auto withSecond = tier;
    withSecond.second = "b";
    std::unordered_set<ModelTier> tiers{tier, tier, withSecond};
    EXPECT_EQ(tiers.size(), 2u);
    EXPECT_EQ(std::hash<ModelTier>{}(ModelTier(tier)), std::hash<ModelTier>{}(tier));
}
