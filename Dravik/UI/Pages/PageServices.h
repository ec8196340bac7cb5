#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dravik {

class Workspace;

// What the home and package pages need of the application around them. Main thread.
struct PageServices {
    // Opens, or brings forward, the demo window of a scenario id.
    std::function<void(const std::string& scenarioID)> openDemo{};
    // Opens the source links; must outlive the pages. None: the desktop's own.
    Workspace* workspace = nullptr;
    // The launch option "details"; empty: none.
    std::function<std::optional<std::string>()> detailsOption{};
};

} // namespace dravik
