#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "RunCoreTestSupport.h"
#include "VelCore/Run/StateStore.h"

using vel::StateStore;
using vel::VelState;

namespace {

const char* planJSON =
    R"({"context":8192,"createdAt":"2026-12-13T01:23:45Z","embed":"bge-m3","main":"qwen3:8b",
  "reasons":[],"tier":"t1","tierTitle":"기본"})";

std::vector<std::filesystem::path> setAside(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("state.json.bad-")) found.push_back(entry.path());
    }
    return found;
}

} // namespace

TEST(StateStore, DownloadRatesAreSmoothedAndNonsenseIgnored) {
    quarntest::TempDir folder;
    StateStore store(folder / "state.json");
    const std::pair<double, double> steps[] = {{10e6, 10e6},
                                               {20e6, 15e6},
                                               {0, 15e6},
                                               {-1, 15e6},
                                               {std::numeric_limits<double>::infinity(), 15e6},
                                               {std::nan(""), 15e6},
                                               {5e6, 10e6}};
    for (const auto& [rate, expected] : steps) {
        store.recordDownloadRate(rate);
        EXPECT_EQ(store.state.downloadRate, expected) << rate;
    }
    store.flush();
    StateStore reopened(folder / "state.json");
    EXPECT_EQ(reopened.state.downloadRate, 10e6);
}

TEST(StateStore, NonsenseRatesWriteNothing) {
    quarntest::TempDir folder;
    StateStore store(folder / "state.json");
    store.recordDownloadRate(0);
    store.recordDownloadRate(std::nan(""));
    store.flush();
    EXPECT_FALSE(std::filesystem::exists(folder / "state.json"));
}

TEST(StateStore, WritesSortedIndentedWithoutAbsentKeys) {
    quarntest::TempDir folder;
    StateStore store(folder / "nested" / "state.json");
    store.flush();
    store.save();
    store.flush();
    EXPECT_EQ(nlohmann::json::parse(quarntest::readFile(folder / "nested" / "state.json")),
              nlohmann::json::parse(R"({"made":{}})"));
    store.markMade("ollama", "0.40.6");
    store.markMade("model:qwen3:8b", "abc", "5.2 GB");
    store.flush();
    const std::string text = quarntest::readFile(folder / "nested" / "state.json");
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_LT(text.find("\"model:qwen3:8b\""), text.find("\"ollama\""));
    const auto json = nlohmann::json::parse(text);
    EXPECT_FALSE(json["made"]["ollama"].contains("detail"));
    EXPECT_EQ(json["made"]["model:qwen3:8b"]["detail"], "5.2 GB");
    EXPECT_TRUE(json["made"]["ollama"]["at"].get<std::string>().ends_with("Z"));
    EXPECT_EQ(json["made"]["ollama"]["at"].get<std::string>().size(), 20u);
}

TEST(StateStore, RecordsAndPlansSurviveAReopen) {
    quarntest::TempDir folder;
    {
        StateStore store(folder / "state.json");
        store.markMade("samples:clinic-2026", "1");
        store.markMade("voice:drama3", "2", "detail");
        store.forget("voice:drama3");
        store.setPlan(nlohmann::json::parse(planJSON).get<quarn::ModelPlan>());
        store.flush();
    }
    StateStore reopened(folder / "state.json");
    ASSERT_TRUE(reopened.made("samples:clinic-2026"));
    EXPECT_EQ(reopened.made("samples:clinic-2026")->version, "1");
    EXPECT_FALSE(reopened.made("voice:drama3"));
    EXPECT_FALSE(reopened.made("never"));
    ASSERT_TRUE(reopened.state.plan);
    EXPECT_EQ(reopened.state.plan->main, "qwen3:8b");
}

TEST(StateStore, ADestroyedStoreHasWrittenWhatItHeld) {
    quarntest::TempDir folder;
    for (int round = 0; round < 20; ++round) {
        const std::string version = std::to_string(round);
        {
            StateStore store(folder / "state.json");
            store.markMade("samples:clinic-2026", version);
        }
        // Read at once, as the next launch of a quit application would.
        EXPECT_EQ(
            StateStore(folder / "state.json").made("samples:clinic-2026").value_or(VelState::Made{}).version,
            version);
    }
    StateStore store(folder / "state.json");
    store.markMade("ollama", "0.40.6");
    EXPECT_TRUE(store.flush(StateStore::quitFlushLimit));
    EXPECT_EQ(StateStore(folder / "state.json").made("ollama").value_or(VelState::Made{}).version, "0.40.6");
}

// A wait whose token is cancelled before it begins (a limit already passed, a cancelled task) ends at once
// with the cancellation: the wake-up it registers takes the same lock the wait holds.
TEST(StateStore, AFlushWithoutTimeLeftEndsAtOnce) {
    quarntest::TempDir folder;
    StateStore store(folder / "state.json");
    store.markMade("ollama", "0.40.6");
    EXPECT_FALSE(store.flush(std::chrono::seconds(0)));
    auto cancelled = quarn::CancelToken::never().child();
    cancelled.cancel();
    EXPECT_THROW(store.flush(cancelled), quarn::CancellationError);
    EXPECT_TRUE(store.flush(StateStore::quitFlushLimit));
}

TEST(StateStore, DecodingIsAllOrNothing) {
    const std::pair<std::string, bool> cases[] = {
        {R"({"made":{}})", true},
        {R"({"made":{},"extra":[1,2]})", true},
        {std::string(R"({"plan":)") + planJSON + "}", false},
        {R"({"made":{"a":{"version":"1"}}})", false},
        {R"({"made":{"a":{"at":"2026-12-13T01:23:45Z"}}})", false},
        {R"({"made":{"a":{"version":"1","at":"2026-12-13T01:23:45.5Z"}}})", false},
        {R"({"made":{"a":{"version":"1","at":"2026-12-13 01:23:45"}}})", false},
        {R"({"made":{"a":{"version":"1","at":"2026-12-13T01:23:45Z"}}})", true},
        {R"({"made":{},"plan":{"main":3}})", false},
        {R"({"made":{},"downloadRate":"fast"})", false},
        {"not json", false},
        {std::string(100, '[') + std::string(100, ']'), false},
    };
    for (const auto& [text, decodes] : cases) {
        EXPECT_EQ(VelState::decode(text).has_value(), decodes) << text;
    }
}

TEST(StateStore, AnUndecodableFileIsSetAsideBeforeTheFirstSave) {
    quarntest::TempDir folder;
    quarntest::writeFile(folder / "state.json", std::string(R"({"plan":)") + planJSON + "}");
    StateStore store(folder / "state.json");
    EXPECT_EQ(store.state, VelState{});
    store.flush();
    EXPECT_TRUE(setAside(folder.path()).empty());
    store.markMade("ollama", "1");
    store.flush();
    const auto kept = setAside(folder.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(quarntest::readFile(kept[0]), std::string(R"({"plan":)") + planJSON + "}");
    store.markMade("ollama", "2");
    store.flush();
    EXPECT_EQ(setAside(folder.path()).size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(quarntest::readFile(folder / "state.json"))["made"]["ollama"]["version"],
              "2");
}

TEST(StateStore, AMissingOrUnwritableFileIsQuiet) {
    quarntest::TempDir folder;
    quarntest::writeFile(folder / "blocker", "file");
    StateStore store(folder / "blocker" / "state.json");
    store.markMade("ollama", "1");
    store.flush();
    EXPECT_EQ(store.made("ollama")->version, "1");
    EXPECT_TRUE(setAside(folder.path()).empty());
}
