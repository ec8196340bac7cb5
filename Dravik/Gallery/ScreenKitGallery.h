#pragma once

#include <filesystem>

namespace dravik::gallery {

// Draws the flow screens' toolkit (writing card, microphone bars, PDF preview, drawing pad and the shared
// controls) into `folder` as PNG files; counts what was written and what failed.
void drawScreenKit(const std::filesystem::path& folder, const std::filesystem::path& fixtures, int& written,
                   int& failed);

} // namespace dravik::gallery
