// scripts/stand-ins: the data folder it prepares (common/ScenarioFixture) and the folders it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "QuarnSupport/ProcessTable.h"
#include "common/RunProgram.h"
#include "common/ScenarioFixture.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

const fs::path standIns = fs::path(QUARN_SOURCE_DIR) / "scripts" / "stand-ins";

// Every entry below `folder` with its kind and content (a link's target).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string key = fs::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            entries[key] = "link " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            entries[key] = "file " + quarntest::readFile(entry.path());
        } else {
            entries[key] = "folder";
        }
    }
    return entries;
}

// Processes running a program from inside `folder` (by their executable or the path they were started
// with), wherever their parent.
std::vector<pid_t> runningFrom(const fs::path& folder) {
    const std::string prefix = fs::weakly_canonical(folder).string() + "/";
    return quarn::ProcessTable::pids([&](pid_t pid) {
        auto path = quarn::ProcessTable::path(pid);
        auto first = quarn::ProcessTable::firstArgument(pid);
        return (path && path->starts_with(prefix)) || (first && first->starts_with(prefix));
    });
}

class StandIns : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(fixture.failure(), ""); }

    const quarntest::ScenarioFixture& fixture = quarntest::ScenarioFixture::shared();
};

TEST_F(StandIns, PrepareStatusShowsTheServerAndTheVoiceRuntimeInstalled) {
    auto status = fixture.dravikctl({"prepare", "status", "--catalog", fixture.catalogRoot().string()});
    ASSERT_EQ(status.exitCode, 0) << status.standardError;
    // Resource rows "ID\tTITLE\tSTATUS": the server, the plan's models, the neural voices, the image tool
    // and every sample set are ready; what this machine cannot have (on-device speech) and what has no
    // builder yet (indexes, judging sets) is not the stand-ins' to prepare.
    std::map<std::string, std::string> rows;
    std::istringstream lines(status.standardOutput);
    for (std::string line; std::getline(lines, line) && !line.empty();)
        rows[line.substr(0, line.find('\t'))] = line.substr(line.rfind('\t') + 1);
    EXPECT_EQ(rows["ollama"], "준비됨") << status.standardOutput;
    EXPECT_EQ(rows["image"], "준비됨") << status.standardOutput;
    size_t models = 0, voices = 0, samples = 0;
    for (const auto& [id, state] : rows) {
        models += id.starts_with("model:");
        voices += id.starts_with("voice:");
        samples += id.starts_with("samples:");
        if (id.starts_with("model:") || id.starts_with("voice:") || id.starts_with("samples:")) {
            EXPECT_EQ(state, "준비됨") << id;
        }
    }
    EXPECT_GE(models, 2u);
    EXPECT_GE(voices, 3u);
    EXPECT_GT(samples, 0u);

    auto server = fixture.quarnctl({"ollama-runtime", "status"});
    EXPECT_NE(server.standardOutput.find("install: managed 0.40.6\n"), std::string::npos)
        << server.standardOutput;
    auto voice = fixture.dravikctl({"voice", "status"});
    EXPECT_EQ(voice.exitCode, 0) << voice.standardError;
    for (const char* model : {"tts", "asr", "qtts", "qttsSmall"})
        EXPECT_NE(voice.standardOutput.find(std::string("model\t") + model + "\tinstalled\tmissing 0\n"),
                  std::string::npos)
            << voice.standardOutput;
    EXPECT_NE(voice.standardOutput.find("speaking\tdrama3\n"), std::string::npos);
    EXPECT_NE(voice.standardOutput.find("listening\tqwen\n"), std::string::npos);
}

// The session's first request finds no server and starts the managed one, which is the stand-in; the
// session's end stops it, and nothing is left running from the data folder.
TEST_F(StandIns, TheServerASessionStartsIsStoppedAtItsEnd) {
    const size_t before = fixture.serverLog().size();
    auto status = fixture.dravikctl({"prepare", "status", "--catalog", fixture.catalogRoot().string()});
    ASSERT_EQ(status.exitCode, 0) << status.standardError;
    const std::string log = fixture.serverLog().substr(before);
    EXPECT_NE(log.find("Listening on 127.0.0.1:11534 (version 0.40.6)"), std::string::npos) << log;
    EXPECT_EQ(fixture.strays(), "");
    EXPECT_TRUE(runningFrom(fixture.data()).empty());
    auto server = fixture.quarnctl({"ollama-runtime", "status"});
    EXPECT_NE(server.standardOutput.find("server: no answer on 127.0.0.1:11534\n"), std::string::npos)
        << server.standardOutput;
}

TEST_F(StandIns, PrintsOnlyTheVariablesToExport) {
    for (const char* name :
         {"DRAVIK_HOME", "QUARNCORE_HOME", "VEL_MEMORY_GB", "QUARN_STAND_IN_MLX", "QUARN_OLLAMA_ARCHIVE_URL",
          "QUARN_OLLAMA_ARCHIVE_SHA256", "QUARN_OLLAMA_ARCHIVE_BYTES", "QUARN_OLLAMA_EXECUTABLE_SHA256"})
        EXPECT_FALSE(fixture.environment().at(name).empty()) << name;
    EXPECT_EQ(fixture.environment().at("QUARNCORE_HOME"), (fixture.data() / "core").string());
    // The stand-ins declare the engines this platform cannot run.
    EXPECT_EQ(fixture.environment().at("QUARN_STAND_IN_MLX"), "1");
}

struct OccupiedCase {
    const char* name;
    std::function<void(const fs::path& folder)> occupy;
    const char* refusal;
};

void PrintTo(const OccupiedCase& occupied, std::ostream* os) {
    *os << occupied.name;
}

class OccupiedFolder : public testing::TestWithParam<OccupiedCase> {};

TEST_P(OccupiedFolder, IsRefusedAndLeftAsItWas) {
    quarntest::TempDir dir;
    const fs::path folder = dir / "data";
    GetParam().occupy(folder);
    auto before = snapshot(folder);
    auto result = quarntest::runProgram(standIns, {"--no-build", folder.string()},
                                        {{"QUARN_BUILD_DIR", QUARN_BINARY_DIR}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardError, "stand-ins: " + folder.string() + " " + GetParam().refusal + "\n");
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(snapshot(folder), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OccupiedFolder,
    testing::Values(
        OccupiedCase{"ServerRecord",
                     [](const fs::path& folder) {
                         quarntest::writeFile(folder / "core/state/ollama-servers.json",
                                              R"([{"pid": 4242, "port": 11534, "starter": 4200}])");
                     },
                     "already holds a model server; use an empty folder"},
        OccupiedCase{"InstalledServer",
                     [](const fs::path& folder) {
                         quarntest::writeFile(folder / "core/ollama/bin/bin/ollama",
                                              "#!/bin/sh\necho real\n");
                         quarntest::writeFile(folder / "core/ollama/bin/.version", "0.40.6");
                     },
                     "already holds a model server; use an empty folder"},
        // A folder the script prepared once, whose server was since replaced by another one.
        OccupiedCase{"ServerReplacedInAStandInsFolder",
                     [](const fs::path& folder) {
                         quarntest::writeFile(folder / "stand-ins/ollama.sha256",
                                              std::string(64, 'a') + "\n");
                         quarntest::writeFile(folder / "core/ollama/bin/bin/ollama",
                                              "#!/bin/sh\necho real\n");
                     },
                     "already holds a model server; use an empty folder"},
        // A folder the script prepared once, whose interpreter link was since replaced by a real one.
        OccupiedCase{"InterpreterReplacedInAStandInsFolder",
                     [](const fs::path& folder) {
                         quarntest::writeFile(folder / "stand-ins/ollama.sha256",
                                              std::string(64, 'a') + "\n");
                         quarntest::writeFile(folder / "voice/venv/bin/python", "#!/bin/sh\n");
                     },
                     "already holds a voice runtime; use an empty folder"},
        OccupiedCase{"VoiceRuntime",
                     [](const fs::path& folder) {
                         quarntest::writeFile(folder / "voice/venv/bin/python", "#!/bin/sh\n");
                         quarntest::writeFile(folder / "voice/venv.ready", "");
                     },
                     "already holds a voice runtime; use an empty folder"}),
    [](const testing::TestParamInfo<OccupiedCase>& info) { return std::string(info.param.name); });

// QUARN_BUILD_DIR named relative to where the script starts: the voice runtime's interpreter links to the
// stand-in worker, and the runs that use the folder start anywhere.
TEST(StandInsBuildFolder, ARelativeOneIsResolvedWhereTheScriptStarts) {
    quarntest::TempDir dir;
    const auto config = dir / "config";
    fs::create_directories(config / "dravik");
    auto made = quarntest::runProgram(
        quarntest::builtTool("dravikctl"),
        {"catalog", "keygen", "--key", (config / "dravik/catalog-signing.pem").string()});
    ASSERT_EQ(made.exitCode, 0) << made.standardError;
    const std::string trust = made.standardOutput.substr(0, made.standardOutput.find('\n'));
    const fs::path build = fs::weakly_canonical(QUARN_BINARY_DIR);
    auto prepared = quarntest::runProgram("/bin/sh",
                                          {"-c", "cd \"$1\" && exec \"$2\" --no-build --trust \"$3\" \"$4\"",
                                           "sh", build.parent_path().string(), standIns.string(), trust,
                                           (dir / "data").string()},
                                          {{"QUARN_BUILD_DIR", build.filename().string()},
                                           {"XDG_CONFIG_HOME", config.string()},
                                           {"DRAVIK_HOME", ""},
                                           {"QUARNCORE_HOME", ""}});
    ASSERT_EQ(prepared.exitCode, 0) << prepared.standardError;
    const auto interpreter = dir / "data/voice/venv/bin/python";
    ASSERT_TRUE(fs::is_symlink(interpreter));
    EXPECT_EQ(fs::read_symlink(interpreter), build / "tools/fake-voice-worker/fake-voice-worker");
    EXPECT_TRUE(fs::exists(interpreter));
}

TEST(StandInsUsage, NeedsExactlyOneFolder) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{}, {"a", "b"}, {"--pace", "a"}, {"--trust"}}) {
        auto result = quarntest::runProgram(standIns, arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.standardError, "usage: scripts/stand-ins [--no-build] [--trust PUB] DIR\n");
    }
}

} // namespace

namespace {

// `prepare` reads the data folder's installed catalog version, never the store folder as a catalog.
TEST(PrepareDefaultCatalog, IsTheVersionTheStoreVerifies) {
    quarntest::TempDir dir;
    auto result = quarntest::runProgram(
        fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl", {"prepare", "status"},
        {{"DRAVIK_HOME", (dir / "data").string()}, {"QUARNCORE_HOME", (dir / "core").string()}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardError.find(
                  (dir / "data" / "Catalog").string() +
                  "/: 쓸 수 있는 카탈로그가 없다 — dravikctl catalog install로 먼저 설치하세요"),
              std::string::npos)
        << result.standardError;
}

} // namespace
