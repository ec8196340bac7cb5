// Each rule has one source that every user reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "QuarnAI/Core/PlatformEngines.h"
#include "VelCore/Catalog/AudioScript.h"
#include "VelCore/Drawing/PDFWriter.h"
#include "VelCore/Flows/AgentLedgerTools.h"
#include "VelCore/Flows/ImageGenFlow.h"
#include "VelCore/Run/StoredDefaults.h"
#include "VelCore/Samples/AudioScriptRenderer.h"
#include "VelCore/Voice/SpeechSegmenter.h"
#include "VelCore/Voice/VoiceEngineChoice.h"
#include "VelCore/Voice/voice-neural/NeuralVoiceFixture.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using vel::AudioScript;
using vel::AudioScriptRenderer;
using vel::VoiceModel;

// The neural voice on the fake worker; a two-turn call rendered as a recording. This program stands for a
// release one, where the voices cannot run: these tests declare them present for their own time.
class RecordingEngine : public neuraltest::NeuralVoiceTest {
  protected:
    void SetUp() override {
        neuraltest::NeuralVoiceTest::SetUp();
        quarn::PlatformEngines::setStandInDeclaration([] { return true; });
    }
    void TearDown() override {
        quarn::PlatformEngines::setStandInDeclaration(nullptr);
        neuraltest::NeuralVoiceTest::TearDown();
    }

    // The recording set's key names `engine`, and the turns are then spoken by `spoken`.
    void expectKeyNamesTheSpeaker(const char* memory, const std::vector<VoiceModel>& installed,
                                  const std::string& engine, VoiceModel spoken) {
        environment.memoryGB(memory);
        installFake({{"record", true}, {"secondsPerCharacter", 0.01}}, installed);
        const auto key = AudioScriptRenderer::engineKey(catalog.path());
        ASSERT_TRUE(key);
        EXPECT_EQ(*key, "voice:" + engine + ":" + vel::NeuralVoice::referenceVersion(catalog.path()));
        EXPECT_EQ(vel::VoiceEngineChoice::speakingModel(), spoken);

        AudioScript call;
        call.id = "call";
        call.title = "통화";
        call.layout = AudioScript::Layout::mono;
        call.speakers = {{"staff", {"직원", AudioScript::Side::left, quarn::VoiceKind::ai}}};
        call.turns = {{"staff", "네, 치과입니다.", std::nullopt},
                      {"staff", "예약 도와드릴게요.", std::nullopt}};
        quarntest::TempDir out;
        AudioScriptRenderer().render(call, out.path());
        size_t turns = 0;
        for (const auto& request : requests()) {
            if (request.value("op", "") != "tts") continue;
            EXPECT_EQ(request.value("model", ""), spoken.rawValue());
            ++turns;
        }
        EXPECT_EQ(turns, 2u);
    }
};

} // namespace

TEST_F(RecordingEngine, SmallMemorySpeaksWithTheSmallQwenVoice) {
    expectKeyNamesTheSpeaker("8", {VoiceModel::qttsSmall}, "qttsSmall", VoiceModel::qttsSmall);
}

TEST_F(RecordingEngine, LargeMemoryWithoutDrama3SpeaksWithQwen) {
    expectKeyNamesTheSpeaker("64", {VoiceModel::qtts}, "qtts", VoiceModel::qtts);
}

TEST_F(RecordingEngine, LargeMemoryWithDrama3SpeaksWithDrama3) {
    expectKeyNamesTheSpeaker("64", {VoiceModel::tts, VoiceModel::qtts}, "drama3", VoiceModel::tts);
}

TEST_F(RecordingEngine, NothingInstalledMeansNoKeyAndNoSpeaker) {
    environment.memoryGB("32");
    EXPECT_EQ(AudioScriptRenderer::engineKey(catalog.path()), std::nullopt);
    EXPECT_EQ(vel::VoiceEngineChoice::speakingModel(), std::nullopt);
}

// The segmenter and the PDF writer start from the stored defaults, not from copies of them.
TEST(StoredDefaultsInUse, TheTypesStartWithTheTable) {
    namespace defaults = vel::StoredDefaults;
    const vel::SpeechSegmenter segmenter;
    EXPECT_EQ(segmenter.silenceToEnd, defaults::SpeechSegmenter::silenceToEnd);
    EXPECT_EQ(segmenter.maxLength, defaults::SpeechSegmenter::maxLength);
    EXPECT_EQ(segmenter.volatileEvery, defaults::SpeechSegmenter::volatileEvery);
    EXPECT_EQ(segmenter.minimumSpeech, defaults::SpeechSegmenter::minimumSpeech);
    EXPECT_EQ(segmenter.preRoll(), defaults::SpeechSegmenter::preRoll);
    EXPECT_EQ(segmenter.tail(), defaults::SpeechSegmenter::tail);
    EXPECT_EQ(segmenter.floorThreshold(), defaults::SpeechSegmenter::floorThreshold);
    EXPECT_EQ(segmenter.noise(), defaults::SpeechSegmenter::noise);
    EXPECT_EQ(vel::SpeechSegmenter::rate, defaults::RecognitionFormat::sampleRate);
    EXPECT_EQ(vel::PDFWriter::margin, defaults::pdfMargin);
    EXPECT_EQ(vel::PDFWriter::textWidth + 2 * defaults::pdfMargin, vel::PDFWriter::pageSize.width);
    // The ledger's today and the pictures of one request: the assistant's tools, the image run and its
    // screen's slots.
    EXPECT_EQ(vel::LedgerTools().today, defaults::ledgerToday);
    EXPECT_EQ(vel::ImageGenRun::pictureCount, defaults::pictureCount);
    EXPECT_EQ(vel::ImageGenRun::seeds.size(), static_cast<size_t>(defaults::pictureCount));
}
