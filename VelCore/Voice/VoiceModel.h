#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace vel {

// A model of the Python voice worker. The raw value is the worker's own name for it: its command-line
// flag and the "model" field of requests.
struct VoiceModel {
    enum Value { tts, asr, qtts, qttsSmall };

    constexpr VoiceModel(Value value) : value(value) {}
    bool operator==(const VoiceModel&) const = default;

    // tts, asr, qtts, qttsSmall: also the order of the worker's command line.
    static const std::array<VoiceModel, 4>& allCases();
    // Exactly one of the four raw values; nothing else.
    static std::optional<VoiceModel> fromRawValue(std::string_view raw);

    std::string_view rawValue() const;
    // The name shown in messages ("Qwen3-ASR 1.7B").
    std::string_view title() const;
    // The pinned Hugging Face repository and revision, and the bytes of its files.
    std::string_view repo() const;
    std::string_view revision() const;
    int64_t bytes() const;
    // False only for the recognizer.
    bool speaks() const { return value != asr; }

    Value value;
};

} // namespace vel

// Coded as the raw value; anything else fails to decode.
template <> struct nlohmann::adl_serializer<vel::VoiceModel> {
    static void to_json(nlohmann::json& json, const vel::VoiceModel& model);
    static vel::VoiceModel from_json(const nlohmann::json& json);
};

template <> struct std::hash<vel::VoiceModel> {
    size_t operator()(const vel::VoiceModel& model) const noexcept { return std::hash<int>()(model.value); }
};
