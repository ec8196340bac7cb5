#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnSupport/JSONValue.h"

namespace vel {

// A sample document made of sections, identified by `id` (no equality).
struct VelDocument {
    struct Section {
        std::string id{};
        std::optional<std::string> title{};
        std::string text{};
        std::optional<quarn::JSONValue> truth{};

        bool operator==(const Section& other) const;
        size_t hash() const;
    };

    std::string id{};
    std::string title{};
    // Free text naming the kind of document.
    std::string kind{};
    std::optional<std::string> intro{};
    std::vector<Section> sections{};
    std::optional<quarn::JSONValue> truth{};

    // The sections as one text: each its title (when present), a line break and its text; sections
    // separated by a blank line. `intro` and `truth` are not part of it.
    std::string fullText() const;
};

void to_json(nlohmann::json& json, const VelDocument::Section& section);
void from_json(const nlohmann::json& json, VelDocument::Section& section);
void to_json(nlohmann::json& json, const VelDocument& document);
void from_json(const nlohmann::json& json, VelDocument& document);

} // namespace vel
