#include "QuarnAI/Speech/TranscriptLine.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

void to_json(nlohmann::ordered_json& json, const TranscriptLine& line) {
    json = nlohmann::ordered_json{{"id", line.id},
                                  {"channel", line.channel},
                                  {"start", line.start},
                                  {"end", line.end},
                                  {"text", line.text}};
}

void to_json(nlohmann::json& json, const TranscriptLine& line) {
    json = nlohmann::json{{"id", line.id},
                          {"channel", line.channel},
                          {"start", line.start},
                          {"end", line.end},
                          {"text", line.text}};
}

void from_json(const nlohmann::json& json, TranscriptLine& line) {
    line.id = JSONFields::required<std::string>(json, "id");
    line.channel = JSONFields::required<int>(json, "channel");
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
