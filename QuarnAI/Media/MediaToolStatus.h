#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Media/MediaToolID.h"
#include "QuarnAI/Media/MediaToolSpec.h"

namespace quarn {

// What a caller shows for one tool.
struct MediaToolStatus {
    // unavailable: the tool cannot run on this machine; `error` says why.
    enum class State { missing, installing, installed, failed, unavailable };

    MediaToolID id = MediaToolID::voice;
    std::string title;
    std::string detail;
    int64_t bytes = 0;
    std::string license;
    State state = State::missing;
    // 0 to 1 while a model downloads.
    std::optional<double> progress;
    // What the installer is doing now.
    std::optional<std::string> step;
    // The last failure text.
    std::optional<std::string> error;

    MediaToolStatus() = default;
    // The spec's data in `state`, without progress, step or error.
    MediaToolStatus(const MediaToolSpec& spec, State state);

    bool operator==(const MediaToolStatus&) const = default;
};

std::string_view rawValue(MediaToolStatus::State state);

// Keys are the field names; absent optionals are left out and accepted when missing.
void to_json(nlohmann::json& json, const MediaToolStatus& status);
void from_json(const nlohmann::json& json, MediaToolStatus& status);
void to_json(nlohmann::json& json, MediaToolStatus::State state);
void from_json(const nlohmann::json& json, MediaToolStatus::State& state);

} // namespace quarn
