/*
 * Pairs the JSON keys of a caller guide, its steps and their options with the members, and
 * supplies coding and equality for all three types.
 */
#include "VelCore/Catalog/Flows/LiveGuide.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<LiveGuide::Option> {
    using T = LiveGuide::Option;
    static constexpr auto list = std::tuple{field("name", &T::name), field("values", &T::values)};
};

template <> struct coding::Fields<LiveGuide::Step> {
    using T = LiveGuide::Step;
    static constexpr auto list = std::tuple{field("say", &T::say), field("example", &T::example),
                                            field("options", &T::options), field("keys", &T::keys)};
};

template <> struct coding::Fields<LiveGuide> {
    using T = LiveGuide;
    static constexpr auto list = std::tuple{
        field("id", &T::id),           field("title", &T::title), field("situation", &T::situation),
        field("purpose", &T::purpose), field("voice", &T::voice), field("steps", &T::steps)};
};

// The field lists stand above these lines because a specialisation must be declared before the
// first use that would instantiate it.
VEL_CODING(LiveGuide::Option)
VEL_EQUALITY(LiveGuide::Option)
VEL_CODING(LiveGuide::Step)
VEL_EQUALITY(LiveGuide::Step)
VEL_CODING(LiveGuide)
VEL_EQUALITY(LiveGuide)

} // namespace vel
