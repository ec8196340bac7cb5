/*
 * Describes each Python environment through switches over the enum: its name, pins, rough size and
 * requirements resource. Reading a name back searches the list of all environments by raw name,
 * and JSON goes through the same two functions. A new case therefore needs a place in that list as
 * well as in the switches, or its own encoded name will not decode.
 */
#include "QuarnAI/Python/PythonEnvironment.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/PlatformEngines.h"
#include "QuarnSupport/KoreanParticle.h"

namespace quarn {

// The MLX test decides for every environment, osxphotos included: where it succeeds, none is
// reported as unavailable. Only the wording differs, since osxphotos depends on the macOS Photos
// app.
std::optional<std::string> platformUnavailable(PythonEnvironment environment) {
    if (PlatformEngines::mlxRuns()) return std::nullopt;
    if (environment == PythonEnvironment::osxphotos)
        return "이 컴퓨터에서는 " + withParticle("osxphotos", Particle::object) + " 쓸 수 없다 (macOS 사진 앱 전용)";
    return PlatformEngines::unavailableText(rawValue(environment));
}

const std::array<PythonEnvironment, 4>& allPythonEnvironments() {
    static constexpr std::array<PythonEnvironment, 4> all{
        PythonEnvironment::mlxLM, PythonEnvironment::mlxAudio, PythonEnvironment::mflux,
        PythonEnvironment::osxphotos};
    return all;
}

std::string_view rawValue(PythonEnvironment environment) {
    switch (environment) {
    case PythonEnvironment::mlxLM:
        return "mlx-lm";
    case PythonEnvironment::mlxAudio:
        return "mlx-audio";
    case PythonEnvironment::mflux:
        return "mflux";
    case PythonEnvironment::osxphotos:
        return "osxphotos";
    }
    // Reached only by a value outside the enum, as every case returns above.
    return "mlx-lm";
}

std::optional<PythonEnvironment> pythonEnvironment(std::string_view raw) {
    for (auto environment : allPythonEnvironments()) {
        if (rawValue(environment) == raw) return environment;
    }
    return std::nullopt;
}

// Each line fixes an exact version with ==, so only the packages named here are held; what they
// depend on is not listed.
std::vector<std::string> pins(PythonEnvironment environment) {
    switch (environment) {
    case PythonEnvironment::mlxLM:
        return {"mlx-lm==0.32.0"};
    case PythonEnvironment::mlxAudio:
        return {"mlx-audio[tts]==0.5.9"};
    case PythonEnvironment::mflux:
        return {"mflux==0.23.0", "pillow==12.3.0"};
    case PythonEnvironment::osxphotos:
        return {"osxphotos==0.77.2"};
    }
    return {};
}

int64_t approximateBytes(PythonEnvironment environment) {
    switch (environment) {
    case PythonEnvironment::mlxLM:
        return 600'000'000;
    case PythonEnvironment::mlxAudio:
        return 900'000'000;
    case PythonEnvironment::mflux:
        return 1'100'000'000;
    case PythonEnvironment::osxphotos:
        return 300'000'000;
    }
    return 0;
}

// Only mlx-lm has such a resource. Its pinned version also stands in pins, so the two have to be
// changed together.
std::optional<std::string_view> requirementsResourceName(PythonEnvironment environment) {
    if (environment == PythonEnvironment::mlxLM) return "mlx-requirements.txt";
    return std::nullopt;
}

void to_json(nlohmann::json& json, PythonEnvironment environment) {
    json = std::string(rawValue(environment));
}

void from_json(const nlohmann::json& json, PythonEnvironment& environment) {
    // Tested first because get_ref throws its own error on a non-string. Error 302 means the wrong
    // JSON type and 501 an unknown name; in both cases the target keeps its value.
    if (!json.is_string()) throw nlohmann::json::type_error::create(302, "문자열이어야 한다", &json);
    auto found = pythonEnvironment(json.get_ref<const std::string&>());
    if (!found) throw nlohmann::json::other_error::create(501, "알 수 없는 Python 환경이다", &json);
    environment = *found;
}

} // namespace quarn
