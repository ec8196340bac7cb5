/*
 * Exercises the choice of one local model for a machine. Candidates go through filters (verified,
 * not excluded, within the memory budget) and are then ranked by fit, speed, kind, size and name.
 * The winner carries an estimate of the seconds to the first answer, scaled from a measured figure
 * by chip and cores, and a Korean sentence built from that fit and estimate. Small helpers build
 * catalog entries and machines, so that a case states just the figures it is about.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnAI/Planning/ModelAdvisor.h"
#include "common/DecimalCommaLocale.h"

using namespace quarn;
using nlohmann::json;

namespace {

constexpr int64_t kGiB = 1LL << 30;

// Peak memory is given directly so that fit and need are easy to read.
ModelCatalogEntry entry(std::string name, int64_t peak, std::optional<int64_t> seconds = std::nullopt,
                        ModelKind kind = ModelKind::ollama, std::optional<std::string> verified = "ok") {
    // The defaults make an entry eligible: it is verified and has no measured time. A case that
    // wants an entry passed over has to hand in nullopt for verified.
    return ModelCatalogEntry{kind, name, "T " + name,         peak,         32768,
                             0,    peak, std::move(verified), std::nullopt, seconds};
}

MacProfile mac(int64_t budget, std::string chip = "Apple M1", std::optional<int64_t> cores = 8) {
    return MacProfile::make(std::move(chip), cores, 16 * kGiB, budget);
}

std::optional<std::string> recommended(const std::vector<ModelCatalogEntry>& entries, int64_t budget = 10'000,
                                       std::function<bool(const ModelCatalogEntry&)> excluding = nullptr) {
    // Reduces a recommendation to its name, with nullopt for none, so that a table row can hold
    // the expected result.
    auto result = ModelAdvisor::recommend(mac(budget), ModelCatalog::fromEntries(1, entries), excluding);
    if (!result) return std::nullopt;
    return result->entry.name;
}

} // namespace

// With the budget of 10,000, a peak of 7,000 still fits, 9,000 is tight and 10,001 is out. The
// rows follow the ranking: fit comes before speed, then MLX, then the larger need, then the name.
// An estimate of 181 seconds counts as slow and 180 does not, and having no estimate is not held
// against a model.
TEST(ModelAdvisor, OrderingOfCandidates) {
    struct Case {
        const char* what;
        std::vector<ModelCatalogEntry> entries;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"nothing verified", {entry("a", 100, {}, ModelKind::ollama, std::nullopt)}, std::nullopt},
        {"all too big", {entry("a", 10'001)}, std::nullopt},
        {"fits beats tight even when smaller", {entry("tight", 9'000), entry("fits", 100)}, "fits"},
        {"tight only when nothing fits", {entry("tight", 9'000), entry("big", 20'000)}, "tight"},
        {"slow loses even when larger", {entry("slow", 8'000, 181), entry("quick", 100, 180)}, "quick"},
        {"slow loses to no estimate", {entry("slow", 8'000, 181), entry("unmeasured", 100)}, "unmeasured"},
        {"mlx wins at equal size", {entry("a", 5'000), entry("b", 5'000, {}, ModelKind::mlx)}, "b"},
        {"mlx wins even when smaller", {entry("a", 6'000), entry("b", 5'000, {}, ModelKind::mlx)}, "b"},
        {"larger need wins", {entry("small", 1'000), entry("large", 7'000)}, "large"},
        {"name order at equal need", {entry("zeta", 5'000), entry("alpha", 5'000)}, "alpha"},
        {"catalog order when all equal", {entry("same", 5'000, 10), entry("same", 5'000, 10)}, "same"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recommended(c.entries), c.expected) << c.what;

    // Among fully equal candidates the first in catalog order is returned.
    auto first = entry("same", 5'000);
    // Both entries have the same name, so the note is what tells them apart; the last row of the
    // table above would pass with either one.
    first.note = "first";
    auto second = entry("same", 5'000);
    second.note = "second";
    auto result =
        ModelAdvisor::recommend(mac(10'000), ModelCatalog::fromEntries(1, {first, second}), nullptr);
    EXPECT_EQ(result->entry.note, "first");
}

// b has the larger need and would win if it were not excluded, so getting a shows that the filter
// runs before the ranking. A budget of 0 yields no model, even for a need of 100.
TEST(ModelAdvisor, ExcludedAndBudgetlessMachinesGetNothing) {
    std::vector<ModelCatalogEntry> entries{entry("a", 100), entry("b", 200)};
    EXPECT_EQ(recommended(entries, 10'000, [](const auto& e) { return e.name == "b"; }), "a");
    EXPECT_EQ(recommended(entries, 10'000, [](const auto&) { return true; }), std::nullopt);
    EXPECT_EQ(recommended(entries, 0), std::nullopt);
    EXPECT_EQ(recommended({}, 10'000), std::nullopt);
}

// The estimate is measured * 8 / cores / speed factor, rounded. For the M4 Max with 40 cores, 10 *
// 8 / 40 / 1.7 is about 1.18, which gives 1. Unknown cores leave the figure alone, while 0 cores
// are taken as 1 and give 10 * 8 = 80. A measurement of 0 is treated like none, and a result
// beyond int64 stays at INT64_MAX.
TEST(ModelAdvisor, FirstAnswerEstimate) {
    struct Case {
        const char* what;
        std::optional<int64_t> measured;
        std::string chip;
        std::optional<int64_t> cores;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {"M1 with 8 cores", 10, "Apple M1", 8, 10},
        {"M4 with 40 cores", 10, "Apple M4 Max", 40, 1},
        {"neither generation nor cores", 10, "AMD EPYC", std::nullopt, 10},
        {"no measurement", std::nullopt, "Apple M1", 8, std::nullopt},
        {"zero measurement", 0, "Apple M1", 8, std::nullopt},
        {"zero cores count as one", 10, "Apple M1", 0, 80},
        {"M2 rounds half away", 3, "Apple M2", 8, 3}, // 2.5
        {"M3", 14, "Apple M3", 8, 10},                // 10.0
        {"M5 and later", 22, "Apple M7", 8, 10},      // 10.0
        {"absurd measurement", INT64_MAX, "Apple M1", 1, INT64_MAX},
    };
    for (const auto& c : cases) {
        ModelCatalogEntry measured = entry("m", 100, c.measured);
        EXPECT_EQ(ModelAdvisor::estimateFirstAnswerSeconds(measured, mac(1, c.chip, c.cores)), c.expected)
            << c.what;
    }
    // A generation that is unknown or below 1 gets the neutral factor, and anything from 5 up
    // shares the last one, so a newer chip needs no new entry to get an estimate.
    const std::pair<std::optional<int64_t>, double> factors[] = {{std::nullopt, 1.0},
                                                                 {-3, 1.0},
                                                                 {0, 1.0},
                                                                 {1, 1.0},
                                                                 {2, 1.2},
                                                                 {3, 1.4},
                                                                 {4, 1.7},
                                                                 {5, 2.2},
                                                                 {12, 2.2}};
    for (auto [generation, factor] : factors)
        EXPECT_EQ(ModelAdvisor::speedFactor(generation), factor);
}

// Below 60 seconds the text says within a minute; from there minutes are rounded with halves going
// up, so 89 gives 1 and 90 gives 2.
TEST(ModelAdvisor, Texts) {
    EXPECT_EQ(ModelAdvisor::firstAnswerText(59), "1분 안");
    EXPECT_EQ(ModelAdvisor::firstAnswerText(0), "1분 안");
    EXPECT_EQ(ModelAdvisor::firstAnswerText(60), "약 1분");
    EXPECT_EQ(ModelAdvisor::firstAnswerText(89), "약 1분");
    EXPECT_EQ(ModelAdvisor::firstAnswerText(90), "약 2분");

    // The label in the sentences drops "Apple " from the chip name. Memory is shown in units of
    // 2^30 bytes, so 48 GiB reads 48GB, while the download size is decimal: 5,200,000,000 bytes
    // read 5.2 GB.
    auto profile = MacProfile::make("Apple M4 Pro", 20, 48 * kGiB, 36 * kGiB);
    auto model = entry("m", 0);
    model.title = "(the title)";
    model.sizeBytes = 5'200'000'000;
    EXPECT_EQ(ModelAdvisor::message(model, ModelFit::fits, 150, profile),
              "이 컴퓨터(M4 Pro · 48GB)에 맞는 모델을 골랐어요 — (the title). 약 5.2 GB를 받고, 첫 답까지 약 "
              "3분 걸려요.");
    // Without an estimate the clause about the first answer is left out and the sentence ends
    // after the size; a tight fit adds the warning about other apps.
    EXPECT_EQ(ModelAdvisor::message(model, ModelFit::tight, std::nullopt, profile),
              "이 컴퓨터(M4 Pro · 48GB)에 맞는 모델을 골랐어요 — (the title). 약 5.2 GB를 받고요. "
              "메모리가 빠듯해서 다른 앱을 많이 열면 느려질 수 있어요.");
    EXPECT_EQ(
        ModelAdvisor::message(model, ModelFit::fits, 30, profile),
        "이 컴퓨터(M4 Pro · 48GB)에 맞는 모델을 골랐어요 — (the title). 약 5.2 GB를 받고, 첫 답까지 1분 "
        "안 걸려요.");
    EXPECT_EQ(
        ModelAdvisor::noFitMessage(profile),
        "이 컴퓨터(M4 Pro · 48GB)에는 지금 확인한 로컬 모델이 버거워요. 클라우드 모델을 연결하는 게 좋아요.");
}

// With no model verified nothing is known to be too heavy: the sentence gives the true reason.
TEST(ModelAdvisor, NoVerifiedModelIsSaidAsSuch) {
    auto profile = MacProfile::make("Apple M4 Pro", 20, 48 * kGiB, 36 * kGiB);
    const auto none = ModelCatalog::fromEntries(1, {entry("small", 1, std::nullopt, ModelKind::ollama, std::nullopt)});
    EXPECT_FALSE(ModelAdvisor::recommend(profile, none, nullptr));
    EXPECT_EQ(ModelAdvisor::noFitMessage(profile, none),
              "이 컴퓨터(M4 Pro · 48GB)에서 확인한 로컬 모델이 카탈로그에 아직 없어요. 클라우드 모델을 연결하는 게 좋아요.");
    const auto heavy = ModelCatalog::fromEntries(1, {entry("huge", 900 * kGiB)});
    EXPECT_FALSE(ModelAdvisor::recommend(profile, heavy, nullptr));
    // As soon as the catalog holds a verified model, the text is the same as from the overload
    // without a catalog.
    EXPECT_EQ(ModelAdvisor::noFitMessage(profile, heavy), ModelAdvisor::noFitMessage(profile));
}

// The size has to keep its decimal point even where the process locale writes a comma. The locale
// object is created before the message is built, since the formatting happens inside that call.
TEST(ModelAdvisor, MessageSizeIgnoresTheProcessLocale) {
    quarntest::DecimalCommaLocale locale;
    if (!locale.active()) GTEST_SKIP() << "no decimal-comma locale could be made";
    auto profile = MacProfile::make("Apple M4 Pro", 20, 48 * kGiB, 36 * kGiB);
    auto model = entry("m", 0);
    model.title = "T";
    model.sizeBytes = 20'000'000'000;
    EXPECT_EQ(ModelAdvisor::message(model, ModelFit::fits, std::nullopt, profile),
              "이 컴퓨터(M4 Pro · 48GB)에 맞는 모델을 골랐어요 — T. 약 20.0 GB를 받고요.");
}

TEST(ModelAdvisor, RecommendationCarriesFitSecondsAndMessage) {
    auto catalog = ModelCatalog::load(std::filesystem::path(QUARN_SOURCE_DIR) /
                                      "tests/QuarnAI/data/small-model-catalog.json");
    // Budget 12.5e9: the large MLX model (peak 12e9) is tight, the small one (2e9 + 1e9 + 1.5e9) fits.
    auto profile = MacProfile::make("Apple M2", 8, 16 * kGiB, 12'500'000'000);
    // The small model needs 4.5e9 of 12.5e9 and fits. The large one takes 12e9, which is 96 % of
    // the budget and therefore tight, so it loses despite being larger and MLX.
    auto result = ModelAdvisor::recommend(profile, catalog, nullptr);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->entry.name, "chat:small");
    EXPECT_EQ(result->fit, ModelFit::fits);
    EXPECT_EQ(result->estimatedFirstAnswerSeconds, 33); // 40 / 1.2
    // The sentence is built from the scaled 33 seconds, not from the 40 that were measured.
    EXPECT_EQ(result->message, ModelAdvisor::message(result->entry, result->fit, 33, profile));

    // Excluding the small model leaves the tight one as the sole candidate, which also gives the
    // JSON round trip a fit other than the usual one.
    auto onlyLarge =
        ModelAdvisor::recommend(profile, catalog, [](const auto& e) { return e.name == "chat:small"; });
    ASSERT_TRUE(onlyLarge);
    EXPECT_EQ(onlyLarge->fit, ModelFit::tight);
    json encoded = *onlyLarge;
    EXPECT_EQ(encoded["fit"], "tight");
    EXPECT_EQ(encoded.get<ModelRecommendation>(), *onlyLarge);
}
