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

// Configuration of the agent flow: an accounting assistant that answers with ledger tools.
struct AgentConfig {
    enum class Skin { chat, terminal };

    Skin skin{};
    // The sample set whose ledger the tools work on.
    std::string sampleSet{};
    // The business the assistant works for.
    std::string org{};
    // Example questions, asked in order at the fast pace.
    std::vector<std::string> examples{};
};

template <> struct EnumNames<AgentConfig::Skin> {
    static constexpr std::string_view names[] = {"chat", "terminal"};
};

void to_json(nlohmann::json& json, const AgentConfig& value);
void from_json(const nlohmann::json& json, AgentConfig& value);

} // namespace vel
