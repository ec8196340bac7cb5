/*
 * Pairs the JSON keys of the redaction configuration with its two lists, for the shared catalog
 * coding.
 */
#include "VelCore/Catalog/Flows/RedactConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<RedactConfig> {
    using T = RedactConfig;
    static constexpr auto list =
        std::tuple{field("documents", &T::documents), field("categories", &T::categories)};
};

VEL_CODING(RedactConfig)

} // namespace vel
