#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "VelCore/Voice/VoiceModel.h"
#include "VelCore/Voice/VoiceReference.h"

// The fields of the requests the voice worker answers, without "id": the client adds one per request.
namespace vel::VoiceRequest {

// Speech into `out` (a WAV file), or, with `stream`, into numbered pieces beside it announced by chunk
// lines. A reference sends "ref" and "refText" together.
nlohmann::json tts(VoiceModel model, const std::string& text, const std::filesystem::path& out, bool stream,
                   const std::string& language,
                   const std::optional<VoiceReference>& reference = std::nullopt);
// The words in a WAV file; the worker takes a language name ("Korean").
nlohmann::json asr(const std::filesystem::path& audio, const std::string& language = "Korean");
nlohmann::json load(VoiceModel model);
// Without a model: every loaded model ("all").
nlohmann::json unload(std::optional<VoiceModel> model = std::nullopt);
nlohmann::json ping();

// The request as one compact JSON line ending in a line feed, with "id" added. Text that is not valid
// UTF-8 is refused by the JSON writer (its type_error is thrown).
std::string line(nlohmann::json fields, const std::string& id);

} // namespace vel::VoiceRequest
