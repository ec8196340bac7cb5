/*
 * Checks the catalog's two small value types against fixed tables: the kinds of model runtime with
 * the properties that hang on them, and the verdict on how a peak sits within a budget. Both also
 * go through JSON, where they differ: an unknown string becomes a fallback kind, but is an error
 * as a fit. A change to a kind's order, its wire name or a Korean label fails here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Catalog/ModelKind.h"
#include "QuarnAI/Planning/ModelFit.h"

using namespace quarn;
using nlohmann::json;

TEST(ModelKind, CasesInOrderWithTheirHelpers) {
    struct Row {
        const char* raw;
        const char* title;
        std::optional<std::string> provider, key, url;
        bool local, remote, subscription, oauth;
    };
    // Rows are matched to allCases() by position, so a new kind needs its row at the same index.
    // An empty {} for provider, key or url expects no value, which is not the same as an empty
    // string.
    const Row rows[] = {
        {"anthropic", "Anthropic", "anthropic", "ANTHROPIC_API_KEY", {}, false, true, false, false},
        {"openai", "OpenAI", "openai-api", "OPENAI_API_KEY", {}, false, true, false, false},
        {"openrouter", "OpenRouter", "openrouter", "OPENROUTER_API_KEY", {}, false, true, false, false},
        {"ollama", "이 컴퓨터의 Ollama", {}, {}, "http://127.0.0.1:11534/v1", true, false, false, false},
        {"mlx", "이 컴퓨터의 MLX", {}, {}, {}, true, false, false, false},
        {"lmstudio", "이 컴퓨터의 LM Studio", {}, {}, "http://127.0.0.1:1234/v1", true, false, false, false},
        {"otherLocal",
         "이 컴퓨터의 다른 서버",
         {},
         {},
         "http://127.0.0.1:8080/v1",
         true,
         false,
         false,
         false},
        {"hermes", "Hermes 설정", {}, {}, {}, false, false, false, false},
        {"chatgpt", "ChatGPT", "openai-codex", {}, {}, false, true, true, true},
        {"grok", "Grok", "xai-oauth", {}, {}, false, true, true, true},
        {"claude", "Claude", "claude-subscription-directsdk-experimental", {}, {}, false, true, true, false},
        {"xai", "xAI", "xai", "XAI_API_KEY", {}, false, true, false, false},
    };
    // Fatal, because the loop below indexes allCases() by the row count and would read past the
    // end of a shorter list.
    ASSERT_EQ(ModelKind::allCases().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        ModelKind kind = ModelKind::allCases()[i];
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(kind.rawValue(), rows[i].raw);
        EXPECT_EQ(kind.id(), rows[i].raw);
        EXPECT_EQ(kind.title(), rows[i].title);
        EXPECT_EQ(kind.providerID(), rows[i].provider);
        EXPECT_EQ(kind.apiKeyVariable(), rows[i].key);
        EXPECT_EQ(kind.baseURL(), rows[i].url);
        EXPECT_EQ(kind.isLocal(), rows[i].local);
        EXPECT_EQ(kind.isRemote(), rows[i].remote);
        EXPECT_EQ(kind.isSubscription(), rows[i].subscription);
        EXPECT_EQ(kind.isOAuthSubscription(), rows[i].oauth);
        EXPECT_EQ(json(kind), json(rows[i].raw));
        EXPECT_EQ(json(rows[i].raw).get<ModelKind>(), kind);
    }
}

TEST(ModelKind, UnknownStringsDecodeAsHermesButOtherTypesFail) {
    EXPECT_EQ(json("someNewRuntime").get<ModelKind>(), ModelKind::hermes);
    EXPECT_EQ(json("Ollama").get<ModelKind>(), ModelKind::hermes); // case-sensitive
    EXPECT_EQ(json("").get<ModelKind>(), ModelKind::hermes);
    for (const auto& bad : {json(3), json(nullptr), json::array(), json::object(), json(true)}) {
        EXPECT_THROW(bad.get<ModelKind>(), json::exception) << bad.dump();
    }
}

TEST(ModelFit, EightyPercentRule) {
    struct Case {
        int64_t peak, budget;
        ModelFit expected;
    };
    // Up to and including 80% of the budget fits, from there to the whole budget is tight, and
    // beyond it is too big. With 10'000'000'000 the limit is 8'000'000'000, so one more is already
    // tight. A budget of zero or less holds nothing, not even a peak of 0. INT64_MAX / 10 * 8 on
    // INT64_MAX / 10 * 10 is exactly 80%, though multiplying that peak by 10 would overflow
    // int64_t.
    const Case cases[] = {
        {8'000'000'000, 10'000'000'000, ModelFit::fits},
        {8'000'000'001, 10'000'000'000, ModelFit::tight},
        {10'000'000'000, 10'000'000'000, ModelFit::tight},
        {10'000'000'001, 10'000'000'000, ModelFit::tooBig},
        {0, 0, ModelFit::tooBig},
        {1, -5, ModelFit::tooBig},
        {-1, 1, ModelFit::fits},
        // Products beyond 64 bits are still compared exactly.
        {INT64_MAX, INT64_MAX, ModelFit::tight},
        {INT64_MAX / 10 * 8, INT64_MAX / 10 * 10, ModelFit::fits},
        {INT64_MIN, 1, ModelFit::fits},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ModelFit::forPeak(c.peak, c.budget), c.expected) << c.peak << " on " << c.budget;
    }
}

TEST(ModelFit, LabelsAndStrictCoding) {
    EXPECT_EQ(ModelFit(ModelFit::fits).label(), "이 컴퓨터에 맞다");
    EXPECT_EQ(ModelFit(ModelFit::tight).label(), "빠듯하다");
    EXPECT_EQ(ModelFit(ModelFit::tooBig).label(), "이 컴퓨터에서는 돌기 어렵다");
    for (auto fit : {ModelFit::fits, ModelFit::tight, ModelFit::tooBig}) {
        EXPECT_EQ(json(ModelFit(fit)).get<ModelFit>(), fit);
    }
    // The round trip above would pass with whatever encoding both directions share, so one wire
    // string is pinned by itself.
    EXPECT_EQ(json(ModelFit(ModelFit::tooBig)), json("tooBig"));
    EXPECT_THROW(json("huge").get<ModelFit>(), json::exception);
    EXPECT_THROW(json(1).get<ModelFit>(), json::exception);
}
