#pragma once

#include <cstdint>
#include <filesystem>

#include "QuarnSupport/CancelToken.h"

namespace dravik {

// The bytes allocated on disk for everything below `folder` (the folder itself not counted): st_blocks ×
// 512 of every entry, each inode once, links never followed, mount points crossed. A missing or unreadable
// folder counts 0, and so do entries that cannot be read. Blocking; run it off the main thread. Once
// `token` is cancelled the walk stops and returns what it has summed.
int64_t directorySize(const std::filesystem::path& folder,
                      const quarn::CancelToken& token = quarn::CancelToken::current());

} // namespace dravik
