/*
 * Hashes the measurements of an engine call, puts them into one display line and maps them to and
 * from JSON. Both JSON directions go through a pair of helpers that treat an empty optional as a
 * missing key, so a saved value keeps the difference between "not measured" and zero.
 */
#include "QuarnAI/Engines/Usage.h"

#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnSupport/Format.h"

namespace quarn {

namespace {

// Rounds to a whole number, so 34.6 is shown as 35.
std::string rate(double value, const char* unit) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return std::string(buffer) + unit;
}

template <typename T>
void writeOptional(nlohmann::json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

template <typename T>
void readOptional(const nlohmann::json& json, const char* key, std::optional<T>& value) {
    auto found = json.find(key);
    // A missing key and an explicit null both clear the field, so nothing stale survives when the
    // target already held values.
    if (found == json.end() || found->is_null()) {
        value.reset();
        return;
    }
    value = found->template get<T>();
}

} // namespace

// Covers all nine fields that the defaulted equality compares. A new field also needs a line in
// to_json and from_json, or it is lost on saving.
size_t Usage::hash() const {
    return hashFields(firstTokenSeconds, totalSeconds, loadSeconds, inputTokens, outputTokens,
                      tokensPerSecond, promptTokensPerSecond, charsPerSecond, doneReason);
}

std::string Usage::summary() const {
    std::vector<std::string> parts;
    if (firstTokenSeconds) parts.push_back("첫 응답 " + Format::duration(*firstTokenSeconds));
    // The token rate wins; the character rate stands in only when there is none.
    if (tokensPerSecond) {
        parts.push_back(rate(*tokensPerSecond, " 토큰/초"));
    } else if (charsPerSecond) {
        parts.push_back(rate(*charsPerSecond, " 글자/초"));
    }
    // The total has no condition, so with nothing else measured the line is this duration alone,
    // without a separator.
    parts.push_back(Format::duration(totalSeconds));
    std::string line;
    for (const auto& part : parts) {
        if (!line.empty()) line += " · ";
        line += part;
    }
    return line;
}

void to_json(nlohmann::json& json, const Usage& usage) {
    json = nlohmann::json::object();
    writeOptional(json, "firstTokenSeconds", usage.firstTokenSeconds);
    json["totalSeconds"] = usage.totalSeconds;
    writeOptional(json, "loadSeconds", usage.loadSeconds);
    writeOptional(json, "inputTokens", usage.inputTokens);
    writeOptional(json, "outputTokens", usage.outputTokens);
    writeOptional(json, "tokensPerSecond", usage.tokensPerSecond);
    writeOptional(json, "promptTokensPerSecond", usage.promptTokensPerSecond);
    writeOptional(json, "charsPerSecond", usage.charsPerSecond);
    writeOptional(json, "doneReason", usage.doneReason);
}

void from_json(const nlohmann::json& json, Usage& usage) {
    // Read first: if the key is missing, this throws before any field of the target has changed.
    usage.totalSeconds = json.at("totalSeconds").get<double>();
    readOptional(json, "firstTokenSeconds", usage.firstTokenSeconds);
    readOptional(json, "loadSeconds", usage.loadSeconds);
    readOptional(json, "inputTokens", usage.inputTokens);
    readOptional(json, "outputTokens", usage.outputTokens);
    readOptional(json, "tokensPerSecond", usage.tokensPerSecond);
    readOptional(json, "promptTokensPerSecond", usage.promptTokensPerSecond);
    readOptional(json, "charsPerSecond", usage.charsPerSecond);
    readOptional(json, "doneReason", usage.doneReason);
}

} // namespace quarn
