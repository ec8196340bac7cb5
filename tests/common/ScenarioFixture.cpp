/*
 * Keeps a prepared data folder for each test program and runs the built tools against it. The
 * constructor takes a lock, compares a stamp of the inputs with the one saved in the folder, calls
 * prepare when they differ, and then load, which fills the members from the saved files. When a
 * tool fails during this set-up, the reason is kept in failure_, so callers need to look there
 * before they use the rest. The later runs share environment_, which reaches the child through
 * runProgram.
 */
#include "common/ScenarioFixture.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "QuarnSupport/Downloader.h"
#include "common/TempDir.h"

namespace quarntest {

namespace fs = std::filesystem;

namespace {

fs::path source(const std::string& relative) {
    return fs::path(sourceDir()) / relative;
}

fs::path built(const std::string& relative) {
    return fs::path(binaryDir()) / relative;
}

const std::vector<std::string>& programs() {
    static const std::vector<std::string> list{"tools/dravikctl/dravikctl", "tools/quarnctl/quarnctl",
                                               "tools/fake-ollama/fake-ollama",
                                               "tools/fake-voice-worker/fake-voice-worker"};
    return list;
}

// What the prepared folder depends on, one line a file: the script, the answers, the catalogs by content,
// the programs by size and time (hashing them would cost more than it saves).
std::string inputsStamp() {
    std::vector<fs::path> files{source("scripts/stand-ins"), source("tests/fixtures/stand-in-answers.json"),
                                source("QuarnAI/Resources/model-catalog.json")};
    for (const auto& entry : fs::recursive_directory_iterator(source("catalog"))) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    // A directory walk has no fixed order; sorted paths give the same stamp for the same files.
    std::sort(files.begin(), files.end());
    std::ostringstream stamp;
    for (const auto& file : files)
        stamp << file.string() << ' ' << quarn::Downloader::fileDigest(file) << '\n';
    for (const auto& program : programs()) {
        std::error_code error;
        auto path = built(program);
        // A program that is not there still gets a line, with size 0, so building it later changes
        // the stamp and has the folder prepared again.
        auto time = fs::last_write_time(path, error).time_since_epoch().count();
        auto size = error ? 0 : fs::file_size(path, error);
        stamp << path.string() << ' ' << size << ' ' << time << '\n';
    }
    return stamp.str();
}

// A missing file reads as empty, which lets a folder without a stamp compare as out of date.
std::string readIfThere(const fs::path& file) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return {};
    return readFile(file);
}

// The value of one `export NAME='value'` line as scripts/stand-ins prints it ('\'' inside).
std::optional<std::pair<std::string, std::string>> exportedVariable(const std::string& line) {
    const std::string prefix = "export ";
    auto equals = line.find('=');
    if (!line.starts_with(prefix) || equals == std::string::npos || equals + 1 >= line.size())
        return std::nullopt;
    std::string name = line.substr(prefix.size(), equals - prefix.size());
    std::string quoted = line.substr(equals + 1);
    if (quoted.size() < 2 || quoted.front() != '\'' || quoted.back() != '\'') return std::nullopt;
    std::string value = quoted.substr(1, quoted.size() - 2);
    // Turns each '\'' back into a single quote. In it'\''s the match is at 2, four characters
    // become one, and the search goes on at 3, past the quote just written.
    for (size_t at = 0; (at = value.find("'\\''", at)) != std::string::npos; ++at)
        value.replace(at, 4, "'");
    return std::make_pair(name, value);
}

// An exclusive flock on `file`, held until destruction: test processes of one program take turns.
class FolderLock {
  public:
    explicit FolderLock(const fs::path& file) {
        fs::create_directories(file.parent_path());
        // A flock belongs to the open file, not to the process. Without O_CLOEXEC a child started
        // under the lock would inherit the descriptor and could hold the lock after the destructor
        // has closed this one.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_ = -1;
};

// The name picks the folder, so different test programs neither share one nor wait for each other.
std::string programName() {
    std::string name = program_invocation_short_name;
    return name.empty() ? "tests" : name;
}

} // namespace

// Built on the first call and kept for the life of the process, a failed preparation included.
const ScenarioFixture& ScenarioFixture::shared() {
    static const ScenarioFixture fixture;
    return fixture;
}

ScenarioFixture::ScenarioFixture() {
    const fs::path folder = built("tests/scenario-fixtures") / programName();
    // The lock file lies beside the folder, not in it, because prepare removes the whole folder
    // while the lock is held.
    FolderLock lock(folder.string() + ".lock");
    const std::string stamp = inputsStamp();
    // The stamp is compared under the lock, so a process that waited finds the finished folder of
    // the one before it and goes straight to load.
    if (readIfThere(folder / "stamp") != stamp) prepare(folder, stamp);
    if (failure_.empty()) load(folder);
}

void ScenarioFixture::prepare(const fs::path& folder, const std::string& stamp) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder / "config" / "dravik");
    const auto key = folder / "config" / "dravik" / "catalog-signing.pem";
    auto made = runProgram(built("tools/dravikctl/dravikctl"), {"catalog", "keygen", "--key", key.string()});
    if (made.exitCode != 0) {
        failure_ = "catalog keygen: " + made.standardError;
        return;
    }
    // The first line of the output is the public key; without a line break the whole output is
    // taken.
    const std::string trust = made.standardOutput.substr(0, made.standardOutput.find('\n'));
    auto prepared =
        runProgram(source("scripts/stand-ins"), {"--no-build", "--trust", trust, (folder / "data").string()},
                   {{"QUARN_BUILD_DIR", binaryDir()},
                    {"XDG_CONFIG_HOME", (folder / "config").string()},
                    {"DRAVIK_HOME", ""},
                    {"QUARNCORE_HOME", ""}});
    // Written before the exit code is checked, so the log is there after a failure too.
    writeFile(folder / "stand-ins.log", prepared.standardError);
    if (prepared.exitCode != 0) {
        failure_ =
            "scripts/stand-ins exited " + std::to_string(prepared.exitCode) + ":\n" + prepared.standardError;
        return;
    }
    writeFile(folder / "exports", prepared.standardOutput);
    writeFile(folder / "trust", trust);
    // Last: a folder without its stamp is prepared again.
    writeFile(folder / "stamp", stamp);
}

// Works from the saved files alone, so a folder made just now and one made by an earlier process
// load the same way.
void ScenarioFixture::load(const fs::path& folder) {
    trust_ = readIfThere(folder / "trust");
    std::istringstream lines(readIfThere(folder / "exports"));
    for (std::string line; std::getline(lines, line);) {
        if (auto variable = exportedVariable(line)) environment_[variable->first] = variable->second;
    }
    if (!environment_.contains("DRAVIK_HOME") || trust_.empty()) {
        failure_ = "scripts/stand-ins printed no DRAVIK_HOME: " + folder.string();
        return;
    }
    data_ = environment_["DRAVIK_HOME"];
    // These come after the printed variables and replace any of the same name.
    environment_["XDG_CONFIG_HOME"] = (folder / "config").string();
    environment_["QUARN_AUDIO_DEVICE"] = "null";
    environment_["VEL_MUTE"] = "1";
    // Nothing of the caller's may change what the runs use.
    for (const char* name :
         {"QUARNCORE_CHILD_SANDBOX", "VEL_CHILD_SANDBOX", "VEL_VOICE_ENGINE", "VEL_LISTEN_ENGINE"})
        environment_[name] = "";
    // Needs environment_ and trust_ filled in first. The key is passed here because dravikctl adds
    // it for `run` alone.
    auto opened = dravikctl({"catalog", "open", "--data", data_.string(), "--trust", trust_});
    std::istringstream fields(opened.standardOutput);
    for (std::string line; std::getline(fields, line);) {
        // "root" and the tab are five characters; what follows them is the folder.
        if (line.starts_with("root\t")) catalogRoot_ = line.substr(5);
    }
    // Success is judged by the root line, not by the exit code.
    if (catalogRoot_.empty()) failure_ = "dravikctl catalog open: " + opened.standardError;
}

ProgramResult ScenarioFixture::dravikctl(std::vector<std::string> arguments) const {
    if (!arguments.empty() && arguments[0] == "run") {
        arguments.push_back("--trust");
        arguments.push_back(trust_);
    }
    return runProgram(built("tools/dravikctl/dravikctl"), arguments, environment_);
}

ProgramResult ScenarioFixture::quarnctl(const std::vector<std::string>& arguments) const {
    return runProgram(built("tools/quarnctl/quarnctl"), arguments, environment_);
}

ProgramResult ScenarioFixture::run(const std::string& scenario) const {
    return dravikctl({"run", "--data", data_.string(), "--scenario", scenario, "--pace", "fast", "--all"});
}

ProgramResult ScenarioFixture::run(const std::string& scenario,
                                   const std::map<std::string, std::string>& overrides) const {
    // A copy, so the overrides last for this one run and the shared environment stays as it was.
    auto environment = environment_;
    for (const auto& [name, value] : overrides)
        environment[name] = value;
    // Goes past dravikctl, which would use the shared environment, and so has to add --trust
    // itself.
    return runProgram(built("tools/dravikctl/dravikctl"),
                      {"run", "--data", data_.string(), "--scenario", scenario, "--pace", "fast", "--all",
                       "--trust", trust_},
                      environment);
}

std::optional<fs::path> ScenarioFixture::lastRunFolder(const std::string& scenario) const {
    std::error_code error;
    std::optional<fs::path> newest;
    for (fs::directory_iterator entry(data_ / "outputs" / scenario, error), end; !error && entry != end;
         entry.increment(error)) {
        // The names are times of fixed width with the largest unit first, so the greatest name is
        // the newest run. A scenario without an outputs folder gives none.
        if (entry->is_directory() && (!newest || entry->path().filename() > newest->filename()))
            newest = entry->path();
    }
    return newest;
}

std::string ScenarioFixture::strays() const {
    auto listed = quarnctl({"strays", "--under", data_.string()});
    // A failed listing returns text as well, so it cannot pass for "nothing left behind", which is
    // the empty string.
    return listed.exitCode == 0 ? listed.standardOutput : "quarnctl strays failed: " + listed.standardError;
}

std::string ScenarioFixture::serverLog() const {
    return readIfThere(core() / "logs" / "ollama.log");
}

std::set<std::string> catalogScenarioIDs() {
    std::set<std::string> ids;
    for (const auto& entry : fs::directory_iterator(source("catalog/scenarios"))) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        // A scenario without an "id", or a file that is not JSON, throws instead of being passed
        // over. An id found twice is kept once.
        for (const auto& scenario : nlohmann::json::parse(in)) ids.insert(scenario.at("id").get<std::string>());
    }
    return ids;
}

std::string scenarioTestName(std::string scenario) {
    for (char& c : scenario) {
        // isalnum is undefined for negative values, which a plain char can hold for bytes beyond
        // ASCII; hence the cast. "a-b.c" becomes "a_b_c".
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return scenario;
}

} // namespace quarntest
