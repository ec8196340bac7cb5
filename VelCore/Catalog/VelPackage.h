#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// One industry package of the catalog, identified by `id`.
struct VelPackage {
    // Where the package's case comes from.
    struct Source {
        std::string title{};
        std::optional<std::string> url{};
        std::optional<std::string> note{};

        bool operator==(const Source& other) const;
        size_t hash() const;
    };

    std::string id{};
    std::string title{};
    // Name of the symbol image shown for the package.
    std::string icon{};
    // Colour name that the application maps to the package's tint.
    std::string color{};
    std::string pitch{};
    std::vector<std::string> pains{};
    std::vector<std::string> promises{};
    // The scenarios a promise rests on, by its text: a promise listed here is kept on a machine only where
    // one of them can run. A promise not listed rests on none in particular.
    std::optional<std::map<std::string, std::vector<std::string>>> promiseScenarios{};
    std::optional<Source> source{};
    std::optional<std::vector<std::string>> principles{};
    // Scenario ids in display order.
    std::vector<std::string> scenarios{};

    bool operator==(const VelPackage& other) const;
    size_t hash() const;
};

void to_json(nlohmann::json& json, const VelPackage::Source& source);
void from_json(const nlohmann::json& json, VelPackage::Source& source);
void to_json(nlohmann::json& json, const VelPackage& package);
void from_json(const nlohmann::json& json, VelPackage& package);

} // namespace vel
