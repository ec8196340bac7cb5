#pragma once

#include <optional>
#include <string>

#include "Dravik/Model/Shell/SidebarItem.h"

namespace dravik {

// What the main window's detail column shows, decided from the model alone: a failed start without a
// session, the refused installed catalog, waiting for the first catalog, or the page of the selection (home
// when none). A load error or a refusal beside a session changes nothing.
struct DetailRoute {
    enum class Page { failure, refused, waiting, storage, package, home };

    Page page = Page::home;
    // The package's id on a package page.
    std::string packageID{};

    bool operator==(const DetailRoute&) const = default;

    static DetailRoute decide(bool hasLoadError, bool hasSession, const std::optional<SidebarItem>& selection,
                              bool catalogRefused = false);
};

} // namespace dravik
