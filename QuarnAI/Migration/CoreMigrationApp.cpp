/*
 * Builds the description of each migrating application and gives the id that keys its stored
 * report and its gate.
 */
#include "QuarnAI/Migration/CoreMigrationApp.h"

namespace quarn {

CoreMigrationApp CoreMigrationApp::dravik(std::filesystem::path appRoot) {
    // Only the other application's steps take a user model folder.
    return {Kind::dravik, std::move(appRoot), {}};
}

CoreMigrationApp CoreMigrationApp::quarnAgent(std::filesystem::path appRoot,
                                              std::filesystem::path userOllamaModels) {
    return {Kind::quarnAgent, std::move(appRoot), std::move(userOllamaModels)};
}

std::string CoreMigrationApp::id() const {
    return std::string(kind == Kind::dravik ? dravikID : quarnAgentID);
}

} // namespace quarn
