/*
 * Hashes a translation result and carries it to and from JSON under four keys, which writer and
 * reader must spell alike.
 */
#include "QuarnAI/Translate/TranslationResult.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"

namespace quarn {

size_t TranslationResult::hash() const {
    // Negative zero equals zero, so it hashes alike.
    double hashableSeconds = seconds == 0 ? 0.0 : seconds;
    return hashFields(language, route.rawValue(), texts, hashableSeconds);
}

void to_json(nlohmann::json& json, const TranslationResult& result) {
    json = nlohmann::json{{"language", result.language},
                          {"route", result.route},
                          {"texts", result.texts},
                          {"seconds", result.seconds}};
}

void from_json(const nlohmann::json& json, TranslationResult& result) {
    // at throws on a missing key and get on a wrong type; fields read before the throw stay
    // overwritten in result.
    result.language = json.at("language").get<std::string>();
    result.route = json.at("route").get<TranslationRoute>();
    result.texts = json.at("texts").get<std::vector<std::string>>();
    result.seconds = json.at("seconds").get<double>();
}

} // namespace quarn
