#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Dravik/Model/Visual/SymbolNames.h"
#include "VelCore/Prepare/ResourceID.h"
#include "VelCore/Prepare/ResourceStatus.h"

namespace dravik {

// The line of one resource on the preparation sheet and the storage page. Any thread.
struct ResourceRowLook {
    // The status symbol; none while working (a spinner stands there).
    std::optional<std::string> symbol;
    SystemColor tint = SystemColor::secondaryLabel;
    std::string title;
    // The download size, only when something is to be downloaded.
    std::optional<std::string> size;
    // The bar's fill while working.
    std::optional<double> progress;
    // The status line, except for ready and missing.
    std::optional<std::string> statusLine;
    // Where "설정 열기" leads; only for a resource waiting for the user whose settings this desktop opens.
    std::optional<std::string> settingsLink;

    bool operator==(const ResourceRowLook&) const = default;
};

// `canOpen` tells whether a settings link can be opened here.
ResourceRowLook resourceRowLook(const vel::ResourceID& id, const vel::ResourceStatus& status,
                                std::string title, int64_t downloadBytes,
                                const std::function<bool(const std::string& link)>& canOpen);

} // namespace dravik
