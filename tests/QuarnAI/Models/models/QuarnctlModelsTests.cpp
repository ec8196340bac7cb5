#include <gtest/gtest.h>

#include <map>
#include <string>

#include "FakeHub.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

quarntest::ProgramResult runModels(const fs::path& core, const std::vector<std::string>& arguments) {
    // Each run is a new process, so one run can see what another did only through this folder.
    return quarntest::runProgram(quarntest::quarnctlPath(), arguments, {{"QUARNCORE_HOME", core.string()}});
}

TEST(QuarnctlModels, EnsuresListsAndRemovesRepositories) {
    quarntest::TempDir dir;
    fakehub::FakeHub hub;
    hub.addRepo("org/model", {{"README.md", "hello", false}, {"weights.bin", std::string(100, 'w')}});
    auto core = dir.path() / "core";

    auto ensured = runModels(core, {"models", "--hub", hub.baseURL(), "ensure", "org/model"});
    ASSERT_EQ(ensured.exitCode, 0) << ensured.standardError;
    // "hello" has 5 bytes and the weights 100. The line is searched for, since other progress
    // lines may come before it.
    EXPECT_NE(ensured.standardOutput.find("progress 105 of 105 bytes\n"), std::string::npos)
        << ensured.standardOutput;
    EXPECT_NE(ensured.standardOutput.find("ready in " + (core / "models" / "org--model").string()),
              std::string::npos);
    EXPECT_TRUE(fs::exists(core / "models" / "org--model" / ".complete"));

    // Listing reads the core folder and needs no --hub.
    auto listed = runModels(core, {"models", "list"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_EQ(listed.standardOutput, "org/model\n");

    auto removed = runModels(core, {"models", "rm", "org/model"});
    EXPECT_EQ(removed.exitCode, 0) << removed.standardError;
    EXPECT_FALSE(fs::exists(core / "models" / "org--model"));
    // With nothing installed the output is empty, without even a newline.
    EXPECT_EQ(runModels(core, {"models", "list"}).standardOutput, "");
}

TEST(QuarnctlModels, ReportsFailuresAndMisuse) {
    quarntest::TempDir dir;
    fakehub::FakeHub hub;
    auto core = dir.path() / "core";
    auto missing = runModels(core, {"models", "--hub", hub.baseURL(), "ensure", "org/missing"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.standardError, "quarnctl: Hugging Face에서 org/missing를 찾지 못했다\n");

    auto hostile = runModels(core, {"models", "--hub", hub.baseURL(), "ensure", "../x"});
    // A bad id gives 1, not 2: the arguments are well formed and it is the store that refuses the
    // name.
    EXPECT_EQ(hostile.exitCode, 1);
    EXPECT_EQ(hostile.standardError, "quarnctl: 모델 저장소 이름이 올바르지 않다: ../x\n");

    // list has no use for a hub, yet an address with another scheme is still refused as misuse.
    EXPECT_EQ(runModels(core, {"models", "--hub", "ftp://x", "list"}).exitCode, 2);
    EXPECT_EQ(runModels(core, {"models", "ensure"}).exitCode, 2);
    EXPECT_EQ(runModels(core, {"models"}).exitCode, 2);
}

// The core folder named by QUARNCORE_HOME, XDG_DATA_HOME or HOME (the ones before unset) being a file says
// so, not that something is already there.
TEST(QuarnctlModels, ACoreFolderThatIsAFileSaysSo) {
    fakehub::FakeHub hub;
    for (const char* variable : {"QUARNCORE_HOME", "XDG_DATA_HOME", "HOME"}) {
        quarntest::TempDir dir;
        quarntest::writeFile(dir / "afile", "");
        // An empty value counts as unset, so the variable under test is not hidden by an earlier
        // one. For HOME both of these stay empty.
        std::map<std::string, std::string> variables{{"QUARNCORE_HOME", ""}, {"XDG_DATA_HOME", ""}};
        variables[variable] = (dir / "afile").string();
        auto ensured = quarntest::runProgram(
            quarntest::quarnctlPath(), {"models", "--hub", hub.baseURL(), "ensure", "org/model"}, variables);
        EXPECT_EQ(ensured.exitCode, 1) << variable;
        // The message names the file itself, not a path below it that was to be created.
        EXPECT_EQ(ensured.standardError, "quarnctl: " + (dir / "afile").string() + ": 폴더가 아니다\n")
            << variable;
    }
}

} // namespace
