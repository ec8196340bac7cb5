/*
 * Drives PythonRuntime through building its Python environments in a temporary core folder, with a
 * scripted uv in place of the real tool. A build goes from the readiness check to the lock, the uv
 * program, the interpreter, the environment folder and the packages, and ends by writing a stamp
 * that marks it ready. The tests judge it by the commands and variables that the scripted uv
 * recorded, by the progress reports and by the files left behind. Most of them place the scripted
 * uv first, while the download tests serve an archive from a local hub instead. Deleting argv.log
 * between two builds makes the next count start from zero.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "FakeHub.h"
#include "PythonTestSupport.h"
#include "QuarnAI/Models/FileLock.h"
#include "QuarnAI/Python/PythonPin.h"
#include "QuarnSupport/ChildProcess.h"
#include "QuarnSupport/Downloader.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Task.h"
#include "common/Eventually.h"
#include "common/Failures.h"
#include "common/OpenFiles.h"

namespace pythontest {
namespace {

using namespace quarn;
using Lines = std::vector<std::vector<std::string>>;

// Collects progress reports from a build that may run on another thread, hence the lock. The
// callback holds a pointer to this record, so the record has to outlive the build.
struct ProgressRecord {
    std::mutex mutex;
    std::vector<std::pair<double, std::string>> reports;
    PythonRuntime::Progress callback() {
        return [this](double fraction, const std::string& text) {
            std::lock_guard lock(mutex);
            reports.emplace_back(fraction, text);
        };
    }
    // Returns a copy made under the lock, so a test can compare it while reports may still arrive.
    std::vector<std::pair<double, std::string>> taken() {
        std::lock_guard lock(mutex);
        return reports;
    }
};

TEST_F(PythonRuntimeTest, TheStampIsThePythonVersionAndThePins) {
    // The stamp holds the Python version and then one line for each pin, the last line ended too.
    // Readiness compares this text, so a changed pin makes an older environment stale.
    EXPECT_EQ(PythonRuntime::stamp(PythonEnvironment::mflux), "python 3.13\nmflux==0.23.0\npillow==12.3.0\n");
    EXPECT_EQ(PythonRuntime::stamp(PythonEnvironment::mlxLM), "python 3.13\nmlx-lm==0.32.0\n");
    // Once a requirements file exists, the digest of its bytes joins the stamp. A changed hash
    // then shows even though the pin stays the same.
    quarntest::writeFile(resources / "mlx-requirements.txt", "mlx-lm==0.32.0 --hash=sha256:00\n");
    EXPECT_EQ(PythonRuntime::stamp(PythonEnvironment::mlxLM),
              "python 3.13\nmlx-lm==0.32.0\nrequirements " +
                  Downloader::hexDigest("mlx-lm==0.32.0 --hash=sha256:00\n") + "\n");
    EXPECT_EQ(PythonRuntime::requirementsFile(PythonEnvironment::mlxLM), resources / "mlx-requirements.txt");
    EXPECT_EQ(PythonRuntime::requirementsFile(PythonEnvironment::mflux), std::nullopt);
}

TEST_F(PythonRuntimeTest, EnvironmentsHaveTheirNamesPinsAndPlaces) {
    struct Row {
        PythonEnvironment environment;
        std::string raw;
        int64_t demand;
    };
    // One raw name gives an environment its folder, marker, lock, log and JSON value. Renaming it
    // would therefore orphan environments that are already installed.
    for (const auto& [environment, raw, demand] :
         std::vector<Row>{{PythonEnvironment::mlxLM, "mlx-lm", 1'320'000'000},
                          {PythonEnvironment::mlxAudio, "mlx-audio", 1'980'000'000},
                          {PythonEnvironment::mflux, "mflux", 2'420'000'000},
                          {PythonEnvironment::osxphotos, "osxphotos", 660'000'000}}) {
        EXPECT_EQ(rawValue(environment), raw);
        EXPECT_EQ(pythonEnvironment(raw), environment);
        EXPECT_EQ(PythonRuntime::requiredSpace(environment), demand) << raw;
        EXPECT_EQ(PythonRuntime::venvFolder(environment), root / "python" / "venvs" / raw / "");
        EXPECT_EQ(PythonRuntime::python(environment), root / "python" / "venvs" / raw / "bin" / "python");
        EXPECT_EQ(PythonRuntime::readyMarker(environment), root / "python" / "venvs" / (raw + ".ready"));
        EXPECT_EQ(PythonRuntime::lockFile(environment), root / "python" / "venvs" / ("." + raw + ".lock"));
        EXPECT_EQ(PythonRuntime::logFile(environment), root / "logs" / ("python-" + raw + "-install.log"));
        EXPECT_EQ(nlohmann::json(environment), raw);
        EXPECT_EQ(nlohmann::json(raw).get<PythonEnvironment>(), environment);
    }
    // The spelling with an underscore is not an alias: the lookup gives nothing, and reading it
    // from JSON throws.
    EXPECT_EQ(pythonEnvironment("mlx_lm"), std::nullopt);
    EXPECT_THROW(nlohmann::json("mlx_lm").get<PythonEnvironment>(), nlohmann::json::exception);
    EXPECT_EQ(pins(PythonEnvironment::mlxAudio), std::vector<std::string>{"mlx-audio[tts]==0.5.9"});
    EXPECT_EQ(pins(PythonEnvironment::osxphotos), std::vector<std::string>{"osxphotos==0.77.2"});
    EXPECT_EQ(PythonRuntime::executable("mflux-generate", PythonEnvironment::mflux),
              root / "python" / "venvs" / "mflux" / "bin" / "mflux-generate");
    EXPECT_EQ(PythonRuntime::uvExecutable(), uvFolder() / "uv");
}

TEST_F(PythonRuntimeTest, BothProcessEnvironmentsAreComplete) {
    auto tools = PythonRuntime::environment();
    // The count catches variables that leak in from the calling process. It is checked before the
    // lookups, because indexing a map adds keys that are not there.
    EXPECT_EQ(tools.size(), 8u);
    EXPECT_EQ(tools["PATH"], "/usr/bin:/bin:/usr/sbin:/sbin");
    EXPECT_EQ(tools["LANG"], "en_US.UTF-8");
    EXPECT_EQ(tools["HF_HOME"], plain(root / "python" / "hf"));
    EXPECT_EQ(tools["HF_HUB_OFFLINE"], "1");
    EXPECT_EQ(tools["HF_HUB_DISABLE_TELEMETRY"], "1");
    EXPECT_EQ(tools["PYTHONNOUSERSITE"], "1");
    EXPECT_EQ(tools["TMPDIR"], plain(root / "tmp"));
    EXPECT_FALSE(tools["HOME"].empty());

    auto uv = PythonRuntime::uvEnvironment(PythonEnvironment::mflux);
    std::vector<std::string> keys;
    for (const auto& [key, value] : uv)
        keys.push_back(key);
    // The map is sorted by key, so the list is alphabetical. It has to match in full, which also
    // shows that the offline switch for the tools is not passed to uv.
    EXPECT_EQ(keys, (std::vector<std::string>{"HF_HOME", "HF_HUB_DISABLE_TELEMETRY", "HOME", "LANG",
                                              "LOGNAME", "PATH", "SHELL", "TMPDIR", "USER", "UV_CACHE_DIR",
                                              "UV_NO_CONFIG", "UV_PYTHON_INSTALL_DIR"}));
    EXPECT_EQ(uv["UV_PYTHON_INSTALL_DIR"], plain(root / "python" / "interpreters"));
    EXPECT_EQ(uv["UV_CACHE_DIR"], plain(root / "python" / "cache" / "mflux"));
    EXPECT_EQ(uv["UV_NO_CONFIG"], "1");
    EXPECT_EQ(uv["SHELL"], "/bin/sh");
    EXPECT_EQ(uv["USER"], uv["LOGNAME"]);
    EXPECT_EQ(uv["HOME"], tools["HOME"]);
    // Each environment has its own cache folder, because a build deletes its cache at the end and
    // must not take away files that another build is using.
    EXPECT_NE(PythonRuntime::uvEnvironment(PythonEnvironment::osxphotos)["UV_CACHE_DIR"], uv["UV_CACHE_DIR"]);
}

TEST_F(PythonRuntimeTest, ABuildRunsTheExactUvCommandsAndWritesTheStamp) {
    placeFakeUv();
    ProgressRecord progress;
    PythonRuntime::ensure(PythonEnvironment::mflux, progress.callback());

    std::string venv = plain(root / "python" / "venvs" / "mflux");
    // The order matters: the environment is created with Python downloads switched off, so the
    // interpreter has to be installed before it. The packages then go in through the environment's
    // own python, named by its full path.
    EXPECT_EQ(
        uvCommandLines(),
        (Lines{{"python", "install", "--no-bin", "3.13"},
               {"venv", "--relocatable", "--python", "3.13", "--no-python-downloads", venv},
               {"pip", "install", "--python", venv + "/bin/python", "mflux==0.23.0", "pillow==12.3.0"}}));
    // Each command gets exactly this environment, with nothing added from the test's own process.
    for (const auto& call : uvCalls())
        EXPECT_EQ(call.env, PythonRuntime::uvEnvironment(PythonEnvironment::mflux));
    // The uv program is already in place, so there is no report about downloading it and the first
    // step is the interpreter at 0.05.
    EXPECT_EQ(progress.taken(),
              (std::vector<std::pair<double, std::string>>{
                  {0.05, "Python 3.13 준비"}, {0.1, "mflux 설치 (수 분)"}, {1.0, "mflux 준비됨"}}));
    EXPECT_EQ(quarntest::readFile(PythonRuntime::readyMarker(PythonEnvironment::mflux)),
              "python 3.13\nmflux==0.23.0\npillow==12.3.0\n");
    EXPECT_TRUE(PythonRuntime::isReady(PythonEnvironment::mflux));
    EXPECT_TRUE(fs::exists(PythonRuntime::executable("mflux", PythonEnvironment::mflux)));
    // The download cache is removed once the packages are installed.
    EXPECT_FALSE(fs::exists(root / "python" / "cache" / "mflux"));
    std::string log = quarntest::readFile(PythonRuntime::logFile(PythonEnvironment::mflux));
    EXPECT_NE(log.find("Installed 2 packages"), std::string::npos) << log;
}

TEST_F(PythonRuntimeTest, AReadyEnvironmentIsLeftAlone) {
    placeFakeUv();
    PythonRuntime::ensure(PythonEnvironment::osxphotos);
    // Taking the lock would create this file again, so its absence at the end shows that a ready
    // environment is recognised before the lock is touched.
    fs::remove(PythonRuntime::lockFile(PythonEnvironment::osxphotos));
    size_t calls = uvCalls().size();
    ProgressRecord progress;
    PythonRuntime::ensure(PythonEnvironment::osxphotos, progress.callback());
    EXPECT_EQ(uvCalls().size(), calls);
    EXPECT_TRUE(progress.taken().empty());
    EXPECT_FALSE(fs::exists(PythonRuntime::lockFile(PythonEnvironment::osxphotos)));
}

TEST_F(PythonRuntimeTest, ABuildThatFindsTheEnvironmentReadyUnderTheLockRunsNothing) {
    placeFakeUv();
    PythonRuntime::ensure(PythonEnvironment::mflux);
    fs::remove(uvFolder() / "argv.log");
    ProgressRecord progress;
    // Enters below the first readiness check that ensure makes, to reach the second one under the
    // lock. That check covers a caller that waited while someone else finished the same build.
    PythonRuntime::installLocked(PythonEnvironment::mflux, progress.callback());
    EXPECT_TRUE(uvCalls().empty());
    EXPECT_TRUE(progress.taken().empty());
}

TEST_F(PythonRuntimeTest, ABrokenLinkedEnvironmentIsReplacedWithoutTouchingItsTarget) {
    placeFakeUv();
    quarntest::writeFile(dir.path() / "elsewhere" / "keep.txt", "mine");
    fs::create_directories(root / "python" / "venvs");
    // The environment's place is a link to a folder without a python. Replacing it has to delete
    // the link itself, since deleting through it would destroy keep.txt.
    fs::create_directory_symlink(dir.path() / "elsewhere", root / "python" / "venvs" / "mflux");
    PythonRuntime::ensure(PythonEnvironment::mflux);
    EXPECT_FALSE(fs::is_symlink(root / "python" / "venvs" / "mflux"));
    EXPECT_EQ(quarntest::readFile(dir.path() / "elsewhere" / "keep.txt"), "mine");
    EXPECT_TRUE(PythonRuntime::isReady(PythonEnvironment::mflux));

    // A link to nothing goes too.
    fs::remove_all(root / "python" / "venvs" / "mflux");
    // An existence test follows links and answers no for this one, so the removal cannot rely on
    // it. A link left behind would send the new environment to "nowhere".
    fs::create_directory_symlink(dir.path() / "nowhere", root / "python" / "venvs" / "mflux");
    PythonRuntime::ensure(PythonEnvironment::mflux);
    EXPECT_FALSE(fs::is_symlink(root / "python" / "venvs" / "mflux"));
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    EXPECT_TRUE(PythonRuntime::isReady(PythonEnvironment::mflux));
}

TEST_F(PythonRuntimeTest, AStaleMarkerReinstallsThePackagesIntoTheWorkingEnvironment) {
    placeFakeUv();
    PythonRuntime::ensure(PythonEnvironment::mflux);
    auto marker = PythonRuntime::readyMarker(PythonEnvironment::mflux);
    // The marker is compared byte for byte: an older pin, a last line without its end, and Windows
    // line ends all count as stale.
    for (std::string stale :
         {"python 3.13\nmflux==0.22.0\npillow==12.3.0\n", "python 3.13\nmflux==0.23.0\npillow==12.3.0",
          "python 3.13\r\nmflux==0.23.0\r\npillow==12.3.0\r\n"}) {
        quarntest::writeFile(marker, stale);
        EXPECT_FALSE(PythonRuntime::isReady(PythonEnvironment::mflux));
    }
    fs::remove(uvFolder() / "argv.log");
    PythonRuntime::ensure(PythonEnvironment::mflux);
    std::string venv = plain(root / "python" / "venvs" / "mflux");
    // There is no "venv" command, because the environment's python still works. Only the packages
    // are installed again, into the same folder.
    EXPECT_EQ(uvCommandLines(), (Lines{{"python", "install", "--no-bin", "3.13"},
                                       {"pip", "install", "--python", venv + "/bin/python", "mflux==0.23.0",
                                        "pillow==12.3.0"}}));
    EXPECT_EQ(quarntest::readFile(marker), PythonRuntime::stamp(PythonEnvironment::mflux));
}

TEST_F(PythonRuntimeTest, AMissingInterpreterRebuildsTheEnvironment) {
    placeFakeUv();
    PythonRuntime::ensure(PythonEnvironment::mflux);
    // This file tells a rebuild from a repair: it vanishes only if the old environment folder is
    // thrown away.
    quarntest::writeFile(PythonRuntime::venvFolder(PythonEnvironment::mflux) / "leftover.txt", "old");
    // The marker still matches, but the environment's python now links to nothing, so readiness
    // has to look at the interpreter as well as the stamp.
    fs::remove_all(root / "python" / "interpreters");
    EXPECT_FALSE(PythonRuntime::isReady(PythonEnvironment::mflux));

    // The Python installation brings a newer patch release, so the environment's link still dangles.
    scriptFakeUv({{"interpreter", "cpython-3.13.9-linux-x86_64"}});
    fs::remove(uvFolder() / "argv.log");
    PythonRuntime::ensure(PythonEnvironment::mflux);
    auto lines = uvCommandLines();
    // Stops on a wrong count, because the lines below index into the list.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0][0], "python");
    EXPECT_EQ(lines[1][0], "venv");
    EXPECT_FALSE(fs::exists(PythonRuntime::venvFolder(PythonEnvironment::mflux) / "leftover.txt"));
    EXPECT_TRUE(PythonRuntime::isReady(PythonEnvironment::mflux));

    // When the installation puts the interpreter back where the link points, the environment is kept.
    fs::remove_all(root / "python" / "interpreters");
    fs::remove(uvFolder() / "argv.log");
    PythonRuntime::ensure(PythonEnvironment::mflux);
    lines = uvCommandLines();
    // Whether the environment works is judged after the interpreter is installed. The script still
    // names 3.13.9, so the link resolves again and the "venv" step is left out.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1][0], "pip");
}

TEST_F(PythonRuntimeTest, TheRequirementsResourceIsInstalledWithHashes) {
    placeFakeUv();
    quarntest::writeFile(resources / "mlx-requirements.txt", "mlx-lm==0.32.0 \\\n    --hash=sha256:ab\n");
    PythonRuntime::ensure(PythonEnvironment::mlxLM);
    std::string venv = plain(root / "python" / "venvs" / "mlx-lm");
    // With a requirements file, pip gets the file and demands hashes, and the pins are no longer
    // named on the command line.
    EXPECT_EQ(
        uvCommandLines().back(),
        (std::vector<std::string>{"pip", "install", "--python", venv + "/bin/python", "--require-hashes",
                                  "-r", (resources / "mlx-requirements.txt").string()}));
    EXPECT_TRUE(PythonRuntime::isReady(PythonEnvironment::mlxLM));
    // Another resource changes the stamp: the environment is stale.
    quarntest::writeFile(resources / "mlx-requirements.txt", "mlx-lm==0.32.0 \\\n    --hash=sha256:cd\n");
    // The pin is the same in both files and just the hash differs, so it is the digest in the
    // stamp that makes the environment stale.
    EXPECT_FALSE(PythonRuntime::isReady(PythonEnvironment::mlxLM));
}

TEST_F(PythonRuntimeTest, TooLittleSpaceStopsTheBuildBeforeAnyDownload) {
    // The build needs 1,320,000,000 bytes and is offered 1,000,000,000. The failure carries both
    // figures, the needed one first.
    bindFreeSpace(1'000'000'000);
    try {
        PythonRuntime::ensure(PythonEnvironment::mlxLM);
        FAIL() << "no space check";
    } catch (const Downloader::Failure& failure) {
        EXPECT_EQ(failure,
                  Downloader::Failure(Downloader::Failure::NotEnoughSpace{1'320'000'000, 1'000'000'000}));
    }
    // Not even the uv folder exists, so the space check came before the download.
    EXPECT_FALSE(fs::exists(uvFolder()));
    // Exactly the needed amount is enough, so the limit itself is allowed.
    bindFreeSpace(1'320'000'000);
    placeFakeUv();
    PythonRuntime::ensure(PythonEnvironment::mlxLM);
    EXPECT_TRUE(PythonRuntime::isReady(PythonEnvironment::mlxLM));
}

TEST_F(PythonRuntimeTest, AFailedUvCommandReportsItsLastNonEmptyLine) {
    placeFakeUv();
    struct Case {
        nlohmann::json output;
        std::string message;
    };
    // The reported line is the last one that is not empty. A line of three spaces counts as text
    // and is shown as it is, and with no output the message ends after its prefix.
    for (const auto& [output, message] :
         std::vector<Case>{{{"Resolving", "error: no matching distribution", ""},
                            "설치 명령이 실패했다: error: no matching distribution"},
                           {{"error: x", "   "}, "설치 명령이 실패했다:    "},
                           {nlohmann::json::array(), "설치 명령이 실패했다: "}}) {
        scriptFakeUv({{"fail", {{"pip", {{"status", 1}, {"output", output}}}}}});
        EXPECT_EQ(quarntest::failureOf([] { PythonRuntime::ensure(PythonEnvironment::osxphotos); }), message);
        // Without a marker the environment stays unready, which is why the next round runs the
        // commands again instead of returning early.
        EXPECT_FALSE(fs::exists(PythonRuntime::readyMarker(PythonEnvironment::osxphotos)));
    }
    scriptFakeUv(nlohmann::json::object());
    PythonRuntime::ensure(PythonEnvironment::osxphotos);
    EXPECT_TRUE(PythonRuntime::isReady(PythonEnvironment::osxphotos));
}

TEST_F(PythonRuntimeTest, TwoCallersShareOneBuild) {
    placeFakeUv();
    // The pip command waits until "go" is released, which keeps the first build open while the
    // second caller arrives.
    scriptFakeUv({{"hold", {{"pip", "go"}}}});
    ProgressRecord first;
    ProgressRecord second;
    auto one = spawn([&] { PythonRuntime::ensure(PythonEnvironment::mflux, first.callback()); });
    // Waits until pip is in the record, so the second caller is sure to meet a build that is
    // already running.
    auto started = [&] {
        for (const auto& line : uvCommandLines())
            if (line[0] == "pip") return true;
        return false;
    };
    ASSERT_TRUE(quarntest::eventually(started));
    auto two = spawn([&] { PythonRuntime::ensure(PythonEnvironment::mflux, second.callback()); });
    // Gives the second caller time to join. Released too early, the build might finish first, and
    // the test would then only show that a ready environment is left alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Two callers but one entry: the second waits for the first one's build instead of starting
    // its own.
    EXPECT_EQ(PythonRuntime::building().inFlight(), 1u);
    releaseFakeUv("go");
    one.get();
    two.get();
    size_t pips = 0;
    for (const auto& line : uvCommandLines())
        pips += line[0] == "pip";
    EXPECT_EQ(pips, 1u);
    EXPECT_FALSE(first.taken().empty());
    // Progress goes to the caller that started the build, and one that joins later gets no
    // reports.
    EXPECT_TRUE(second.taken().empty());
}

TEST_F(PythonRuntimeTest, CallersOfAFailedBuildShareItsErrorAndTheNextCallBuildsAgain) {
    placeFakeUv();
    // The pip command is held first and then fails, so both callers are waiting when the error
    // comes.
    scriptFakeUv(
        {{"hold", {{"pip", "go"}}}, {"fail", {{"pip", {{"status", 2}, {"output", {"error: broken"}}}}}}});
    auto one = spawn([] { PythonRuntime::ensure(PythonEnvironment::mflux); });
    // The third command is pip, after the interpreter and the environment, so three records mean
    // that the build has reached the hold.
    ASSERT_TRUE(quarntest::eventually([&] { return uvCommandLines().size() >= 3; }));
    auto two = spawn([] { PythonRuntime::ensure(PythonEnvironment::mflux); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    releaseFakeUv("go");
    EXPECT_EQ(quarntest::failureOf([&] { one.get(); }), "설치 명령이 실패했다: error: broken");
    EXPECT_EQ(quarntest::failureOf([&] { two.get(); }), "설치 명령이 실패했다: error: broken");
    // A failure is not remembered: once the shared build has ended, the next call starts a new
    // one.
    scriptFakeUv(nlohmann::json::object());
    PythonRuntime::ensure(PythonEnvironment::mflux);
    EXPECT_TRUE(PythonRuntime::isReady(PythonEnvironment::mflux));
}

TEST_F(PythonRuntimeTest, BuildsOfTwoEnvironmentsKeepTheirOwnCaches) {
    placeFakeUv();
    scriptFakeUv({{"hold", {{"pip", "go"}}}});
    auto photos = spawn([] { PythonRuntime::ensure(PythonEnvironment::osxphotos); });
    ASSERT_TRUE(quarntest::eventually([&] { return uvCommandLines().size() >= 3; }));
    // osxphotos's build holds something in its cache while mflux builds and cleans up.
    quarntest::writeFile(root / "python" / "cache" / "osxphotos" / "wheels" / "partial.whl", "x");
    // Lifts the hold before mflux starts, since its pip would otherwise wait for "go" as well.
    scriptFakeUv(nlohmann::json::object());
    PythonRuntime::ensure(PythonEnvironment::mflux);
    EXPECT_FALSE(fs::exists(root / "python" / "cache" / "mflux"));
    // The mflux build has finished and cleaned up, and the other build's partial file is still
    // there.
    EXPECT_TRUE(fs::exists(root / "python" / "cache" / "osxphotos" / "wheels" / "partial.whl"));
    releaseFakeUv("go");
    photos.get();
    EXPECT_FALSE(fs::exists(root / "python" / "cache" / "osxphotos"));
    for (const auto& call : uvCalls()) {
        // A pip command names the environment's python as its fourth argument, and a venv command
        // ends with the environment's folder. The interpreter's installation ends with "3.13",
        // matches neither name below and is therefore not checked.
        auto owner = call.argv[0] == "pip" ? call.argv[3] : call.argv.back();
        std::string cache = call.env.at("UV_CACHE_DIR");
        if (owner.find("/mflux") != std::string::npos) {
            EXPECT_EQ(cache, plain(root / "python" / "cache" / "mflux"));
        }
        if (owner.find("/osxphotos") != std::string::npos) {
            EXPECT_EQ(cache, plain(root / "python" / "cache" / "osxphotos"));
        }
    }
}

TEST_F(PythonRuntimeTest, ALockHeldByAnotherProcessIsWaitedForThenTheReadyEnvironmentIsKept) {
    placeFakeUv();
    PythonRuntime::ensure(PythonEnvironment::mflux);
    auto marker = PythonRuntime::readyMarker(PythonEnvironment::mflux);
    std::string stamp = PythonRuntime::stamp(PythonEnvironment::mflux);
    // Without the marker the environment is unready, so the next ensure goes on to the lock
    // instead of returning early.
    fs::remove(marker);
    fs::remove(uvFolder() / "argv.log");
    auto lockFile = PythonRuntime::lockFile(PythonEnvironment::mflux);
    // The child uses the first pipe to say that it holds the lock, and the parent uses the second
    // to let it finish. Two pipes keep either side from reading its own byte.
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Plays another process that finishes the same build. After a fork just the calling thread
    // exists in the child, so it keeps to system calls on values prepared beforehand, and it
    // leaves through _exit to avoid running the test program's exit handlers.
    if (child == 0) {
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        char byte = 1;
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        if (::read(go[0], &byte, 1) != 1) ::_exit(1);
        // The marker is written while the lock is still held, and the lock goes when the child
        // exits. Whoever gets the lock next therefore finds the finished stamp.
        int out = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::write(out, stamp.data(), stamp.size()) != static_cast<ssize_t>(stamp.size()))
            ::_exit(1);
        ::close(out);
        ::_exit(0);
    }
    char byte = 0;
    // Waits for the child's byte before starting the second caller, which could otherwise take the
    // lock first.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto waiting = spawn([] { PythonRuntime::ensure(PythonEnvironment::mflux); });
    // At the lock, and still there after more than one of its tries: waiting, not merely late.
    ASSERT_TRUE(quarntest::eventually([&] { return quarntest::descriptorsOn(lockFile) == 1; }));
    std::this_thread::sleep_for(quarn::FileLock::pollInterval + std::chrono::milliseconds(200));
    EXPECT_FALSE(waiting.isReady());
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    waiting.get();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // After getting the lock the waiting caller checked readiness again and found the child's
    // stamp, so no uv command ran.
    EXPECT_TRUE(uvCalls().empty());
    EXPECT_TRUE(PythonRuntime::isReady(PythonEnvironment::mflux));
    for (int fd : {ready[0], ready[1], go[0], go[1]})
        ::close(fd);
}

TEST_F(PythonRuntimeTest, UvIsDownloadedCheckedAndUnpackedOnce) {
    fakehub::FakeHub hub;
    auto packed = packFakeUv(dir.path() / "pack");
    const std::string assetPath =
        "/astral-sh/uv/releases/download/0.12.24/uv-x86_64-unknown-linux-gnu.tar.gz";
    hub.addAsset(assetPath, packed.bytes);
    // The pin ties the address to the digest and the size of the packed archive, so the download
    // passes its checks.
    bindPin(hub.baseURL() + assetPath, packed.sha256, static_cast<int64_t>(packed.bytes.size()));
    ProgressRecord progress;
    PythonRuntime::ensure(PythonEnvironment::osxphotos, progress.callback());
    ASSERT_FALSE(progress.taken().empty());
    // Fetching uv is the first step of all, reported at 0.01 before the interpreter's 0.05.
    EXPECT_EQ(progress.taken().front(), (std::pair<double, std::string>{0.01, "uv 받는 중"}));
    EXPECT_TRUE(fs::exists(uvFolder() / "uv"));
    EXPECT_TRUE(fs::exists(uvFolder() / "uvx"));
    // The archive is deleted once it is unpacked, and just the programs stay.
    EXPECT_FALSE(fs::exists(root / "python" / "uv" / "uv-0.12.24.tar.gz"));
    EXPECT_TRUE(PythonRuntime::isReady(PythonEnvironment::osxphotos));

    PythonRuntime::ensure(PythonEnvironment::mflux);
    // The second environment finds uv in place, so the archive is requested once for both.
    EXPECT_EQ(hub.assetRequests(assetPath), 1u);
}

TEST_F(PythonRuntimeTest, AUvArchiveWithTheWrongDigestIsRefused) {
    fakehub::FakeHub hub;
    auto packed = packFakeUv(dir.path() / "pack");
    hub.addAsset("/uv.tar.gz", packed.bytes);
    // The address and the size are right and just the digest is wrong, so the refusal can come
    // from the digest check alone.
    bindPin(hub.baseURL() + "/uv.tar.gz", std::string(64, 'e'), static_cast<int64_t>(packed.bytes.size()));
    try {
        PythonRuntime::ensure(PythonEnvironment::mflux);
        FAIL() << "the archive's digest was not checked";
    } catch (const Downloader::Failure& failure) {
        EXPECT_NE(failure.as<Downloader::Failure::Digest>(), nullptr) << failure.what();
    }
    EXPECT_FALSE(fs::exists(uvFolder() / "uv"));
    // The refused archive is removed as well, so a later attempt cannot pick it up.
    EXPECT_FALSE(fs::exists(root / "python" / "uv" / "uv-0.12.24.tar.gz"));
    EXPECT_FALSE(PythonRuntime::isReady(PythonEnvironment::mflux));
}

TEST_F(PythonRuntimeTest, AnUnpinnedUvIsRefusedBeforeAnyDownload) {
    fakehub::FakeHub hub;
    // A placeholder digest means that there is nothing to check a download against, so the build
    // stops with an explanation.
    bindPin(hub.baseURL() + "/uv.tar.gz", std::string(PythonPin::unknownDigest), std::nullopt);
    std::string text = quarntest::failureOf([] { PythonRuntime::ensure(PythonEnvironment::mflux); });
    EXPECT_TRUE(text.starts_with("uv 릴리스의 SHA-256이 아직 정해지지 않아 설치할 수 없다")) << text;
    // No request reached the hub, so the pin is examined before the network is used.
    EXPECT_EQ(hub.assetRequests("/uv.tar.gz"), 0u);
}

TEST_F(PythonRuntimeTest, AnArchiveThatLeavesItsFolderIsNotUnpacked) {
    fakehub::FakeHub hub;
    auto work = dir.path() / "evil";
    fs::create_directories(work / "top");
    quarntest::writeFile(work / "top" / "uv", "#!/bin/sh\n");
    fs::create_symlink("/etc/passwd", work / "top" / "link");
    auto archive = work / "evil.tar.gz";
    // The transform option of GNU tar renames the link inside the archive to "top/../../outside",
    // a name that climbs out of the folder it is unpacked in. Such an entry cannot be made by
    // packing ordinary files.
    auto result = ChildProcess::run("/usr/bin/tar", {"-czf", archive.string(), "-C", work.string(), "top",
                                                     "--transform", "s,^top/link,top/../../outside,"});
    ASSERT_EQ(result.status, 0) << result.output;
    std::string bytes = quarntest::readFile(archive);
    hub.addAsset("/uv.tar.gz", bytes);
    // The digest and size match this archive, so it passes the download checks and the refusal has
    // to come from unpacking.
    bindPin(hub.baseURL() + "/uv.tar.gz", Downloader::hexDigest(bytes), static_cast<int64_t>(bytes.size()));
    std::string text = quarntest::failureOf([] { PythonRuntime::ensure(PythonEnvironment::mflux); });
    EXPECT_TRUE(text.starts_with("uv를 풀지 못했다: ")) << text;
    // Seen from python/uv, "top/../../outside" is python/outside, so that is where the entry would
    // have landed.
    EXPECT_FALSE(fs::exists(root / "python" / "outside"));
    EXPECT_FALSE(fs::exists(uvFolder() / "uv"));
}

} // namespace
} // namespace pythontest
