/*
 * Checks recordings made with the neural voice, from a single script up to the command-line tool.
 * The fixture sets the machine's memory and installed models, which together decide the model that
 * speaks; a worker then answers with sound of a predictable length. That choice also goes into the
 * engine key, and a change of voice changes the version of a recording set. The later tests follow
 * this through SampleFactory, whose manifest has to agree with the truth files, and finally
 * through dravikctl run as a separate program on a stub runtime.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Audio/AudioKit.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Samples/AudioScriptRenderer.h"
#include "VelCore/Samples/RecordingTruth.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/voice-neural/NeuralVoiceFixture.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using vel::AudioScript;
using vel::AudioScriptRenderer;
using vel::RecordingTruth;
using vel::VoiceModel;

// Shared fixture data in the source tree, which the tests only read. The test that deletes a
// reference does so in the fixture's own `catalog`.
const fs::path voiceCatalog = fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/voice/catalog";

// The neural voice on the fake worker (tools/fake-voice-worker), with the ai reference in a catalog of its
// own.
class RecordingVoiceTest : public neuraltest::NeuralVoiceTest {};

TEST_F(RecordingVoiceTest, TurnsAreSpokenByTheWorkerOneAtATime) {
    // Memory and installed models go together: at 32 GB this test speaks with qtts, while
    // qttsSmall alone would give no voice.
    environment.memoryGB("32");
    // 0.01 s per character at 24 kHz: 240 samples per character, 220.5 at 22,050 Hz.
    installFake({{"record", true}, {"secondsPerCharacter", 0.01}}, {VoiceModel::qtts});
    AudioScript made;
    made.id = "call";
    made.title = "통화";
    made.layout = AudioScript::Layout::stereo;
    // Both speakers use the ai kind, whose reference the fixture's catalog holds.
    made.speakers = {{"staff", {"직원", AudioScript::Side::right, quarn::VoiceKind::ai}},
                     {"caller", {"환자", AudioScript::Side::left, quarn::VoiceKind::ai}}};
    made.turns = {{"staff", "네, 치과입니다.", std::nullopt}, {"caller", "예약이요", std::nullopt}};
    quarntest::TempDir out;
    // Built without a speaking function, the renderer uses the neural voice and thus the worker
    // installed above.
    AudioScriptRenderer renderer;
    auto recording = renderer.render(made, out.path());
    auto truth = nlohmann::json::parse(quarntest::readFile(out / "call.json")).get<RecordingTruth>();
    ASSERT_EQ(truth.turns.size(), 2u);
    EXPECT_DOUBLE_EQ(truth.turns[0].start, 0.4);
    EXPECT_EQ(truth.turns[0].channel, 1);
    EXPECT_EQ(truth.turns[1].channel, 0);
    // The first text has nine characters, so 0.09 s or 1984.5 samples at 22,050 Hz. That is no
    // whole number, so no exact end is expected here; the next turn is measured from the end that
    // was written.
    EXPECT_GT(truth.turns[0].end, 0.4);
    // No pause is given, so the default 0.5 s separates the turns.
    EXPECT_DOUBLE_EQ(truth.turns[1].start, truth.turns[0].end + 0.5);
    EXPECT_DOUBLE_EQ(recording.seconds, truth.seconds);
    // Needs the "record" option given to the worker above. Requests are filtered by "op", so
    // others in the log do not disturb the count: one "tts" request per turn, not one for the
    // whole script.
    auto speech = requests();
    size_t spoken = 0;
    for (const auto& request : speech) {
        if (request.value("op", "") == "tts") {
            EXPECT_EQ(request.value("model", ""), "qtts");
            ++spoken;
        }
    }
    EXPECT_EQ(spoken, 2u);
    auto audio = quarn::AudioKit::read(out / "call.m4a");
    EXPECT_EQ(audio->format().channels, 2u);
    EXPECT_EQ(audio->format().sampleRate, 22050);
}

// A model is installed, but not one that a 32 GB machine uses, so rendering fails just as if there
// were none. The user sees this exact message, and no partial file may stay behind.
TEST_F(RecordingVoiceTest, WithoutAVoiceModelNothingIsWritten) {
    environment.memoryGB("32");
    installFake({}, {VoiceModel::qttsSmall});
    AudioScript made;
    made.id = "call";
    made.layout = AudioScript::Layout::mono;
    made.speakers = {{"staff", {"직원", AudioScript::Side::left, quarn::VoiceKind::staff}}};
    made.turns = {{"staff", "네", std::nullopt}};
    quarntest::TempDir out;
    AudioScriptRenderer renderer;
    EXPECT_EQ(voiceworkertest::failureOf([&] { renderer.render(made, out.path()); }),
              "목소리 모델이 아직 없습니다 — 준비 현황에서 준비해 주세요");
    EXPECT_TRUE(fs::is_empty(out.path()));
}

// The key has the form voice:model:fingerprint, where the fingerprint stands for the reference
// recordings of the catalog. A change of model or of references therefore gives another key.
TEST_F(RecordingVoiceTest, TheEngineKeyFollowsTheVoiceThatWouldSpeak) {
    const std::string fingerprint = vel::NeuralVoice::referenceVersion(catalog.path());
    struct Case {
        const char* memory;
        std::vector<VoiceModel> installed;
        // Empty when nothing installed suits the memory: tts on 8 GB, or qttsSmall on 32 GB.
        std::optional<std::string> key;
    };
    for (const auto& [memory, installed, key] : std::vector<Case>{
             {"64", {VoiceModel::tts, VoiceModel::qtts}, "voice:drama3:" + fingerprint},
             {"64", {VoiceModel::qtts}, "voice:qtts:" + fingerprint},
             {"8", {VoiceModel::qttsSmall}, "voice:qttsSmall:" + fingerprint},
             {"8", {VoiceModel::tts}, std::nullopt},
             {"32", {VoiceModel::qttsSmall}, std::nullopt},
         }) {
        // Models of the previous row must go first. Otherwise the second row would still find tts
        // and expect the wrong key.
        fs::remove_all(vel::VoiceRuntime::folder());
        environment.memoryGB(memory);
        for (auto model : installed)
            environment.install(model);
        EXPECT_EQ(AudioScriptRenderer::engineKey(catalog.path()), key) << memory;
    }
    // VEL_VOICE_ENGINE=qwen moves a large machine to Qwen3-TTS.
    environment.memoryGB("64");
    environment.install(VoiceModel::tts);
    environment.install(VoiceModel::qtts);
    // The same memory and models gave drama3 in the first row, so the different key comes from
    // this setting alone.
    environment.set("VEL_VOICE_ENGINE", "qwen");
    EXPECT_EQ(AudioScriptRenderer::engineKey(catalog.path()), "voice:qtts:" + fingerprint);
    // Without the ai reference there is no key, whatever is installed.
    fs::remove(catalog / "voices" / "ai.wav");
    EXPECT_EQ(AudioScriptRenderer::engineKey(catalog.path()), std::nullopt);
}

// The version is taken three times: with no model, with qttsSmall on 8 GB, and with qtts on 16 GB.
// The set and catalog stay the same, so the differences come from the voice.
TEST_F(RecordingVoiceTest, ARecordingSetIsMadeAgainWhenTheVoiceChanges) {
    auto loaded = vel::Catalog::load(voiceCatalog);
    auto set = loaded.sampleSet("calls");
    ASSERT_TRUE(set);
    AudioScriptRenderer renderer;
    // The factory is given the renderer's address, so the renderer is declared first and outlives
    // it.
    vel::SampleFactory factory(&renderer);
    environment.memoryGB("8");
    // A version can be had even when no voice is installed; asking for it renders nothing.
    const auto silent = factory.version(*set, loaded);
    environment.install(VoiceModel::qttsSmall);
    const auto small = factory.version(*set, loaded);
    EXPECT_NE(silent, small);
    environment.memoryGB("16");
    environment.install(VoiceModel::qtts);
    EXPECT_NE(factory.version(*set, loaded), small);
}

TEST_F(RecordingVoiceTest, TheFactoryDescribesEachRecordingInTheManifest) {
    environment.memoryGB("32");
    installFake({{"secondsPerCharacter", 0.01}}, {VoiceModel::qtts});
    auto loaded = vel::Catalog::load(voiceCatalog);
    // The set comes from this catalog, so the voice is pointed to it too, in place of the
    // fixture's own.
    vel::NeuralVoice::setCatalogRoot(voiceCatalog);
    AudioScriptRenderer renderer;
    vel::SampleFactory factory(&renderer);
    std::vector<std::string> messages;
    factory.make(*loaded.sampleSet("calls"), loaded,
                 [&](const std::string& message, double) { messages.push_back(message); });
    // One message for each recording, in the order of the set, then a closing one.
    EXPECT_EQ(messages,
              (std::vector<std::string>{"녹음 만들기: 예약 변경 전화", "녹음 만들기: 상담 메모", "완료"}));
    auto manifest = vel::SampleFactory::manifest("calls");
    ASSERT_TRUE(manifest);
    ASSERT_EQ(manifest->items.size(), 2u);
    // The sound and its truth share a file stem, which is how call-a-b.json is found below.
    EXPECT_EQ(manifest->items[0].file, "call-a-b.m4a");
    EXPECT_EQ(manifest->items[0].channels, 2);
    EXPECT_EQ(manifest->items[1].file, "note.m4a");
    EXPECT_EQ(manifest->items[1].channels, 1);
    auto folder = vel::SampleFactory::folder("calls");
    auto truth = nlohmann::json::parse(quarntest::readFile(folder / "call-a-b.json")).get<RecordingTruth>();
    EXPECT_EQ(manifest->items[0].seconds, truth.seconds);
    // The speaker the script lacks is left out; the others keep their order.
    ASSERT_EQ(truth.turns.size(), 3u);
    EXPECT_EQ(truth.turns[0].who, "staff");
    EXPECT_EQ(truth.turns[1].who, "caller");
    EXPECT_EQ(truth.turns[2].who, "notice");
    // The stored version equals one computed afresh, so a set whose voice and catalog have not
    // changed compares as current.
    EXPECT_EQ(manifest->version, factory.version(*loaded.sampleSet("calls"), loaded));
}

// Runs the built tool in its own process, so the settings go in as environment variables instead
// of through the fixture. The script first fills the home folder with a stub runtime.
TEST(DravikctlRecordings, BuildsTheCallsOfACatalogOnTheStubRuntime) {
    quarntest::TempDir dir;
    auto home = dir / "h";
    auto made = quarntest::runProgram(fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/voice/make-stub-runtime",
                                      {home.string()});
    ASSERT_EQ(made.exitCode, 0) << made.standardError;
    // The memory is given as 32 so that the choice of voice does not depend on the machine running
    // the test.
    std::map<std::string, std::string> environment{{"DRAVIK_HOME", home.string()},
                                                   {"VEL_MEMORY_GB", "32"},
                                                   {"VEL_VOICE_ENGINE", ""},
                                                   {"QUARNCORE_CHILD_SANDBOX", ""},
                                                   {"VEL_CHILD_SANDBOX", ""}};
    auto built = quarntest::runProgram(
        quarntest::builtTool("dravikctl"),
        {"samples", "build", "--catalog", voiceCatalog.string(), "--set", "calls"}, environment);
    ASSERT_EQ(built.exitCode, 0) << built.standardError;
    auto recording = home / "samples" / "calls" / "call-a-b.m4a";
    // ffprobe is a check independent of AudioKit. It must be installed at this path, and its
    // output is compared whole, including the order of the fields.
    auto probe = quarntest::runProgram(
        "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-of",
                             "default=noprint_wrappers=1", recording.string()});
    ASSERT_EQ(probe.exitCode, 0) << probe.standardError;
    EXPECT_EQ(probe.standardOutput, "codec_name=aac\nsample_rate=22050\nchannels=2\n");
    EXPECT_TRUE(fs::exists(home / "samples" / "calls" / "note.json"));

    // Uses the same environment as the build, because the version depends on the voice that these
    // settings select.
    auto version = quarntest::runProgram(
        quarntest::builtTool("dravikctl"),
        {"samples", "version", "--catalog", voiceCatalog.string(), "--set", "calls"}, environment);
    ASSERT_EQ(version.exitCode, 0) << version.standardError;
    auto manifest = nlohmann::json::parse(quarntest::readFile(home / "samples" / "calls" / "manifest.json"));
    EXPECT_EQ(manifest["version"].get<std::string>() + "\n", version.standardOutput);
}

} // namespace
