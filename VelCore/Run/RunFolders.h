#pragma once

#include <filesystem>

// The run folders this program made, so that none is left empty: a run that ends, fails or is interrupted
// before it saved anything leaves no dated folder behind. Any thread.
namespace vel::RunFolders {

// Notes a folder AppPaths::newOutputFolder made for a run of this program.
void made(const std::filesystem::path& folder);
// The run is over: its folder goes when it holds nothing, and is forgotten.
void finished(const std::filesystem::path& folder) noexcept;
// Removes every folder this program made that holds nothing (a program on its way out, also by a signal).
void removeEmpty() noexcept;

} // namespace vel::RunFolders
