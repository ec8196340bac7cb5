#pragma once

#include <functional>
#include <string>

namespace dravik {

// A page of the main window: the home page, one package's page or the storage page.
struct SidebarItem {
    enum class Kind { home, package, storage };

    Kind kind = Kind::home;
    // The package's id; empty for the other pages.
    std::string packageID{};

    static SidebarItem home() { return {Kind::home, {}}; }
    static SidebarItem package(std::string id) { return {Kind::package, std::move(id)}; }
    static SidebarItem storage() { return {Kind::storage, {}}; }

    bool operator==(const SidebarItem&) const = default;
};

} // namespace dravik

template <> struct std::hash<dravik::SidebarItem> {
    size_t operator()(const dravik::SidebarItem& item) const noexcept {
        return std::hash<std::string>()(item.packageID) ^ (static_cast<size_t>(item.kind) << 1);
    }
};
