/*
 * Binds the agent configuration's JSON keys to its members and generates its coding; every key is
 * required and must not be null.
 */
#include "VelCore/Catalog/Flows/AgentConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<AgentConfig> {
    using T = AgentConfig;
    static constexpr auto list = std::tuple{field("skin", &T::skin), field("sampleSet", &T::sampleSet),
                                            field("org", &T::org), field("examples", &T::examples)};
};

VEL_CODING(AgentConfig)

} // namespace vel
