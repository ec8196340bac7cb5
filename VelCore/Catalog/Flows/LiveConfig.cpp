/*
 * Pairs the JSON keys of the live-caption configuration with its members, for the shared catalog
 * coding.
 */
#include "VelCore/Catalog/Flows/LiveConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<LiveConfig> {
    using T = LiveConfig;
    static constexpr auto list =
        std::tuple{field("target", &T::target), field("sampleSentences", &T::sampleSentences)};
};

VEL_CODING(LiveConfig)

} // namespace vel
