/*
 * Pairs the JSON keys of the judging configuration with its members, for the catalog coding.
 */
#include "VelCore/Catalog/Flows/JudgeConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<JudgeConfig> {
    using T = JudgeConfig;
    static constexpr auto list = std::tuple{field("sampleSet", &T::sampleSet), field("fields", &T::fields)};
};

VEL_CODING(JudgeConfig)

} // namespace vel
