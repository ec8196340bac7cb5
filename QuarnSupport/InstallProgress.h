#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// The step an installer reports while it works ("준비", step 0 of 4).
struct InstallProgress {
    int64_t step = 0;
    int64_t total = 0;
    std::string text;

    bool operator==(const InstallProgress&) const = default;
};

void to_json(nlohmann::json& json, const InstallProgress& progress);
void from_json(const nlohmann::json& json, InstallProgress& progress);

} // namespace quarn
