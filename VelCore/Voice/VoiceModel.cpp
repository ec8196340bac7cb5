/*
 * Gives each voice model its raw name, its title and its pinned download, and codes it in JSON as
 * the raw name. The enum value is the index into both tables here and, through VoicePin, into the
 * pins, so the enum and all three tables must keep one order.
 */
#include "VelCore/Voice/VoiceModel.h"

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "VelCore/Voice/VoicePin.h"

namespace vel {

namespace {

constexpr std::string_view voiceModelRaw[] = {"tts", "asr", "qtts", "qttsSmall"};
constexpr std::string_view voiceModelTitle[] = {"Fish Audio Drama 3", "Qwen3-ASR 1.7B", "Qwen3-TTS 1.7B",
                                                "Qwen3-TTS 0.6B"};

} // namespace

const std::array<VoiceModel, 4>& VoiceModel::allCases() {
    static const std::array<VoiceModel, 4> cases = {tts, asr, qtts, qttsSmall};
    return cases;
}

// Searches allCases, so a model missing from that list could not be decoded. The match is exact:
// "TTS" and "" give nothing.
std::optional<VoiceModel> VoiceModel::fromRawValue(std::string_view raw) {
    for (VoiceModel model : allCases()) {
        if (model.rawValue() == raw) return model;
    }
    return std::nullopt;
}

std::string_view VoiceModel::rawValue() const {
    return voiceModelRaw[value];
}

std::string_view VoiceModel::title() const {
    return voiceModelTitle[value];
}

std::string_view VoiceModel::repo() const {
    return VoicePin::model(*this).repo;
}

std::string_view VoiceModel::revision() const {
    return VoicePin::model(*this).revision;
}

int64_t VoiceModel::bytes() const {
    return VoicePin::model(*this).bytes;
}

} // namespace vel

void nlohmann::adl_serializer<vel::VoiceModel>::to_json(nlohmann::json& json, const vel::VoiceModel& model) {
    json = std::string(model.rawValue());
}

vel::VoiceModel nlohmann::adl_serializer<vel::VoiceModel>::from_json(const nlohmann::json& json) {
    // A JSON value that is not a string throws the library's type_error here, while an unknown
    // string throws invalid_argument below.
    auto raw = json.get<std::string>();
    auto model = vel::VoiceModel::fromRawValue(raw);
    if (!model) throw std::invalid_argument("unknown voice model \"" + raw + "\"");
    return *model;
}
