#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VelCore/Prepare/ResourceID.h"

namespace vel {

// What preparing a set of scenarios will fetch: one row per resource that is not ready, the total, the free
// space beside the core folder and the time it should take.
struct PreparePreview {
    struct Item {
        ResourceID id;
        std::string title;
        int64_t bytes = 0;

        bool operator==(const Item&) const = default;
        size_t hash() const;
    };

    // The action the preparation sheet offers.
    enum class Button { start, retry };

    // In preparation order.
    std::vector<Item> items{};
    int64_t totalBytes = 0;
    // 0 when the free space cannot be read.
    int64_t freeBytes = 0;
    double estimatedSeconds = 0;

    bool operator==(const PreparePreview&) const = default;

    // The total and a tenth to spare fit in the free space; also true when the free space is unknown.
    bool fitsOnDisk() const;
    // `button`, or none when there is nothing to prepare.
    std::optional<Button> button(Button button) const;
};

} // namespace vel

template <> struct std::hash<vel::PreparePreview::Item> {
    size_t operator()(const vel::PreparePreview::Item& item) const noexcept { return item.hash(); }
};
