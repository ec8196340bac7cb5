/*
 * Builds a tool's status from its spec and converts statuses to and from JSON. The state travels
 * as text, written by rawValue and read back by searching kMediaStates. The three optional fields
 * are written only when set, and decoding clears each one before looking for it, so a reused
 * object keeps no old progress, step or error.
 */
#include "QuarnAI/Media/MediaToolStatus.h"

#include <array>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"

namespace quarn {

namespace {

// The states the decoder tries. One left out here could still be written but would fail to decode.
constexpr std::array<MediaToolStatus::State, 5> kMediaStates{
    MediaToolStatus::State::missing, MediaToolStatus::State::installing, MediaToolStatus::State::installed,
    MediaToolStatus::State::failed, MediaToolStatus::State::unavailable};

} // namespace

MediaToolStatus::MediaToolStatus(const MediaToolSpec& spec, State state)
    : id(spec.id), title(spec.title), detail(spec.detail), bytes(spec.bytes), license(spec.license),
      state(state) {}

std::string_view rawValue(MediaToolStatus::State state) {
    switch (state) {
    case MediaToolStatus::State::missing:
        return "missing";
    case MediaToolStatus::State::installing:
        return "installing";
    case MediaToolStatus::State::installed:
        return "installed";
    case MediaToolStatus::State::failed:
        return "failed";
    case MediaToolStatus::State::unavailable:
        return "unavailable";
    }
    return "missing";
}

void to_json(nlohmann::json& json, MediaToolStatus::State state) {
    json = std::string(rawValue(state));
}

// A value that is no string and an unknown text end at the same throw, and the state is changed
// only on a match.
void from_json(const nlohmann::json& json, MediaToolStatus::State& state) {
    if (json.is_string()) {
        for (auto candidate : kMediaStates) {
            if (rawValue(candidate) == json.get_ref<const std::string&>()) {
                state = candidate;
                return;
            }
        }
    }
    throw nlohmann::json::other_error::create(501, "unknown media tool state", &json);
}

void to_json(nlohmann::json& json, const MediaToolStatus& status) {
    json = nlohmann::json{{"id", status.id},       {"title", status.title},     {"detail", status.detail},
                          {"bytes", status.bytes}, {"license", status.license}, {"state", status.state}};
    if (status.progress) json["progress"] = *status.progress;
    if (status.step) json["step"] = *status.step;
    if (status.error) json["error"] = *status.error;
}

// The fields are filled in turn, so after a throw the object may hold a mix of new and old values.
void from_json(const nlohmann::json& json, MediaToolStatus& status) {
    JSONFields::requireObject(json);
    status.id = json.at("id").get<MediaToolID>();
    status.title = JSONFields::requiredString(json, "title");
    status.detail = JSONFields::requiredString(json, "detail");
    status.bytes = JSONFields::requiredInt64(json, "bytes");
    status.license = JSONFields::requiredString(json, "license");
    status.state = json.at("state").get<MediaToolStatus::State>();
    status.progress = std::nullopt;
    // An explicit null counts as missing, but a present value of the wrong type makes get throw.
    if (auto found = json.find("progress"); found != json.end() && !found->is_null())
        status.progress = found->get<double>();
    status.step = std::nullopt;
    if (auto found = json.find("step"); found != json.end() && !found->is_null())
        status.step = found->get<std::string>();
    status.error = std::nullopt;
    if (auto found = json.find("error"); found != json.end() && !found->is_null())
        status.error = found->get<std::string>();
}

} // namespace quarn
