/*
 * Reads one resource's state from a copy of the observed statuses, an absent entry counting as
 * missing.
 */
#include "Dravik/Model/Prepare/PrepareSession.h"

namespace dravik {

vel::ResourceStatus PrepareSession::status(const vel::ResourceID& id) const {
    auto statuses = this->statuses().get();
    auto entry = statuses.find(id);
    return entry == statuses.end() ? vel::ResourceStatus::missing() : entry->second;
}

} // namespace dravik
