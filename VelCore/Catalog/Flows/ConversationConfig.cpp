/*
 * Ties the conversation settings to their JSON keys for VEL_CODING.
 */
#include "VelCore/Catalog/Flows/ConversationConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<ConversationConfig> {
    using T = ConversationConfig;
    // The key "template" maps to `noteTemplate` because `template` is a C++ keyword and cannot
    // name a member; the other keys equal their member names.
    static constexpr auto list =
        std::tuple{field("sampleSet", &T::sampleSet),      field("recordings", &T::recordings),
                   field("template", &T::noteTemplate),    field("instructions", &T::instructions),
                   field("liveMic", &T::liveMic),          field("saveTitle", &T::saveTitle),
                   field("maxErrorRate", &T::maxErrorRate)};
};

VEL_CODING(ConversationConfig)

} // namespace vel
