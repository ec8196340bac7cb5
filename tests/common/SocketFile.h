#pragma once

#include <filesystem>

namespace quarntest {

// Leaves a Unix socket file at `path`, however long its folder's path: a socket's address holds about a
// hundred bytes, so it is bound through a descriptor of the folder. Throws std::system_error when it
// cannot.
void makeSocketFile(const std::filesystem::path& path);

} // namespace quarntest
