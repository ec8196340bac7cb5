/*
 * Pairs the JSON keys of the contract-review configuration with its members; the key strings are
 * the stored format, independent of member names.
 */
#include "VelCore/Catalog/Flows/ReviewConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<ReviewConfig> {
    using T = ReviewConfig;
    static constexpr auto list =
        std::tuple{field("document", &T::document), field("party", &T::party),
                   field("checklist", &T::checklist), field("instructions", &T::instructions)};
};

VEL_CODING(ReviewConfig)

} // namespace vel
