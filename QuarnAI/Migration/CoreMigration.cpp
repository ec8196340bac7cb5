/*
 * Runs an application's move into the core folder and records the outcome. A call first looks for
 * a stored report; without one it passes the in-process gate, then the file lock, and looks again,
 * because another program may have finished while it waited. The step list for the application's
 * kind fills one Work, and its report is stored only after the steps return, so a program that
 * ends midway runs them again at the next call.
 */
#include "QuarnAI/Migration/CoreMigration.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Models/StateFileEncoder.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Folders.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"

namespace quarn {

namespace fs = std::filesystem;

namespace {

// Reports hold lists of paths; a few megabytes is far more than any real migration writes.
constexpr size_t kMaxReportFileBytes = 16 * 1024 * 1024;
constexpr size_t kReportFileDepth = 16;

struct StoredReports {
    std::map<std::string, CoreMigrationReport> reports;
    // A file is there but does not read as reports.
    bool broken = false;
};

StoredReports readReports(const fs::path& file) {
    std::error_code error;
    // Links are not followed here, so a dangling link counts as a file that is there, while a
    // missing file gives an empty, unbroken result.
    if (!fs::exists(fs::symlink_status(file, error))) return {};
    auto text = readRegularFileIfPossible(file, kMaxReportFileBytes);
    if (!text) return {{}, true};
    try {
        auto json = JSONFields::parseDocument(*text, kReportFileDepth);
        JSONFields::requireObject(json);
        return {json.get<std::map<std::string, CoreMigrationReport>>(), false};
    } catch (const nlohmann::json::exception&) {
        // One entry that does not convert fails the whole map, and saveReport() then sets the file
        // aside before writing.
        return {{}, true};
    }
}

// "/a/core/" has an empty file name and becomes "/a/core"; "/" has no relative part and stays as
// it is.
fs::path withoutTrailingSeparator(fs::path path) {
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

} // namespace

// Compares path text only, without touching the disk. With "/a/models/x" left behind, "/a/models"
// gives "x" and the path itself gives ".", so both are held; "/a/uv" gives "../models/x" and is
// not.
bool CoreMigration::Work::holdsLeftBehind(const fs::path& path) const {
    auto folder = withoutTrailingSeparator(path.lexically_normal());
    for (const auto& kept : leftBehind) {
        auto relative = kept.lexically_normal().lexically_relative(folder);
        if (!relative.empty() && *relative.begin() != "..") return true;
    }
    return false;
}

fs::path CoreMigration::reportFile(const fs::path& core) {
    return core / "state" / reportFileName;
}

fs::path CoreMigration::lockFile(const fs::path& core) {
    return core / "state" / lockFileName;
}

std::map<std::string, CoreMigration::Report> CoreMigration::loadReports(const fs::path& core) {
    return readReports(reportFile(core)).reports;
}

bool CoreMigration::isMigrated(const App& app, const fs::path& core) {
    auto reports = loadReports(core);
    auto found = reports.find(app.id());
    return found != reports.end() && found->second.version > 0;
}

void CoreMigration::saveReport(const Report& report, const fs::path& core) {
    auto file = reportFile(core);
    // Read again just before writing so that the other applications' entries survive; the
    // migration lock, when it could be taken, keeps another program from writing in between.
    auto stored = readReports(file);
    stored.reports[report.app] = report;
    std::error_code error;
    createFolders(file.parent_path(), 0700, error);
    std::string text = stateFileEncoder().encode(nlohmann::json(stored.reports));
    // The other applications' reports in a damaged file stay readable by hand.
    if (stored.broken) std::rename(file.c_str(), (file.string() + ".bad").c_str());
    try {
        writeAtomically(file, text);
    } catch (const std::exception&) {
        // Not migrated, then: the next call runs the steps again.
    }
}

// Normalised so that spellings of one folder share a gate: "/a/core/" and "/a/./core" both start
// the key with "/a/core|".
std::string CoreMigration::gateKey(const App& app, const fs::path& core) {
    return withoutTrailingSeparator(core.lexically_normal()).string() + "|" + app.id();
}

SingleFlight<std::string, CoreMigration::Report>& CoreMigration::gate() {
    // Callers wait for the migration even when they are cancelled themselves: it runs on regardless.
    static SingleFlight<std::string, Report> migrations(SingleFlight<std::string, Report>::Waiting::toTheEnd);
    return migrations;
}

std::unique_ptr<FileLock> CoreMigration::lockMigration(const fs::path& core) {
    try {
        return std::make_unique<FileLock>(lockFile(core), CancelToken::current(), lockPoll);
    } catch (const QuarnError&) {
        // A read-only core folder: nobody else can migrate into it either.
    } catch (const fs::filesystem_error&) {
    }
    return nullptr;
}

CoreMigration::Report CoreMigration::run(const App& app, const fs::path& core) {
    auto reports = loadReports(core);
    if (auto found = reports.find(app.id()); found != reports.end() && found->second.version > 0)
        return found->second;
    // The closure copies both arguments because the migration can outlive a cancelled caller.
    return gate().run(gateKey(app, core),
                      [app, core] { return withLock(core, [&] { return migrate(app, core); }); });
}

void CoreMigration::waitForAll() {
    for (const auto& task : gate().tasks())
        task.wait(CancelToken::never());
}

CoreMigration::Report CoreMigration::migrate(const App& app, const fs::path& core) {
    auto reports = loadReports(core);
    if (auto found = reports.find(app.id()); found != reports.end() && found->second.version >= 1)
        return found->second;

    // Absolute, since holdsLeftBehind() finds no relation between a relative and an absolute path.
    auto coreFolder = withoutTrailingSeparator(fs::absolute(core).lexically_normal());
    auto appRoot = withoutTrailingSeparator(fs::absolute(app.appRoot).lexically_normal());
    // The Python runtime's environment and stamp name the core folder being filled.
    auto scope = CoreStore::rootOverride.bind(coreFolder);

    Work work{Report::started(app.id()), {}};
    if (app.kind == App::Kind::dravik) {
        migrateDravik(appRoot, coreFolder, work);
    } else {
        // Resolved only in this branch, as the dravik application leaves the path empty.
        auto userModels = withoutTrailingSeparator(fs::absolute(app.userOllamaModels).lexically_normal());
        migrateQuarnAgent(appRoot, userModels, coreFolder, work);
    }
    work.report.finishedAt = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // Stored even when the steps listed errors; the caller gets the report even if storing it
    // fails.
    saveReport(work.report, core);
    return work.report;
}

} // namespace quarn
