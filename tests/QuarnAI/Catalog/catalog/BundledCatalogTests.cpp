/*
 * Checks the real model catalog from the source tree, not one made up for a test. A helper points
 * QUARN_RESOURCE_DIR at the source resources, loads through ModelCatalog::bundled() and clears the
 * variable again, and both content tests start from its result. The last test clears the variable
 * itself and exercises the default lookup. The environment is shared by the whole process, so a
 * value left behind would change what later lookups find.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Core/ResourceBundle.h"

using namespace quarn;

namespace {

// The catalog as shipped, read from the source tree whatever is installed on this machine.
ModelCatalog shipped() {
    setenv("QUARN_RESOURCE_DIR", (std::filesystem::path(QUARN_SOURCE_DIR) / "QuarnAI/Resources").c_str(), 1);
    auto catalog = ModelCatalog::bundled();
    unsetenv("QUARN_RESOURCE_DIR");
    return catalog;
}

} // namespace

TEST(BundledCatalog, EveryTierAndTheEmbeddingModelNameACatalogModel) {
    auto catalog = shipped();
    ASSERT_TRUE(catalog.model(catalog.embed)) << catalog.embed;
    // An empty tier list would let the loop below pass without checking anything.
    ASSERT_FALSE(catalog.tiers.empty());
    for (const auto& tier : catalog.tiers) {
        EXPECT_TRUE(catalog.model(tier.main)) << tier.id << " main " << tier.main;
        if (tier.second) {
            EXPECT_TRUE(catalog.model(*tier.second)) << tier.id << " second " << *tier.second;
        }
        EXPECT_GT(tier.context, 0) << tier.id;
    }
}

TEST(BundledCatalog, HoldsTheExpectedModelsAndTiers) {
    auto catalog = shipped();
    for (const char* tag : {"qwen3.5:2b", "qwen3.5:4b", "gemma4:31b"}) {
        auto model = catalog.model(tag);
        ASSERT_TRUE(model) << tag;
        EXPECT_TRUE(model->supportsTools()) << tag;
        EXPECT_GT(model->bytes, 1'000'000'000) << tag;
        // A model without a context length counts as 0 and fails here.
        EXPECT_GT(model->contextLength.value_or(0), 8192) << tag;
    }
    auto embed = catalog.model(catalog.embed);
    EXPECT_EQ(embed->title, "Qwen3 임베딩");
    EXPECT_EQ(embed->family, "qwen3");
    EXPECT_TRUE(embed->supportsEmbedding());

    EXPECT_EQ(catalog.tierForMemoryGB(8)->main, "qwen3.5:2b");
    EXPECT_EQ(catalog.tierForMemoryGB(16)->main, "qwen3.5:4b");
    // Each of these sizes is itself a tier limit, so 24 must land on the 24 tier and not on the
    // next one up.
    for (int64_t memory : {16, 24, 32, 48, 64}) {
        EXPECT_EQ(catalog.tierForMemoryGB(memory)->maxMemoryGB, memory);
    }
    for (int64_t memory : {64, 96, 128, 512}) {
        EXPECT_EQ(catalog.tierForMemoryGB(memory)->second, "gemma4:31b") << memory;
    }
    // Holds for an absent second model as well as for a different one.
    EXPECT_NE(catalog.tierForMemoryGB(48)->second, "gemma4:31b");
}

TEST(BundledCatalog, FoundBesideTheSourcesWithoutAnOverride) {
    unsetenv("QUARN_RESOURCE_DIR");
    auto file = ResourceBundle::file("model-catalog.json");
    ASSERT_TRUE(file);
    EXPECT_NO_THROW(ModelCatalog::bundled());
    EXPECT_FALSE(ResourceBundle::file("no-such-resource.json"));
}
