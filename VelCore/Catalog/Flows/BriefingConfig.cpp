/*
 * Binds each briefing setting to its JSON key, from which VEL_CODING supplies the to_json and
 * from_json that the header declares.
 */
#include "VelCore/Catalog/Flows/BriefingConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<BriefingConfig> {
    using T = BriefingConfig;
    static constexpr auto list = std::tuple{
        field("mode", &T::mode),           field("sampleSet", &T::sampleSet),       field("task", &T::task),
        field("languages", &T::languages), field("instructions", &T::instructions), field("room", &T::room)};
};

VEL_CODING(BriefingConfig)

} // namespace vel
