/*
 * Pairs the JSON keys of a scenario step with its members, for coding and equality.
 */
#include "VelCore/Catalog/Step.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<Step> {
    static constexpr auto list = std::tuple{field("title", &Step::title), field("note", &Step::note)};
};

VEL_CODING(Step)
VEL_EQUALITY(Step)

} // namespace vel
