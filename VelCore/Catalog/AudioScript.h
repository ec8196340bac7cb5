#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Voice/VoiceKind.h"
#include "QuarnSupport/JSONValue.h"
#include "VelCore/Catalog/RawValue.h"

namespace vel {

// A scripted call or meeting that is rendered into a recording, identified by `id`. The recording cache
// keys a rendering by a digest of this encoding, so it has exactly these keys.
struct AudioScript {
    enum class Layout { stereo, mono };
    // Where a speaker is heard.
    enum class Side { left, right, center };

    struct Speaker {
        std::string name{};
        Side side = Side::center;
        quarn::VoiceKind voice = quarn::VoiceKind::staff;

        bool operator==(const Speaker& other) const;
        size_t hash() const;
    };

    struct Turn {
        // The key of the speaker in `speakers`.
        std::string who{};
        std::string text{};
        // Seconds of pause that go with the turn.
        std::optional<double> pause{};

        bool operator==(const Turn& other) const;
        size_t hash() const;
    };

    std::string id{};
    std::string title{};
    Layout layout = Layout::stereo;
    std::optional<std::string> leftLabel{};
    std::optional<std::string> rightLabel{};
    std::map<std::string, Speaker> speakers{};
    std::vector<Turn> turns{};
    // Ground truth, shaped by the flows that read it.
    std::optional<quarn::JSONValue> truth{};

    // The texts of all turns in order, joined by a single space.
    std::string fullText() const;

    bool operator==(const AudioScript& other) const;
    size_t hash() const;
};

template <> struct EnumNames<AudioScript::Layout> {
    static constexpr std::string_view names[] = {"stereo", "mono"};
};
template <> struct EnumNames<AudioScript::Side> {
    static constexpr std::string_view names[] = {"left", "right", "center"};
};

void to_json(nlohmann::json& json, const AudioScript::Speaker& speaker);
void from_json(const nlohmann::json& json, AudioScript::Speaker& speaker);
void to_json(nlohmann::json& json, const AudioScript::Turn& turn);
void from_json(const nlohmann::json& json, AudioScript::Turn& turn);
void to_json(nlohmann::json& json, const AudioScript& script);
void from_json(const nlohmann::json& json, AudioScript& script);

} // namespace vel
