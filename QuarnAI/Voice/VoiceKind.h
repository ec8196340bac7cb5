#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Voice/SpeakerVoice.h"

namespace quarn {

// The kind of speaker a scripted line or a guided call is spoken as. The raw values are stored in
// catalogs, so they never change.
struct VoiceKind {
    enum Value { ai, staff, man, woman, elder, child, lecturer };

    constexpr VoiceKind(Value value) : value(value) {}
    bool operator==(const VoiceKind&) const = default;

    // In declaration order.
    static const std::array<VoiceKind, 7>& allCases();
    // The case whose raw value is exactly `raw` (case-sensitive); nullopt for anything else.
    static std::optional<VoiceKind> fromRawValue(std::string_view raw);

    std::string_view rawValue() const;
    // The kind's default system-voice settings, always in Korean ("ko-KR").
    SpeakerVoice voice() const;

    Value value;
};

} // namespace quarn

// Encoded as the raw value; decoding anything else fails.
template <> struct nlohmann::adl_serializer<quarn::VoiceKind> {
    static void to_json(nlohmann::json& json, const quarn::VoiceKind& kind);
    static quarn::VoiceKind from_json(const nlohmann::json& json);
};

template <> struct std::hash<quarn::VoiceKind> {
    size_t operator()(const quarn::VoiceKind& kind) const noexcept { return std::hash<int>()(kind.value); }
};
