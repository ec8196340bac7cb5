/*
 * Converts a migration report to JSON and back, and starts new ones. Writing emits every field
 * except the finish time, which appears only once it is set. Reading demands those same keys and
 * accepts a finish time that is missing or null, so a report still in progress can be read back
 * too.
 */
#include "QuarnAI/Migration/CoreMigrationReport.h"

#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

CoreMigrationReport CoreMigrationReport::started(std::string app) {
    CoreMigrationReport report;
    report.app = std::move(app);
    return report;
}

void to_json(nlohmann::json& json, const CoreMigrationReport& report) {
    json = nlohmann::json{{"app", report.app},         {"version", report.version},
                          {"moved", report.moved},     {"cloned", report.cloned},
                          {"removed", report.removed}, {"skipped", report.skipped},
                          {"errors", report.errors},   {"movedModelFolders", report.movedModelFolders}};
    // Left out rather than written as null while no finish time is set.
    if (report.finishedAt) json["finishedAt"] = JSONFields::isoDate(*report.finishedAt);
}

void from_json(const nlohmann::json& json, CoreMigrationReport& report) {
    JSONFields::requireObject(json);
    report.app = JSONFields::requiredString(json, "app");
    report.version = JSONFields::requiredInt64(json, "version");
    // Cleared first, because the caller may pass a report that already holds a time, and a missing
    // key would otherwise leave it standing.
    report.finishedAt.reset();
    if (auto found = json.find("finishedAt"); found != json.end() && !found->is_null())
        report.finishedAt = JSONFields::at("finishedAt", [&] { return JSONFields::parseISODate(*found); });
    report.moved = JSONFields::requiredList<std::string>(json, "moved");
    report.cloned = JSONFields::requiredInt64(json, "cloned");
    report.removed = JSONFields::requiredList<std::string>(json, "removed");
    report.skipped = JSONFields::requiredList<std::string>(json, "skipped");
    report.errors = JSONFields::requiredList<std::string>(json, "errors");
    report.movedModelFolders =
        JSONFields::required<std::map<std::string, std::string>>(json, "movedModelFolders");
}

} // namespace quarn
