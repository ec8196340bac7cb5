/*
 * Picks the configuration struct for a flow at run time, using the flow's value as an index into a
 * table of decoders, and encodes whichever struct is held.
 */
#include "VelCore/Catalog/Flows/FlowConfig.h"

#include <array>
#include <utility>

#include "VelCore/Catalog/Coding.h"

namespace vel {

// Checks the count only. The order must match FlowKind as well, because decoding and kind() both
// rely on the variant index.
static_assert(std::variant_size_v<FlowConfig::Storage> == FlowKind::caseCount);

namespace {

using DecodeConfig = FlowConfig (*)(const nlohmann::json&);

template <size_t... Index>
constexpr std::array<DecodeConfig, sizeof...(Index)> configDecoders(std::index_sequence<Index...>) {
    // Entry N decodes alternative N, so value 0 yields a CallConfig.
    return {[](const nlohmann::json& json) -> FlowConfig {
        using Config = std::variant_alternative_t<Index, FlowConfig::Storage>;
        return FlowConfig(coding::decodeValue<Config>(json));
    }...};
}

constexpr auto flowConfigDecoders = configDecoders(std::make_index_sequence<FlowKind::caseCount>());

} // namespace

FlowConfig FlowConfig::decode(const nlohmann::json& json, FlowKind flow) {
    return flowConfigDecoders[flow.value](json);
}

FlowConfig FlowConfig::decodeMember(const nlohmann::json& scenario, FlowKind flow) {
    // A null value, decoded when the scenario is not an object or lacks the key.
    static const nlohmann::json missing;
    auto found = scenario.is_object() ? scenario.find("config") : scenario.end();
    try {
        return decode(scenario.is_object() && found != scenario.end() ? *found : missing, flow);
    } catch (const DecodingError& error) {
        // Puts "config" in front of the path, which decode() leaves relative to the configuration.
        throw error.within(CodingKey::member("config"));
    }
}

nlohmann::json FlowConfig::encode() const {
    return std::visit([](const auto& config) { return coding::encodeValue(config); }, storage_);
}

} // namespace vel
