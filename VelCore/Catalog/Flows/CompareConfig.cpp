/*
 * Pairs the comparison settings with their JSON keys so that VEL_CODING can convert them.
 */
#include "VelCore/Catalog/Flows/CompareConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<CompareConfig> {
    using T = CompareConfig;
    static constexpr auto list = std::tuple{field("system", &T::system), field("prompts", &T::prompts)};
};

VEL_CODING(CompareConfig)

} // namespace vel
