#pragma once

#include <cstdint>
#include <string_view>

// The pinned downloads, read from the repository's pins.json when the build is configured. A maintainer
// records a digest and size with scripts/record-pins on a machine with internet; until then an entry has
// none, and nothing is accepted in its place.
namespace quarn::Pins {

struct Download {
    std::string_view url;
    // 64 lower-case hexadecimal digits; empty while not recorded.
    std::string_view sha256;
    // 0 while not recorded.
    int64_t bytes = 0;
    // For an archive: the SHA-256 of its executable member; empty while not recorded or without one.
    std::string_view executableSha256;
};

// The Ollama release archive (its executable "bin/ollama") and the uv release archive.
const Download& ollama();
const Download& uv();

// What a refusal for a missing digest names.
inline constexpr std::string_view file = "pins.json";
inline constexpr std::string_view recordScript = "scripts/record-pins";

} // namespace quarn::Pins
