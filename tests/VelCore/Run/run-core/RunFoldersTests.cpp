// A run that saved nothing leaves no empty dated folder behind; one that saved something keeps it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>

#include "QuarnSupport/MainQueue.h"
#include "RunCoreTestSupport.h"
#include "VelCore/Run/RunFolders.h"
#include "VelCore/Run/RunState.h"

namespace {

namespace fs = std::filesystem;

struct FolderCase {
    const char* name;
    // Saves a file in the run folder before the run ends.
    bool saves;
    // The run ends by the program's way out (RunFolders::removeEmpty) rather than its state going.
    bool byProgramEnd;
    bool folderStays;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class RunFoldersTest : public testing::TestWithParam<FolderCase> {};

TEST_P(RunFoldersTest, OnlyAnEmptyRunFolderGoes) {
    const auto& c = GetParam();
    runcoretest::DataRoot root;
    quarn::ThreadMainQueue queue;
    auto state = std::make_shared<vel::RunState>(runcoretest::scenarioWith("s", {"a"}), queue);
    const fs::path folder = state->outputFolder();
    ASSERT_TRUE(fs::is_directory(folder));
    if (c.saves) state->save("결과", "result.txt");
    if (c.byProgramEnd) {
        vel::RunFolders::removeEmpty();
    } else {
        state.reset();
    }
    EXPECT_EQ(fs::exists(folder), c.folderStays) << folder;
    EXPECT_TRUE(fs::is_directory(folder.parent_path().parent_path())) << "the scenario's folder stays";
    state.reset();
}

INSTANTIATE_TEST_SUITE_P(Table, RunFoldersTest,
                         testing::Values(FolderCase{"endsEmpty", false, false, false},
                                         FolderCase{"endsWithAFile", true, false, true},
                                         FolderCase{"interruptedEmpty", false, true, false},
                                         FolderCase{"interruptedWithAFile", true, true, true}),
                         [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

// A folder the run did not make is never removed, empty or not.
TEST(RunFolders, OnlyFoldersOfThisProgramsRunsGo) {
    runcoretest::DataRoot root;
    const fs::path stranger = root.folder.path() / "outputs" / "s" / "20270101-000000";
    fs::create_directories(stranger);
    vel::RunFolders::finished(stranger / "");
    vel::RunFolders::removeEmpty();
    EXPECT_TRUE(fs::is_directory(stranger));
}

} // namespace
