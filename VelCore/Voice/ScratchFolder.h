#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

// The program's own folder for spoken scratch audio (sample questions, scripted callers): "dravik-XXXXXX"
// in the temporary folder, mode 0700, so nobody else can place or read a file there. It holds an owner file
// that the program keeps locked for as long as it runs; the lock, not a process id, says whether its owner
// still lives, so neither a recycled pid nor another pid namespace can mislead a sweep. The folder goes
// when the program ends, and a later start removes those whose owner ended without removing its own.
// Any thread.
namespace vel::ScratchFolder {

inline constexpr std::string_view ownerFileName = ".owner";

// XDG_RUNTIME_DIR, else TMPDIR, else /tmp (only absolute settings count).
std::filesystem::path base();

// This program's folder, made on first use (after a sweep of `base()`), removed at the program's exit.
// Throws QuarnError "임시 폴더를 만들지 못했다: <base>: <why>" when it cannot be made (and tries again next
// time).
std::filesystem::path ofThisProgram();

// Removes this program's folder now, for a program that ends without running its exit handlers.
void remove() noexcept;

// Removes the scratch folders in `base` whose owner has ended: only this user's own folders named
// "dravik-XXXXXX" that hold an owner file nobody holds locked. A folder without an owner file (one being
// made, or an older build's) is left alone. Returns the folders removed.
std::vector<std::filesystem::path> sweep(const std::filesystem::path& base);

} // namespace vel::ScratchFolder
