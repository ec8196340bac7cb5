/*
 * Checks the voice models' fixed data, the folder layout below the data root, and how the state on
 * disk decides what counts as installed and how much is left to fetch. Paths are worked out from
 * the environment at the time of the call, so a test points the data root at a temporary folder
 * first and then builds the install there in stages, with empty marker files in place of real
 * downloads. Download progress and the cutting of text by visible characters are tested on plain
 * values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "QuarnSupport/Unicode.h"
#include "VelCore/Voice/VoicePin.h"
#include "VelCore/Voice/VoiceRuntime.h"
#include "VoiceTestSupport.h"

namespace {

using vel::VoiceModel;
using vel::VoiceRuntime;

// The order of the cases matters beyond this test, as the worker's arguments follow it. Lookup is
// by exact case, and "all", which an unload request may carry in the model field, is not a model.
TEST(VoiceModels, PinsTitlesAndRawValues) {
    std::vector<std::string> raw;
    for (VoiceModel model : VoiceModel::allCases())
        raw.emplace_back(model.rawValue());
    EXPECT_EQ(raw, (std::vector<std::string>{"tts", "asr", "qtts", "qttsSmall"}));
    EXPECT_EQ(VoiceModel::fromRawValue("qttsSmall"), VoiceModel::qttsSmall);
    EXPECT_EQ(VoiceModel::fromRawValue("TTS"), std::nullopt);
    EXPECT_EQ(VoiceModel::fromRawValue("all"), std::nullopt);

    VoiceModel asr = VoiceModel::asr;
    EXPECT_EQ(asr.title(), "Qwen3-ASR 1.7B");
    EXPECT_EQ(asr.repo(), "mlx-community/Qwen3-ASR-1.7B-8bit");
    EXPECT_EQ(asr.revision(), "a8379a2e2f9e313c9292cdf1af4055ab56d50d55");
    EXPECT_EQ(asr.bytes(), 2467859030);
    EXPECT_FALSE(asr.speaks());
    // Wrapping the constant in a VoiceModel makes an object whose member functions can be called.
    EXPECT_TRUE(VoiceModel(VoiceModel::tts).speaks());
    // This size does not fit in 32 bits, so byte counts need a 64-bit type.
    EXPECT_EQ(VoiceModel(VoiceModel::tts).bytes(), 23781118723);
    EXPECT_EQ(vel::VoicePin::packages().front(), "mlx-audio==0.6.2");
    EXPECT_EQ(vel::VoicePin::packages().back(), "PyYAML==6.0.3");
}

TEST(VoiceLayout, EverythingLivesUnderTheDataRootsVoiceFolder) {
    voicetest::VoiceEnvironment environment;
    const auto voice = environment.home() / "voice";
    EXPECT_EQ(VoiceRuntime::folder(), voice);
    EXPECT_EQ(VoiceRuntime::interpreter(), voice / "venv/bin/python");
    EXPECT_EQ(VoiceRuntime::venvReadyMarker(), voice / "venv.ready");
    // A model's folder is its repository name with the slash written as two hyphens, which keeps
    // it a single folder level.
    EXPECT_EQ(VoiceRuntime::modelFolder(VoiceModel::qttsSmall),
              voice / "models/mlx-community--Qwen3-TTS-12Hz-0.6B-Base-8bit");
    EXPECT_EQ(VoiceRuntime::completeMarker(VoiceModel::asr),
              voice / "models/mlx-community--Qwen3-ASR-1.7B-8bit/.complete");
    EXPECT_EQ(VoiceRuntime::workerScript(), voice / "voice_worker-5.py");
    EXPECT_EQ(VoiceRuntime::uvExecutable(), voice / "tools/uv-0.12.24/uv");
}

// A relative root is resolved against the current directory. The paths are handed to other
// programs, where a relative one would depend on their own working directory.
TEST(VoiceLayout, ARelativeDataRootStillGivesAbsolutePaths) {
    voicetest::VoiceEnvironment environment;
    environment.set("DRAVIK_HOME", "relative-home");
    EXPECT_TRUE(VoiceRuntime::folder().is_absolute());
    EXPECT_EQ(VoiceRuntime::folder(), std::filesystem::current_path() / "relative-home/voice");
}

TEST(VoiceInstallState, AllThreeTestsMustPassInOrder) {
    voicetest::VoiceEnvironment environment;
    EXPECT_FALSE(VoiceRuntime::isInstalled(VoiceModel::asr));
    // The model's 2467859030 bytes and 500000000 for the Python environment, which drop out once
    // the ready marker exists.
    EXPECT_EQ(VoiceRuntime::missingBytes(VoiceModel::asr), 2967859030);

    environment.markEnvironmentReady();
    // The missing size goes by the marker alone: there is no interpreter yet, but nothing is added
    // for it.
    EXPECT_EQ(VoiceRuntime::missingBytes(VoiceModel::asr), 2467859030);
    environment.completeModel(VoiceModel::asr);
    EXPECT_FALSE(VoiceRuntime::isInstalled(VoiceModel::asr)) << "no interpreter";
    environment.makeInterpreter(false);
    EXPECT_FALSE(VoiceRuntime::isInstalled(VoiceModel::asr)) << "interpreter not executable";
    // From here the ready marker, the executable interpreter and the model's own marker are all in
    // place.
    environment.makeInterpreter(true);
    EXPECT_TRUE(VoiceRuntime::isInstalled(VoiceModel::asr));
    EXPECT_EQ(VoiceRuntime::missingBytes(VoiceModel::asr), 0);

    // A partly fetched model without its marker counts as missing.
    std::filesystem::create_directories(VoiceRuntime::modelFolder(VoiceModel::qtts));
    EXPECT_FALSE(VoiceRuntime::isInstalled(VoiceModel::qtts));
    // The environment is ready, so this is the model's size alone; the empty folder takes nothing
    // off it.
    EXPECT_EQ(VoiceRuntime::missingBytes(VoiceModel::qtts), 3104158788);

    // The environment marker is tested first: without it nothing is installed.
    std::filesystem::remove(VoiceRuntime::venvReadyMarker());
    EXPECT_FALSE(VoiceRuntime::isInstalled(VoiceModel::asr));
}

// The link itself stays in place when its target is removed. The second check fails only because
// the test follows the link and finds nothing there.
TEST(VoiceInstallState, AnInterpreterLinkCountsByWhatItPointsTo) {
    voicetest::VoiceEnvironment environment;
    environment.markEnvironmentReady();
    environment.completeModel(VoiceModel::tts);
    auto target = environment.home() / "python3.12";
    quarntest::writeFile(target, "#!/bin/sh\n");
    std::filesystem::permissions(target, std::filesystem::perms(0755));
    // Creating a link does not create the folders above it.
    std::filesystem::create_directories(VoiceRuntime::interpreter().parent_path());
    std::filesystem::create_symlink(target, VoiceRuntime::interpreter());
    EXPECT_TRUE(VoiceRuntime::isInstalled(VoiceModel::tts));
    std::filesystem::remove(target);
    EXPECT_FALSE(VoiceRuntime::isInstalled(VoiceModel::tts));
}

TEST(VoiceToolEnvironment, ExactlyElevenEntriesAndNothingInherited) {
    voicetest::VoiceEnvironment environment;
    ::setenv("HOME", "/home/someone", 1);
    // HOME was set just before so that its expected value is known; the guard object puts the real
    // one back afterwards.
    auto values = VoiceRuntime::environment();
    const std::string voice = (environment.home() / "voice").string();
    // The whole map is compared, so a variable that leaked in from the test process would fail the
    // test as surely as a missing one.
    EXPECT_EQ(values, (quarn::Environment{
                          {"HOME", "/home/someone"},
                          {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
                          {"LANG", "en_US.UTF-8"},
                          {"UV_PYTHON_INSTALL_DIR", voice + "/python"},
                          {"UV_CACHE_DIR", voice + "/cache/uv"},
                          {"UV_NO_CONFIG", "1"},
                          {"TMPDIR", voice + "/tmp"},
                          {"HF_HOME", voice + "/hf"},
                          {"HF_HUB_DISABLE_TELEMETRY", "1"},
                          {"TOKENIZERS_PARALLELISM", "false"},
                          {"PYTHONUNBUFFERED", "1"},
                      }));
}

// The arguments say that 600 of 1000 bytes were there before this file. With none of its 400 bytes
// fetched, the fraction is 0.1 + 0.9 * 600 / 1000 = 0.64; with all of them it is 1.0. The first
// tenth is never reported by a model's bytes.
TEST(VoiceDownloadProgress, AModelsBytesRunFromATenthToTheWhole) {
    std::vector<std::pair<double, std::string>> reports;
    auto progress = VoiceRuntime::downloadProgress(
        [&](double fraction, const std::string& message) { reports.emplace_back(fraction, message); },
        "Qwen3-ASR 1.7B 받는 중", 600, 1000);
    progress(0, 400);
    progress(400, 400);
    // Checked before the indexing below, which would otherwise read past the end.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_DOUBLE_EQ(reports[0].first, 0.1 + 600 * 0.9 / 1000);
    EXPECT_DOUBLE_EQ(reports[1].first, 1.0);
    EXPECT_EQ(reports[1].second, "Qwen3-ASR 1.7B 받는 중");
    // An empty model counts as one byte rather than dividing by zero.
    EXPECT_DOUBLE_EQ(VoiceRuntime::downloadFraction(0, 0, 0), 0.1);
}

TEST(LastCharacters, CountsUserPerceivedCharacters) {
    struct Row {
        std::string text;
        size_t count;
        std::string expected;
    };
    // Spaces count: the four Korean syllables and the space before them make five. A count beyond
    // the length gives the whole text, and zero gives none. Cutting by bytes or code points would
    // split the accented letter, the flag, the joined family and the CR LF pair.
    for (const auto& row : std::vector<Row>{
             {"abc", 5, "abc"},
             {"설치 명령이 실패했다", 5, " 실패했다"},
             {"abcdefg", 5, "cdefg"},
             {"abc", 0, ""},
             // A letter with a combining accent, a flag and a family are one character each.
             {"xe\xCC\x81", 1, "e\xCC\x81"},
             {"a\U0001F1F0\U0001F1F7", 1, "\U0001F1F0\U0001F1F7"},
             {"a\U0001F468\u200D\U0001F469\u200D\U0001F467", 1, "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
             {"\r\n", 1, "\r\n"},
         }) {
        EXPECT_EQ(quarn::Unicode::lastCharacters(row.text, row.count), row.expected) << row.text;
    }
}

} // namespace
