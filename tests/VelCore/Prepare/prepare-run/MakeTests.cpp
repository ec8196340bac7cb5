#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PrepareRunFixture.h"
#include "QuarnAI/ImageGen/ImageCreatorBackend.h"
#include "QuarnAI/Speech/ScriptedSpeechBackend.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Judge/JudgePrep.h"
#include "VelCore/Samples/SampleFactory.h"

namespace {

using namespace preparerun;
using vel::Preparer;
using vel::ResourceID;
using vel::ResourceStatus;

// Scripts a pull with a single layer, so the total the server reports is exactly `bytes`. The
// digest has the usual form of `sha256:` and 64 hex digits.
nlohmann::json pullOf(int64_t bytes) {
    return {{"layers", {{{"digest", "sha256:" + std::string(64, 'a')}, {"size", bytes}}}}, {"steps", 2}};
}

// A clock that answers the given times in turn.
std::function<double()> clockOf(std::vector<double> times) {
    // The state sits behind a shared pointer because std::function needs a copyable callable and a
    // mutex cannot be copied. Copies of the clock therefore advance the same list.
    auto state = std::make_shared<std::pair<std::mutex, std::vector<double>>>();
    state->second = std::move(times);
    return [state] {
        std::lock_guard lock(state->first);
        // The list must hold at least one time, since front() on an empty vector is undefined.
        double now = state->second.front();
        // The last time is never removed, so further calls repeat it: {0, 10} answers 0, 10, 10
        // and so on.
        if (state->second.size() > 1) state->second.erase(state->second.begin());
        return now;
    };
}

class PrepareMake : public PrepareRunTest {
  protected:
    void makeStep(const ResourceID& id) {
        // get() rethrows what the step threw, which is how failure sees it. The empty sync after
        // it lets progress reports still waiting on the queue reach the statuses before a test
        // reads them.
        onMain([&] { return preparer->make(id); }).get();
        queue->sync([] {});
    }

    // The message of the QuarnError the step throws.
    std::string failure(const ResourceID& id) {
        // Returns an empty string when the step succeeds, so a test can check for failure with
        // empty(). Exceptions of other types pass through and fail the test.
        try {
            makeStep(id);
        } catch (const quarn::QuarnError& error) {
            return error.message;
        }
        return "";
    }
};

// The cases close in on both limits: 200,000,000 bytes in 10 seconds and 300,000,000 bytes in 5
// seconds leave no rate, while 300,000,000 bytes in 6 seconds do.
TEST_F(PrepareMake, OnlyLargeLongPullsMeasureTheDownloadRate) {
    fakeollama::FakeOllama server(nlohmann::json{{"pull",
                                                  {{"small:1", pullOf(200'000'000)},
                                                   {"quick:1", pullOf(300'000'000)},
                                                   {"first:1", pullOf(300'000'000)},
                                                   {"second:1", pullOf(600'000'000)}}}});
    vel::PreparerOptions options;
    // Two readings per pull: its start and its end.
    options.clock = clockOf({0, 10, 0, 5, 0, 6, 0, 6});
    auto& preparer = make(server.port(), planOf(std::nullopt), options);
    findServer();
    makeStep(ResourceID::model("small:1"));
    EXPECT_FALSE(store->state().downloadRate) << "200,000,000 bytes are not enough";
    makeStep(ResourceID::model("quick:1"));
    EXPECT_FALSE(store->state().downloadRate) << "5 seconds are not enough";
    makeStep(ResourceID::model("first:1"));
    ASSERT_TRUE(store->state().downloadRate);
    // 300,000,000 bytes in 6 seconds are 50,000,000 bytes per second.
    EXPECT_DOUBLE_EQ(*store->state().downloadRate, 50'000'000);
    makeStep(ResourceID::model("second:1"));
    // The second pull alone runs at 600,000,000 / 6 = 100,000,000. The stored rate becomes the
    // mean of old and new: (50,000,000 + 100,000,000) / 2.
    EXPECT_DOUBLE_EQ(*store->state().downloadRate, 75'000'000);
    EXPECT_EQ(preparer.installedModels().get(),
              (std::set<std::string>{"small:1", "quick:1", "first:1", "second:1"}));
}

// For main:8b the server's 1,000,000,000 bytes are measured against the catalog's 5,000,000,000,
// which gives 0.2 even though the pull is complete. For ghost:1 the total is the server's own
// 1,000, which gives 1.
TEST_F(PrepareMake, PullProgressAgainstTheLargerOfCatalogAndServerSize) {
    fakeollama::FakeOllama server(
        nlohmann::json{{"pull", {{"main:8b", pullOf(1'000'000'000)}, {"ghost:1", pullOf(1'000)}}}});
    auto& preparer = make(server.port());
    findServer();
    struct Case {
        const char* tag;
        double fraction;
        int64_t of;
        int64_t completed;
    };
    // The catalog's 5 GB is larger than the server's total; a model the catalog lacks follows the server.
    for (const auto& test :
         std::vector<Case>{{"main:8b", 0.2, mainBytes, 1'000'000'000}, {"ghost:1", 1, 1'000, 1'000}}) {
        SCOPED_TRACE(test.tag);
        const auto id = ResourceID::model(test.tag);
        // Progress is dropped unless the resource is already working, so the step alone would
        // leave no status to compare.
        queue->sync([&] { preparer.setStatus(id, ResourceStatus::working(0, "시작")); });
        makeStep(id);
        EXPECT_EQ(preparer.status(id),
                  ResourceStatus::working(test.fraction, quarn::Format::size(test.completed) + " / " +
                                                             quarn::Format::size(test.of)));
    }
}

// The memory cases sit on both sides of the limit: 14 GiB selects the small Qwen voice model, 15
// GiB the full one. The last two rows check that the other voice resources reach the same
// installer with their own model.
TEST_F(PrepareMake, TheQwenVoiceFollowsTheMemory) {
    struct Case {
        int memoryGB;
        ResourceID id;
        vel::VoiceModel expected;
    };
    const std::vector<Case> cases{
        {14, ResourceID::qwenTTS(), vel::VoiceModel::qttsSmall},
        {15, ResourceID::qwenTTS(), vel::VoiceModel::qtts},
        {15, ResourceID::drama3(), vel::VoiceModel::tts},
        {15, ResourceID::asr(), vel::VoiceModel::asr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.id.description() + " at " + std::to_string(test.memoryGB));
        std::vector<vel::VoiceModel> installed;
        vel::PreparerOptions options;
        options.installVoice = [&](vel::VoiceModel model, const vel::PrepareProgress& progress) {
            progress(0.5, "받는 중");
            installed.push_back(model);
        };
        // Port 0 means no server listens, so these steps have to work without one.
        make(0, planOf(std::nullopt), options, test.memoryGB);
        makeStep(test.id);
        EXPECT_EQ(installed, std::vector<vel::VoiceModel>{test.expected});
        // Ends this round's preparer by hand. The framework calls TearDown once more after the
        // test, so it has to bear a second call, and SetUp does not run between rounds.
        TearDown();
    }
}

// Stands for a device that can draw. It hands out no creator, so the step has to decide from the
// backend itself without making a picture.
class UsableCreator : public quarn::ImageCreatorBackend {
  public:
    std::unique_ptr<quarn::ImageCreator> makeCreator() const override { return nullptr; }
};

TEST_F(PrepareMake, TheImageToolOnlyWhenTheDeviceCannotDraw) {
    for (bool usable : {true, false}) {
        SCOPED_TRACE(usable);
        int installs = 0;
        vel::PreparerOptions options;
        if (usable) options.images = std::make_shared<UsableCreator>();
        options.installImage = [&](const vel::PrepareProgress&) { ++installs; };
        make(0, planOf(std::nullopt), options);
        makeStep(ResourceID::image());
        EXPECT_EQ(installs, usable ? 0 : 1);
        TearDown();
    }
}

// make leaves the last progress message in status(), while currentStatus() works the state out
// anew. That is why one still shows the download text and the other already reads ready.
TEST_F(PrepareMake, SpeechAssetsReportTheirOwnMessage) {
    vel::PreparerOptions options;
    options.speech = std::make_shared<quarn::ScriptedSpeechBackend>(nlohmann::json{
        {"locales", {"ko-KR"}}, {"install", {{"steps", 2}}}, {"results", nlohmann::json::array()}});
    auto& preparer = make(0, planOf(std::nullopt), options);
    const auto id = ResourceID::speech();
    queue->sync([&] { preparer.setStatus(id, ResourceStatus::working(0, "시작")); });
    makeStep(id);
    EXPECT_EQ(preparer.status(id).message, "음성 인식 자료 받는 중");
    EXPECT_EQ(preparer.currentStatus(id), ResourceStatus::ready());
}

TEST_F(PrepareMake, SampleSetsAndTheirRecords) {
    auto& preparer = make();
    EXPECT_EQ(failure(ResourceID::samples("nope")), "샘플 정의 nope가 없다");

    makeStep(ResourceID::samples("schedule"));
    auto made = store->made("samples:schedule");
    ASSERT_TRUE(made);
    // The record carries the version computed from the set and the catalog, so a changed
    // definition can be told from the one that was built.
    EXPECT_EQ(made->version, vel::SampleFactory().version(*catalog->sampleSet("schedule"), *catalog));
    EXPECT_FALSE(made->detail);
    EXPECT_EQ(preparer.currentStatus(ResourceID::samples("schedule")), ResourceStatus::ready());

    // A failed build keeps the record it had.
    queue->sync([&] { store->markMade("samples:broken", "old"); });
    EXPECT_FALSE(failure(ResourceID::samples("broken")).empty());
    ASSERT_TRUE(store->made("samples:broken"));
    EXPECT_EQ(store->made("samples:broken")->version, "old");
}

// A step whose record cannot be saved fails with the reason, naming the state file, and claims nothing: the
// set is built but does not count as prepared.
TEST_F(PrepareMake, ARecordThatCannotBeSavedFailsTheStep) {
    auto& preparer = make();
    // Creating a folder below the state file's path turns that path into a directory, so the save
    // finds no regular file there.
    fs::create_directories(store->url / "inside");
    EXPECT_EQ(failure(ResourceID::samples("schedule")),
              "상태를 저장하지 못했다: " + store->url.string() + "은 일반 파일이 아니다 (폴더)");
    EXPECT_FALSE(store->made("samples:schedule"));
    EXPECT_EQ(preparer.currentStatus(ResourceID::samples("schedule")), ResourceStatus::missing());
}

TEST_F(PrepareMake, JudgingSetWithoutSecondModelIsMadeWithApple) {
    fakeollama::FakeOllama server;
    auto& preparer = make(server.port(), planOf(std::nullopt));
    findServer();
    // An unknown set is reported as such even though no builder is installed yet. A known one then
    // fails for want of the builder and leaves no record.
    EXPECT_EQ(failure(ResourceID::judge("nope")), "판정 세트 nope가 없다");
    EXPECT_EQ(failure(ResourceID::judge("essays")), "이 빌드에는 판정 세트를 준비하는 기능이 없다: essays");
    EXPECT_FALSE(store->made("judge:essays"));

    queue->sync([&] {
        preparer.setJudgeSetBuilder([](const vel::SampleSet& set, const vel::Catalog&, vel::EngineHub&,
                                       const vel::PrepareProgress& progress) {
            progress(1, "완료");
            // Writes the file a finished judging set consists of, where currentStatus can find it.
            quarntest::writeFile(vel::SampleFactory::folder(set.id) / vel::JudgePrep::fileName, "{}");
        });
    });
    makeStep(ResourceID::judge("essays"));
    auto made = store->made("judge:essays");
    ASSERT_TRUE(made);
    const auto set = *catalog->sampleSet("essays");
    // The two versions must agree: leaving out the second model counts the same as naming `apple`,
    // so a set made without one is not taken for outdated.
    EXPECT_EQ(made->version, vel::JudgePrep::version(set, *catalog, hub->carefulModel(), std::nullopt));
    EXPECT_EQ(made->version, vel::JudgePrep::version(set, *catalog, hub->carefulModel(), std::string("apple")));
    EXPECT_EQ(preparer.currentStatus(ResourceID::judge("essays")), ResourceStatus::ready());
}

TEST_F(PrepareMake, AServerThatCannotStartFailsBeforeAnyBuild) {
    // With port 0 and no installation marked there is nothing to connect to or start. The builder
    // is set all the same, so `called` shows that the step stopped before reaching it.
    auto& preparer = make();
    bool called = false;
    queue->sync([&] {
        preparer.setJudgeSetBuilder([&](const vel::SampleSet&, const vel::Catalog&, vel::EngineHub&,
                                        const vel::PrepareProgress&) { called = true; });
    });
    EXPECT_FALSE(failure(ResourceID::judge("essays")).empty());
    EXPECT_FALSE(called);
}

} // namespace
