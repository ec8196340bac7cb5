/*
 * Writes transcript lines to JSON, reads them back with checks, and hashes them. The reader needs
 * all five fields and refuses an id without the shape of a UUID or a channel that does not fit an
 * int. The hash covers the same fields as the defaulted ==, so a change to one has to be matched
 * in the other.
 */
#include "QuarnAI/Speech/TranscriptLine.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

// ordered_json keeps insertion order, so the order of this list is the order of the written keys.
void to_json(nlohmann::ordered_json& json, const TranscriptLine& line) {
    json = nlohmann::ordered_json{{"id", line.id},
                                  {"channel", line.channel},
                                  {"start", line.start},
                                  {"end", line.end},
                                  {"text", line.text}};
}

// Plain json sorts its keys, so this one writes channel, end, id, start, text whatever the order
// here.
void to_json(nlohmann::json& json, const TranscriptLine& line) {
    json = nlohmann::json{{"id", line.id},
                          {"channel", line.channel},
                          {"start", line.start},
                          {"end", line.end},
                          {"text", line.text}};
}

namespace {

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// 8-4-4-4-12 hexadecimal digits, either case.
bool isUUIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (size_t index = 0; index < text.size(); ++index) {
        // Each hyphen follows a group of digits: 8, then 8 + 1 + 4 = 13, 18 and 23.
        const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
        if (dash ? text[index] != '-' : !isHexDigit(text[index])) return false;
    }
    return true;
}

} // namespace

void from_json(const nlohmann::json& json, TranscriptLine& line) {
    line.id = JSONFields::at("id", [&] {
        auto id = json.at("id").get<std::string>();
        // Only the shape is checked, not the version digit. The id keeps its letter case, so two
        // spellings of one UUID compare as different.
        if (!isUUIDText(id)) throw JSONFields::FieldError("", "UUID여야 한다 (" + json.at("id").dump() + ")");
        return id;
    });
    line.channel = JSONFields::at("channel", [&] {
        const auto& value = json.at("channel");
        const int64_t channel = JSONFields::int64Value(value);
        // The range is checked on the 64-bit value before the cast: with a 32-bit int, 2147483648
        // is refused instead of wrapping to a negative channel.
        if (channel < std::numeric_limits<int>::min() || channel > std::numeric_limits<int>::max())
            throw JSONFields::FieldError("", "정수 범위를 넘는다 (" + value.dump() + ")");
        return static_cast<int>(channel);
    });
    line.start = JSONFields::required<double>(json, "start");
    line.end = JSONFields::required<double>(json, "end");
    line.text = JSONFields::required<std::string>(json, "text");
}

} // namespace quarn

size_t std::hash<quarn::TranscriptLine>::operator()(const quarn::TranscriptLine& line) const {
    // −0.0 equals 0.0, so it must hash alike.
    auto seconds = [](double value) { return value == 0 ? 0.0 : value; };
    size_t seed = 0;
    quarn::hashCombine(seed, line.id);
    quarn::hashCombine(seed, line.channel);
    quarn::hashCombine(seed, seconds(line.start));
    quarn::hashCombine(seed, seconds(line.end));
    quarn::hashCombine(seed, line.text);
    return seed;
}
