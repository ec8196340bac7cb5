/*
 * Pairs the JSON keys of the voice configuration with its members, so that the shared catalog
 * coding can read and write it.
 */
#include "VelCore/Catalog/Flows/VoiceConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<VoiceConfig> {
    using T = VoiceConfig;
    static constexpr auto list = std::tuple{field("persona", &T::persona), field("knowledge", &T::knowledge),
                                            field("examples", &T::examples)};
};

VEL_CODING(VoiceConfig)

} // namespace vel
