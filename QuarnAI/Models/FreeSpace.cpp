/*
 * Tells the free space of a folder, from the task's probe if one is bound.
 */
#include "QuarnAI/Models/FreeSpace.h"

#include "QuarnSupport/Downloader.h"

namespace quarn::FreeSpace {

const TaskLocal<Probe> probeOverride;

std::optional<int64_t> at(const std::filesystem::path& folder) {
    // An empty function is passed over, since calling it would throw.
    if (auto probe = probeOverride.get(); probe && *probe) return (*probe)(folder);
    return Downloader::availableSpace(folder);
}

} // namespace quarn::FreeSpace
