#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quarn {

// The Python tool environments, each built with its own pinned packages.
enum class PythonEnvironment { mlxLM, mlxAudio, mflux, osxphotos };

// Every case, in declaration order.
const std::array<PythonEnvironment, 4>& allPythonEnvironments();

// "mlx-lm", "mlx-audio", "mflux", "osxphotos": the name of its folder, marker, lock, log and progress texts.
std::string_view rawValue(PythonEnvironment environment);
std::optional<PythonEnvironment> pythonEnvironment(std::string_view raw);

// Why the environment's tools cannot run on this machine; none where they can. The MLX ones (mlx-lm,
// mlx-audio, mflux) run on Apple silicon only, osxphotos reads the macOS Photos library; programs of builds
// with test hooks may declare their stand-ins present (PlatformEngines).
std::optional<std::string> platformUnavailable(PythonEnvironment environment);

// The pinned requirement lines, in order.
std::vector<std::string> pins(PythonEnvironment environment);
// The approximate size of a built environment.
int64_t approximateBytes(PythonEnvironment environment);
// The resource with the environment's requirement lines and their hashes, where it has one.
std::optional<std::string_view> requirementsResourceName(PythonEnvironment environment);

void to_json(nlohmann::json& json, PythonEnvironment environment);
void from_json(const nlohmann::json& json, PythonEnvironment& environment);

} // namespace quarn
