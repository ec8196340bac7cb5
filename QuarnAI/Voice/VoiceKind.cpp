/*
 * Ties each speaker kind to its stored text and default pitch and rate through one constant table,
 * and writes and reads kinds as that text in JSON. The enum value is the table index, so the enum,
 * the table rows and allCases() must keep one order and length. Decoding searches allCases(), so a
 * kind left out there could be written but not read back.
 */
#include "QuarnAI/Voice/VoiceKind.h"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace quarn {

namespace {

struct KindRow {
    std::string_view raw;
    float pitch;
    float rate;
};

// In case order.
constexpr KindRow kindRows[] = {
    {"ai", 1.12F, 0.52F},    {"staff", 1.0F, 0.5F},  {"man", 0.74F, 0.48F},     {"woman", 1.06F, 0.5F},
    {"elder", 0.84F, 0.43F}, {"child", 1.3F, 0.52F}, {"lecturer", 0.92F, 0.5F},
};

} // namespace

const std::array<VoiceKind, 7>& VoiceKind::allCases() {
    static const std::array<VoiceKind, 7> cases = {ai, staff, man, woman, elder, child, lecturer};
    return cases;
}

std::optional<VoiceKind> VoiceKind::fromRawValue(std::string_view raw) {
    for (VoiceKind kind : allCases()) {
        if (kindRows[kind.value].raw == raw) return kind;
    }
    return std::nullopt;
}

std::string_view VoiceKind::rawValue() const {
    // The view points at a string literal, so it outlives the kind.
    return kindRows[value].raw;
}

SpeakerVoice VoiceKind::voice() const {
    return SpeakerVoice{"ko-KR", kindRows[value].pitch, kindRows[value].rate};
}

} // namespace quarn

void nlohmann::adl_serializer<quarn::VoiceKind>::to_json(nlohmann::json& json, const quarn::VoiceKind& kind) {
    json = std::string(kind.rawValue());
}

quarn::VoiceKind nlohmann::adl_serializer<quarn::VoiceKind>::from_json(const nlohmann::json& json) {
    auto raw = json.get<std::string>();
    auto kind = quarn::VoiceKind::fromRawValue(raw);
    if (!kind) throw std::invalid_argument("unknown voice kind \"" + raw + "\"");
    return *kind;
}
