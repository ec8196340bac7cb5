#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Engines/FieldSpec.h"
#include "VelCore/Catalog/Flows/ComposeOutput.h"
#include "VelCore/Catalog/Flows/ImageSample.h"
#include "VelCore/Catalog/RawValue.h"

namespace vel {

// Configuration of the inspection flow: a photo described, checked for protective equipment or
// read as a product photo.
struct InspectConfig {
    enum class Mode { describe, ppe, product };

    Mode mode{};
    // The sample photos.
    std::vector<ImageSample> samples{};
    // Items of the structured result the photo is read into.
    std::vector<quarn::FieldSpec> fields{};
    // System text of the request that reads the photo.
    std::string instructions{};
    // Questions suggested after the first step.
    std::optional<std::vector<std::string>> questions{};
    // In the `product` mode, the documents written from the result.
    std::optional<std::vector<ComposeOutput>> outputs{};
};

template <> struct EnumNames<InspectConfig::Mode> {
    static constexpr std::string_view names[] = {"describe", "ppe", "product"};
};

void to_json(nlohmann::json& json, const InspectConfig& value);
void from_json(const nlohmann::json& json, InspectConfig& value);

} // namespace vel
