#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "VelCore/Samples/ScanSet.h"

namespace vel {

// One kind of scan set as the builder finds it by its generator name. A drawer joins by adding its row to
// the table of ScanSet::drawers() (ScanDrawers.cpp); the builder, the count check and catalog validation
// all read that one table.
struct ScanDrawer {
    // The catalog's generator name, compared exactly.
    std::string_view generator;
    // The params member holding the page count; empty for a drawer whose pages are fixed (it gets 0).
    std::string_view countKey;
    int64_t defaultCount = 0;
    // Counts outside 0…maxCount are refused before anything is drawn.
    int64_t maxCount = 0;
    // Draws, degrades and writes the pages into the folder, advancing the generator in place; returns the
    // set without writing "scans.json".
    ScanSet (*draw)(SeededRandom& rng, int64_t count, const std::filesystem::path& folder) = nullptr;
};

} // namespace vel
