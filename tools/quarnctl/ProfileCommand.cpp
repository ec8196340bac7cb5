#include <iostream>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "QuarnAI/Core/CoreStore.h"
#include "QuarnAI/Planning/MacProfile.h"

namespace quarnctl {
namespace {

// This machine's profile as JSON; free disk is measured at the core folder.
int profile(const Args& args) {
    if (!args.empty()) return usageError("usage: profile");
    nlohmann::json json = quarn::MacProfile::current(quarn::CoreStore::root());
    std::cout << json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return 0;
}

Registration profileRegistration({"profile", "profile",
                           "this machine's profile as JSON (QUARN_GPU_BUDGET_BYTES sets the GPU budget)",
                           profile});

} // namespace
} // namespace quarnctl
