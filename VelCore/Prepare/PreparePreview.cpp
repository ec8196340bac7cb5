/*
 * Hashes preview rows, compares the download with the free space and withholds the button when
 * there are no rows.
 */
#include "VelCore/Prepare/PreparePreview.h"

namespace vel {

size_t PreparePreview::Item::hash() const {
    size_t value = id.hash();
    value = value * 31 + std::hash<std::string>()(title);
    return value * 31 + std::hash<int64_t>()(bytes);
}

bool PreparePreview::fitsOnDisk() const {
    if (freeBytes < 1) return true;
    // 10 GB to fetch needs 11 GB free.
    return static_cast<double>(totalBytes) * 1.1 <= static_cast<double>(freeBytes);
}

std::optional<PreparePreview::Button> PreparePreview::button(Button button) const {
    if (items.empty()) return std::nullopt;
    return button;
}

} // namespace vel
