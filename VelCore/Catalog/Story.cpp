/*
 * Gives the two members of Story the names that the coding and equality macros use.
 */
#include "VelCore/Catalog/Story.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<Story> {
    static constexpr auto list = std::tuple{field("quote", &Story::quote), field("source", &Story::source)};
};

VEL_CODING(Story)
VEL_EQUALITY(Story)

} // namespace vel
