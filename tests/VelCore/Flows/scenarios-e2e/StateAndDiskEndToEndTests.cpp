// The data folder under several processes at once, an interrupt and a full or read-only disk, played with
// the real tools on the stand-ins' data folder (common/ScenarioFixture): no record is lost, an interrupted
// step leaves nothing of itself, and a save that fails says which file and why.
//
// A full or read-only folder is made with bubblewrap, whose mounts live only in the child's namespace, so
// the shared data folder is never touched; where bubblewrap cannot make namespaces those cases are skipped.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/ChildProcess.h"
#include "VelCore/Run/StateStore.h"
#include "common/RunProgram.h"
#include "common/ScenarioFixture.h"
#include "common/TempDir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path dravikctl() {
    return fs::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl";
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The "samples:" lines of `prepare run` or `prepare status`: the set's id and its status text.
std::map<std::string, std::string> sampleStatuses(const std::string& output) {
    std::map<std::string, std::string> statuses;
    for (const auto& line : linesOf(output)) {
        if (!line.starts_with("samples:")) continue;
        const auto tab = line.find('\t');
        statuses[line.substr(0, tab)] = line.substr(line.rfind('\t') + 1);
    }
    return statuses;
}

// dravikctl with `arguments` and `environment` inside bubblewrap, with `mounts` (its arguments) laid over
// the whole file system and the shell line `first` run there before.
quarntest::ProgramResult dravikctlInBubblewrap(const std::vector<std::string>& mounts,
                                               const std::string& first,
                                               const std::vector<std::string>& arguments,
                                               const std::map<std::string, std::string>& environment) {
    std::vector<std::string> full{"--dev-bind", "/", "/"};
    full.insert(full.end(), mounts.begin(), mounts.end());
    full.insert(full.end(), {"--", "/bin/sh", "-c", first + "\nexec \"$@\"", "sh", dravikctl().string()});
    full.insert(full.end(), arguments.begin(), arguments.end());
    return quarntest::runProgram("/usr/bin/bwrap", full, environment);
}

// The shell line that fills the file system of `folder` to its last byte.
std::string fill(const fs::path& folder) {
    return "dd if=/dev/zero of='" + (folder / ".fill").string() + "' bs=4096 2>/dev/null; true";
}

std::set<fs::path> runFolders(const fs::path& outputs) {
    std::set<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator entry(outputs, error), end; !error && entry != end; entry.increment(error))
        folders.insert(entry->path());
    return folders;
}

// Three preparations of three scenarios at once on one fresh data folder, each making its sample set: every
// record is kept, and the status afterwards says every set is ready.
TEST(StateEndToEnd, PreparationsAtOnceKeepEveryRecord) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    quarntest::TempDir dir;
    auto environment = fixture.environment();
    environment["DRAVIK_HOME"] = (dir / "data").string();
    const std::vector<std::string> scenarios{"dental-report", "cafe-report", "academy-report"};
    std::vector<quarntest::ProgramResult> results(scenarios.size());
    std::vector<std::thread> preparations;
    for (size_t index = 0; index < scenarios.size(); ++index) {
        preparations.emplace_back([&, index] {
            results[index] =
                quarntest::runProgram(dravikctl(),
                                      {"prepare", "run", "--catalog", fixture.catalogRoot().string(),
                                       "--scenario", scenarios[index]},
                                      environment);
        });
    }
    for (auto& preparation : preparations)
        preparation.join();

    std::set<std::string> sets;
    for (size_t index = 0; index < scenarios.size(); ++index) {
        SCOPED_TRACE(scenarios[index]);
        const auto& result = results[index];
        EXPECT_EQ(result.exitCode, 0) << result.standardOutput << result.standardError;
        const auto made = sampleStatuses(result.standardOutput);
        ASSERT_EQ(made.size(), 1u) << result.standardOutput;
        EXPECT_EQ(made.begin()->second, "준비됨");
        sets.insert(made.begin()->first);
    }
    ASSERT_EQ(sets.size(), scenarios.size());
    const auto state = vel::StateStore(dir / "data" / "state.json").state();
    for (const auto& set : sets)
        EXPECT_TRUE(state.made.contains(set)) << set;
    for (const auto& scenario : scenarios) {
        auto status = quarntest::runProgram(
            dravikctl(),
            {"prepare", "status", "--catalog", fixture.catalogRoot().string(), "--scenario", scenario},
            environment);
        ASSERT_EQ(status.exitCode, 0) << status.standardError;
        for (const auto& [set, text] : sampleStatuses(status.standardOutput))
            EXPECT_EQ(text, "준비됨") << scenario << " " << set;
    }
    EXPECT_EQ(fixture.strays(), "");
}

// SIGTERM or SIGINT while the save step writes its PDF (the stand-in disk holds the write until the step is
// cancelled; its temporary beside the PDF is the sign): the run is cancelled, the step takes back what it
// wrote, its note and the temporary included, and the tool ends with 128 + the signal.
TEST(StateEndToEnd, ASignalInTheMiddleOfASaveLeavesNothingOfTheStep) {
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    const fs::path outputs = fixture.data() / "outputs" / "cafe-report";
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        quarn::Environment environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text(*entry);
            const auto equals = text.find('=');
            if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
        for (const auto& [name, value] : fixture.environment())
            environment[name] = value;
        environment["QUARN_STAND_IN_SLOW_SAVE"] = "리포트.pdf";
        const auto before = runFolders(outputs);
        quarn::ChildProcess::Options options;
        options.environment = environment;
        quarn::ChildProcess tool("dravikctl", dravikctl(),
                                 {"run", "--data", fixture.data().string(), "--scenario", "cafe-report",
                                  "--pace", "fast", "--all", "--trust", fixture.trust()},
                                 options);
        std::mutex lock;
        std::string lines;
        tool.start([&](const std::string& line) {
            std::lock_guard guard(lock);
            lines += line + "\n";
        });
        std::optional<fs::path> folder;
        auto saving = [&] {
            for (const auto& each : runFolders(outputs)) {
                if (before.contains(each)) continue;
                folder = each;
                std::error_code error;
                for (fs::directory_iterator entry(each, error), end; !error && entry != end;
                     entry.increment(error))
                    if (entry->path().filename().string().starts_with("리포트.pdf.tmp-")) return true;
            }
            return false;
        };
        bool inside = false;
        for (int round = 0; round < 12000 && !inside && tool.isRunning(); ++round) {
            inside = saving();
            if (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(inside) << lines;
        ASSERT_TRUE(folder);
        ::kill(tool.pid(), signal);
        const int status = tool.waitForExit(quarn::CancelToken());
        std::lock_guard guard(lock);
        EXPECT_EQ(status, 128 + signal) << lines;
        EXPECT_NE(lines.find("dravikctl: stopped by signal " + std::to_string(signal)), std::string::npos)
            << lines;
        std::error_code error;
        for (fs::directory_iterator entry(*folder, error), end; !error && entry != end;
             entry.increment(error))
            EXPECT_FALSE(entry->path().filename().string().starts_with("리포트")) << entry->path();
        EXPECT_EQ(fixture.strays(), "");
    }
}

// A disk that fills up while the report is saved: the step fails naming the file being saved, never its
// hidden temporary, and nothing of the step stays.
TEST(StateEndToEnd, AFullDiskIsNamedByTheFileBeingSaved) {
    if (!quarntest::bubblewrapMissing().empty()) GTEST_SKIP() << quarntest::bubblewrapMissing();
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    const fs::path outputs = fixture.data() / "outputs" / "cafe-report";
    // Room for the note but not for the PDF: the small file system is filled, then a little is let go.
    const std::string first = fill(outputs) + "\ntruncate -s -8K '" + (outputs / ".fill").string() + "'";
    auto result =
        dravikctlInBubblewrap({"--size", "262144", "--tmpfs", outputs.string()}, first,
                              {"run", "--data", fixture.data().string(), "--scenario", "cafe-report",
                               "--pace", "fast", "--all", "--trust", fixture.trust()},
                              fixture.environment());
    SCOPED_TRACE(result.standardOutput + result.standardError);
    EXPECT_EQ(result.exitCode, 1);
    bool named = false;
    for (const auto& line : linesOf(result.standardOutput)) {
        if (!line.starts_with("step 4\t리포트 저장\tfailed: ")) continue;
        named = line.starts_with("step 4\t리포트 저장\tfailed: " + outputs.string() + "/") &&
                line.ends_with("/리포트.pdf: 디스크 공간이 모자라다");
    }
    EXPECT_TRUE(named);
    EXPECT_EQ(result.standardOutput.find(".tmp-"), std::string::npos);
    EXPECT_EQ(fixture.strays(), "");
}

// The spoken question with no byte free where the voice worker writes its speech: the step says the disk
// is full, the cause, instead of an audio file it could not read.
TEST(StateEndToEnd, ASpokenQuestionWithNoRoomSaysTheDiskIsFull) {
    if (!quarntest::bubblewrapMissing().empty()) GTEST_SKIP() << quarntest::bubblewrapMissing();
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    const fs::path scratch = fixture.data() / "voice" / "tmp";
    auto result = dravikctlInBubblewrap({"--size", "65536", "--tmpfs", scratch.string()}, fill(scratch),
                                        {"run", "--data", fixture.data().string(), "--scenario", "cafe-voice",
                                         "--pace", "fast", "--all", "--trust", fixture.trust()},
                                        fixture.environment());
    SCOPED_TRACE(result.standardOutput + result.standardError);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.standardOutput.find("step 1\t질문 듣기\tfailed: 음성 도구: 디스크 공간이 모자라다\n"),
              std::string::npos);
    EXPECT_EQ(result.standardOutput.find("오디오를 읽지 못했다"), std::string::npos);
    EXPECT_EQ(fixture.strays(), "");
}

// A data folder that may not be written (its sample sets may): the preparation that cannot record its set
// fails with the file and why, and claims nothing; nothing says it is ready.
TEST(StateEndToEnd, APreparationThatCannotRecordItsSetFails) {
    if (!quarntest::bubblewrapMissing().empty()) GTEST_SKIP() << quarntest::bubblewrapMissing();
    const auto& fixture = quarntest::ScenarioFixture::shared();
    ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder";
    quarntest::TempDir dir;
    const fs::path data = dir / "data";
    auto environment = fixture.environment();
    environment["DRAVIK_HOME"] = data.string();
    const std::vector<std::string> status{
        "prepare", "status", "--catalog", fixture.catalogRoot().string(), "--scenario", "cafe-report"};
    // A first look, while the folder may be written, keeps the machine's plan.
    auto looked = quarntest::runProgram(dravikctl(), status, environment);
    ASSERT_EQ(looked.exitCode, 0) << looked.standardError;
    fs::create_directories(data / "samples");
    auto result = dravikctlInBubblewrap(
        {"--ro-bind", data.string(), data.string(), "--bind", (data / "samples").string(),
         (data / "samples").string()},
        "true", {"prepare", "run", "--catalog", fixture.catalogRoot().string(), "--scenario", "cafe-report"},
        environment);
    SCOPED_TRACE(result.standardOutput + result.standardError);
    EXPECT_EQ(result.exitCode, 1);
    const auto made = sampleStatuses(result.standardOutput);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made.begin()->second, "실패 — 상태를 저장하지 못했다: " + (data / "state.json.lock").string() +
                                        ": 읽기 전용 파일 시스템이다");
    EXPECT_FALSE(vel::StateStore(data / "state.json").made(made.begin()->first));
    auto after = quarntest::runProgram(dravikctl(), status, environment);
    ASSERT_EQ(after.exitCode, 0) << after.standardError;
    EXPECT_EQ(sampleStatuses(after.standardOutput).begin()->second, "준비 필요");
    EXPECT_EQ(fixture.strays(), "");
}

} // namespace
