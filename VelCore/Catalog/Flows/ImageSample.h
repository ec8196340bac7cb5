#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnSupport/JSONValue.h"

namespace vel {

// One sample photo, identified by `file`.
struct ImageSample {
    // File name in the catalog's "images" folder.
    std::string file{};
    std::string title{};
    // The expected result for this photo.
    std::optional<quarn::JSONValue> expect{};
    // Questions suggested for this photo.
    std::optional<std::vector<std::string>> questions{};

    bool operator==(const ImageSample& other) const;
    size_t hash() const;
};

void to_json(nlohmann::json& json, const ImageSample& value);
void from_json(const nlohmann::json& json, ImageSample& value);

} // namespace vel
