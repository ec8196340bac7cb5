#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Speech/TranscriptLine.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Run/RunState.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The data root of one test.
class OwnDataRoot {
  public:
    OwnDataRoot() { ::setenv("DRAVIK_HOME", folder.path().c_str(), 1); }
    ~OwnDataRoot() { ::unsetenv("DRAVIK_HOME"); }
    OwnDataRoot(const OwnDataRoot&) = delete;
    OwnDataRoot& operator=(const OwnDataRoot&) = delete;

    quarntest::TempDir folder;
};

std::string refusal(vel::RunState& state, const fs::path& file) {
    try {
        state.addOutput(file);
    } catch (const quarn::QuarnError& error) {
        return error.what();
    }
    return "listed";
}

TEST(RunOutputs, OnlyPlainFilesInsideTheRunFolderAreListed) {
    OwnDataRoot root;
    quarn::ManualMainQueue queue;
    vel::Scenario scenario;
    scenario.id = "clinic-call";
    scenario.steps.push_back(vel::Step{"듣기", {}});
    vel::RunState state(scenario, queue);

    // Before the run has a folder nothing can be inside it.
    EXPECT_NE(refusal(state, "x.md").find("x.md"), std::string::npos);

    const fs::path saved = state.save("# 보고", "report.md");
    const fs::path folder = *state.folder().get();
    quarntest::writeFile(folder / "sub/table.csv", "a,b");
    quarntest::writeFile(folder.parent_path() / "x", "outside");
    fs::create_symlink("/etc/passwd", folder / "passwd.txt");
    fs::create_symlink(folder / "report.md", folder / "again.md");
    fs::create_directories(folder / "plots");

    struct Case {
        fs::path file;
        bool listed;
    };
    const Case cases[] = {
        {"../x", false},        {folder / "../x", false},  {folder / "passwd.txt", false},
        {"/etc/passwd", false}, {folder / "plots", false}, {folder / "missing.md", false},
        {folder, false},        {"sub/table.csv", true},   {folder / "again.md", true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.file.string());
        const std::string result = refusal(state, item.file);
        if (item.listed) {
            EXPECT_EQ(result, "listed");
        } else {
            EXPECT_TRUE(result.starts_with("결과 파일로 올릴 수 없다: " + item.file.string())) << result;
        }
    }
    // A link inside to a file inside lists that file, once.
    EXPECT_EQ(state.outputs().get(), (std::vector<fs::path>{saved, folder / "sub/table.csv"}));
}

std::string decodingError(const nlohmann::json& json) {
    try {
        (void)json.get<quarn::TranscriptLine>();
    } catch (const quarn::JSONFields::FieldError& error) {
        return error.path() + ": " + error.cause();
    }
    return "decoded";
}

TEST(StrictDecoding, ATranscriptLineNeedsAUUIDAndAWholeChannel) {
    const nlohmann::json good = {{"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                                 {"channel", 1},
                                 {"start", 0.5},
                                 {"end", 1.5},
                                 {"text", "네"}};
    EXPECT_EQ(decodingError(good), "decoded");
    auto lower = good;
    lower["id"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    EXPECT_EQ(decodingError(lower), "decoded");

    struct Case {
        const char* key;
        nlohmann::json value;
    };
    const Case cases[] = {
        {"id", "x"},
        {"id", "6F9619FF8B86D011B42D00C04FC964FF"},
        {"id", "6F9619FF-8B86-D011-B42D-00C04FC964FG"},
        {"id", " 6F9619FF-8B86-D011-B42D-00C04FC964F"},
        {"id", 7},
        {"channel", 1.5},
        {"channel", true},
        {"channel", "1"},
        {"channel", 4294967296},
    };
    for (const auto& item : cases) {
        auto line = good;
        line[item.key] = item.value;
        const std::string error = decodingError(line);
        EXPECT_TRUE(error.starts_with(std::string(item.key) + ": ")) << item.value.dump() << " → " << error;
    }
}

TEST(StrictDecoding, ModelsListShowsOnlyWhatRmRemoves) {
    quarntest::TempDir core;
    auto quarnctl = [&core](const std::vector<std::string>& arguments) {
        return quarntest::runProgram(quarntest::quarnctlPath(), arguments,
                                     {{"QUARNCORE_HOME", core.path().string()}});
    };
    for (const char* name : {"a--b--c", "org--model", "solo", "x--.hidden", "a---b", "bad name--x"})
        quarntest::writeFile(core / "models" / name / ".complete", "{}");

    auto listed = quarnctl({"models", "list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.standardError;
    EXPECT_EQ(listed.standardOutput, "a/-b\norg/model\n");

    std::istringstream lines(listed.standardOutput);
    for (std::string repo; std::getline(lines, repo);) {
        auto removed = quarnctl({"models", "rm", repo});
        EXPECT_EQ(removed.exitCode, 0) << repo << ": " << removed.standardError;
    }
    EXPECT_EQ(quarnctl({"models", "list"}).standardOutput, "");
    EXPECT_FALSE(fs::exists(core / "models/org--model"));
    EXPECT_FALSE(fs::exists(core / "models/a---b"));
    EXPECT_TRUE(fs::exists(core / "models/a--b--c"));
}

} // namespace
