#pragma once

// The flow-screen components' sample content, read from Dravik/Gallery/Fixtures: a Markdown text, a
// 400×200 picture, a form of every field type with its values and a two-speaker transcript with a
// partial. The gallery draws them; tests and benchmarks use them too.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Engines/FieldSpec.h"
#include "QuarnAI/Speech/LiveTranscript.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/RegularFile.h"

namespace dravik::fixtures {

inline std::string markdownSample(const std::filesystem::path& folder) {
    return quarn::readRegularFile(folder / "components-sample.md", quarn::FileLimit::small);
}

inline std::filesystem::path picture(const std::filesystem::path& folder) {
    return folder / "components-picture.png";
}

struct Form {
    std::vector<quarn::FieldSpec> fields;
    quarn::JSONValue value;
};

inline Form form(const std::filesystem::path& folder) {
    const auto json = nlohmann::json::parse(
        quarn::readRegularFile(folder / "components-fields.json", quarn::FileLimit::small));
    return {quarn::FieldSpec::decodeList(json.at("fields")), quarn::JSONValue::fromJSON(json.at("value"))};
}

struct Conversation {
    std::vector<quarn::TranscriptUpdate> updates;
    std::map<int, std::string> labels;

    // The transcript after the first `count` updates (all of them when absent).
    quarn::LiveTranscript transcript(std::optional<size_t> count = std::nullopt) const {
        quarn::LiveTranscript transcript;
        for (size_t index = 0; index < updates.size() && index < count.value_or(updates.size()); ++index)
            transcript.apply(updates[index]);
        return transcript;
    }
};

inline Conversation conversation(const std::filesystem::path& folder) {
    const auto json = nlohmann::json::parse(
        quarn::readRegularFile(folder / "components-transcript.json", quarn::FileLimit::small));
    Conversation conversation;
    for (const auto& [channel, label] : json.at("labels").items())
        conversation.labels[std::stoi(channel)] = label.get<std::string>();
    for (const auto& update : json.at("updates"))
        conversation.updates.push_back({update.at("channel").get<int>(), update.at("text").get<std::string>(),
                                        update.at("start").get<double>(), update.at("end").get<double>(),
                                        update.at("isFinal").get<bool>()});
    return conversation;
}

} // namespace dravik::fixtures
