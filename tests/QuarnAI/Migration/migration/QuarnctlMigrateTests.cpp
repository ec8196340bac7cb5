/*
 * Runs the core migration both through the quarnctl program and by direct call, on folders laid
 * out in the fixture's temporary directory. The tests check three things together: the exit code
 * or report, what arrived in the core, and what is gone from the application root. Two of them
 * build a real Python virtual environment, so they need /usr/bin/python3 with its venv module.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "MigrationTestSupport.h"
#include "QuarnAI/Models/FileLock.h"
#include "QuarnSupport/ChildProcess.h"
#include "common/Eventually.h"
#include "common/OpenFiles.h"
#include "common/RunProgram.h"

namespace {

using migrationtest::MigrationTest;
using quarn::CoreMigration;
namespace fs = std::filesystem;

TEST_F(MigrationTest, TwoProgramsSharingTheCoreMigrateOnce) {
    // One plain model folder and one model folder with a .complete marker; both must turn up in
    // the report.
    put(app() / "ollama/models/blobs/x", "x");
    put(app() / "image/models/org--m/.complete", "");
    std::vector<std::string> arguments = {"migrate",      "--app",  "dravik",       "--app-root",
                                          app().string(), "--core", core().string()};
    std::vector<std::unique_ptr<quarn::ChildProcess>> programs;
    // Sized before any program starts, because each callback keeps a reference to this vector and
    // appends to its own slot.
    std::vector<std::string> outputs(2);
    {
        // Both programs start while the lock is held, so one waits for the other's migration.
        quarn::FileLock lock(core() / "state/.migration.lock");
        for (size_t index = 0; index < 2; ++index) {
            programs.push_back(
                std::make_unique<quarn::ChildProcess>("quarnctl", quarntest::quarnctlPath(), arguments));
            programs.back()->start(
                [&outputs, index](const std::string& line) { outputs[index] += line + "\n"; });
        }
        // Both wait at the lock before it is let go.
        for (const auto& program : programs) {
            // One open descriptor on the lock file shows that the program has reached the lock.
            // Letting go earlier could let one program finish before the other starts, and the
            // waiting would go untested.
            EXPECT_TRUE(quarntest::eventually([&] {
                return quarntest::descriptorsOn(core() / "state/.migration.lock", program->pid()) == 1;
            }));
        }
    }
    for (auto& program : programs)
        EXPECT_EQ(program->waitForExit(quarn::CancelToken::never()), 0);
    auto first = nlohmann::json::parse(outputs[0]).get<CoreMigration::Report>();
    auto second = nlohmann::json::parse(outputs[1]).get<CoreMigration::Report>();
    // The folders can be moved only once, yet both programs must print the same moves: the one
    // that gets the lock second may not answer with an empty report.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.moved, (std::vector<std::string>{(app() / "ollama/models").string(),
                                                     (app() / "image/models/org--m").string()}));
    EXPECT_EQ(CoreMigration::loadReports(core()).at("com.quarn.dravik"), first);
    // The parent folder goes too once its models have been moved out.
    EXPECT_FALSE(fs::exists(app() / "ollama"));
}

// Exit code 1 means the migration ran and recorded errors, with the report still printed as JSON;
// 2 means the arguments were refused.
TEST_F(MigrationTest, TheToolReportsErrorsAndMisuse) {
    put(app() / "ollama/bin/.version", "0.40.6");
    // The same folder exists on both sides, so the move cannot take place.
    put(core() / "ollama/bin/.version", "0.40.6");
    // No --core is given here, so the core folder comes from QUARNCORE_HOME.
    auto failed = quarntest::runProgram(quarntest::quarnctlPath(),
                                        {"migrate", "--app", "dravik", "--app-root", app().string()},
                                        {{"QUARNCORE_HOME", core().string()}});
    EXPECT_EQ(failed.exitCode, 1);
    auto report = nlohmann::json::parse(failed.standardOutput).get<CoreMigration::Report>();
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_TRUE(report.errors[0].starts_with("could not move " + (app() / "ollama/bin").string() + ": "));

    // Refused in turn: a missing --app-root, the unknown application "other", and "quarnagent".
    EXPECT_EQ(quarntest::runQuarnctl({"migrate", "--app", "dravik"}).exitCode, 2);
    EXPECT_EQ(quarntest::runQuarnctl({"migrate", "--app", "other", "--app-root", "/x"}).exitCode, 2);
    EXPECT_EQ(quarntest::runQuarnctl({"migrate", "--app", "quarnagent", "--app-root", "/x"}).exitCode, 2);
}

TEST_F(MigrationTest, ARealVirtualEnvironmentMovesRelinksAndPassesTheImportTest) {
    auto oldVenv = app() / "image/venv";
    auto made = quarntest::runProgram("/usr/bin/python3", {"-m", "venv", "--without-pip", oldVenv.string()});
    ASSERT_EQ(made.exitCode, 0) << made.standardError;
    // The site-packages path contains the Python version, so the environment's own interpreter is
    // asked for it.
    auto sitePackages = quarntest::runProgram(
        oldVenv / "bin/python", {"-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"});
    ASSERT_EQ(sitePackages.exitCode, 0) << sitePackages.standardError;
    // print() ends its output with a newline, which must not become part of the path.
    fs::path site = sitePackages.standardOutput.substr(0, sitePackages.standardOutput.find('\n'));
    // Stand-ins of the image tool's packages, which cannot be installed on build machines.
    put(site / "mflux/__init__.py", "");
    put(site / "PIL/__init__.py", "");
    // The first line names the old interpreter by absolute path, so the script works after the
    // move only if that line is rewritten.
    put(oldVenv / "bin/mflux-generate", "#!" + oldVenv.string() + "/bin/python\nimport mflux\n");
    fs::permissions(oldVenv / "bin/mflux-generate", static_cast<fs::perms>(0755));
    put(app() / "image/venv.ready", "");

    auto report = CoreMigration::run(CoreMigration::App::dravik(app()), core());
    // The message is evaluated only on failure, when errors[0] exists.
    ASSERT_TRUE(report.errors.empty()) << report.errors[0];
    auto venv = core() / "python/venvs/mflux";
    EXPECT_TRUE(fs::exists(core() / "python/venvs/mflux.ready"));
    EXPECT_FALSE(fs::exists(app() / "image"));
    auto config = read(venv / "pyvenv.cfg");
    EXPECT_EQ(config.find(oldVenv.string()), std::string::npos) << config;
    EXPECT_EQ(read(venv / "bin/mflux-generate"), "#!" + venv.string() + "/bin/python\nimport mflux\n");
    // Exit code 0 needs both the rewritten interpreter path and an mflux package that can be
    // imported from the new place.
    auto ran = quarntest::runProgram(venv / "bin/mflux-generate", {});
    EXPECT_EQ(ran.exitCode, 0) << ran.standardError;
}

// The environment is marked ready but holds no mflux package, so the import test fails. The report
// then carries exactly mfluxFailure, and no environment stays behind in the core.
TEST_F(MigrationTest, ARealVirtualEnvironmentWithoutTheToolIsInstalledAgainLater) {
    auto oldVenv = app() / "image/venv";
    auto made = quarntest::runProgram("/usr/bin/python3", {"-m", "venv", "--without-pip", oldVenv.string()});
    ASSERT_EQ(made.exitCode, 0) << made.standardError;
    put(app() / "image/venv.ready", "");
    auto report = CoreMigration::run(CoreMigration::App::dravik(app()), core());
    EXPECT_EQ(report.errors, std::vector<std::string>{CoreMigration::mfluxFailure});
    EXPECT_FALSE(fs::exists(core() / "python/venvs/mflux"));
}

} // namespace
