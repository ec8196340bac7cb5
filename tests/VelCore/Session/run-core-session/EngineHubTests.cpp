/*
 * Checks how an engine hub maps roles to model engines from a plan, a catalog and the presence of
 * an on-device model. The helpers build these inputs in memory, and most checks compare the label
 * ids of the chosen engines instead of running a model. Further tests cover the fallback for
 * requests an engine cannot take, the switch for running models together, and the runner names
 * read from a fake server's model list.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeOllama.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnSupport/KeyValueStore.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "common/ClosedPort.h"

namespace {

using quarn::EngineLabel;
using quarn::ModelInfo;
using quarn::ModelPlan;
using vel::EngineHub;
using vel::EngineRole;

const std::string kApple = EngineLabel::apple().id;
std::string local(const std::string& tag) {
    return "ollama." + tag;
}

ModelInfo model(const std::string& id, bool tools = false, bool vision = false) {
    return ModelInfo::ollama(id, id, "family", 1'000'000, "license", std::nullopt, tools, vision, false);
}

std::shared_ptr<const vel::Catalog> catalogOf(std::vector<ModelInfo> models,
                                              std::vector<quarn::ModelTier> tiers) {
    // The folder need not exist: models and tiers are filled in by hand before the catalog is
    // handed out as const.
    auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
    catalog->models.models = std::move(models);
    catalog->models.tiers = std::move(tiers);
    return catalog;
}

// The default tier "t" is also the id given to the tiers in the careful-role test. The two must
// match, since the plan names its tier only by this id.
ModelPlan planOf(std::string main, std::optional<std::string> second, std::string tier = "t",
                 int64_t context = 8192) {
    ModelPlan plan;
    plan.tier = std::move(tier);
    plan.main = std::move(main);
    plan.second = std::move(second);
    plan.embed = "embed:1";
    plan.context = context;
    return plan;
}

std::shared_ptr<EngineHub> hubOf(ModelPlan plan, bool apple,
                                 std::shared_ptr<const vel::Catalog> catalog = nullptr,
                                 std::string base = "http://127.0.0.1:9") {
    // A null catalog stands for one small and two larger models without tiers, which is enough for
    // tests that look only at the plan and the on-device model.
    if (!catalog) catalog = catalogOf({model("qwen3.5:4b"), model("big:27b"), model("side:12b")}, {});
    return std::make_shared<EngineHub>(std::move(catalog), std::move(plan),
                                       quarn::OllamaClient(std::move(base)), apple, true);
}

// The hub's order is kept, so the expected lists fix the order as well as the engines.
std::vector<std::pair<std::string, std::string>> distinct(const EngineHub& hub) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [role, engine] : hub.distinctEngines())
        pairs.emplace_back(std::string(vel::rawValue(role)), engine->label().id);
    return pairs;
}

// The cases are filled by position. Swapping two members of the same type, such as `main` and
// `second`, would still compile but compare the wrong roles.
struct RoleCase {
    std::string name;
    ModelPlan plan;
    bool apple;
    std::string main, second, fast;
    std::optional<std::string> shownMain, shownSecond;
    std::vector<std::pair<std::string, std::string>> distinct;
};

TEST(EngineHub, RolesShownModelsAndDistinctEnginesFollowPlanAndOnDeviceModel) {
    // With an on-device model, the small qwen3.5:4b gives up the main role to it and serves as
    // second unless the plan names its own second. The large big:27b keeps the main role. Without
    // an on-device model, a plan with only a main model uses it for the three roles.
    const std::vector<RoleCase> cases{
        {"small main, on-device",
         planOf("qwen3.5:4b", std::nullopt),
         true,
         kApple,
         local("qwen3.5:4b"),
         kApple,
         std::nullopt,
         "qwen3.5:4b",
         {{"fast", kApple}, {"second", local("qwen3.5:4b")}}},
        {"small main with second, on-device",
         planOf("qwen3.5:4b", "side:12b"),
         true,
         kApple,
         local("side:12b"),
         kApple,
         std::nullopt,
         "qwen3.5:4b",
         {{"fast", kApple}, {"second", local("side:12b")}}},
        {"small main, no on-device",
         planOf("qwen3.5:4b", std::nullopt),
         false,
         local("qwen3.5:4b"),
         local("qwen3.5:4b"),
         local("qwen3.5:4b"),
         "qwen3.5:4b",
         std::nullopt,
         {{"fast", local("qwen3.5:4b")}}},
        {"large main with second, on-device",
         planOf("big:27b", "side:12b"),
         true,
         local("big:27b"),
         local("side:12b"),
         kApple,
         "big:27b",
         "side:12b",
         {{"fast", kApple}, {"main", local("big:27b")}, {"second", local("side:12b")}}},
        {"large main, on-device",
         planOf("big:27b", std::nullopt),
         true,
         local("big:27b"),
         kApple,
         kApple,
         "big:27b",
         std::nullopt,
         {{"fast", kApple}, {"main", local("big:27b")}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto hub = hubOf(test.plan, test.apple);
        EXPECT_EQ(hub->engine(EngineRole::main)->label().id, test.main);
        EXPECT_EQ(hub->engine(EngineRole::second)->label().id, test.second);
        EXPECT_EQ(hub->engine(EngineRole::fast)->label().id, test.fast);
        // The shown models are not simply the engines' ids: in the second case the second role
        // runs side:12b while the shown second model is qwen3.5:4b.
        EXPECT_EQ(hub->roleModels(), std::make_pair(test.shownMain, test.shownSecond));
        // An engine is listed once, under the first of fast, main and second that uses it. With
        // big:27b alone, the on-device engine appears as fast and not again as second.
        EXPECT_EQ(distinct(*hub), test.distinct);
    }
}

TEST(EngineHub, CarefulRoleTakesTheLargeModelOnlyOnALargeEnoughTier) {
    auto tier = [](int64_t gb) { return quarn::ModelTier{"t", "T", gb, "big:27b", std::nullopt, 8192}; };
    struct Case {
        std::string name;
        std::vector<ModelInfo> models;
        std::vector<quarn::ModelTier> tiers;
        std::string careful;
    };
    // gemma4:31b is taken only if the catalog lists it and the plan's tier is found and large
    // enough; 64 passes and 48 does not. In the other cases the role falls back to the plan's main
    // model.
    const std::vector<Case> cases{
        {"64 GiB tier", {model("big:27b"), model("gemma4:31b")}, {tier(64)}, "gemma4:31b"},
        {"48 GiB tier", {model("big:27b"), model("gemma4:31b")}, {tier(48)}, "big:27b"},
        {"tier missing", {model("big:27b"), model("gemma4:31b")}, {}, "big:27b"},
        {"no gemma entry", {model("big:27b")}, {tier(128)}, "big:27b"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto hub = hubOf(planOf("big:27b", std::nullopt), false, catalogOf(test.models, test.tiers));
        EXPECT_EQ(hub->carefulModel(), test.careful);
        EXPECT_EQ(hub->engine(EngineRole::careful)->label().id, local(test.careful));
    }
    auto mainIsCareful =
        hubOf(planOf("gemma4:31b", std::nullopt), false, catalogOf({model("gemma4:31b")}, {tier(128)}));
    EXPECT_EQ(mainIsCareful->carefulModel(), "gemma4:31b");
}

TEST(EngineHub, RequestsAnEngineCannotTakeFallBackToTheMainLocalEngine) {
    auto catalog = catalogOf({model("qwen3.5:4b"), model("side:12b")}, {});
    // The catalog models here are made with the default flags, so they claim neither tools nor
    // vision. The main local engine is therefore the fallback whatever it declares.
    auto picture = quarn::TextRequest::fromPrompt(std::nullopt, "사진", {"png-bytes"}, 0, std::nullopt);
    auto withTools = quarn::TextRequest::fromPrompt(std::nullopt, "장부", {}, 0, std::nullopt);
    withTools.tools.push_back(quarn::ToolSpec{"sum", "더하기", {}});

    auto appleFirst = hubOf(planOf("qwen3.5:4b", "side:12b", "t", 6024), true, catalog);
    EXPECT_EQ(appleFirst->engine(EngineRole::fast, picture)->label().id, local("qwen3.5:4b"));
    EXPECT_EQ(appleFirst->engine(EngineRole::main, withTools)->label().id, local("qwen3.5:4b"));

    // The plan's context 6024 leaves an input budget of 5000 tokens; 8000 characters estimate exactly 5000.
    auto exactly = quarn::TextRequest::fromPrompt(std::nullopt, std::string(8000, 'a'), {}, 0, std::nullopt);
    // 8000 characters for 5000 tokens is 5/8 of a token per character. At that rate 8002 gives
    // 5001.25, over the budget even if the fraction is dropped, while 8001 would give 5000.625.
    auto over = quarn::TextRequest::fromPrompt(std::nullopt, std::string(8002, 'a'), {}, 0, std::nullopt);
    ASSERT_EQ(exactly.estimatedTokens(), 5000);
    // An estimate equal to the budget still fits; only a larger one leaves the second engine.
    EXPECT_EQ(appleFirst->engine(EngineRole::second, exactly)->label().id, local("side:12b"));
    EXPECT_EQ(appleFirst->engine(EngineRole::second, over)->label().id, local("qwen3.5:4b"));
    // The on-device model takes short text.
    auto shortText = quarn::TextRequest::fromPrompt(std::nullopt, "안녕", {}, 0, std::nullopt);
    EXPECT_EQ(appleFirst->engine(EngineRole::fast, shortText)->label().id, kApple);
}

TEST(EngineHub, RoleNamesAreExactAndTitled) {
    EXPECT_EQ(vel::engineRoleFromRawValue("careful"), EngineRole::careful);
    // Matching is case-sensitive, and unknown or empty text gives no role rather than a default
    // one.
    EXPECT_EQ(vel::engineRoleFromRawValue("Main"), std::nullopt);
    EXPECT_EQ(vel::engineRoleFromRawValue(""), std::nullopt);
    std::vector<std::string> titles;
    for (EngineRole role : vel::allEngineRoles())
        titles.emplace_back(vel::title(role));
    EXPECT_EQ(titles, (std::vector<std::string>{"주 모델", "두 번째 모델", "빠른 모델", "신중한 모델"}));
    // size() counts bytes, not characters, so a reworded note of another length fails here.
    EXPECT_EQ(std::string(EngineHub::oneAtATimeNote).size(), 97u);
}

TEST(EngineHub, RunTogetherFollowsTheStoredSwitchElseFortyEightGiB) {
    const int64_t gib = 1LL << 30;
    struct Case {
        std::optional<bool> stored;
        int64_t memory;
        bool together;
    };
    for (const auto& test : std::vector<Case>{{std::nullopt, 48 * gib, true},
                                              {std::nullopt, 47 * gib, false},
                                              {false, 128 * gib, false},
                                              {true, 16 * gib, true}}) {
        auto defaults = quarn::KeyValueStore::inMemory();
        // Written only when the case has a value, since an absent key differs from a stored false:
        // absent lets memory decide, with 48 GiB already enough, while false wins even at 128 GiB.
        if (test.stored) defaults->set("runTogether", *test.stored);
        EXPECT_EQ(EngineHub::runsTogether(*defaults, test.memory), test.together) << test.memory;
    }
}

TEST(EngineHub, RunnersComeFromTheServerFirstEntryWinsAndAFailedListingKeepsThem) {
    fakeollama::FakeOllama server(
        nlohmann::json{{"models",
                        {{{"name", "side:12b"}, {"details", {{"runner", "mlx"}}}},
                         {{"name", "side:12b"}, {"details", {{"runner", "llama.cpp"}}}},
                         {{"name", "qwen3.5:4b"}}}}});
    auto hub = hubOf(planOf("qwen3.5:4b", "side:12b"), false, nullptr, server.baseURL());
    EXPECT_EQ(hub->localEngine("side:12b")->runner(), std::nullopt);
    // The refresh runs as a task; without waiting for it the checks below could run before the
    // list has arrived.
    hub->refreshRunners().get();
    EXPECT_EQ(hub->localEngine("side:12b")->runner(), std::optional<std::string>("mlx"));
    // A model listed without a runner keeps the plain label: no dangling " ·".
    EXPECT_EQ(hub->localEngine("qwen3.5:4b")->runner(), std::nullopt);
    EXPECT_EQ(hub->localEngine("qwen3.5:4b")->label().detail, "Ollama");
    EXPECT_EQ(hub->localEngine("side:12b")->label().detail, "Ollama · MLX");
    EXPECT_EQ(hub->localEngine("qwen3.5:4b")->context(), 8192);

    quarntest::ClosedPort closed;
    auto unreachable = hubOf(planOf("qwen3.5:4b", std::nullopt), false, nullptr,
                             "http://127.0.0.1:" + std::to_string(closed.port()));
    // Puts a runner in directly so that there is something to lose. The refresh against the closed
    // port must then finish without throwing and leave the map as it was.
    unreachable->adoptRunners({quarn::OllamaModel{"qwen3.5:4b", 1, {}, {}, "mlx", {}}});
    unreachable->refreshRunners().get();
    EXPECT_EQ(unreachable->runners(), (std::map<std::string, std::string>{{"qwen3.5:4b", "mlx"}}));
}

} // namespace
