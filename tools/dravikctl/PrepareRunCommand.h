#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Command.h"
#include "VelCore/Catalog/Catalog.h"

namespace dravikctl {

// prepare run | make-room | warm | delete: the preparation and local-model upkeep of a session. Nothing
// when `args` names none of them.
std::optional<int> runPrepareStep(const Args& args);

// The scenarios of one scenario id, one package or the whole catalog. Throws QuarnError naming the id and
// the catalog folder when the catalog has no such entry.
std::vector<vel::Scenario> chosenScenarios(const vel::Catalog& catalog,
                                           const std::optional<std::string>& scenario,
                                           const std::optional<std::string>& package);
// The --catalog folder, else the root of the data folder's installed catalog version, verified with the
// build's key; throws QuarnError naming the store when none verifies.
std::filesystem::path chosenCatalogFolder(const std::optional<std::string>& option);

} // namespace dravikctl
