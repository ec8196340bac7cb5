/*
 * Pairs the JSON keys of a sample set with its members and supplies its coding and equality, which
 * take in the judged items.
 */
#include "VelCore/Catalog/SampleSet.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<SampleSet> {
    using T = SampleSet;
    static constexpr auto list = std::tuple{
        field("id", &T::id),           field("kind", &T::kind),           field("title", &T::title),
        field("scripts", &T::scripts), field("generator", &T::generator), field("items", &T::items),
        field("params", &T::params)};
};

VEL_CODING(SampleSet)
VEL_EQUALITY(SampleSet)

} // namespace vel
