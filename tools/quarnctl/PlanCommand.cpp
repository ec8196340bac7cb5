#include <chrono>
#include <iostream>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "MachineOptions.h"
#include "QuarnAI/Planning/ModelPlanner.h"

namespace quarnctl {
namespace {

// The model plan for this machine, or for a machine described by flags, as JSON.
int plan(const Args& given) {
    Args args = given;
    auto options = takeMachineOptions(args);
    if (!options) return 2;
    auto made = quarn::ModelPlanner::plan(options->profile, options->catalog, options->installed,
                                          std::chrono::system_clock::now());
    nlohmann::json json = made;
    std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return 0;
}

Registration planRegistration(
    {"plan",
     "plan [--memory-gb N] [--gpu-budget BYTES] [--free-disk BYTES] [--installed a,b] [--catalog FILE]",
     "the local models planned for this machine (or for N GiB of memory, disk unchecked) as JSON", plan});

} // namespace
} // namespace quarnctl
