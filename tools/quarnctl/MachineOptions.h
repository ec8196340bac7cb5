#pragma once

#include <optional>
#include <set>
#include <string>

#include "Command.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnAI/Catalog/ModelCatalog.h"

namespace quarnctl {

// The machine and catalog that `plan` and `advise` work on: this machine as measured, changed by flags.
struct MachineOptions {
    quarn::MacProfile profile;
    quarn::ModelCatalog catalog;
    std::set<std::string> installed;
};

// Takes --memory-gb N (a hypothetical machine: GPU budget by the platform rule, free disk 0 = unchecked),
// --gpu-budget BYTES, --free-disk BYTES, --gpu-cores N, --chip TEXT, --installed a,b and --catalog FILE.
// nullopt after printing a usage error.
std::optional<MachineOptions> takeMachineOptions(Args& args);

// "a, b,,c" as {"a", "b", "c"}.
std::set<std::string> commaSeparated(const std::string& list);
// A whole non-negative decimal number that fits 64 bits.
std::optional<int64_t> parseCount(const std::string& text);

} // namespace quarnctl
