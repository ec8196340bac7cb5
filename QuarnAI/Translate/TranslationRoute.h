#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// How a target language is translated: on the device, on the device once its language is downloaded, or
// only by a language model.
struct TranslationRoute {
    enum Value { device, needsDownload, ai };

    constexpr TranslationRoute(Value value) : value(value) {}
    bool operator==(const TranslationRoute&) const = default;

    static std::optional<TranslationRoute> fromRawValue(std::string_view raw);
    std::string_view rawValue() const;
    // Shown next to a translation: "기기 번역", "언어 받기 필요", "AI 번역 · 검수 필요".
    std::string_view label() const;

    Value value;
};

} // namespace quarn

// Encoded as the raw value; decoding anything else fails.
template <> struct nlohmann::adl_serializer<quarn::TranslationRoute> {
    static void to_json(nlohmann::json& json, const quarn::TranslationRoute& route);
    static quarn::TranslationRoute from_json(const nlohmann::json& json);
};

template <> struct std::hash<quarn::TranslationRoute> {
    size_t operator()(const quarn::TranslationRoute& route) const noexcept {
        return std::hash<std::string_view>()(route.rawValue());
    }
};
