#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace vel {

// The 16-bit mono PCM WAV file the voice worker reads: a 44-byte header, then each sample clipped to
// -1…1 and scaled by 32767 (1.0 and more, and NaN, give 32767). The rate is truncated to whole hertz.
// Throws QuarnError for a rate that is not a positive whole-hertz value whose byte rate fits 32 bits,
// and for more samples than the 32-bit sizes can count.
std::string wavData(std::span<const float> samples, double sampleRate);
// Writes wavData to `file`, replacing it whole (written beside it and renamed over it). Throws the file
// system's error.
void writeWAV(std::span<const float> samples, const std::filesystem::path& file, double sampleRate);

// Deletes a scratch file, ignoring every error.
void removeItemIfPresent(const std::filesystem::path& file) noexcept;

} // namespace vel
