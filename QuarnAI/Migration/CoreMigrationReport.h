#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// What the one-time migration of one application did, as the shared report file keeps it under the
// application's identifier. Its texts are English, like the other applications' reports.
struct CoreMigrationReport {
    std::string app;
    // 1 when written; a stored report counts as done only from 1 on.
    int64_t version = 1;
    // Whole seconds; absent while the migration runs.
    std::optional<std::chrono::system_clock::time_point> finishedAt;
    // Absolute paths of the sources moved, in order; a merged folder as its path and " (merged)".
    std::vector<std::string> moved;
    int64_t cloned = 0;
    std::vector<std::string> removed;
    // Targets that existed already, so that their source was removed instead.
    std::vector<std::string> skipped;
    std::vector<std::string> errors;
    // The sibling's migration: old model folder to new.
    std::map<std::string, std::string> movedModelFolders;

    bool operator==(const CoreMigrationReport&) const = default;

    // A new report for the application with this identifier.
    static CoreMigrationReport started(std::string app);
};

void to_json(nlohmann::json& json, const CoreMigrationReport& report);
// Strict: every key but "finishedAt" present with its type.
void from_json(const nlohmann::json& json, CoreMigrationReport& report);

} // namespace quarn
