/*
 * Maps a requirement's two fields to their JSON keys for the shared coding helpers.
 */
#include "VelCore/Prepare/Requirement.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<Requirement> {
    static constexpr auto list = std::tuple{field("id", &Requirement::id), field("soft", &Requirement::soft)};
};

VEL_CODING(Requirement)

} // namespace vel
