#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Translate/TranslationRoute.h"

namespace quarn {

// The outcome of one translation call.
struct TranslationResult {
    // The target code exactly as the caller passed it.
    std::string language{};
    // device or ai; a translation never needs a download.
    TranslationRoute route = TranslationRoute::ai;
    // One per input text, in input order.
    std::vector<std::string> texts{};
    // Wall-clock seconds of the whole call.
    double seconds = 0;

    bool operator==(const TranslationResult&) const = default;
    size_t hash() const;
};

// Keys "language", "route", "texts", "seconds", all required.
void to_json(nlohmann::json& json, const TranslationResult& result);
void from_json(const nlohmann::json& json, TranslationResult& result);

} // namespace quarn

template <> struct std::hash<quarn::TranslationResult> {
    size_t operator()(const quarn::TranslationResult& result) const { return result.hash(); }
};
