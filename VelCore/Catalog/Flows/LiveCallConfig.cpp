/*
 * Pairs the JSON keys of the live-call settings with their members and supplies the coding and
 * equality that the header declares; the guides bring their own.
 */
#include "VelCore/Catalog/Flows/LiveCallConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<LiveCallConfig> {
    using T = LiveCallConfig;
    static constexpr auto list = std::tuple{field("greeting", &T::greeting), field("persona", &T::persona),
                                            field("knowledge", &T::knowledge), field("guides", &T::guides),
                                            field("caller", &T::caller)};
};

VEL_CODING(LiveCallConfig)
VEL_EQUALITY(LiveCallConfig)

} // namespace vel
