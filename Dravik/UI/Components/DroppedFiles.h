#pragma once

#include <filesystem>
#include <vector>

class QMimeData;

namespace dravik {

// The paths a drop carries, in drop order. A URL that is not a local file gives an empty path, so that
// "the first file" stays the first thing dropped. Empty without data or URLs.
std::vector<std::filesystem::path> droppedFiles(const QMimeData* data);

} // namespace dravik
