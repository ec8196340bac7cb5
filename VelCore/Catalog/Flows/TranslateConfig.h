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

// Configuration of the translation flow: a text or a menu translated into several languages.
struct TranslateConfig {
    enum class Layout { text, menu };

    // A passage or a menu entry.
    struct Item {
        // Name of a menu entry.
        std::optional<std::string> name{};
        std::string text{};
        // Price of a menu entry in won.
        std::optional<int64_t> price{};
        // Fixed names by language code, used instead of a translation.
        std::optional<std::map<std::string, std::string>> names{};

        bool operator==(const Item& other) const;
        size_t hash() const;
    };

    Layout layout{};
    // Title of the translated document; also the PDF's name.
    std::string title{};
    // Passages or menu entries, in order.
    std::vector<Item> items{};
    // Languages to translate into.
    std::vector<std::string> targets{};
};

template <> struct EnumNames<TranslateConfig::Layout> {
    static constexpr std::string_view names[] = {"text", "menu"};
};

void to_json(nlohmann::json& json, const TranslateConfig::Item& value);
void from_json(const nlohmann::json& json, TranslateConfig::Item& value);
void to_json(nlohmann::json& json, const TranslateConfig& value);
void from_json(const nlohmann::json& json, TranslateConfig& value);

} // namespace vel
