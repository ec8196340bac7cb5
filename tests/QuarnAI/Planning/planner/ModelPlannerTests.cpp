/*
 * Covers how a plan of main, second and embedding model is derived from a machine and a catalog.
 * Rounded memory picks the tier, the GPU budget may lower it, and then free disk may drop the
 * second model and lower the tier further. Each deviation adds a Korean sentence to the reasons,
 * in the order the steps happen, and a last one may say that no on-device model can give the
 * second opinion. The tests compare whole reason lists, so both wording and order are fixed here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnAI/Planning/ModelPlanner.h"

using namespace quarn;
using nlohmann::json;
using AI = MacProfile::AppleIntelligence;

namespace {

constexpr int64_t GiB = 1LL << 30;
// A fixed time lets whole plans be compared with ==. It is also the 2025-06-15T15:06:40Z that the
// coding test expects.
const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));

ModelInfo model(std::string id, std::string title, int64_t bytes) {
    return ModelInfo::ollama(std::move(id), std::move(title), "f", bytes, "MIT", std::nullopt, true, false,
                             false);
}

// Tiers listed out of order on purpose.
ModelCatalog testCatalog() {
    ModelCatalog catalog;
    catalog.version = 1;
    catalog.embed = "e";
    // Tests change entries by position: models[2] is m and models[3] is l. Keep this order when
    // adding models.
    catalog.models = {model("e", "임베딩", 500'000'000), model("s", "작은", 1'000'000'000),
                      model("m", "중간", 5'000'000'000), model("l", "큰", 20'000'000'000),
                      model("s2", "둘째", 3'000'000'000)};
    // tiers[0] has to stay t64, because a test replaces its main model by index. The planner must
    // find the right tier by memory, not by position.
    catalog.tiers = {
        {"t64", "64GB", 64, "l", "s2", 65536},
        {"t8", "8GB", 8, "s", std::nullopt, 8192},
        {"t32", "32GB", 32, "m", "s", 32768},
    };
    return catalog;
}

// A gpuBudget or freeDisk of 0 stands for an unknown figure and switches that check off, so a test
// can look at one limit alone. The GPU cores stay unset, which selects the wording about memory
// for models instead of GPU memory.
MacProfile machine(int64_t memoryGB, int64_t gpuBudget, int64_t freeDisk, AI state = AI::available()) {
    auto profile = MacProfile::make("Apple M4", std::nullopt, memoryGB * GiB, gpuBudget);
    profile.freeDiskBytes = freeDisk;
    profile.appleIntelligence = state;
    return profile;
}

} // namespace

// 15.5 GiB rounds to 16 and reaches t16, while 15.49 GiB rounds to 15. Cutting off the fraction
// would put both in t15.
TEST(ModelPlanner, MemoryRoundsHalfAwayFromZero) {
    auto catalog = testCatalog();
    catalog.tiers = {{"t15", "15", 15, "s", std::nullopt, 1}, {"t16", "16", 16, "m", std::nullopt, 2}};
    auto profile = machine(0, 0, 0);
    profile.memoryBytes = static_cast<int64_t>(15.5 * GiB);
    EXPECT_EQ(ModelPlanner::plan(profile, catalog, {}, now).tier, "t16");
    profile.memoryBytes = static_cast<int64_t>(15.49 * GiB);
    EXPECT_EQ(ModelPlanner::plan(profile, catalog, {}, now).tier, "t15");
}

// The embedding model also serves as main model here, with a context of 8192. The tiny budget, the
// tiny disk and the switched-off on-device model add no further reasons.
TEST(ModelPlanner, NoTiersGivesTheNonePlanWhateverTheMachine) {
    auto catalog = testCatalog();
    catalog.tiers.clear();
    auto plan = ModelPlanner::plan(machine(16, 1, 1, AI::off("x")), catalog, {}, now);
    EXPECT_EQ(plan, (ModelPlan{"none", "-", "e", std::nullopt, "e", 8192, {"등급표가 비어 있다"}, now}));
}

// modelNames lists the embedding model first, then main, then second.
TEST(ModelPlanner, PlainTierWithoutDeviations) {
    auto plan = ModelPlanner::plan(machine(64, 0, 0), testCatalog(), {}, now);
    EXPECT_EQ(plan, (ModelPlan{"t64", "64GB", "l", "s2", "e", 65536, {}, now}));
    EXPECT_EQ(plan.modelNames(), (std::vector<std::string>{"e", "l", "s2"}));
}

// A tier is kept while its main model takes at most 60 % of the budget. For l with 20e9 bytes, 60
// % of 33,333,333,334 is just above 20e9 and 60 % of 33,333,333,333 just below. The sentence shows
// the budget in units of 2^30 bytes, hence 31 GB. With a budget of 1e9, even s at 1e9 is over the
// limit, but there is no lower tier, so t8 stays and no sentence is added for it.
TEST(ModelPlanner, GpuStepDownAtSixtyPercentOfTheBudget) {
    struct Case {
        const char* what;
        int64_t budget;
        std::string tier;
        std::vector<std::string> reasons;
    };
    const Case cases[] = {
        {"no budget never steps", 0, "t64", {}},
        {"negative budget never steps", -1, "t64", {}},
        {"budget just large enough", 33'333'333'334, "t64", {}},
        {"budget just too small",
         33'333'333'333,
         "t32",
         {"큰은 이 컴퓨터의 모델에 쓸 메모리 예산(31 GB)에 비해 커서 한 등급 낮췄어요"}},
        {"two steps, then the lowest tier stays",
         1'000'000'000,
         "t8",
         {"큰은 이 컴퓨터의 모델에 쓸 메모리 예산(1 GB)에 비해 커서 한 등급 낮췄어요",
          "중간은 이 컴퓨터의 모델에 쓸 메모리 예산(1 GB)에 비해 커서 한 등급 낮췄어요"}},
    };
    for (const auto& c : cases) {
        auto plan = ModelPlanner::plan(machine(64, c.budget, 0), testCatalog(), {}, now);
        EXPECT_EQ(plan.tier, c.tier) << c.what;
        EXPECT_EQ(plan.reasons, c.reasons) << c.what;
    }
    // A machine with a GPU of its own calls the budget the GPU's.
    auto withGPU = machine(64, 33'333'333'333, 0);
    withGPU.gpuCores = 40;
    EXPECT_EQ(
        ModelPlanner::plan(withGPU, testCatalog(), {}, now).reasons,
        std::vector<std::string>{"큰은 이 컴퓨터의 GPU 메모리 예산(31 GB)에 비해 커서 한 등급 낮췄어요"});
    // Tiers that share a main model give it up once, said once.
    auto shared = testCatalog();
    shared.tiers.push_back({"t48", "48GB", 48, "l", "s2", 65536});
    // The way down now passes t48, which also has l as its main model. That step changes nothing
    // for the user and adds no sentence, so there are still two.
    EXPECT_EQ(ModelPlanner::plan(machine(64, 1'000'000'000, 0), shared, {}, now).reasons,
              (std::vector<std::string>{
                  "큰은 이 컴퓨터의 모델에 쓸 메모리 예산(1 GB)에 비해 커서 한 등급 낮췄어요",
                  "중간은 이 컴퓨터의 모델에 쓸 메모리 예산(1 GB)에 비해 커서 한 등급 낮췄어요"}));
    // 6,000,000,000 of a 10,000,000,000 budget is exactly 60 %: kept; one byte more steps down.
    auto catalog = testCatalog();
    catalog.models[3].bytes = 6'000'000'000;
    EXPECT_EQ(ModelPlanner::plan(machine(64, 10'000'000'000, 0), catalog, {}, now).tier, "t64");
    catalog.models[3].bytes = 6'000'000'001;
    EXPECT_EQ(ModelPlanner::plan(machine(64, 10'000'000'000, 0), catalog, {}, now).tier, "t32");
}

// A main model without a catalog entry has no size to compare, so even a budget of 1 byte leaves
// the tier alone. The plan passes the id on as it stands.
TEST(ModelPlanner, UnknownMainModelNeverStepsDownForTheGpu) {
    auto catalog = testCatalog();
    catalog.tiers[0].main = "not-in-catalog";
    auto plan = ModelPlanner::plan(machine(64, 1, 0), catalog, {}, now);
    EXPECT_EQ(plan.tier, "t64");
    EXPECT_EQ(plan.main, "not-in-catalog");
    EXPECT_TRUE(plan.reasons.empty());
}

TEST(ModelPlanner, SecondModelIsDroppedBeforeAnyStepDownAndStaysDropped) {
    // Needs with the margin: t64 with second 27.17e9, without 23.87e9; t32 without second 7.37e9.
    auto kept = ModelPlanner::plan(machine(64, 0, 25'000'000'000), testCatalog(), {}, now);
    EXPECT_EQ(kept.tier, "t64");
    EXPECT_FALSE(kept.second);
    EXPECT_EQ(kept.reasons, (std::vector<std::string>{
                                "디스크 여유(25 GB)가 모자라 두 번째 모델 대신 Apple Intelligence를 써요"}));

    // With its own second model s, t32 would need (1.2e9 + 0.5e9 + 5e9 + 1e9) * 1.1 = 8.47e9 and
    // would fit in 10e9. It is left out all the same, because dropping the second model holds for
    // the rest of the planning.
    auto lower = ModelPlanner::plan(machine(64, 0, 10'000'000'000), testCatalog(), {}, now);
    EXPECT_EQ(lower.tier, "t32");
    EXPECT_EQ(lower.main, "m");
    EXPECT_FALSE(lower.second); // t32's own second is not taken
    EXPECT_EQ(lower.reasons, (std::vector<std::string>{
                                 "디스크 여유(10 GB)가 모자라 두 번째 모델 대신 Apple Intelligence를 써요",
                                 "디스크 여유가 모자라 큰 대신 중간을 골랐어요",
                             }));
}

// With nothing to download, the need is the reserve with its margin, 1.2e9 * 1.1 = 1.32e9. One
// byte less and no lower tier can help, so the plan goes down to t8 and then reports the shortage.
// As the on-device model is not ready, the first sentence does not offer it as a replacement and
// the last one gives the second opinion to the main model.
TEST(ModelPlanner, EverythingInstalledStillNeedsTheReserve) {
    std::set<std::string> installed{"e", "s", "m", "l", "s2"};
    auto tight =
        ModelPlanner::plan(machine(64, 0, 1'319'999'999, AI::notReady()), testCatalog(), installed, now);
    EXPECT_EQ(tight.tier, "t8");
    EXPECT_EQ(tight.reasons, (std::vector<std::string>{
                                 "디스크 여유(1.3 GB)가 모자라 두 번째 모델을 받지 않아요",
                                 "디스크 여유가 모자라 큰 대신 중간을 골랐어요",
                                 "디스크 여유가 모자라 중간 대신 작은을 골랐어요",
                                 "디스크 여유가 모자라요 — 약 1.3 GB가 필요해요",
                                 "Apple Intelligence를 쓸 수 없어 두 번째 의견도 작은이 맡아요",
                             }));
    auto enough = ModelPlanner::plan(machine(64, 0, 1'320'000'000), testCatalog(), installed, now);
    EXPECT_EQ(enough.tier, "t64");
    EXPECT_EQ(enough.second, "s2");
    EXPECT_TRUE(enough.reasons.empty());
}

// The disk figure of 0 is read as unknown, not as a full disk, so the second model stays.
TEST(ModelPlanner, NoFreeDiskFigureMeansNoDiskReason) {
    auto plan = ModelPlanner::plan(machine(64, 0, 0), testCatalog(), {}, now);
    EXPECT_TRUE(plan.reasons.empty());
    EXPECT_EQ(plan.second, "s2");
}

// The 8 GB tier has no second model, so there the sentence depends on the on-device state alone.
TEST(ModelPlanner, OnDeviceSentenceOnlyWithoutSecondAndWithoutTheOnDeviceModel) {
    const std::pair<AI, bool> cases[] = {
        {AI::available(), false},
        {AI::off("꺼짐"), true},
        {AI::unsupported("x"), true},
        {AI::notReady(), true},
    };
    for (const auto& [state, expectSentence] : cases) {
        auto small = ModelPlanner::plan(machine(8, 0, 0, state), testCatalog(), {}, now);
        std::vector<std::string> expected;
        if (expectSentence)
            expected.push_back("Apple Intelligence를 쓸 수 없어 두 번째 의견도 작은이 맡아요");
        EXPECT_EQ(small.reasons, expected) << state.text();
        // With a second model no sentence is needed.
        EXPECT_TRUE(ModelPlanner::plan(machine(64, 0, 0, state), testCatalog(), {}, now).reasons.empty());
    }
}

// planModelIDs keeps duplicates and diskNeed adds up every listed id, so m counts twice here:
// 1.2e9 + 0.5e9 + 10e9. The sum includes the reserve but not the 10 % margin, which planning adds.
// An id without a catalog entry adds nothing.
TEST(ModelPlanner, DiskNeedCountsEachListedIdThatIsNotInstalled) {
    auto catalog = testCatalog();
    auto ids = ModelPlanner::planModelIDs("e", "m", "m");
    EXPECT_EQ(ids, (std::vector<std::string>{"e", "m", "m"}));
    EXPECT_EQ(ModelPlanner::planModelIDs("e", "m", std::nullopt), (std::vector<std::string>{"e", "m"}));
    EXPECT_EQ(ModelPlanner::diskNeed(ids, {}, catalog.models),
              1'200'000'000 + 500'000'000 + 2 * 5'000'000'000);
    EXPECT_EQ(ModelPlanner::diskNeed(ids, {"m"}, catalog.models), 1'700'000'000);
    EXPECT_EQ(ModelPlanner::diskNeed({"unknown"}, {}, catalog.models), ModelPlanner::reserveBytes);
    // Absurd sizes saturate instead of wrapping around.
    catalog.models[2].bytes = INT64_MAX;
    EXPECT_EQ(ModelPlanner::diskNeed(ids, {}, catalog.models), INT64_MAX);

    // A plan's own list of names drops the repeated m, so missingBytes counts it once, and without
    // the reserve: 0.5e9 + 5e9.
    ModelPlan twice{"t", "T", "m", "m", "e", 1, {}, now};
    EXPECT_EQ(twice.modelNames(), (std::vector<std::string>{"e", "m"}));
    EXPECT_EQ(twice.missingBytes(testCatalog(), {}), 5'500'000'000);
    EXPECT_EQ(twice.missingBytes(testCatalog(), {"e"}), 5'000'000'000);
}

// INT64_MAX bytes are more than 60 % of a budget of INT64_MAX, so the budget lowers the tier twice
// before the disk is looked at. t8 has no second model to drop, which leaves the shortage as the
// third reason.
TEST(ModelPlanner, AbsurdSizesPlanWithoutOverflow) {
    auto catalog = testCatalog();
    for (auto& info : catalog.models)
        info.bytes = INT64_MAX;
    auto plan = ModelPlanner::plan(machine(64, INT64_MAX, INT64_MAX), catalog, {}, now);
    EXPECT_EQ(plan.tier, "t8");
    ASSERT_EQ(plan.reasons.size(), 3u);
    EXPECT_TRUE(plan.reasons[2].starts_with("디스크 여유가 모자라요 — 약 ")) << plan.reasons[2];
}

TEST(ModelPlan, Coding) {
    ModelPlan plan{"t64", "64GB", "l", std::nullopt, "e", 65536, {"a", "b"}, now};
    json encoded = plan;
    EXPECT_EQ(encoded["createdAt"], "2025-06-15T15:06:40Z");
    EXPECT_FALSE(encoded.contains("second"));
    EXPECT_EQ(encoded.get<ModelPlan>(), plan);
    plan.second = "s2";
    EXPECT_EQ(json(plan).get<ModelPlan>(), plan);

    auto fractional = encoded;
    // 17:06:40.5 at +02:00 is 15:06:40.5 UTC, half a second after now, so both the offset and the
    // fraction have to be honoured.
    fractional["createdAt"] = "2025-06-15T17:06:40.5+02:00";
    EXPECT_EQ(fractional.get<ModelPlan>().createdAt, now + std::chrono::milliseconds(500));
    // second is not in this list because it is optional: it is left out of the JSON when unset.
    for (const char* key : {"tier", "tierTitle", "main", "embed", "context", "reasons", "createdAt"}) {
        auto missing = encoded;
        missing.erase(key);
        EXPECT_THROW(missing.get<ModelPlan>(), json::exception) << key;
    }
    auto badDate = encoded;
    badDate["createdAt"] = "yesterday";
    EXPECT_THROW(badDate.get<ModelPlan>(), json::exception);
}

TEST(ModelPlanner, BundledCatalogNeedsNoGpuStepDownUnderThePlatformBudget) {
    auto catalog =
        ModelCatalog::load(std::filesystem::path(QUARN_SOURCE_DIR) / "QuarnAI/Resources/model-catalog.json");
    for (int64_t memory : {4, 8, 12, 16, 18, 24, 32, 36, 48, 64, 96, 128, 192, 512}) {
        // The budget is three quarters of the memory, so 24 GiB gives 18 GiB. The free disk of 0
        // keeps disk reasons out.
        auto budget = memory * GiB / 4 * 3;
        auto plan = ModelPlanner::plan(machine(memory, budget, 0, AI::current("ko_KR")), catalog, {}, now);
        // The one reason allowed without a second model is the on-device sentence, so this count
        // relies on AI::current not reporting that model as available.
        EXPECT_EQ(plan.reasons.size(), plan.second ? 0u : 1u) << memory;
        for (const auto& name : plan.modelNames())
            EXPECT_TRUE(catalog.model(name)) << name;
    }
}

// The particles after a model's title follow its last sound as it is read.
TEST(ModelPlanner, ParticlesFollowTheTitle) {
    struct Case {
        std::string big, small;
        std::vector<std::string> reasons;
    };
    // The B in 27B is read with a final vowel and takes 는 or 가, while 임베딩, 모델 and chat end in a
    // consonant and take 은 or 이.
    const Case cases[] = {
        {"Qwen3.5 27B",
         "Qwen3.5 9B",
         {"Qwen3.5 27B는 이 컴퓨터의 모델에 쓸 메모리 예산(1 GB)에 비해 커서 한 등급 낮췄어요",
          "Apple Intelligence를 쓸 수 없어 두 번째 의견도 Qwen3.5 9B가 맡아요"}},
        {"Qwen3 임베딩",
         "Small chat",
         {"Qwen3 임베딩은 이 컴퓨터의 모델에 쓸 메모리 예산(1 GB)에 비해 커서 한 등급 낮췄어요",
          "Apple Intelligence를 쓸 수 없어 두 번째 의견도 Small chat이 맡아요"}},
        {"Gemma 4 31B",
         "모델",
         {"Gemma 4 31B는 이 컴퓨터의 모델에 쓸 메모리 예산(1 GB)에 비해 커서 한 등급 낮췄어요",
          "Apple Intelligence를 쓸 수 없어 두 번째 의견도 모델이 맡아요"}},
    };
    for (const auto& c : cases) {
        ModelCatalog catalog;
        catalog.embed = "e";
        catalog.models = {model("e", "E", 1), model("b", c.big, 20'000'000'000), model("s", c.small, 1)};
        catalog.tiers = {{"lo", "lo", 8, "s", std::nullopt, 1}, {"hi", "hi", 64, "b", std::nullopt, 1}};
        // 60 % of 1 GiB is about 644 million bytes: the big model exceeds it and the small one,
        // with 1 byte, does not. Together with the switched-off on-device model this yields
        // exactly the two sentences.
        auto plan = ModelPlanner::plan(machine(64, GiB, 0, AI::off("x")), catalog, {}, now);
        EXPECT_EQ(plan.reasons, c.reasons) << c.big;
    }
    // The disk sentences: the chosen model takes 을/를, the needed size 이/가.
    ModelCatalog catalog;
    catalog.embed = "e";
    catalog.models = {model("e", "E", 1), model("b", "Qwen3.5 27B", 20'000'000'000),
                      model("s", "Qwen3.5 9B", 9'000'000'000)};
    catalog.tiers = {{"lo", "lo", 8, "s", std::nullopt, 1}, {"hi", "hi", 64, "b", std::nullopt, 1}};
    // Neither tier has a second model and the on-device model is available, so just the two disk
    // sentences remain. The lower tier needs (1.2e9 + 9e9) * 1.1 = 11.22e9, shown as 11 GB.
    auto plan = ModelPlanner::plan(machine(64, 0, 1'000'000'000), catalog, {}, now);
    ASSERT_EQ(plan.reasons.size(), 2u);
    EXPECT_EQ(plan.reasons[0], "디스크 여유가 모자라 Qwen3.5 27B 대신 Qwen3.5 9B를 골랐어요");
    EXPECT_EQ(plan.reasons[1], "디스크 여유가 모자라요 — 약 11 GB가 필요해요");
}
