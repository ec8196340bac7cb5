// The README's stand-in recipe, run as a newcomer runs it: its lines taken from the README itself, in a
// folder holding only the repository's files, from that folder's root.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The shell block of `readme` that runs scripts/stand-ins: from that line to the first one that plays a
// scenario with dravikctl. Empty when the README holds no such lines.
std::string standInRecipe(const std::string& readme) {
    std::istringstream lines(readme);
    std::string recipe;
    bool inBlock = false, taking = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("```")) {
            if (taking) return {};
            inBlock = line == "```sh";
            continue;
        }
        if (!inBlock) continue;
        taking = taking || line.find("scripts/stand-ins ") != std::string::npos;
        if (!taking) continue;
        recipe += line + "\n";
        if (line.find("dravikctl run ") != std::string::npos) return recipe;
    }
    return {};
}

// The configuration folder holding the signing key whose public half the tested build trusts.
fs::path trustedConfigFolder() {
    std::istringstream cache(quarntest::readFile(fs::path(QUARN_BINARY_DIR) / "CMakeCache.txt"));
    const std::string name = "DRAVIK_CATALOG_PUBLIC_KEY_FILE:FILEPATH=";
    for (std::string line; std::getline(cache, line);) {
        if (line.starts_with(name)) return fs::path(line.substr(name.size())).parent_path().parent_path();
    }
    return {};
}

// The working tree's tracked files copied into `checkout`, as a fresh clone of it holds them, with `build`
// the tested build: the recipe's build step then finds its programs built.
::testing::AssertionResult checkOut(const fs::path& checkout) {
    auto listed = quarntest::runProgram(
        "/usr/bin/env", {"git", "-c", "safe.directory=*", "-C", QUARN_SOURCE_DIR, "ls-files", "-z"});
    if (listed.exitCode != 0)
        return ::testing::AssertionFailure() << "git ls-files: " << listed.standardError;
    std::istringstream names(listed.standardOutput);
    for (std::string name; std::getline(names, name, '\0');) {
        const fs::path from = fs::path(QUARN_SOURCE_DIR) / name;
        if (!fs::exists(fs::symlink_status(from))) continue;
        fs::create_directories((checkout / name).parent_path());
        fs::copy(from, checkout / name, fs::copy_options::copy_symlinks);
    }
    fs::create_directory_symlink(fs::weakly_canonical(QUARN_BINARY_DIR), checkout / "build");
    return ::testing::AssertionSuccess();
}

// The recipe in bash from the checkout's root, with the caller's environment holding nothing of a data
// folder, a core folder or the stand-ins' settings.
quarntest::ProgramResult runRecipe(const fs::path& checkout, const std::string& recipe) {
    return quarntest::runProgram("/bin/bash",
                                 {"-c", "cd \"$1\" || exit 1\n" + recipe, "bash", checkout.string()},
                                 {{"XDG_CONFIG_HOME", trustedConfigFolder().string()},
                                  {"QUARN_JOBS", "2"},
                                  {"QUARN_BUILD_DIR", ""},
                                  {"DRAVIK_HOME", ""},
                                  {"QUARNCORE_HOME", ""},
                                  {"VEL_MEMORY_GB", ""},
                                  {"QUARN_STAND_IN_MLX", ""},
                                  {"QUARN_OLLAMA_ARCHIVE_URL", ""},
                                  {"QUARN_OLLAMA_ARCHIVE_SHA256", ""},
                                  {"QUARN_OLLAMA_ARCHIVE_BYTES", ""},
                                  {"QUARN_OLLAMA_EXECUTABLE_SHA256", ""}});
}

// The last lines of a long output, for a failure's message.
std::string tail(const std::string& text) {
    return text.size() > 4000 ? "…" + text.substr(text.size() - 4000) : text;
}

class ReadmeRecipe : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(checkOut(checkout));
        recipe = standInRecipe(quarntest::readFile(checkout / "README.md"));
        ASSERT_NE(recipe, "") << "the README shows no scripts/stand-ins recipe that plays a scenario";
        ASSERT_TRUE(fs::exists(trustedConfigFolder() / "dravik" / "catalog-signing.pem"))
            << "the tested build trusts no signing key of this machine: " << trustedConfigFolder();
    }

    quarntest::TempDir dir;
    fs::path checkout = dir / "checkout";
    std::string recipe;
};

TEST_F(ReadmeRecipe, PreparesTheFolderAndPlaysTheScenario) {
    auto result = runRecipe(checkout, recipe);
    ASSERT_EQ(result.exitCode, 0) << recipe << tail(result.standardError);
    // The played scenario's run folder, in the data folder the recipe named.
    const fs::path outputs = checkout / "out" / "stand-ins" / "outputs";
    std::vector<fs::path> runs;
    std::error_code error;
    for (const auto& scenario : fs::directory_iterator(outputs, error)) {
        for (const auto& run : fs::directory_iterator(scenario.path(), error))
            runs.push_back(run.path());
    }
    ASSERT_EQ(runs.size(), 1u) << recipe << tail(result.standardError);
    EXPECT_FALSE(fs::is_empty(runs[0]));
}

// A preparation that fails stops the recipe: nothing is played with an empty data folder name.
TEST_F(ReadmeRecipe, StopsWhereThePreparationFails) {
    quarntest::writeFile(checkout / "out" / "stand-ins" / "core" / "state" / "ollama-servers.json",
                         R"([{"pid": 4242, "port": 11534, "starter": 4200}])");
    auto result = runRecipe(checkout, recipe);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
              "stand-ins: out/stand-ins already holds a model server; use an empty folder\n");
    EXPECT_FALSE(fs::exists(checkout / "out" / "stand-ins" / "outputs"));
}

} // namespace
