#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Catalog/RawValue.h"

namespace vel {

// Configuration of the report flow: business numbers computed by code and interpreted by engines.
struct ReportConfig {
    enum class Calculator { clinic, shop, academy, attendance };

    // Which calculator computes the numbers and which data file it reads.
    Calculator calculator{};
    // The sample set that holds the calculator's data file.
    std::string sampleSet{};
    // Report periods offered; other entries are left out by the flow.
    std::vector<std::string> periods{};
    // Engine roles asked for an opinion, in order.
    std::vector<std::string> opinions{};
    // System text of the opinion request.
    std::string instructions{};
    // Who should look at differing opinions.
    std::optional<std::string> reader{};
};

template <> struct EnumNames<ReportConfig::Calculator> {
    static constexpr std::string_view names[] = {"clinic", "shop", "academy", "attendance"};
};

void to_json(nlohmann::json& json, const ReportConfig& value);
void from_json(const nlohmann::json& json, ReportConfig& value);

} // namespace vel
