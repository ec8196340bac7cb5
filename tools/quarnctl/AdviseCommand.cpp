/*
 * Turns the machine options and the --exclude names into one model recommendation, printed as
 * JSON, or into a sentence saying nothing fits. The names go into a set that the recommender
 * consults through a callback for a catalog entry.
 */
#include <iostream>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "MachineOptions.h"
#include "QuarnAI/Planning/ModelAdvisor.h"

namespace quarnctl {
namespace {

// The one verified local model recommended for this machine (or one described by flags).
int advise(const Args& given) {
    Args args = given;
    std::set<std::string> excluded;
    if (auto names = takeOption(args, "--exclude")) excluded = commaSeparated(*names);
    auto options = takeMachineOptions(args);
    if (!options) return 2;
    auto recommendation = quarn::ModelAdvisor::recommend(
        options->profile, options->catalog,
        [&](const quarn::ModelCatalogEntry& entry) { return excluded.contains(entry.name); });
    // No fit counts as an answer, so the exit status is still 0.
    if (!recommendation) {
        std::cout << quarn::ModelAdvisor::noFitMessage(options->profile, options->catalog) << "\n";
        return 0;
    }
    nlohmann::json json = *recommendation;
    // The replace handler swaps invalid UTF-8 for U+FFFD, where the default would throw.
    std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return 0;
}

Registration adviseRegistration(
    {"advise",
     "advise [--memory-gb N] [--gpu-budget BYTES] [--gpu-cores N] [--chip TEXT] [--exclude a,b] [--catalog "
     "FILE]",
     "the verified local model recommended for this machine as JSON, or the no-fit sentence", advise});

} // namespace
} // namespace quarnctl
