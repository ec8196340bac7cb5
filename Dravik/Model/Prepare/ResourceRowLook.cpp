/*
 * Maps a resource's status to one row. The switch picks the symbol and tint, or the bar's fill
 * while working, and the steps after it add the status text and the settings link for the kinds
 * that call for them. Title and size come from the caller and do not depend on the status.
 */
#include "Dravik/Model/Prepare/ResourceRowLook.h"

#include <algorithm>
#include <cmath>

#include "QuarnSupport/Format.h"
#include "VelCore/Prepare/Preparer.h"

namespace dravik {

ResourceRowLook resourceRowLook(const vel::ResourceID& id, const vel::ResourceStatus& status,
                                std::string title, int64_t downloadBytes,
                                const std::function<bool(const std::string& link)>& canOpen) {
    using Kind = vel::ResourceStatus::Kind;
    ResourceRowLook look;
    look.title = std::move(title);
    if (downloadBytes >= 1) look.size = quarn::Format::size(downloadBytes);
    switch (status.kind) {
    case Kind::working:
        look.symbol.reset();
        // NaN needs its own test because clamp's comparisons are false for it and would let it
        // through; 1.2 becomes 1.0.
        look.progress = std::isnan(status.progress) ? 0.0 : std::clamp(status.progress, 0.0, 1.0);
        break;
    case Kind::failed:
        look.symbol = "xmark.circle.fill";
        look.tint = SystemColor::red;
        break;
    case Kind::needsUser:
    case Kind::needsApp:
        look.symbol = "hand.raised.circle";
        look.tint = SystemColor::orange;
        break;
    case Kind::unavailable:
        look.symbol = "nosign";
        look.tint = SystemColor::secondaryLabel;
        break;
    case Kind::missing:
        look.symbol = "circle.dashed";
        look.tint = SystemColor::secondaryLabel;
        break;
    case Kind::ready:
        look.symbol = "checkmark.circle.fill";
        look.tint = SystemColor::green;
        break;
    }
    // A ready resource that carries a message still gets its status line.
    const bool plainReady = status.kind == Kind::ready && status.message.empty();
    if (!plainReady && status.kind != Kind::missing) look.statusLine = status.text();
    if (status.kind == Kind::needsUser) {
        auto link = vel::Preparer::settingsLink(id);
        // An empty canOpen is tested first, since calling an empty std::function throws.
        if (link && canOpen && canOpen(*link)) look.settingsLink = std::move(link);
    }
    return look;
}

} // namespace dravik
