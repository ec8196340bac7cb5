#include "VelCore/Samples/RecordingTruth.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/RegularFile.h"

namespace vel {

namespace fields = quarn::JSONFields;

namespace {

// Turns and objects nest two deep; anything much deeper is not a truth file.
constexpr size_t truthDepth = 8;

int truthChannel(const nlohmann::json& json) {
    auto channel = fields::requiredInt64(json, "channel");
    if (channel < 0 || channel > std::numeric_limits<int>::max())
        throw fields::FieldError("channel", "0 이상의 정수여야 한다");
    return int(channel);
}

} // namespace

void to_json(nlohmann::json& json, const RecordingTruth::Turn& turn) {
    json = {{"who", turn.who},
            {"channel", turn.channel},
            {"start", turn.start},
            {"end", turn.end},
            {"text", turn.text}};
}

void from_json(const nlohmann::json& json, RecordingTruth::Turn& turn) {
    fields::requireObject(json);
    turn.who = fields::requiredString(json, "who");
    turn.channel = truthChannel(json);
    turn.start = fields::required<double>(json, "start");
    turn.end = fields::required<double>(json, "end");
    turn.text = fields::requiredString(json, "text");
}

void to_json(nlohmann::json& json, const RecordingTruth& truth) {
    json = {{"script", truth.script}, {"seconds", truth.seconds}, {"turns", truth.turns}};
}

void from_json(const nlohmann::json& json, RecordingTruth& truth) {
    fields::requireObject(json);
    truth.script = fields::requiredString(json, "script");
    truth.seconds = fields::required<double>(json, "seconds");
    truth.turns = fields::requiredList<RecordingTruth::Turn>(json, "turns", "who");
}

std::optional<RecordingTruth> RecordingTruth::read(const std::filesystem::path& file) {
    auto text = quarn::readRegularFileIfPossible(file, quarn::FileLimit::catalog);
    if (!text) return std::nullopt;
    try {
        return fields::parseDocument(*text, truthDepth).get<RecordingTruth>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace vel
