/*
 * Pairs the JSON keys of the search configuration with its members, the optional `userExamples`
 * among them, for the shared catalog coding.
 */
#include "VelCore/Catalog/Flows/RagConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<RagConfig> {
    using T = RagConfig;
    static constexpr auto list = std::tuple{
        field("corpus", &T::corpus), field("examples", &T::examples), field("userExamples", &T::userExamples),
        field("allowUserDocs", &T::allowUserDocs), field("instructions", &T::instructions)};
};

VEL_CODING(RagConfig)

} // namespace vel
