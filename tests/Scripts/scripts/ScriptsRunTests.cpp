#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

const fs::path scripts = fs::path(QUARN_SOURCE_DIR) / "scripts";

// A stand-in for cmake on PATH: records each call, talks on standard output as a real build does, and
// for the build step puts a quarnctl in place that echoes its arguments and a dravikctl that records its
// calls and talks on standard output. The scripts themselves run for real, so what is tested is which
// targets they ask for, what they do with the catalog and where the build's words go.
class ScriptsRun : public testing::Test {
  protected:
    void SetUp() override {
        quarntest::writeFile(tools / "cmake", R"(#!/bin/sh
echo "$*" >> ")" + (dir / "calls").string() + R"("
echo "-- Configuring done"
if [ "$1" = "--build" ]; then
  echo "[1/2] Building CXX object tools/quarnctl/main.cpp.o"
  echo "[2/2] Linking CXX executable tools/quarnctl/quarnctl"
  mkdir -p "$2/tools/quarnctl"
  printf '#!/bin/sh\necho "tool $*"\n' > "$2/tools/quarnctl/quarnctl"
  chmod +x "$2/tools/quarnctl/quarnctl"
  mkdir -p "$2/tools/dravikctl"
  printf '#!/bin/sh\necho "$*" >> "%s"\necho "dravikctl $1 $2"\n' ")" +
                                                  (dir / "dravikctl-calls").string() +
                                                  R"(" > "$2/tools/dravikctl/dravikctl"
  chmod +x "$2/tools/dravikctl/dravikctl"
  mkdir -p "$2/Dravik"
  printf '#!/bin/sh\necho "app $*"\n' > "$2/Dravik/Dravik"
  chmod +x "$2/Dravik/Dravik"
fi
)");
        ::chmod((tools / "cmake").c_str(), 0755);
    }

    quarntest::ProgramResult run(const std::string& script, const std::vector<std::string>& arguments,
                                 const std::string& targets = "") {
        return quarntest::runProgram(scripts / script, arguments,
                                     {{"PATH", tools.string() + ":" + std::getenv("PATH")},
                                      {"QUARN_BUILD_DIR", build.string()},
                                      {"QUARN_JOBS", "2"},
                                      {"XDG_CONFIG_HOME", (dir / "config").string()},
                                      {"QUARN_BUILD_TARGETS", targets},
                                      {"QT_QPA_PLATFORM", "offscreen"}});
    }

    std::string buildCall() {
        std::string calls = quarntest::readFile(dir / "calls");
        auto start = calls.find("--build");
        return start == std::string::npos ? "" : calls.substr(start, calls.find('\n', start) - start);
    }

    quarntest::TempDir dir;
    fs::path tools = dir / "bin";
    fs::path build = dir / "build";
};

TEST_F(ScriptsRun, StandardOutputHoldsOnlyTheToolsOutput) {
    auto result = run("run", {"profile"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "tool profile\n");
    EXPECT_NE(result.standardError.find("[2/2] Linking CXX executable"), std::string::npos);

    // Without arguments the application starts; after "--" its launch options go to it.
    quarntest::writeFile(dir / "calls", "");
    auto plain = run("run", {});
    ASSERT_EQ(plain.exitCode, 0) << plain.standardError;
    EXPECT_EQ(plain.standardOutput, "app \n");
    EXPECT_EQ(buildCall(),
              "--build " + build.string() + " -j 2 --target quarnctl --target dravikctl --target Dravik");
    auto options = run("run", {"--", "-open", "home"});
    ASSERT_EQ(options.exitCode, 0) << options.standardError;
    EXPECT_EQ(options.standardOutput, "app -open home\n");
}

TEST_F(ScriptsRun, BuildsOnlyTheToolItRuns) {
    ASSERT_EQ(run("run", {"json", "compact"}).exitCode, 0);
    EXPECT_EQ(buildCall(), "--build " + build.string() + " -j 2 --target quarnctl --target dravikctl");
}

// Before the tool starts, the repository's catalog is checked, published with this machine's signing key
// (made by setup) and installed through the signed store, in that order.
TEST_F(ScriptsRun, PublishesAndInstallsTheCatalogFirst) {
    auto result = run("run", {"paths"});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "tool paths\n");
    std::istringstream calls(quarntest::readFile(dir / "dravikctl-calls"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(calls, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u) << quarntest::readFile(dir / "dravikctl-calls");
    const std::string catalog = (fs::path(QUARN_SOURCE_DIR) / "catalog").string();
    EXPECT_EQ(lines[0], "catalog check " + catalog);
    EXPECT_TRUE(lines[1].starts_with("catalog publish --src " + catalog + " --version dev-")) << lines[1];
    EXPECT_NE(lines[1].find("--key " + (dir / "config" / "dravik" / "catalog-signing.pem").string()),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[1].find("--out " + (build / "catalog-dist").string()), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "catalog install --dist " + (build / "catalog-dist").string() + " --track public");
    EXPECT_NE(result.standardError.find("dravikctl catalog publish"), std::string::npos);
}

TEST_F(ScriptsRun, BuildBuildsEverythingUnlessTargetsAreNamed) {
    ASSERT_EQ(run("build", {}).exitCode, 0);
    EXPECT_EQ(buildCall(), "--build " + build.string() + " -j 2");
    quarntest::writeFile(dir / "calls", "");
    ASSERT_EQ(run("build", {}, "quarnctl fake-ollama").exitCode, 0);
    EXPECT_EQ(buildCall(), "--build " + build.string() + " -j 2 --target quarnctl --target fake-ollama");
}

// scripts/stand-ins takes its programs from a build with the test hooks: a folder configured without them
// is configured with them (through scripts/build), one configured with them is only built. Whatever the
// build says and however the preparation ends, standard output holds no line that eval could take.
TEST_F(ScriptsRun, StandInsConfigureTheirBuildWithTheTestHooks) {
    const fs::path folder = fs::weakly_canonical(build);
    auto configured = run("stand-ins", {(dir / "data").string()});
    EXPECT_EQ(configured.exitCode, 1);
    EXPECT_EQ(configured.standardOutput, "");
    const std::string calls = quarntest::readFile(dir / "calls");
    EXPECT_NE(calls.find("-DDRAVIK_TEST_HOOKS=ON"), std::string::npos) << calls;
    EXPECT_EQ(buildCall(), "--build " + folder.string() +
                               " -j 2 --target dravikctl --target quarnctl --target fake-ollama --target "
                               "fake-voice-worker --target fake-uv --target fake-mflux");
    // The fake build leaves no cache, so the folder is still no build with the hooks.
    EXPECT_TRUE(configured.standardError.ends_with(
        "stand-ins: " + folder.string() +
        " is not a build with the test hooks (-DDRAVIK_TEST_HOOKS=ON), whose programs refuse the stand-ins' "
        "engines; run without --no-build\n"))
        << configured.standardError;

    quarntest::writeFile(dir / "calls", "");
    quarntest::writeFile(build / "CMakeCache.txt",
                         "CMAKE_BUILD_TYPE:STRING=Debug\nDRAVIK_TEST_HOOKS:BOOL=ON\n");
    auto hooked = run("stand-ins", {(dir / "data").string()});
    EXPECT_EQ(hooked.exitCode, 1);
    EXPECT_EQ(hooked.standardOutput, "");
    EXPECT_EQ(quarntest::readFile(dir / "calls"),
              "--build " + folder.string() +
                  " -j 2 --target dravikctl quarnctl fake-ollama fake-voice-worker fake-uv fake-mflux\n");
    EXPECT_TRUE(
        hooked.standardError.ends_with("stand-ins: " + (folder / "tools/fake-ollama/fake-ollama").string() +
                                       " is not built (run without --no-build)\n"))
        << hooked.standardError;
}

// scripts/run builds into a folder of its own, so that the test-hook build in build/ is never reconfigured
// by it (the scripts copied into a checkout of their own, with no QUARN_BUILD_DIR).
TEST_F(ScriptsRun, RunAndTheOtherScriptsKeepToTheirOwnBuildFolders) {
    const fs::path checkout = dir / "checkout";
    fs::create_directories(checkout / "catalog");
    fs::create_directories(checkout / "scripts");
    for (const char* script : {"run", "build", "setup"}) {
        fs::copy_file(scripts / script, checkout / "scripts" / script, fs::copy_options::overwrite_existing);
        fs::permissions(checkout / "scripts" / script, fs::perms(0755));
    }
    auto runCopy = [&](const std::string& script, const std::vector<std::string>& arguments) {
        return quarntest::runProgram(checkout / "scripts" / script, arguments,
                                     {{"PATH", tools.string() + ":" + std::getenv("PATH")},
                                      {"QUARN_JOBS", "2"},
                                      {"XDG_CONFIG_HOME", (dir / "config").string()},
                                      {"QT_QPA_PLATFORM", "offscreen"}});
    };
    auto ran = runCopy("run", {"json", "compact"});
    ASSERT_EQ(ran.exitCode, 0) << ran.standardError;
    EXPECT_EQ(buildCall(),
              "--build " + (checkout / "build-run").string() + " -j 2 --target quarnctl --target dravikctl");
    EXPECT_NE(quarntest::readFile(dir / "calls").find("-DDRAVIK_TEST_HOOKS=OFF"), std::string::npos);
    quarntest::writeFile(dir / "calls", "");
    ASSERT_EQ(runCopy("build", {}).exitCode, 0);
    EXPECT_EQ(buildCall(), "--build " + (checkout / "build").string() + " -j 2");
}

// Every script answers --help and -h with its usage on standard output and does nothing else: no build,
// no install, no folder made.
TEST_F(ScriptsRun, EveryScriptAnswersHelpWithItsUsageAlone) {
    for (const auto& entry : fs::directory_iterator(scripts)) {
        const bool executable = (fs::status(entry).permissions() & fs::perms::owner_exec) != fs::perms::none;
        if (!entry.is_regular_file() || !executable) continue;
        const std::string script = entry.path().filename().string();
        for (const char* flag : {"--help", "-h"}) {
            SCOPED_TRACE(script + " " + flag);
            auto result = run(script, {flag});
            EXPECT_EQ(result.exitCode, 0) << result.standardError;
            EXPECT_TRUE(result.standardOutput.starts_with("usage: ")) << result.standardOutput;
            EXPECT_EQ(result.standardError, "");
            EXPECT_FALSE(fs::exists(dir / "calls")) << quarntest::readFile(dir / "calls");
            EXPECT_FALSE(fs::exists(build));
        }
    }
}

// A build folder that scripts/run did not make (the test-hook build, a sanitizer build) is never
// configured by it; one it made, or a new one, is.
TEST_F(ScriptsRun, RunNeverReconfiguresAFolderItDidNotMake) {
    quarntest::writeFile(build / "CMakeCache.txt", "DRAVIK_TEST_HOOKS:BOOL=ON\n");
    auto refused = run("run", {"profile"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.standardOutput, "");
    EXPECT_FALSE(fs::exists(dir / "calls"));
    EXPECT_NE(refused.standardError.find(
                  build.string() + " (QUARN_BUILD_DIR) is a build folder that scripts/run did not make"),
              std::string::npos)
        << refused.standardError;

    fs::remove_all(build);
    ASSERT_EQ(run("run", {"profile"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(build / ".made-by-scripts-run"));
    quarntest::writeFile(dir / "calls", "");
    auto again = run("run", {"profile"});
    EXPECT_EQ(again.exitCode, 0) << again.standardError;
    EXPECT_EQ(buildCall(), "--build " + build.string() + " -j 2 --target quarnctl --target dravikctl");
}

} // namespace
