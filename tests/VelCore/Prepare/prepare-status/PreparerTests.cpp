/*
 * Checks how vel::Preparer turns scenarios into resources, statuses, readiness and a download
 * preview, using a small in-memory catalog and temporary folders instead of real installations. A
 * typical test builds a preparer for a chosen memory size and model plan, then either writes
 * statuses by hand with setStatus or lets refresh read them, and compares what readiness or
 * preview derives. currentStatus works a status out from files, records and platform services,
 * whereas readiness goes by the stored ones, so the two are tested apart. The state store, the log
 * and the status subscription are touched through the main queue where order matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Ollama/OllamaRuntime.h"
#include "QuarnAI/Planning/OnDeviceModelProbe.h"
#include "QuarnAI/Speech/ScriptedSpeechBackend.h"
#include "QuarnSupport/MainQueue.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Judge/JudgePrep.h"
#include "VelCore/Prepare/Preparer.h"
#include "VelCore/Prepare/PreparerFixture.h"
#include "VelCore/Rag/RagIndex.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/StateStore.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Voice/SpeechAssets.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "common/ClosedPort.h"
#include "common/FakeTranslationBackend.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using preparertest::planOf;
using preparertest::ragScenario;
using preparertest::scenarioOf;
using quarn::ModelPlan;
using vel::Preparer;
using vel::Requirement;
using vel::ResourceID;
using vel::ResourceStatus;
using vel::Scenario;
using vel::ScenarioReadiness;

// The size behind the time estimates further down: at 10,000,000 bytes a second, 5,000,000,000
// bytes take 500 seconds.
constexpr int64_t kMainBytes = 5'000'000'000;

// Builds everything in memory over a path that need not exist. There is one sample set of each
// kind used here (audio, dataset, judge) because the kind decides which resource a set turns into.
// "calls" has an empty script list, so it needs voices without holding any text.
std::shared_ptr<vel::Catalog> testCatalog() {
    auto catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
    catalog->models.models = {
        quarn::ModelInfo::ollama("main:8b", "Main 8B", "f", kMainBytes, "l", std::nullopt, false, false,
                                 false),
        quarn::ModelInfo::ollama("second:4b", "Second 4B", "f", 3'000'000'000, "l", std::nullopt, false,
                                 false, false),
        quarn::ModelInfo::ollama("embed:1", "Embed", "f", 600'000'000, "l", std::nullopt, false, false, true),
    };
    vel::SampleSet calls;
    calls.id = "calls";
    calls.kind = vel::SampleSet::Kind::audio;
    calls.title = "예약 전화";
    calls.scripts = std::vector<std::string>{};
    vel::SampleSet sales;
    sales.id = "sales";
    sales.kind = vel::SampleSet::Kind::dataset;
    sales.title = "매출";
    sales.generator = "sales";
    vel::SampleSet essays;
    essays.id = "essays";
    essays.kind = vel::SampleSet::Kind::judge;
    essays.title = "에세이";
    catalog->sampleSets = {calls, sales, essays};
    vel::Corpus manual;
    manual.id = "manual";
    manual.title = "진료 안내서";
    manual.docs = {{"d1", "안내", "manual", "본문"}};
    catalog->corpora["manual"] = manual;
    return catalog;
}

// Builds requirements whose flag is false, meaning the scenario cannot run without them. A true
// flag marks a soft one, whose absence is merely warned about. The list is taken by value so that
// the ids can be moved out of it.
std::vector<Requirement> hard(std::vector<ResourceID> ids) {
    std::vector<Requirement> requirements;
    for (auto& id : ids)
        requirements.push_back({std::move(id), false});
    return requirements;
}

// Answers with one fixed availability and accepts any locale, so a test can pretend that the
// on-device model is in a state this machine does not have.
class FixedProbe : public quarn::OnDeviceModelProbe {
  public:
    explicit FixedProbe(Availability availability) : availability_(availability) {}
    Availability availability() const override { return availability_; }
    bool supportsLocale(std::string_view) const override { return true; }

  private:
    Availability availability_;
};

// Creates missing parent folders and replaces whatever the file held with "{}". That is enough for
// markers and manifests whose presence is what counts.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{}";
}

// Swaps the shared fixture's catalog for the small one above and shortens the two steps most tests
// need: building a preparer and refreshing it to the end.
class PrepareStatus : public preparertest::PreparerFixture {
  protected:
    void SetUp() override {
        PreparerFixture::SetUp();
        catalog = testCatalog();
    }

    // A preparer on a machine of `memoryGB` GiB whose server client talks to `port`.
    Preparer& make(int memoryGB, ModelPlan plan = planOf(std::nullopt), int port = 0,
                   vel::PreparerOptions options = {}) {
        // The memory size comes first in `make` but last here, and both it and the port are ints,
        // so a swapped pair would still compile.
        return makePreparer(port, std::move(plan), std::move(options), memoryGB);
    }

    // Starts the refresh on the main queue and waits for its result. The empty block then gives
    // work already posted to that queue its turn, so assertions after this call see the outcome.
    void refresh() {
        onMain([&] { return preparer->refresh(); }).get();
        queue->sync([] {});
    }
};

TEST_F(PrepareStatus, RequirementsOfModelUses) {
    auto& preparer = make(32);
    const auto scenario = scenarioOf({"llm", "llm.second"});
    // With no second model in the plan, "llm.second" falls back to the on-device model as a soft
    // requirement, and the main model stays hard.
    EXPECT_EQ(preparer.requirements(scenario),
              (std::vector<Requirement>{{ResourceID::ollama(), false},
                                        {ResourceID::appleIntelligence(), true},
                                        {ResourceID::model("main:8b"), false}}));
    // The same preparer gives a different answer after this, so the plan is read at each call and
    // not copied when the preparer is built. The second model now takes the place of the on-device
    // one.
    hub->setPlan(planOf("second:4b"));
    EXPECT_EQ(preparer.requirements(scenario),
              hard({ResourceID::ollama(), ResourceID::model("main:8b"), ResourceID::model("second:4b")}));

    // An optional use adds nothing; a translation is soft beside a hard main model.
    EXPECT_EQ(preparer.requirements(scenarioOf({"translate:en", "llm", "image?"})),
              (std::vector<Requirement>{{ResourceID::ollama(), false},
                                        {ResourceID::translation("en"), true},
                                        {ResourceID::model("main:8b"), false}}));
    // Element 1, because the list is sorted: Ollama comes first, then the on-device model, then
    // the main model.
    EXPECT_EQ(preparer.requirements(scenarioOf({"llm.fast"}))[1],
              (Requirement{ResourceID::appleIntelligence(), true}));
    // Uses that need nothing prepared add no requirement, and a sample id that the catalog does
    // not know is skipped instead of failing.
    EXPECT_TRUE(preparer.requirements(scenarioOf({"ocr", "mic", "camera"}, {"unknown"})).empty());
}

// Memory decides which voice is hard. At 64 GiB Drama 3 is required with the Qwen voice as a soft
// companion, while at 32 the Qwen voice is required alone. For listening, 8 GiB requires the
// platform's recognizer; at 16 that one turns soft and the downloaded recognizer becomes hard.
TEST_F(PrepareStatus, VoicesFollowTheMemory) {
    struct Case {
        int memoryGB;
        std::vector<std::string> uses;
        std::vector<std::string> samples;
        std::vector<Requirement> expected;
    };
    const std::vector<Case> cases = {
        {64, {"tts"}, {}, {{ResourceID::drama3(), false}, {ResourceID::qwenTTS(), true}}},
        {32, {"tts"}, {}, {{ResourceID::qwenTTS(), false}}},
        {8, {"speech"}, {}, {{ResourceID::speech(), false}}},
        {16, {"speech"}, {}, {{ResourceID::speech(), true}, {ResourceID::asr(), false}}},
        // An audio set is rendered with the same voices: qwenTTS once.
        {32, {"tts"}, {"calls"}, {{ResourceID::qwenTTS(), false}, {ResourceID::samples("calls"), false}}},
    };
    for (const auto& c : cases) {
        auto& preparer = make(c.memoryGB);
        EXPECT_EQ(preparer.requirements(scenarioOf(c.uses, c.samples)), c.expected) << c.memoryGB;
    }
}

TEST_F(PrepareStatus, SamplesJudgesAndIndexesAreSortedLast) {
    auto& preparer = make(32, planOf("second:4b"));
    auto scenario = ragScenario("manual");
    // Listed out of order and of different kinds on purpose: "sales" must come out as a samples
    // resource and "essays" as a judge resource, each in its sorted place. Models are ordered by
    // name, hence embed:1, main:8b, second:4b.
    scenario.samples = {"essays", "sales"};
    scenario.uses.push_back(*vel::Use::fromText("image"));
    EXPECT_EQ(preparer.requirements(scenario),
              hard({ResourceID::ollama(), ResourceID::model("embed:1"), ResourceID::model("main:8b"),
                    ResourceID::model("second:4b"), ResourceID::samples("sales"), ResourceID::index("manual"),
                    ResourceID::image(), ResourceID::judge("essays")}));
    // An index uses the embedding model and nothing else, a judging set uses the careful and the
    // second model, and a plain dataset uses none. The careful model's name is passed in and comes
    // back unchanged.
    EXPECT_EQ(Preparer::modelsInUse(ResourceID::index("manual"), planOf("second:4b"), "careful"),
              (std::set<std::string>{"embed:1"}));
    EXPECT_EQ(Preparer::modelsInUse(ResourceID::judge("essays"), planOf("second:4b"), "careful"),
              (std::set<std::string>{"careful", "second:4b"}));
    EXPECT_TRUE(Preparer::modelsInUse(ResourceID::samples("sales"), planOf("second:4b"), "c").empty());
}

TEST_F(PrepareStatus, TextModelsOfAScenario) {
    const auto plan = planOf(std::nullopt);
    Scenario judge = scenarioOf({"llm"});
    // The judge flow yields no text models even though the scenario lists "llm".
    judge.flow = vel::FlowKind::judge;
    EXPECT_TRUE(Preparer::textModels(judge, plan, *catalog, false).empty());
    // The last argument decides the fate of "llm.fast": with true it needs no text model, with
    // false it falls back to main:8b.
    EXPECT_TRUE(Preparer::textModels(scenarioOf({"llm.fast"}), plan, *catalog, true).empty());
    EXPECT_EQ(Preparer::textModels(scenarioOf({"llm.fast", "ocr"}), plan, *catalog, false),
              std::vector<std::string>{"main:8b"});
    // The order is not alphabetical: second:4b stands before main:8b just as "ocr" stands before
    // "llm" in the scenario.
    EXPECT_EQ(Preparer::textModels(scenarioOf({"ocr", "llm"}), planOf("second:4b"), *catalog, true),
              (std::vector<std::string>{"second:4b", "main:8b"}));
}

// Marks the voice environment and `models` installed in the data folder.
void installVoices(const std::vector<vel::VoiceModel>& models) {
    // The environment takes both its ready marker and an interpreter file; the models get one
    // marker each.
    touch(vel::VoiceRuntime::venvReadyMarker());
    touch(vel::VoiceRuntime::interpreter());
    // A file created through a stream has no execute permission, and an interpreter has to be
    // something that can be run.
    fs::permissions(vel::VoiceRuntime::interpreter(), fs::perms::owner_all);
    for (const auto& model : models)
        touch(vel::VoiceRuntime::completeMarker(model));
}

TEST_F(PrepareStatus, VoiceModelsAreTheInstalledOnesThatWillSpeakAndListen) {
    using vel::VoiceModel;
    const auto both = scenarioOf({"tts", "speech", "llm"});
    ::setenv("VEL_MEMORY_GB", "32", 1);
    // With nothing installed the list is empty, although the scenario wants to speak and to
    // listen.
    EXPECT_TRUE(Preparer::voiceModels(both).empty());
    installVoices({VoiceModel::qtts, VoiceModel::asr});
    struct Case {
        const char* memoryGB;
        const char* voiceEngine;
        const char* listenEngine;
        std::vector<VoiceModel> expected;
    };
    // Starting from the large Qwen voice and the recognizer, each row changes the memory or one
    // engine variable. Choosing "apple" for listening drops the recognizer. Choosing "apple" for
    // the voice drops it too but still leaves the Qwen voice.
    const std::vector<Case> cases = {
        {"32", "", "", {VoiceModel::qtts, VoiceModel::asr}},
        {"32", "", "apple", {VoiceModel::qtts}},
        {"32", "apple", "", {VoiceModel::qtts}},
        // Drama 3 is not installed: the large Qwen voice speaks.
        {"64", "", "", {VoiceModel::qtts, VoiceModel::asr}},
        // The small voice is not installed and the recognizer needs 15 GiB.
        {"14", "", "", {}},
    };
    for (const auto& c : cases) {
        ::setenv("VEL_MEMORY_GB", c.memoryGB, 1);
        ::setenv("VEL_VOICE_ENGINE", c.voiceEngine, 1);
        ::setenv("VEL_LISTEN_ENGINE", c.listenEngine, 1);
        // No preparer is involved: the static call reads the environment anew, so each setenv
        // above takes effect at once.
        EXPECT_EQ(Preparer::voiceModels(both), c.expected) << c.memoryGB << c.voiceEngine << c.listenEngine;
    }
    // Adds Drama 3 to the models already installed. At 64 GiB it now speaks in place of the Qwen
    // voice, until the engine variable asks for "qwen" by name.
    installVoices({VoiceModel::tts});
    ::setenv("VEL_MEMORY_GB", "64", 1);
    ::setenv("VEL_VOICE_ENGINE", "", 1);
    ::setenv("VEL_LISTEN_ENGINE", "", 1);
    EXPECT_EQ(Preparer::voiceModels(both), (std::vector<VoiceModel>{VoiceModel::tts, VoiceModel::asr}));
    ::setenv("VEL_VOICE_ENGINE", "qwen", 1);
    EXPECT_EQ(Preparer::voiceModels(both), (std::vector<VoiceModel>{VoiceModel::qtts, VoiceModel::asr}));
    // Optional uses do not ask for a voice model, even when all of them are installed.
    EXPECT_TRUE(Preparer::voiceModels(scenarioOf({"tts?", "speech?"})).empty());

    // Installed voices are ready; the Qwen voice is the one of the memory read at creation.
    ::unsetenv("VEL_VOICE_ENGINE");
    auto& large = make(16);
    // At 16 GiB the Qwen resource means the large voice, whose marker exists. At 8 GiB the same id
    // means the small voice, which was never installed, so the last check of this test reads
    // missing.
    EXPECT_EQ(large.currentStatus(ResourceID::qwenTTS()), ResourceStatus::ready());
    EXPECT_EQ(large.currentStatus(ResourceID::drama3()), ResourceStatus::ready());
    EXPECT_EQ(large.downloadBytes(ResourceID::qwenTTS()), 0);
    EXPECT_EQ(make(8).currentStatus(ResourceID::qwenTTS()), ResourceStatus::missing());
}

TEST_F(PrepareStatus, Titles) {
    auto& small = make(14);
    // The Qwen voice changes size between 14 and 15 GiB: 0.6B here, 1.7B for the preparer built
    // with 15 further down.
    EXPECT_EQ(small.title(ResourceID::qwenTTS()), "Qwen3-TTS 0.6B 목소리");
    // An id that the catalog does not know is shown as it is, so a title is never empty for such a
    // model. Samples, judging sets and indexes fall back in the same way.
    EXPECT_EQ(small.title(ResourceID::model("mystery:1b")), "mystery:1b 모델");
    EXPECT_EQ(small.title(ResourceID::model("main:8b")), "Main 8B 모델");
    EXPECT_EQ(small.title(ResourceID::voice("zh-CN")), "중국어(간체) 목소리");
    EXPECT_EQ(small.title(ResourceID::voice("z")), "z 목소리");
    // Text that is no language code comes out as its first two characters. 한국 is six bytes in
    // UTF-8, so the cut must count characters, not bytes, or the title would break inside a
    // letter.
    EXPECT_EQ(small.title(ResourceID::voice("한국어")), "한국 목소리");
    EXPECT_EQ(small.title(ResourceID::samples("nope")), "샘플: nope");
    EXPECT_EQ(small.title(ResourceID::samples("calls")), "샘플: 예약 전화");
    EXPECT_EQ(small.title(ResourceID::judge("nope")), "판정 준비: nope");
    EXPECT_EQ(small.title(ResourceID::index("manual")), "검색 색인: 진료 안내서");
    EXPECT_EQ(small.title(ResourceID::index("nope")), "검색 색인: nope");
    EXPECT_EQ(small.title(ResourceID::ollama()), "Ollama 0.40.6 (로컬 모델 실행기)");
    // GiB are counted in powers of two: 14 shifted left by 30 is 15,032,385,536 bytes.
    EXPECT_EQ(small.memoryBytes, 14LL << 30);
    EXPECT_EQ(make(15).title(ResourceID::qwenTTS()), "Qwen3-TTS 1.7B 목소리");

    // A link exists for what the user has to switch on or install in the system settings. The
    // speech recognizer and downloaded models have none.
    EXPECT_TRUE(Preparer::settingsLink(ResourceID::appleIntelligence()));
    EXPECT_TRUE(Preparer::settingsLink(ResourceID::voice("en-US")));
    EXPECT_FALSE(Preparer::settingsLink(ResourceID::speech()));
    EXPECT_FALSE(Preparer::settingsLink(ResourceID::model("main:8b")));
}

TEST_F(PrepareStatus, ReadinessFromTheStatuses) {
    auto& preparer = make(32);
    const auto scenario = scenarioOf({"llm", "image"});
    // A scenario without requirements is ready at once, with no status stored for anything.
    EXPECT_EQ(preparer.readiness(scenarioOf({})), ScenarioReadiness::ready());
    EXPECT_EQ(preparer.readiness(scenarioOf({})).label(), "준비됨");

    preparer.setStatus(ResourceID::ollama(), ResourceStatus::working(0.5, "받는 중"));
    preparer.setStatus(ResourceID::model("main:8b"), ResourceStatus::ready());
    // Progress is the mean of the resources under way or done: (0.5 + 1) / 2 = 0.75. The image
    // tool has no status yet and is left out; counting it as 0 would give 0.5. Work in progress
    // also takes precedence over what is still missing.
    EXPECT_EQ(preparer.readiness(scenario), ScenarioReadiness::preparing(0.75));

    preparer.setStatus(ResourceID::ollama(), ResourceStatus::ready());
    EXPECT_EQ(preparer.readiness(scenario), ScenarioReadiness::needsPreparation({ResourceID::image()}));
    // A failure can be tried again, so it reads like something not yet prepared. An unavailable
    // hard resource, set next, blocks the scenario and passes its reason on.
    preparer.setStatus(ResourceID::image(), ResourceStatus::failed("x"));
    EXPECT_EQ(preparer.readiness(scenario), ScenarioReadiness::needsPreparation({ResourceID::image()}));
    preparer.setStatus(ResourceID::image(), ResourceStatus::unavailable("없음"));
    EXPECT_EQ(preparer.readiness(scenario), ScenarioReadiness::blocked("없음"));
}

TEST_F(PrepareStatus, SoftResourcesOnlyWarn) {
    auto& preparer = make(64);
    preparer.setStatus(ResourceID::drama3(), ResourceStatus::ready());
    // The hard voice is there, so the missing soft one becomes a warning made of its title and
    // status text.
    EXPECT_EQ(preparer.readiness(scenarioOf({"tts"})),
              ScenarioReadiness::ready({"Qwen3-TTS 1.7B 목소리: 준비 필요"}));
    preparer.setStatus(ResourceID::qwenTTS(), ResourceStatus::working(0.2, "받는 중"));
    // A soft resource being fetched still counts as work in progress: (1 + 0.2) / 2 = 0.6.
    EXPECT_EQ(preparer.readiness(scenarioOf({"tts"})), ScenarioReadiness::preparing(0.6));

    preparer.setStatus(ResourceID::ollama(), ResourceStatus::ready());
    preparer.setStatus(ResourceID::model("main:8b"), ResourceStatus::ready());
    preparer.setStatus(ResourceID::appleIntelligence(),
                       ResourceStatus::unavailable("Apple Intelligence — 없음"));
    // The text of an unavailable resource already names it and is used alone. For needsUser,
    // checked next, the title is put in front.
    EXPECT_EQ(preparer.readiness(scenarioOf({"llm.fast"})),
              ScenarioReadiness::ready({"Apple Intelligence — 없음"}));
    preparer.setStatus(ResourceID::appleIntelligence(), ResourceStatus::needsUser("Apple Intelligence 꺼짐"));
    EXPECT_EQ(preparer.readiness(scenarioOf({"llm.fast"})),
              ScenarioReadiness::ready({"Apple Intelligence: Apple Intelligence 꺼짐"}));
}

TEST_F(PrepareStatus, LinuxStatusesOfPlatformResources) {
    auto& preparer = make(32);
    EXPECT_EQ(preparer.currentStatus(ResourceID::appleIntelligence()).kind,
              ResourceStatus::Kind::unavailable);
    EXPECT_TRUE(
        preparer.currentStatus(ResourceID::appleIntelligence()).message.starts_with("Apple Intelligence — "));
    EXPECT_EQ(preparer.currentStatus(ResourceID::speech()),
              ResourceStatus::unavailable("이 컴퓨터는 한국어 음성 인식을 지원하지 않는다"));
    // The image tool and the recognizer below read missing and not unavailable because
    // QUARN_STAND_IN_MLX is declared; the next test takes the declaration away.
    EXPECT_EQ(preparer.currentStatus(ResourceID::image()), ResourceStatus::missing());
    // No translator of the platform's own and no local model yet: nothing can translate.
    EXPECT_EQ(preparer.currentStatus(ResourceID::translation("vi")), ResourceStatus::missing());
    EXPECT_EQ(preparer.currentStatus(ResourceID::voice("ko-KR")),
              ResourceStatus::unavailable("Apple 목소리는 쓰지 않습니다"));
    EXPECT_EQ(preparer.currentStatus(ResourceID::ollama()), ResourceStatus::missing());
    EXPECT_EQ(preparer.currentStatus(ResourceID::asr()), ResourceStatus::missing());
    // The on-device model is soft wherever it is needed: a warning, never blocked.
    const auto apple = preparer.currentStatus(ResourceID::appleIntelligence());
    // currentStatus returns a status without storing it. It has to be written back here for
    // readiness to take it into account.
    preparer.setStatus(ResourceID::appleIntelligence(), apple);
    preparer.setStatus(ResourceID::ollama(), ResourceStatus::ready());
    preparer.setStatus(ResourceID::model("main:8b"), ResourceStatus::ready());
    EXPECT_EQ(preparer.readiness(scenarioOf({"llm.fast"})),
              ScenarioReadiness::ready(std::vector<std::string>{apple.message}));
}

// Without the stand-ins' declaration the engines built on MLX for Apple silicon cannot run here: unavailable
// whatever the folders hold, no bytes, never in a preview.
TEST_F(PrepareStatus, EnginesBuiltOnMLXAreUnavailableWithoutTheStandIns) {
    // The environment belongs to the whole process, so the destructor puts the variable back
    // however the test ends, and later tests find it as before.
    struct Declaration {
        Declaration() { unsetenv("QUARN_STAND_IN_MLX"); }
        ~Declaration() { setenv("QUARN_STAND_IN_MLX", "1", 1); }
    } undeclared;
    // The two sizes cover both voice choices: the small Qwen voice at 8 GiB, Drama 3 with the
    // large one at 64.
    for (int memory : {8, 64}) {
        SCOPED_TRACE(memory);
        auto& preparer = make(memory);
        // The names carry their Korean object particle, 을 or 를, because it depends on the last
        // sound of the name and the message must get it right for every engine.
        const std::string tts = memory < 16 ? "Qwen3-TTS 0.6B를" : "Qwen3-TTS 1.7B를";
        for (const auto& [id, engine] :
             std::vector<std::pair<ResourceID, std::string>>{{ResourceID::drama3(), "Fish Audio Drama 3을"},
                                                             {ResourceID::asr(), "Qwen3-ASR 1.7B를"},
                                                             {ResourceID::qwenTTS(), tts},
                                                             {ResourceID::image(), "FLUX 그림 도구를"}}) {
            const std::string text = "이 컴퓨터에서는 " + engine + " 쓸 수 없다 (Apple silicon 전용)";
            EXPECT_EQ(preparer.platformUnavailable(id), text) << id.description();
            EXPECT_EQ(preparer.currentStatus(id), ResourceStatus::unavailable(text)) << id.description();
            EXPECT_EQ(preparer.downloadBytes(id), 0) << id.description();
        }
        // Known before any status is read: such a scenario never reads as one to prepare.
        const std::string speaker = memory < 16 ? tts : "Fish Audio Drama 3을";
        // No status has been stored at this point, yet the scenarios read blocked. In the second
        // one Ollama and the model could still be prepared, but the image tool alone decides.
        for (const auto& [uses, engine] : std::vector<std::pair<std::vector<std::string>, std::string>>{
                 {{"tts"}, speaker}, {{"llm", "image"}, "FLUX 그림 도구를"}})
            EXPECT_EQ(
                preparer.readiness(scenarioOf(uses)),
                ScenarioReadiness::blocked("이 컴퓨터에서는 " + engine + " 쓸 수 없다 (Apple silicon 전용)"))
                << uses.back();
        const auto preview =
            preparer.preview({scenarioOf({"tts"}), scenarioOf({"speech"}), scenarioOf({"image"})});
        for (const auto& item : preview.items) {
            EXPECT_FALSE(preparer.platformUnavailable(item.id)) << item.id.description();
        }
        EXPECT_EQ(preview.totalBytes, 0);
        // Nor what such a scenario needs besides: it is never prepared.
        EXPECT_TRUE(preparer.preview({scenarioOf({"llm", "image"})}).items.empty());
        // The counterpart of the line before: without the image use, the same model requirement is
        // offered again.
        EXPECT_FALSE(preparer.preview({scenarioOf({"llm"})}).items.empty());
    }
    // With the declaration they are offered like any other engine.
    setenv("QUARN_STAND_IN_MLX", "1", 1);
    EXPECT_EQ(make(64).currentStatus(ResourceID::asr()), ResourceStatus::missing());
}

// A language with no translator of the platform's own reads ready only while the local model can serve it.
TEST_F(PrepareStatus, TranslationsFollowTheLocalModelRoute) {
    auto& preparer = make(32);
    const auto scenario = scenarioOf({"translate:vi"});
    EXPECT_EQ(preparer.currentStatus(ResourceID::translation("vi")), ResourceStatus::missing());
    EXPECT_EQ(ResourceStatus::readyInstead().text(), "준비됨 · 대체 사용");
    // The two statuses compare unequal although both count as ready, so the label can tell the
    // user that a substitute is doing the work.
    EXPECT_NE(ResourceStatus::readyInstead(), ResourceStatus::ready());
    EXPECT_TRUE(ResourceStatus::readyInstead().isReady());
    // Both halves of the local route have to be ready, the server program and the main model,
    // before the translation can be served that way.
    preparer.setStatus(ResourceID::ollama(), ResourceStatus::ready());
    preparer.setStatus(ResourceID::model("main:8b"), ResourceStatus::ready());
    preparer.setStatus(ResourceID::translation("vi"), ResourceStatus::readyInstead());
    EXPECT_EQ(preparer.readiness(scenario).label(), "준비됨 · 대체 사용");
    // Nothing of its own to fetch: not a row of the preview.
    preparer.setStatus(ResourceID::translation("vi"), ResourceStatus::missing());
    // Ollama and the main model are ready by now, so the translation is the one thing missing, and
    // the preview is still empty.
    EXPECT_TRUE(preparer.preview({scenario}).items.empty());
}

TEST_F(PrepareStatus, StatusesFromInjectedPlatformServices) {
    auto translation = std::make_shared<quarntest::FakeTranslationBackend>();
    // The platform could translate this language but has not fetched it, which must read as
    // something to do in the app's own window.
    translation->scriptedStatus = quarn::TranslationBackend::Status::supported;
    FixedProbe off(quarn::OnDeviceModelProbe::Availability::notEnabled);
    vel::PreparerOptions options;
    options.translation = translation;
    options.onDevice = &off;
    options.speech = std::make_shared<quarn::ScriptedSpeechBackend>(
        nlohmann::json{{"locales", {"ko"}}, {"results", nlohmann::json::array()}});
    auto& preparer = make(32, planOf(std::nullopt), 0, options);
    EXPECT_EQ(preparer.currentStatus(ResourceID::translation("ja")),
              ResourceStatus::needsApp("일본어 번역 언어 받기(앱 화면에서)"));
    // A model that is present but switched off asks something of the user, in contrast to the
    // unavailable status on a machine without one.
    EXPECT_EQ(preparer.currentStatus(ResourceID::appleIntelligence()).kind, ResourceStatus::Kind::needsUser);
    EXPECT_EQ(preparer.currentStatus(ResourceID::speech()), ResourceStatus::ready());

    struct LocaleCase {
        std::vector<std::string> locales;
        bool installed;
    };
    // The language part decides and the region does not: plain "ko" is enough, while "en-KR" is
    // not.
    for (const auto& c :
         std::vector<LocaleCase>{{{"ko-KR"}, true}, {{"ko"}, true}, {{"en-KR"}, false}, {{}, false}})
        EXPECT_EQ(vel::SpeechAssets::isInstalled(std::make_shared<quarn::ScriptedSpeechBackend>(
                      nlohmann::json{{"locales", c.locales}, {"results", nlohmann::json::array()}})),
                  c.installed);
    // Assets still to install are not installed yet.
    EXPECT_FALSE(vel::SpeechAssets::isInstalled(std::make_shared<quarn::ScriptedSpeechBackend>(nlohmann::json{
        {"locales", {"ko-KR"}}, {"install", {{"steps", 2}}}, {"results", nlohmann::json::array()}})));
}

TEST_F(PrepareStatus, MadeResourcesNeedTheirFileAndTheCurrentVersion) {
    auto& preparer = make(32, planOf("second:4b"));
    const auto sales = *catalog->sampleSet("sales");
    const auto id = ResourceID::samples("sales");
    // The version is worked out by the same factory that the sample belongs to, so the record
    // written below is current by construction.
    const auto version = vel::SampleFactory().version(sales, *catalog);
    const auto manifest = vel::SampleFactory::folder("sales") / "manifest.json";

    // The record alone is not enough: with its file deleted the resource must be made again. The
    // store is changed on the main queue, like every other write to it through markMade in this
    // document.
    queue->sync([&] { store->markMade(id.description(), version); });
    EXPECT_EQ(preparer.currentStatus(id), ResourceStatus::missing()) << "record but no file";
    touch(manifest);
    EXPECT_EQ(preparer.currentStatus(id), ResourceStatus::ready());
    // The file is still there, but a record of a different version makes it out of date.
    queue->sync([&] { store->markMade(id.description(), "older"); });
    EXPECT_EQ(preparer.currentStatus(id), ResourceStatus::missing()) << "older version";

    // An id without a definition can never be made, so it reads unavailable and not missing.
    EXPECT_EQ(preparer.currentStatus(ResourceID::samples("nope")),
              ResourceStatus::unavailable("샘플 정의 없음"));
    EXPECT_EQ(preparer.currentStatus(ResourceID::judge("nope")),
              ResourceStatus::unavailable("판정 세트 없음"));
    EXPECT_EQ(preparer.currentStatus(ResourceID::index("nope")), ResourceStatus::unavailable("코퍼스 없음"));
}

TEST_F(PrepareStatus, NewModelsMakeIndexesAndJudgingSetsOutOfDate) {
    auto& preparer = make(32, planOf("second:4b"));
    const auto index = ResourceID::index("manual");
    const auto judge = ResourceID::judge("essays");
    touch(vel::AppPaths::indexFile("manual"));
    touch(vel::SampleFactory::folder("essays") / "judge.json");
    // Records both resources as made by the current models; the checks below then change nothing
    // but the plan.
    queue->sync([&] {
        store->markMade(index.description(), vel::RagIndex::version(catalog->corpora["manual"], "embed:1"));
        store->markMade(judge.description(), vel::JudgePrep::version(*catalog->sampleSet("essays"), *catalog,
                                                                     hub->carefulModel(), "second:4b"));
    });
    EXPECT_EQ(preparer.currentStatus(index), ResourceStatus::ready());
    EXPECT_EQ(preparer.currentStatus(judge), ResourceStatus::ready());

    // Changing the embedding model touches the index alone, since the judging set's version does
    // not include it.
    hub->setPlan(planOf("second:4b", "embed:2"));
    EXPECT_EQ(preparer.currentStatus(index), ResourceStatus::missing());
    EXPECT_EQ(preparer.currentStatus(judge), ResourceStatus::ready());
    // Back to the default embedding model, the index is ready again without being rebuilt, because
    // its file and record were never removed. The judging set now lacks its second model and goes
    // out of date.
    hub->setPlan(planOf(std::nullopt));
    EXPECT_EQ(preparer.currentStatus(index), ResourceStatus::ready());
    EXPECT_EQ(preparer.currentStatus(judge), ResourceStatus::missing());

    // The careful model is part of the version, so changing it forces the set to be prepared
    // again.
    EXPECT_NE(vel::JudgePrep::version(*catalog->sampleSet("essays"), *catalog, "a", std::nullopt),
              vel::JudgePrep::version(*catalog->sampleSet("essays"), *catalog, "b", std::nullopt));
    // A second model named "apple" gives the same version as no second model, so a switch between
    // the two does not cause new work.
    EXPECT_EQ(vel::JudgePrep::version(*catalog->sampleSet("essays"), *catalog, "a", std::nullopt),
              vel::JudgePrep::version(*catalog->sampleSet("essays"), *catalog, "a", "apple"));
}

TEST_F(PrepareStatus, UnknownCorpusBlocksTheSearch) {
    auto& preparer = make(32);
    refresh();
    // The refresh covers the resources of the catalog's scenarios, and there are none yet. The
    // unknown index therefore has no status and is listed with the rest as still to prepare.
    EXPECT_EQ(preparer.readiness(ragScenario("gone")),
              ScenarioReadiness::needsPreparation({ResourceID::ollama(), ResourceID::model("embed:1"),
                                                   ResourceID::model("main:8b"), ResourceID::index("gone")}));
    catalog->scenarios = {ragScenario("gone")};
    refresh();
    // Now that the scenario is in the catalog, the refresh has read the index as unavailable. One
    // blocked hard resource outweighs three that are merely missing.
    EXPECT_EQ(preparer.readiness(ragScenario("gone")), ScenarioReadiness::blocked("코퍼스 없음"));
}

TEST_F(PrepareStatus, PreviewSizesAndTime) {
    auto& preparer = make(16);
    for (const auto& id : {ResourceID::ollama(), ResourceID::model("main:8b")})
        preparer.setStatus(id, ResourceStatus::ready());
    auto none = preparer.preview({scenarioOf({"llm"}), scenarioOf({})});
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(none.totalBytes, 0);
    EXPECT_EQ(none.estimatedSeconds, 0);
    // With nothing to fetch there is no button, whichever one is asked for.
    EXPECT_FALSE(none.button(vel::PreparePreview::Button::start));

    preparer.setStatus(ResourceID::ollama(), ResourceStatus::ready());
    preparer.setStatus(ResourceID::model("main:8b"), ResourceStatus::failed("x"));
    // Two scenarios needing the same model give one row, so its bytes are counted once. A failed
    // model is offered again.
    auto one = preparer.preview({scenarioOf({"llm"}), scenarioOf({"llm"})});
    ASSERT_EQ(one.items.size(), 1u);
    EXPECT_EQ(one.items[0],
              (vel::PreparePreview::Item{ResourceID::model("main:8b"), "Main 8B 모델", kMainBytes}));
    // 5,000,000,000 bytes at the assumed 10,000,000 a second take 500 seconds, and each row adds
    // 3.
    EXPECT_EQ(one.estimatedSeconds, 503);
    EXPECT_EQ(one.button(vel::PreparePreview::Button::retry), vel::PreparePreview::Button::retry);

    // 16 GiB without the voice environment: the recognizer and the environment.
    EXPECT_EQ(preparer.downloadBytes(ResourceID::asr()), 2'967'859'030);
    EXPECT_EQ(preparer.downloadBytes(ResourceID::drama3()), 24'281'118'723);
    EXPECT_EQ(preparer.downloadBytes(ResourceID::qwenTTS()),
              vel::VoiceRuntime::missingBytes(vel::VoiceModel::qtts));
    EXPECT_EQ(preparer.downloadBytes(ResourceID::ollama()), 174'459'907);
    EXPECT_EQ(preparer.downloadBytes(ResourceID::image()), 5'719'708'418);
    // No size is known for this model, so it counts as 0 bytes rather than as an error.
    EXPECT_EQ(preparer.downloadBytes(ResourceID::model("mystery")), 0);
    EXPECT_EQ(preparer.downloadBytes(ResourceID::speech()), 0);
    // Once the environment is marked ready, its 500,000,000 bytes leave the sum: 2,967,859,030
    // becomes 2,467,859,030.
    touch(vel::VoiceRuntime::venvReadyMarker());
    EXPECT_EQ(preparer.downloadBytes(ResourceID::asr()), 2'467'859'030);

    // A soft row of no bytes still takes its seconds; a measured rate replaces the assumed one.
    auto fast = preparer.preview({scenarioOf({"llm.fast"})});
    ASSERT_EQ(fast.items.size(), 2u);
    EXPECT_EQ(fast.items[0].id, ResourceID::appleIntelligence());
    // Two rows at 3 seconds each on top of the 500 seconds of the main model.
    EXPECT_EQ(fast.estimatedSeconds, 506);
    // At a measured 50,000,000 bytes a second the same model takes 100 seconds, plus 3 for its
    // row.
    queue->sync([&] { store->recordDownloadRate(50'000'000); });
    EXPECT_EQ(preparer.preview({scenarioOf({"llm"})}).estimatedSeconds, 103);
    // A stored rate edited to 0 would make the estimate endless: the assumed rate stands in. The store
    // reads the edited file with its next change.
    store->flush();
    // Written after the flush, so that a save still pending cannot replace the edited file.
    quarntest::writeFile(store->url, R"({"made":{},"downloadRate":0})");
    // The key was never recorded, so nothing is really removed; the call serves as the change that
    // makes the store read the file. Waiting for it keeps the estimate below from using the old
    // rate.
    store->forget("never").get();
    EXPECT_EQ(preparer.preview({scenarioOf({"llm"})}).estimatedSeconds, 503);
}

TEST_F(PrepareStatus, FreeSpace) {
    struct Case {
        int64_t total;
        int64_t free;
        bool fits;
    };
    // A download needs some room to spare: for 10,000,000,000 bytes, half a billion extra is too
    // little and a whole billion is enough. A free size of 0 means that it is not known, and then
    // the download is not held back.
    for (const auto& c : std::vector<Case>{{10'000'000'000, 10'500'000'000, false},
                                           {10'000'000'000, 11'000'000'000, true},
                                           {10'000'000'000, 0, true}}) {
        vel::PreparePreview preview;
        preview.totalBytes = c.total;
        preview.freeBytes = c.free;
        EXPECT_EQ(preview.fitsOnDisk(), c.fits) << c.free;
    }
    vel::PreparerOptions unreadable;
    // A failed measurement is reported as 0, the value that fitsOnDisk lets through.
    unreadable.availableSpace = [](const fs::path&) { return std::optional<int64_t>(); };
    EXPECT_EQ(make(32, planOf(std::nullopt), 0, unreadable).preview({}).freeBytes, 0);
    vel::PreparerOptions measured;
    fs::path asked;
    measured.availableSpace = [&](const fs::path& folder) {
        asked = folder;
        return std::optional<int64_t>(123);
    };
    EXPECT_EQ(make(32, planOf(std::nullopt), 0, measured).preview({}).freeBytes, 123);
    // The space is measured in the folder above the core store's root.
    EXPECT_EQ(asked, quarn::CoreStore::root().parent_path());
}

TEST_F(PrepareStatus, RefreshWithoutServerOrInstallation) {
    auto& preparer = make(32);
    catalog->scenarios = {scenarioOf({"llm", "tts"})};
    std::vector<std::string> lines;
    // The log is set on the main queue and its lines are collected in a local vector, which is
    // looked at after the queue has been drained.
    queue->sync([&] { preparer.setLog([&](const std::string& line) { lines.push_back(line); }); });
    refresh();
    EXPECT_EQ(preparer.status(ResourceID::ollama()), ResourceStatus::missing());
    EXPECT_EQ(preparer.status(ResourceID::model("main:8b")), ResourceStatus::missing());
    // Ollama, the main model and, at 32 GiB, the Qwen voice: the requirements of the one scenario
    // in the catalog.
    EXPECT_EQ(preparer.statuses().get().size(), 3u);
    EXPECT_TRUE(preparer.installedModels().get().empty());
    EXPECT_EQ(runtime->serverState().get(), quarn::OllamaRuntime::ServerState::stopped());
    queue->sync([] {});
    // Finding nothing installed and no server is a normal state and must not leave a line in the
    // log.
    EXPECT_TRUE(lines.empty());
}

TEST_F(PrepareStatus, RefreshReadsARunningServerWithoutInstallation) {
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({"main:8b"}));
    auto& preparer = make(32, planOf(std::nullopt), server.port());
    catalog->scenarios = {scenarioOf({"llm", "embed"})};
    // The runtime has to know the server is running before the preparer refreshes, because the
    // model list comes from that server. The ASSERT stops the test here if it was not reached.
    onMain([&] { return runtime->refresh(); }).get();
    ASSERT_TRUE(onMain([&] { return runtime->isRunning(); }));

    // The server does not list this model. A refresh must still keep the status of a download
    // under way and not set it back to missing.
    preparer.setStatus(ResourceID::model("embed:1"), ResourceStatus::working(0.3, "받는 중"));
    refresh();
    EXPECT_EQ(preparer.installedModels().get(), (std::set<std::string>{"main:8b"}));
    EXPECT_EQ(preparer.status(ResourceID::model("main:8b")), ResourceStatus::ready());
    // A server that answers is not the same as an installed program: its models are usable, yet
    // Ollama itself still reads missing.
    EXPECT_EQ(preparer.status(ResourceID::ollama()), ResourceStatus::missing());
    EXPECT_EQ(preparer.status(ResourceID::model("embed:1")), ResourceStatus::working(0.3, "받는 중"));

    // A listing that does not decode leaves the models as they were.
    server.enqueue("/api/tags", {{"body", "not json"}});
    // Empties the server's own model list as well. If the broken reply were taken for an empty
    // list, main:8b would vanish, so its staying shows that the earlier listing was kept.
    server.update([](nlohmann::json& script) { script["models"] = nlohmann::json::array(); });
    refresh();
    EXPECT_EQ(preparer.installedModels().get(), (std::set<std::string>{"main:8b"}));
    EXPECT_EQ(preparer.status(ResourceID::model("main:8b")), ResourceStatus::ready());
}

TEST_F(PrepareStatus, EqualWritesNotifyNobody) {
    auto& preparer = make(32);
    int notified = 0;
    // Subscribing does not call the listener by itself; otherwise the count after the first write
    // would be 2.
    auto subscription = preparer.statuses().subscribe([&](const Preparer::Statuses&) { ++notified; });
    queue->sync([&] { preparer.setStatus(ResourceID::image(), ResourceStatus::working(0.5, "m")); });
    queue->sync([] {});
    // The same kind, fraction and message as before, so the count stays at 1. A change of the
    // fraction alone, to 0.6, is enough to notify again.
    queue->sync([&] { preparer.setStatus(ResourceID::image(), ResourceStatus::working(0.5, "m")); });
    queue->sync([] {});
    EXPECT_EQ(notified, 1);
    queue->sync([&] { preparer.setStatus(ResourceID::image(), ResourceStatus::working(0.6, "m")); });
    queue->sync([] {});
    EXPECT_EQ(notified, 2);
    // Cancelled on the queue that delivers the calls, before the counter captured by reference
    // goes out of scope.
    queue->sync([&] { subscription.cancel(); });
}

} // namespace
