/*
 * Checks the options for one of two known applications, runs its migration into the core folder
 * and prints the resulting report as JSON. The application, its required folders and any leftover
 * arguments are all settled before the migration starts, so a usage error moves nothing.
 */
#include <iostream>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Migration/CoreMigration.h"
#include "QuarnAI/Models/StateFileEncoder.h"

namespace quarnctl {
namespace {

const char* kMigrateUsage =
    "migrate --app dravik --app-root DIR [--core DIR] | --app quarnagent --app-root DIR --user-models DIR "
    "[--core DIR]";

// Moves an application's older folder into the core folder once and prints the report (the stored one when
// the application was migrated already). Exit status 1 when the report lists errors.
int migrateCommand(const Args& arguments) {
    Args args = arguments;
    auto app = takeOption(args, "--app");
    auto appRoot = takeOption(args, "--app-root");
    auto core = takeOption(args, "--core");
    auto userModels = takeOption(args, "--user-models");
    if (!app || !appRoot || appRoot->empty() || !args.empty()) return usageError(kMigrateUsage);
    std::optional<quarn::CoreMigration::App> migrated;
    // The value stays empty for an unknown application name, for dravik given with --user-models,
    // and for quarnagent without a non-empty --user-models. All three end in the usage text, so an
    // option that does not apply is refused and not ignored.
    if (*app == "dravik" && !userModels) migrated = quarn::CoreMigration::App::dravik(*appRoot);
    if (*app == "quarnagent" && userModels && !userModels->empty())
        migrated = quarn::CoreMigration::App::quarnAgent(*appRoot, *userModels);
    if (!migrated) return usageError(kMigrateUsage);

    // An empty --core counts as absent and selects the default core folder, so an empty path is
    // not passed on.
    std::filesystem::path coreFolder =
        core && !core->empty() ? std::filesystem::path(*core) : quarn::CoreStore::root();
    auto report = quarn::CoreMigration::run(*migrated, coreFolder);
    std::cout << quarn::stateFileEncoder().encode(nlohmann::json(report)) << "\n";
    return report.errors.empty() ? 0 : 1;
}

Registration
    migrateRegistration({"migrate", kMigrateUsage,
                         "one-time move of an application's older folder into the core folder; prints "
                         "the report (exit 1 when it lists errors)",
                         migrateCommand});

} // namespace
} // namespace quarnctl
