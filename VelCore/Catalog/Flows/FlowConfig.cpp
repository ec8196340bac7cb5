#include "VelCore/Catalog/Flows/FlowConfig.h"

#include <array>
#include <utility>

#include "VelCore/Catalog/Coding.h"

namespace vel {

static_assert(std::variant_size_v<FlowConfig::Storage> == FlowKind::caseCount);

namespace {

using DecodeConfig = FlowConfig (*)(const nlohmann::json&);

template <size_t... Index>
constexpr std::array<DecodeConfig, sizeof...(Index)> configDecoders(std::index_sequence<Index...>) {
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

nlohmann::json FlowConfig::encode() const {
    return std::visit([](const auto& config) { return coding::encodeValue(config); }, storage_);
}

} // namespace vel
