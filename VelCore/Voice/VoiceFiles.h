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

// The process's own folder for spoken scratch audio (ScratchFolder::ofThisProgram): made once in
// XDG_RUNTIME_DIR, TMPDIR or /tmp with mode 0700, removed when the program ends. Throws QuarnError
// "임시 폴더를 만들지 못했다: <base>: <why>" when it cannot be made (and tries again next time).
std::filesystem::path privateScratchFolder();

// Deletes a scratch file, ignoring every error.
void removeItemIfPresent(const std::filesystem::path& file) noexcept;

} // namespace vel
