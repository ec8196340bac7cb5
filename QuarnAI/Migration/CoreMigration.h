#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuarnAI/Migration/CoreMigrationApp.h"
#include "QuarnAI/Migration/CoreMigrationReport.h"
#include "QuarnAI/Models/FileLock.h"
#include "QuarnSupport/SingleFlight.h"

namespace quarn {

// The one-time move of an older per-application folder (its Ollama installation and model store, its
// image runtime's models, uv, interpreters and mflux environment) into the core folder shared with the
// sibling applications. Each application is migrated once per core folder: its report in
// state/migrations.json says so, a gate per program keeps one migration per application and core folder,
// and an flock on state/.migration.lock keeps one at a time across programs. Nothing throws: every failure
// becomes a line of the report, and data whose move failed stays where it was.
//
// Every call blocks its thread: call it from a worker, never from the main thread.
struct CoreMigration {
    using App = CoreMigrationApp;
    using Report = CoreMigrationReport;
    // The last interpreter folder moved: old folder, new folder.
    using InterpreterMove = std::pair<std::filesystem::path, std::filesystem::path>;

    // The report being built, and the sources whose data did not reach the core folder: later removals
    // leave those (and the folders holding them) alone.
    struct Work {
        Report report;
        std::vector<std::filesystem::path> leftBehind;

        bool holdsLeftBehind(const std::filesystem::path& path) const;
    };

    static constexpr std::string_view reportFileName = "migrations.json";
    static constexpr std::string_view lockFileName = ".migration.lock";
    // How often a lock held by another program is tried again.
    static constexpr std::chrono::milliseconds lockPoll{200};
    // The moved environment's import test runs at most this long (a first import compiles a lot of
    // Python); one that has not ended by then did not run, so that the lock others wait on is let go.
    static constexpr std::chrono::seconds importTestLimit{180};
    static constexpr const char* mfluxFailure =
        "mflux venv did not run after the move; it will be installed again";

    // The stored report when the application was migrated, else the migration's new report. Callers that
    // ask while the same migration runs in this program wait for it and get its report; cancelling a
    // caller does not stop it. Throws only CancellationError, when the program ends while it waits for the
    // lock.
    static Report run(const App& app, const std::filesystem::path& core);
    // Returns once every migration under way at the moment of the call has ended.
    static void waitForAll();
    // "<core folder in standard form>|<application id>".
    static std::string gateKey(const App& app, const std::filesystem::path& core);
    // The migrations under way in this program.
    static SingleFlight<std::string, Report>& gate();

    // Runs `body` holding the flock on state/.migration.lock, polled every `lockPoll`; without the lock
    // when the lock file cannot be made or opened.
    template <typename Body> static auto withLock(const std::filesystem::path& core, Body&& body) {
        auto lock = lockMigration(core);
        return body();
    }

    // The migration itself, under the lock: the stored report when another program finished meanwhile.
    static Report migrate(const App& app, const std::filesystem::path& core);

    static std::filesystem::path reportFile(const std::filesystem::path& core);
    static std::filesystem::path lockFile(const std::filesystem::path& core);
    // Empty when the file is missing, unreadable or not a map of reports.
    static std::map<std::string, Report> loadReports(const std::filesystem::path& core);
    static bool isMigrated(const App& app, const std::filesystem::path& core);
    // Puts the report under its application, keeping the others. A file that cannot be read as reports is
    // kept as "migrations.json.bad" before it is replaced. Failures are ignored.
    static void saveReport(const Report& report, const std::filesystem::path& core);

    // The step lists.
    static void migrateDravik(const std::filesystem::path& appRoot, const std::filesystem::path& core,
                              Work& work);
    static void migrateQuarnAgent(const std::filesystem::path& appRoot,
                                  const std::filesystem::path& userOllamaModels,
                                  const std::filesystem::path& core, Work& work);

    // File operations the steps are made of (see the .cpp for each one's rules).
    // A folder holding a link that leads out of it is not moved, unless `linksRewritten`: an environment
    // whose links to its interpreter relinkEnvironment() rewrites after the move.
    static bool moveItem(const std::filesystem::path& from, const std::filesystem::path& to, Work& work,
                         bool linksRewritten = false);
    // Relative "/"-separated paths of the regular files at any depth, hidden ones included, sorted; empty
    // when the folder cannot be walked.
    static std::vector<std::string> regularFiles(const std::filesystem::path& folder);
    static void mergeFolder(const std::filesystem::path& from, const std::filesystem::path& into, Work& work);
    static void removeItem(const std::filesystem::path& path, Work& work);
    static bool moveUnlessPresent(const std::filesystem::path& from, const std::filesystem::path& to,
                                  Work& work);
    static void removeIfEmpty(const std::filesystem::path& folder);
    static bool moveModelFolder(const std::filesystem::path& from, const std::filesystem::path& to,
                                std::string_view marker, Work& work);
    static void moveModelFolders(const std::filesystem::path& from, const std::filesystem::path& to,
                                 std::string_view marker, Work& work);
    static void cloneModels(const std::filesystem::path& from, const std::filesystem::path& to, Work& work);
    static void relinkEnvironment(const std::filesystem::path& environment,
                                  const std::filesystem::path& oldFolder,
                                  const std::optional<InterpreterMove>& interpreter);
    static bool environmentRuns(const std::filesystem::path& environment,
                                const std::vector<std::string>& modules,
                                std::chrono::duration<double> limit = importTestLimit);

  private:
    // Held, or null when the lock file cannot be made or opened.
    static std::unique_ptr<FileLock> lockMigration(const std::filesystem::path& core);
};

} // namespace quarn
