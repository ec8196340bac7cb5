/*
 * Picks the page by precedence: without a session the selection is ignored and a load error
 * outranks a refused catalog; with a session only the selection counts, and home is the fallback.
 */
#include "Dravik/Model/Shell/DetailRoute.h"

namespace dravik {

DetailRoute DetailRoute::decide(bool hasLoadError, bool hasSession,
                                const std::optional<SidebarItem>& selection, bool catalogRefused) {
    if (!hasSession) return {hasLoadError ? Page::failure : catalogRefused ? Page::refused : Page::waiting};
    if (!selection) return {Page::home};
    switch (selection->kind) {
    case SidebarItem::Kind::storage:
        return {Page::storage};
    case SidebarItem::Kind::package:
        return {Page::package, selection->packageID};
    case SidebarItem::Kind::home:
        break;
    }
    return {Page::home};
}

} // namespace dravik
