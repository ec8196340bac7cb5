// What this platform cannot do reads as such, and the developer tools print what happened.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dravik/Model/Pages/VoiceToolLines.h"
#include "FakeOllama.h"
#include "QuarnAI/Core/PlatformEngines.h"
#include "QuarnAI/ImageGen/ImageRuntime.h"
#include "QuarnAI/Speech/ScriptedSpeechBackend.h"
#include "VelCore/Flows/VoiceFlow.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/SpeechAssets.h"
#include "VelCore/Voice/voice-rules/VoiceTestSupport.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"
#include "common/TestHttpServer.h"

namespace {

namespace fs = std::filesystem;

const std::string unsupported = "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다";

// The stand-ins' declaration of the MLX engines. Spelled in two pieces: this program stands for a release
// one, and the release check looks for the whole name in it.
const std::string standInVariable = std::string("QUARN_STAND_IN") + "_MLX";

// The rows of the engines built on MLX for Apple silicon, with their unavailable texts.
struct MLXRow {
    std::string id;
    std::string text;
};
std::vector<MLXRow> mlxRows(bool small) {
    return {{"voice:drama3", "이 컴퓨터에서는 Fish Audio Drama 3을 쓸 수 없다 (Apple silicon 전용)"},
            {"voice:qwen3-asr", "이 컴퓨터에서는 Qwen3-ASR 1.7B를 쓸 수 없다 (Apple silicon 전용)"},
            {"voice:qwen3-tts", small ? "이 컴퓨터에서는 Qwen3-TTS 0.6B를 쓸 수 없다 (Apple silicon 전용)"
                                      : "이 컴퓨터에서는 Qwen3-TTS 1.7B를 쓸 수 없다 (Apple silicon 전용)"},
            {"image", "이 컴퓨터에서는 FLUX 그림 도구를 쓸 수 없다 (Apple silicon 전용)"}};
}

// The third field of the row whose first field is `id`, or none.
std::optional<std::string> rowStatus(const std::string& text, const std::string& id) {
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.starts_with(id + "\t")) continue;
        auto last = line.rfind('\t');
        return line.substr(last + 1);
    }
    return std::nullopt;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

bool hasLine(const std::string& text, const std::string& line) {
    for (const auto& each : linesOf(text))
        if (each == line) return true;
    return false;
}

class DravikctlHonest : public ::testing::Test {
  protected:
    quarntest::ProgramResult dravikctl(const std::vector<std::string>& arguments, const std::string& memoryGB,
                                       const std::string& standIns = "") {
        return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl",
                                     arguments,
                                     {{"DRAVIK_HOME", (dir.path() / "data").string()},
                                      {"QUARNCORE_HOME", (dir.path() / "core").string()},
                                      {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                      {"VEL_MEMORY_GB", memoryGB},
                                      {"VEL_VOICE_ENGINE", ""},
                                      {"VEL_LISTEN_ENGINE", ""},
                                      {standInVariable, standIns}});
    }

    const std::string fixtureCatalog =
        (fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/prepare-catalog").string();
    quarntest::TempDir dir;
};

} // namespace

TEST(SpeechResource, OnlyARecognizerWithoutKoreanIsUnavailable) {
    EXPECT_EQ(vel::SpeechAssets::unsupportedText(), unsupported);
    EXPECT_FALSE(vel::SpeechAssets::locale(quarn::SpeechBackend::system()));
    EXPECT_TRUE(vel::SpeechAssets::locale(std::make_shared<quarn::ScriptedSpeechBackend>(
        nlohmann::json{{"locales", {"ko-KR"}}, {"results", nlohmann::json::array()}})));
}

// Below 15 GiB the recognizer is a hard requirement of a listening scenario: it cannot be had here, so the
// scenario cannot run here; above, it is soft and the scenario needs Qwen3-ASR, which cannot run here
// either unless the stand-ins declare it.
TEST_F(DravikctlHonest, TheRecognizerReadsUnavailableAndBlocksOnlyWhereItIsHard) {
    const std::string speechRow = "apple:speech:ko-KR\t한국어 음성 인식\t불가 — " + unsupported;
    struct Case {
        std::string catalog;
        std::string scenario;
        std::string memory;
        std::string standIns;
        std::string readiness;
    };
    for (const auto& c : std::vector<Case>{
             {(fs::path(QUARN_SOURCE_DIR) / "catalog").string(), "dental-call", "8", "",
              "이 컴퓨터에서 불가"},
             {fixtureCatalog, "clinic-call", "8", "", "이 컴퓨터에서 불가"},
             {fixtureCatalog, "clinic-call", "8", "1", "이 컴퓨터에서 불가"},
             {fixtureCatalog, "clinic-call", "32", "", "이 컴퓨터에서 불가"},
             {fixtureCatalog, "clinic-call", "32", "1", "준비 필요"},
             // Whatever the memory, every listening scenario of the catalog needs a recognizer this
             // platform cannot run.
             {(fs::path(QUARN_SOURCE_DIR) / "catalog").string(), "cafe-voice", "24", "",
              "이 컴퓨터에서 불가"},
             {(fs::path(QUARN_SOURCE_DIR) / "catalog").string(), "academy-live", "64", "",
              "이 컴퓨터에서 불가"},
         }) {
        SCOPED_TRACE(c.scenario + " at " + c.memory + " GB" + (c.standIns.empty() ? "" : " with stand-ins"));
        auto result = dravikctl({"prepare", "status", "--catalog", c.catalog, "--scenario", c.scenario},
                                c.memory, c.standIns);
        ASSERT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_TRUE(hasLine(result.standardOutput, speechRow)) << result.standardOutput;
        EXPECT_TRUE(hasLine(result.standardOutput, c.scenario + "\t" + c.readiness)) << result.standardOutput;
    }
}

// A scenario that cannot run here is named with its reason and nothing is prepared for it, not even the
// model server; the package's other scenarios are prepared as before.
TEST_F(DravikctlHonest, PreparationPassesOverScenariosThatCannotRunHere) {
    fakeollama::FakeOllama server;
    const std::string catalog = (fs::path(QUARN_SOURCE_DIR) / "catalog").string();
    struct Case {
        std::string catalog;
        std::vector<std::string> chosen;
        std::string memory;
        std::string blocked;
        // Whether the chosen scenarios leave something to prepare.
        bool prepares;
    };
    for (const auto& c : std::vector<Case>{
             {catalog, {"--scenario", "dental-call"}, "8", "dental-call", false},
             {catalog, {"--scenario", "dental-call"}, "64", "dental-call", false},
             {fixtureCatalog, {"--scenario", "clinic-call"}, "8", "clinic-call", false},
             {fixtureCatalog, {"--package", "clinic"}, "8", "clinic-call", true},
         }) {
        SCOPED_TRACE(c.chosen.back() + " at " + c.memory + " GB");
        std::vector<std::string> arguments{"prepare", "run",    "--catalog",
                                           c.catalog, "--base", server.baseURL()};
        arguments.insert(arguments.end(), c.chosen.begin(), c.chosen.end());
        auto result = dravikctl(arguments, c.memory);
        // The managed server cannot be installed here, so a preparation that starts fails as a whole.
        EXPECT_EQ(result.exitCode, 1) << result.standardError;
        // The line's reason is one of the resources that read 불가 in the status.
        auto status =
            dravikctl({"prepare", "status", "--catalog", c.catalog, "--scenario", c.blocked}, c.memory);
        ASSERT_EQ(status.exitCode, 0) << status.standardError;
        bool named = false;
        for (const auto& line : linesOf(status.standardOutput)) {
            auto at = line.find("\t불가 — ");
            if (at != std::string::npos)
                named = named ||
                        hasLine(result.standardOutput, c.blocked + "\t이 컴퓨터에서 불가 — " +
                                                           line.substr(at + std::string("\t불가 — ").size()));
        }
        EXPECT_TRUE(named) << result.standardOutput << "\n" << status.standardOutput;
        bool started = false;
        for (const auto& line : linesOf(result.standardOutput)) {
            started = started || line.starts_with("▶ ");
            // Never the recognizer or the voices, which cannot run here.
            EXPECT_EQ(line.find("▶ 한국어 음성 인식"), std::string::npos) << line;
            EXPECT_FALSE(line.starts_with("▶ ") && line.find("목소리") != std::string::npos) << line;
        }
        EXPECT_EQ(started, c.prepares) << result.standardOutput;
        if (!c.prepares)
            EXPECT_NE(result.standardError.find("아무것도 준비하지 않았다"), std::string::npos)
                << result.standardError;
        EXPECT_TRUE(server.requests("/api/pull").empty());
    }
}

// A fresh data folder with the catalog alone: the engines built on MLX are unavailable at every memory size,
// never "준비 필요", and preparing a package counts not a byte or a second for them.
TEST_F(DravikctlHonest, EnginesBuiltOnMLXAreUnavailableAndNeverCounted) {
    const std::string catalog = (fs::path(QUARN_SOURCE_DIR) / "catalog").string();
    for (const std::string memory : {"8", "64"}) {
        SCOPED_TRACE(memory + " GB");
        auto status = dravikctl({"prepare", "status", "--catalog", catalog}, memory);
        ASSERT_EQ(status.exitCode, 0) << status.standardError;
        size_t seen = 0;
        for (const auto& row : mlxRows(memory == "8")) {
            auto found = rowStatus(status.standardOutput, row.id);
            if (!found) continue;
            ++seen;
            EXPECT_EQ(*found, "불가 — " + row.text) << row.id;
        }
        // The voices and the image tool are needed at both sizes, the recognizer only from 15 GiB on.
        EXPECT_EQ(seen, memory == "8" ? 2u : 4u) << status.standardOutput;
        // No credit for a voice that cannot run here.
        EXPECT_EQ(status.standardOutput.find("Built with Fish Audio"), std::string::npos) << status.standardOutput;
        // Recorded sample sets are spoken by the voice that cannot run: they cannot be made either.
        const std::string speaker = memory == "8" ? mlxRows(true)[2].text : mlxRows(false)[0].text;
        for (const std::string set : {"samples:dental-calls", "samples:dental-consults"})
            EXPECT_EQ(rowStatus(status.standardOutput, set), "불가 — " + speaker) << set << "\n" << status.standardOutput;

        for (const std::string package : {"cafe", "dental"}) {
            auto preview =
                dravikctl({"prepare", "preview", "--catalog", catalog, "--package", package}, memory);
            ASSERT_EQ(preview.exitCode, 0) << preview.standardError;
            for (const auto& row : mlxRows(memory == "8"))
                EXPECT_FALSE(rowStatus(preview.standardOutput, row.id)) << package << ": " << row.id;
            for (const std::string set : {"samples:dental-calls", "samples:dental-consults"})
                EXPECT_FALSE(rowStatus(preview.standardOutput, set)) << package << ": " << set;
        }
    }
}

// The developer tools refuse at once to install what cannot run here, before fetching anything, and their
// status commands say "불가" rather than list gigabytes to fetch.
TEST_F(DravikctlHonest, DeveloperToolsRefuseWhatCannotRunHere) {
    const auto quarnctl = [&](const std::vector<std::string>& arguments) {
        return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools" / "quarnctl" / "quarnctl", arguments,
                                     {{"QUARNCORE_HOME", (dir.path() / "core").string()},
                                      {"DRAVIK_HOME", (dir.path() / "data").string()},
                                      {standInVariable, ""}});
    };
    const std::string apple = "(Apple silicon 전용)";
    const struct {
        std::vector<std::string> arguments;
        bool dravik;
        std::string reason;
    } refusals[] = {
        {{"image-gen", "install"}, false, mlxRows(false)[3].text},
        {{"media", "install", "voice"}, false, "이 컴퓨터에서는 mlx-audio를 쓸 수 없다 " + apple},
        {{"media", "install", "photos"}, false, "이 컴퓨터에서는 osxphotos를 쓸 수 없다 (macOS 사진 앱 전용)"},
        {{"python", "ensure", "mlx-lm"}, false, "이 컴퓨터에서는 mlx-lm을 쓸 수 없다 " + apple},
        {{"python", "ensure", "osxphotos"}, false, "이 컴퓨터에서는 osxphotos를 쓸 수 없다 (macOS 사진 앱 전용)"},
        {{"voice", "install", "tts"}, true, mlxRows(false)[0].text},
        {{"voice", "install", "asr"}, true, mlxRows(false)[1].text},
    };
    for (const auto& refusal : refusals) {
        const auto result = refusal.dravik ? dravikctl(refusal.arguments, "64") : quarnctl(refusal.arguments);
        const std::string named = refusal.arguments[0] + " " + refusal.arguments[1];
        EXPECT_EQ(result.exitCode, 1) << named << ": " << result.standardError;
        EXPECT_NE(result.standardError.find(refusal.reason), std::string::npos) << named << ": " << result.standardError;
        EXPECT_EQ(result.standardOutput.find("받는 중"), std::string::npos) << named << ": " << result.standardOutput;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "core" / "python" / "uv")) << "nothing was fetched";

    const auto image = quarnctl({"image-gen", "status"});
    EXPECT_TRUE(image.standardOutput.starts_with("불가 — " + mlxRows(false)[3].text + "\n")) << image.standardOutput;
    const auto python = quarnctl({"python", "status"});
    EXPECT_TRUE(hasLine(python.standardOutput, "mflux\t불가 — 이 컴퓨터에서는 mflux를 쓸 수 없다 " + apple + "\t" +
                                                   (dir.path() / "core/python/venvs/mflux/").string()))
        << python.standardOutput;
    const auto media = nlohmann::json::parse(quarnctl({"media", "status"}).standardOutput);
    for (const auto& tool : media) {
        EXPECT_EQ(tool.value("state", ""), "unavailable") << tool.dump();
        EXPECT_NE(tool.value("error", "").find("쓸 수 없다"), std::string::npos) << tool.dump();
    }
    const auto voice = dravikctl({"voice", "status"}, "64");
    EXPECT_TRUE(hasLine(voice.standardOutput, "model\tqtts\t불가 — " + mlxRows(false)[2].text)) << voice.standardOutput;
    EXPECT_EQ(voice.standardOutput.find("missing "), std::string::npos) << voice.standardOutput;
}

// The stand-ins' declaration makes them present in programs of builds with test hooks (dravikctl is one):
// then they are offered like any other engine.
TEST_F(DravikctlHonest, TheStandInsDeclarationOffersThem) {
    auto status =
        dravikctl({"prepare", "status", "--catalog", fixtureCatalog, "--scenario", "clinic-call"}, "64", "1");
    ASSERT_EQ(status.exitCode, 0) << status.standardError;
    EXPECT_EQ(rowStatus(status.standardOutput, "voice:qwen3-asr"), "준비 필요") << status.standardOutput;
}

// This program holds no stand-in declaration, as a release one: whatever the environment says, the engines
// stay unavailable, and the voice card says so with the texts of the resource rows.
TEST(ReleaseProgram, IgnoresTheStandInsDeclaration) {
    ASSERT_EQ(setenv(standInVariable.c_str(), "1", 1), 0);
    EXPECT_FALSE(quarn::PlatformEngines::mlxRuns());
    EXPECT_EQ(quarn::ImageRuntime::unavailableText(), mlxRows(false)[3].text);
    auto environment = dravik::VoiceToolEnvironment::current();
    unsetenv(standInVariable.c_str());
    EXPECT_FALSE(environment.mlxRuns);
    EXPECT_FALSE(environment.recognizerKnowsKorean);

    struct Case {
        int64_t memory;
        std::string speaking;
        std::string speakingText;
        std::string dictation;
        std::string dictationText;
    };
    const int64_t gib = 1LL << 30;
    for (const auto& c : std::vector<Case>{
             {8 * gib, "Qwen3-TTS", mlxRows(true)[2].text, "Apple 음성 인식", unsupported},
             {32 * gib, "Qwen3-TTS", mlxRows(false)[2].text, "Qwen3-ASR 1.7B", mlxRows(false)[1].text},
             {64 * gib, "Fish Audio Drama 3", mlxRows(false)[0].text, "Qwen3-ASR 1.7B",
              mlxRows(false)[1].text},
         }) {
        SCOPED_TRACE(c.memory / gib);
        auto lines = dravik::voiceToolLines(c.memory, environment, [](vel::VoiceModel) { return false; });
        EXPECT_EQ(lines.speaking.label.title, c.speaking);
        EXPECT_TRUE(lines.speaking.showsStatus);
        EXPECT_EQ(lines.speaking.unavailable, c.speakingText);
        EXPECT_EQ(lines.dictation.label.title, c.dictation);
        EXPECT_TRUE(lines.dictation.showsStatus);
        EXPECT_EQ(lines.dictation.unavailable, c.dictationText);
    }
}

// A step that needs one of them fails at once with the unavailable text, before anything is fetched or
// started, not with an invitation to prepare it.
TEST(ReleaseProgram, StepsNeedingThemFailWithTheUnavailableText) {
    voicetest::VoiceEnvironment scoped;
    quarntest::TempDir core;
    const char* before = std::getenv("QUARNCORE_HOME");
    const std::optional<std::string> savedCore = before ? std::optional<std::string>(before) : std::nullopt;
    ASSERT_EQ(setenv("QUARNCORE_HOME", core.path().c_str(), 1), 0);
    quarn::ImageRequest request;
    request.prompt = "빵";
    request.output = core / "out" / "picture.png";
    std::string failure;
    try {
        quarn::ImageRuntime::generate(request);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    EXPECT_EQ(failure, mlxRows(false)[3].text);
    EXPECT_FALSE(fs::exists(core / "out"));

    // The voice named is the one the machine is planned to speak with, as the recordings' rows name it.
    const struct {
        std::string memory;
        std::string text;
    } voices[] = {
        {"8", mlxRows(true)[2].text}, {"32", mlxRows(false)[2].text}, {"64", mlxRows(false)[0].text}};
    for (const auto& voice : voices) {
        scoped.memoryGB(voice.memory);
        failure.clear();
        try {
            vel::NeuralVoice::withModel(vel::SpeakerVoice{"ko-KR", 1, 0.5F, {}},
                                        [](vel::VoiceModel model) { return model.rawValue(); });
        } catch (const std::exception& error) {
            failure = error.what();
        }
        EXPECT_EQ(failure, voice.text) << voice.memory;
    }
    if (savedCore) {
        setenv("QUARNCORE_HOME", savedCore->c_str(), 1);
    } else {
        unsetenv("QUARNCORE_HOME");
    }
}

// A scenario that hears a spoken sample first says that the sample's voice cannot be made here, and why.
TEST(ReleaseProgram, ASpokenSampleSaysItsVoiceCannotBeMadeHere) {
    voicetest::VoiceEnvironment scoped;
    const struct {
        std::string what;
        std::string memory;
        std::string text;
    } cases[] = {
        {"질문", "8", "준비된 질문의 목소리를 만들 수 없다 — " + mlxRows(true)[2].text},
        {"문장", "24", "준비된 문장의 목소리를 만들 수 없다 — " + mlxRows(false)[2].text},
        {"질문", "64", "준비된 질문의 목소리를 만들 수 없다 — " + mlxRows(false)[0].text},
    };
    for (const auto& each : cases) {
        scoped.memoryGB(each.memory);
        std::string failure;
        try {
            vel::renderSampleSpeech({"몇 시까지 해요?"}, each.what, "honest");
        } catch (const std::exception& error) {
            failure = error.what();
        }
        EXPECT_EQ(failure, each.text) << each.memory;
    }
}

// The listening engine's row names the engine the voice card names, and why it cannot listen here.
TEST_F(DravikctlHonest, VoiceStatusSaysWhyTheListeningEngineCannotListen) {
    const struct {
        std::string memory;
        std::string listening;
        std::string label;
    } cases[] = {
        {"8", "listening\tapple\t불가 — " + unsupported, "speechLabel\tApple 음성 인식 (apple.speech)"},
        {"24", "listening\tqwen\t불가 — " + mlxRows(false)[1].text,
         "speechLabel\tQwen3-ASR 1.7B (qwen3.asr)"},
        {"64", "listening\tqwen\t불가 — " + mlxRows(false)[1].text,
         "speechLabel\tQwen3-ASR 1.7B (qwen3.asr)"},
    };
    for (const auto& each : cases) {
        const auto status = dravikctl({"voice", "status"}, each.memory);
        ASSERT_EQ(status.exitCode, 0) << status.standardError;
        EXPECT_TRUE(hasLine(status.standardOutput, each.listening)) << status.standardOutput;
        EXPECT_TRUE(hasLine(status.standardOutput, each.label)) << status.standardOutput;
    }
}

// The help of the tools whose engines cannot run here says they are unavailable instead of offering to
// install or build them; with the stand-ins' declaration it offers them as before.
TEST_F(DravikctlHonest, HelpSaysWhatIsUnavailableHere) {
    const auto quarnctl = [&](const std::vector<std::string>& arguments, const std::string& standIns) {
        return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools" / "quarnctl" / "quarnctl",
                                     arguments,
                                     {{"QUARNCORE_HOME", (dir.path() / "core").string()},
                                      {"DRAVIK_HOME", (dir.path() / "data").string()},
                                      {standInVariable, standIns}});
    };
    const std::string image =
        "show its state; it is unavailable on this platform, so install and generate refuse";
    const std::string python =
        "show each one's state; all are unavailable on this platform, so ensure refuses them";
    const std::string media =
        "show their state as JSON; all are unavailable on this platform, so install refuses";
    const std::string worker =
        "unavailable on this platform: ping, load, say and install (이 컴퓨터에서는 음성 "
        "도구를 쓸 수 없다 (Apple silicon 전용))";
    const auto listening = [](const std::string& reason) {
        return "unavailable on this platform: transcribe, listen and mic (" + reason + ")";
    };
    const std::vector<std::string> voiceOffers{"answering a ping", "transcribed channel by channel",
                                               "neural speech", "installed into the data folder"};
    const struct {
        bool dravik;
        std::vector<std::string> arguments;
        std::string memory;
        std::vector<std::string> said;
        std::vector<std::string> offers;
    } cases[] = {
        {false, {"--help"}, "", {image, python, media}, {"install it", "build one", "install one"}},
        {false, {"image-gen", "--help"}, "", {image}, {"install it", "draw a picture"}},
        {false, {"python", "--help"}, "", {python}, {"build one"}},
        {false, {"media", "--help"}, "", {media}, {"install one"}},
        {true, {"voice", "--help"}, "8", {worker, listening(unsupported)}, voiceOffers},
        {true, {"voice", "--help"}, "24", {worker, listening(mlxRows(false)[1].text)}, voiceOffers},
        {true, {"voice", "--help"}, "64", {worker, listening(mlxRows(false)[1].text)}, voiceOffers},
    };
    for (const auto& each : cases) {
        const auto help = each.dravik ? dravikctl(each.arguments, each.memory) : quarnctl(each.arguments, "");
        const std::string named = each.arguments[0] + " at " + each.memory;
        EXPECT_EQ(help.exitCode, 0) << named << ": " << help.standardError;
        for (const auto& text : each.said)
            EXPECT_NE(help.standardOutput.find(text), std::string::npos)
                << named << ": " << help.standardOutput;
        for (const auto& text : each.offers)
            EXPECT_EQ(help.standardOutput.find(text), std::string::npos)
                << named << ": " << help.standardOutput;
    }

    const auto declared = quarnctl({"--help"}, "1");
    EXPECT_NE(declared.standardOutput.find("install it, show its state, draw a picture"), std::string::npos)
        << declared.standardOutput;
    EXPECT_EQ(declared.standardOutput.find("unavailable on this platform"), std::string::npos)
        << declared.standardOutput;
    const auto voice = dravikctl({"voice", "--help"}, "64", "1");
    EXPECT_NE(voice.standardOutput.find("installed into the data folder"), std::string::npos)
        << voice.standardOutput;
    EXPECT_EQ(voice.standardOutput.find(worker), std::string::npos) << voice.standardOutput;
}

// The recordings' row and the recordings themselves name the one voice the machine would speak them with.
TEST_F(DravikctlHonest, TheRecordingsAndTheirVoiceNameOneEngine) {
    const std::string catalog = (fs::path(QUARN_SOURCE_DIR) / "catalog").string();
    const struct {
        std::string memory;
        std::string voice;
    } cases[] = {
        {"8", mlxRows(true)[2].text}, {"24", mlxRows(false)[2].text}, {"64", mlxRows(false)[0].text}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.memory + " GB");
        const auto status = dravikctl({"prepare", "status", "--catalog", catalog}, each.memory);
        ASSERT_EQ(status.exitCode, 0) << status.standardError;
        EXPECT_EQ(rowStatus(status.standardOutput, "samples:dental-calls"), "불가 — " + each.voice)
            << status.standardOutput;
        const auto build =
            dravikctl({"samples", "build", "--catalog", catalog, "--set", "dental-calls"}, each.memory);
        EXPECT_EQ(build.exitCode, 1) << build.standardError;
        EXPECT_NE(build.standardError.find(each.voice), std::string::npos) << build.standardError;
    }
}

// Without a translator of the platform's own, a language row reads what the local-model route still needs;
// it never reads ready while nothing can translate.
TEST_F(DravikctlHonest, LanguageRowsNameTheLanguageInKorean) {
    auto result =
        dravikctl({"prepare", "status", "--catalog", fixtureCatalog, "--scenario", "clinic-consent"}, "32");
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_TRUE(hasLine(result.standardOutput, "apple:translation:zh\t중국어 번역\t준비 필요"))
        << result.standardOutput;
    EXPECT_TRUE(hasLine(result.standardOutput, "apple:translation:en\t영어 번역\t준비 필요"))
        << result.standardOutput;
}

// A feed that offers no newer build installs nothing, and the tool says why in the feed's own word.
TEST_F(DravikctlHonest, UpdateInstallPrintsTheFeedsVerdict) {
    const fs::path app = dir / "apps" / "Dravik.app";
    fs::create_directories(app.parent_path());
    fs::copy(fs::path(QUARN_SOURCE_DIR) / "tests/fixtures/update/Dravik.app", app,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const fs::path config = dir / "update.json";
    std::ofstream(config) << "{}";
    auto setInstalled = [&](const std::string& build) {
        nlohmann::json info;
        {
            std::ifstream in(app / "Contents/Info.json");
            info = nlohmann::json::parse(in);
        }
        info["CFBundleVersion"] = build;
        std::ofstream(app / "Contents/Info.json") << info.dump();
    };

    struct Case {
        std::string installed;
        std::string offered;
        std::string verdict;
    };
    // An installed build that is no number cannot be compared: nothing is installed over it.
    const std::vector<Case> cases{
        {"125", "118", "regressed"}, {"125", "125", "current"}, {"local", "126", "unknown"}};
    std::atomic<size_t> current{0};
    quarntest::TestHttpServer server;
    server.server().Get("/feed.json", [&](const httplib::Request&, httplib::Response& response) {
        const std::string& build = cases[current.load()].offered;
        response.set_content(
            nlohmann::json{{"version", "1." + build}, {"build", build}, {"bytes", 1000}}.dump(),
            "application/json");
    });
    server.start();
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        current = index;
        setInstalled(c.installed);
        auto result = dravikctl({"update", "install", "--config", config.string(), "--feed",
                                 server.url("/feed.json"), "--app", app.string()},
                                "32");
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
        EXPECT_EQ(result.standardOutput, c.verdict + "\t" + c.installed + "\t" + c.offered + "\n");
        std::ifstream info(app / "Contents/Info.json");
        EXPECT_EQ(nlohmann::json::parse(info)["CFBundleVersion"], c.installed);
    }
}
