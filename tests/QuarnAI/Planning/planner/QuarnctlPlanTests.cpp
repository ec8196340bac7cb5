/*
 * Runs quarnctl as a separate program and checks what a caller sees of plan and advise: the exit
 * code and the standard output. Flags replace the figures of the real machine, so the results do
 * not depend on where the tests run. Output is parsed back into the library's own types, which
 * also checks that the printed JSON can be read again.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Planning/ModelPlan.h"
#include "QuarnAI/Planning/ModelRecommendation.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

using namespace quarn;
using nlohmann::json;

namespace {

const std::filesystem::path resources = std::filesystem::path(QUARN_SOURCE_DIR) / "QuarnAI/Resources";
const std::filesystem::path smallCatalog =
    std::filesystem::path(QUARN_SOURCE_DIR) / "tests/QuarnAI/data/small-model-catalog.json";

quarntest::ProgramResult quarnctl(const std::vector<std::string>& arguments,
                                  const std::filesystem::path& home) {
    // The program gets the source tree's resources and a temporary home, which keeps it away from
    // the user's own state.
    return quarntest::runProgram(quarntest::quarnctlPath(), arguments,
                                 {{"QUARN_RESOURCE_DIR", resources.string()},
                                  {"QUARNCORE_HOME", home.string()},
                                  {"QUARN_GPU_BUDGET_BYTES", ""}});
}

} // namespace

TEST(QuarnctlPlan, PlansOnlyModelsOfTheBundledCatalog) {
    quarntest::TempDir home;
    auto catalog = ModelCatalog::load(resources / "model-catalog.json");
    for (const char* memory : {"8", "16", "24", "32", "48", "64", "128", "1000"}) {
        auto result = quarnctl({"plan", "--memory-gb", memory}, home.path());
        ASSERT_EQ(result.exitCode, 0) << memory;
        auto plan = json::parse(result.standardOutput).get<ModelPlan>();
        for (const auto& name : plan.modelNames())
            EXPECT_TRUE(catalog.model(name)) << memory << " " << name;
    }
    auto plan =
        json::parse(quarnctl({"plan", "--memory-gb", "24"}, home.path()).standardOutput).get<ModelPlan>();
    EXPECT_EQ(plan.tier, "mem24");
    // Planning prints its result and leaves no state directory behind in the home.
    EXPECT_FALSE(std::filesystem::exists(home / "state"));
}

TEST(QuarnctlPlan, FlagsDescribeTheMachine) {
    quarntest::TempDir home;
    // A GPU budget of 0 switches the budget check off, so the change of tier below comes from the
    // disk alone. The large model needs (1.2e9 + 9e9) * 1.1 = 11.22e9, more than the 10e9 given.
    auto result = quarnctl({"plan", "--memory-gb", "64", "--gpu-budget", "0", "--free-disk", "10000000000",
                            "--installed", "embed:tiny, chat:small", "--catalog", smallCatalog.string()},
                           home.path());
    ASSERT_EQ(result.exitCode, 0);
    auto plan = json::parse(result.standardOutput).get<ModelPlan>();
    // Large (9e9) + reserve over 10e9 with the margin; the second goes first, then the tier.
    EXPECT_EQ(plan.tier, "small");
    EXPECT_FALSE(plan.second);
    // No on-device model on this machine stands in for the second one.
    EXPECT_EQ(plan.reasons.front(), "디스크 여유(10 GB)가 모자라 두 번째 모델을 받지 않아요");
    EXPECT_EQ(plan.reasons[1], "디스크 여유가 모자라 Large chat 대신 Small chat을 골랐어요");
}

TEST(QuarnctlPlan, RejectsBadFlags) {
    quarntest::TempDir home;
    // The first list spells out its type because the element type of the braced range is deduced
    // from it. The cases are a word for a number, a flag without its value, a negative size, a
    // number beyond int64 and a stray argument.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"plan", "--memory-gb", "lots"},
                                                      {"plan", "--memory-gb"},
                                                      {"plan", "--gpu-budget", "-1"},
                                                      {"plan", "--free-disk", "99999999999999999999"},
                                                      {"plan", "extra"}}) {
        EXPECT_EQ(quarnctl(arguments, home.path()).exitCode, 2) << arguments.back();
    }
    // Valid JSON that lacks the rest of a catalog ends with 1, which keeps unusable data apart
    // from wrong usage, which ends with 2.
    quarntest::writeFile(home / "bad.json", R"({"version":1})");
    EXPECT_EQ(quarnctl({"plan", "--catalog", (home / "bad.json").string()}, home.path()).exitCode, 1);
}

TEST(QuarnctlAdvise, RecommendsFromACatalogOrSaysNothingFits) {
    quarntest::TempDir home;
    // These are the machine and catalog of the library's own recommendation test, so the program
    // has to arrive at the same model and the same 40 / 1.2 = 33 seconds.
    auto result = quarnctl({"advise", "--memory-gb", "16", "--gpu-budget", "12500000000", "--chip",
                            "Apple M2", "--gpu-cores", "8", "--catalog", smallCatalog.string()},
                           home.path());
    ASSERT_EQ(result.exitCode, 0);
    auto recommendation = json::parse(result.standardOutput).get<ModelRecommendation>();
    EXPECT_EQ(recommendation.entry.name, "chat:small");
    EXPECT_EQ(recommendation.estimatedFirstAnswerSeconds, 33);

    // Finding no model is an answer, not a failure: the exit code is 0, and the output is a plain
    // sentence with a newline instead of JSON. A caller has to expect both forms.
    auto none = quarnctl({"advise", "--memory-gb", "16", "--gpu-budget", "0", "--chip", "Apple M2",
                          "--catalog", smallCatalog.string()},
                         home.path());
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(
        none.standardOutput,
        "이 컴퓨터(M2 · 16GB)에는 지금 확인한 로컬 모델이 버거워요. 클라우드 모델을 연결하는 게 좋아요.\n");
}
