#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "QuarnSupport/Downloader.h"
#include "VoiceInstallerSupport.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace voiceinstalltest {
namespace {

// Only builds the path to the program in the build tree; it installs nothing.
fs::path installDravikctl() {
    return fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl";
}

// Blanks the variables that could redirect the installer, so that values from the developer's
// shell do not reach it. try_emplace leaves a variable alone when the test has given it a value.
quarntest::ProgramResult runInstall(const std::vector<std::string>& arguments,
                                    std::map<std::string, std::string> environment) {
    for (const char* name :
         {"QUARN_UV_ARCHIVE_URL", "QUARN_UV_ARCHIVE_SHA256", "QUARN_UV_ARCHIVE_BYTES", "VEL_ASR_SOURCE",
          "VEL_DRAMA3_SOURCE", "VEL_QWENTTS_SOURCE", "VEL_CHILD_SANDBOX", "QUARNCORE_CHILD_SANDBOX"})
        environment.try_emplace(name, "");
    return quarntest::runProgram(installDravikctl(), arguments, environment);
}

TEST(DravikctlVoiceInstall, WithoutAUvDigestEndsWithAKoreanError) {
    quarntest::TempDir home;
    auto result = runInstall({"voice", "install", "asr"}, {{"DRAVIK_HOME", home.path()}});
    EXPECT_EQ(result.exitCode, 1) << result.standardError;
    EXPECT_NE(result.standardError.find("uv 릴리스의 SHA-256이 아직 정해지지 않아 설치할 수 없다"),
              std::string::npos)
        << result.standardError;
    // The whole output is compared, so the run must stop in the uv stage, before any report about
    // Python.
    EXPECT_EQ(result.standardOutput, "0.01\tuv 받는 중\n");
}

// Covers a missing model, a model name in the wrong case and a hub address that is not HTTP. Exit
// code 2 sets these apart from an install that fails, which ends with 1.
TEST(DravikctlVoiceInstall, RefusesWhatIsNotAModelOrAnAddress) {
    quarntest::TempDir home;
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"voice", "install"},
                                               {"voice", "install", "ASR"},
                                               {"voice", "install", "asr", "--hub", "ftp://x"}}) {
        auto result = runInstall(arguments, {{"DRAVIK_HOME", home.path()}});
        EXPECT_EQ(result.exitCode, 2) << arguments.back();
    }
    // Refused arguments must leave no trace in the data root.
    EXPECT_FALSE(fs::exists(home.path() / "voice"));
}

TEST(DravikctlVoiceInstall, InstallsFromTheGivenHubAndPrintsEveryReport) {
    quarntest::TempDir home;
    quarntest::TempDir work;
    // The real volume is checked here: the model's bytes plus headroom must fit.
    auto free = quarn::Downloader::availableSpace(home.path());
    // Skips only when the free space is known and below 4,000,000,000 bytes; when it cannot be
    // told, the test goes on.
    if (free && *free < 4000000000) GTEST_SKIP() << "not enough free space for the check";
    fakehub::FakeHub hub;
    auto packed = packFakeUv(work.path());
    hub.addAsset("/uv.tar.gz", packed.bytes);
    hub.addRepo(asrRepo, {{"config.json", "{}", false}, {"model.safetensors", std::string(5000, 'w')}});
    hub.setRevision(asrRepo, asrRevision);
    // The archive's address, digest and size all describe the same packed bytes, which the hub
    // above serves.
    auto result = runInstall({"voice", "install", "asr", "--hub", hub.baseURL()},
                             {{"DRAVIK_HOME", home.path()},
                              {"QUARN_UV_ARCHIVE_URL", hub.baseURL() + "/uv.tar.gz"},
                              {"QUARN_UV_ARCHIVE_SHA256", packed.sha256},
                              {"QUARN_UV_ARCHIVE_BYTES", std::to_string(packed.bytes.size())}});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // Only the start and the end are compared, which leaves room for any number of progress lines
    // during the download.
    const std::string& out = result.standardOutput;
    EXPECT_TRUE(out.starts_with("0.01\tuv 받는 중\n0.03\tPython 3.12 준비\n0.06\tmlx-audio 설치 (수 분)\n"
                                "0.1\tQwen3-ASR 1.7B 받는 중\n"))
        << out;
    EXPECT_TRUE(out.ends_with("1\tQwen3-ASR 1.7B 설치됨\n")) << out;
    // The folder is the repository name with its slash turned into two hyphens.
    auto models = home.path() / "voice" / "models" / "mlx-community--Qwen3-ASR-1.7B-8bit";
    EXPECT_EQ(fs::file_size(models / "model.safetensors"), 5000u);
    EXPECT_TRUE(fs::exists(models / ".complete"));
    EXPECT_TRUE(fs::exists(home.path() / "logs" / "voice-install.log"));
}

} // namespace
} // namespace voiceinstalltest
