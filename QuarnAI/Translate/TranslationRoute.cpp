/*
 * Ties each translation route to the string it is stored as and the label people read, through one
 * table indexed by the enum value. JSON goes through the same strings, so what to_json writes,
 * from_json reads back.
 */
#include "QuarnAI/Translate/TranslationRoute.h"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace quarn {

namespace {

struct RouteRow {
    std::string_view raw;
    std::string_view label;
};

// In case order.
constexpr RouteRow rows[] = {
    {"device", "기기 번역"},
    {"needsDownload", "언어 받기 필요"},
    {"ai", "AI 번역 · 검수 필요"},
};

} // namespace

std::optional<TranslationRoute> TranslationRoute::fromRawValue(std::string_view raw) {
    // Each value doubles as a row index, so a new case needs a row at its own position and a place
    // in this list to be found.
    for (auto value : {device, needsDownload, ai}) {
        if (rows[value].raw == raw) return TranslationRoute(value);
    }
    return std::nullopt;
}

std::string_view TranslationRoute::rawValue() const {
    return rows[value].raw;
}

std::string_view TranslationRoute::label() const {
    return rows[value].label;
}

} // namespace quarn

void nlohmann::adl_serializer<quarn::TranslationRoute>::to_json(nlohmann::json& json,
                                                                const quarn::TranslationRoute& route) {
    json = std::string(route.rawValue());
}

quarn::TranslationRoute
nlohmann::adl_serializer<quarn::TranslationRoute>::from_json(const nlohmann::json& json) {
    auto raw = json.get<std::string>();
    auto route = quarn::TranslationRoute::fromRawValue(raw);
    if (!route) throw std::invalid_argument("unknown translation route \"" + raw + "\"");
    return *route;
}
