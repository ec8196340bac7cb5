/*
 * Converts a rendered recording's truth to and from JSON through the overloads nlohmann::json
 * finds by argument-dependent lookup; a truth's turns pass through the Turn pair, so both
 * directions must agree on the keys.
 */
#include "VelCore/Samples/RecordingTruth.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"

namespace vel {

namespace truthFields = quarn::JSONFields;

void to_json(nlohmann::json& json, const RecordingTruth::Turn& turn) {
    json = {{"who", turn.who},
            {"channel", turn.channel},
            {"start", turn.start},
            {"end", turn.end},
            {"text", turn.text}};
}

void from_json(const nlohmann::json& json, RecordingTruth::Turn& turn) {
    truthFields::requireObject(json);
    turn.who = truthFields::requiredString(json, "who");
    // Read as 64 bits, then narrowed to the field's int; 0 and 1 fit unchanged.
    turn.channel = static_cast<int>(truthFields::requiredInt64(json, "channel"));
    turn.start = truthFields::required<double>(json, "start");
    turn.end = truthFields::required<double>(json, "end");
    turn.text = truthFields::requiredString(json, "text");
}

void to_json(nlohmann::json& json, const RecordingTruth& truth) {
    // With no turns, "turns" is still written, as an empty array, because from_json requires the
    // key.
    json = {{"script", truth.script}, {"seconds", truth.seconds}, {"turns", truth.turns}};
}

void from_json(const nlohmann::json& json, RecordingTruth& truth) {
    truthFields::requireObject(json);
    truth.script = truthFields::requiredString(json, "script");
    truth.seconds = truthFields::required<double>(json, "seconds");
    truth.turns = truthFields::requiredList<RecordingTruth::Turn>(json, "turns", "who");
}

} // namespace vel
