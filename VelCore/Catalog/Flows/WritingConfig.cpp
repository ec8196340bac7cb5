/*
 * Pairs the JSON keys of the writing configuration, its samples and its actions with the members.
 * Samples and actions also get equality; the configuration itself gets coding alone.
 */
#include "VelCore/Catalog/Flows/WritingConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<WritingConfig::Sample> {
    using T = WritingConfig::Sample;
    static constexpr auto list = std::tuple{field("title", &T::title), field("text", &T::text)};
};

template <> struct coding::Fields<WritingConfig::Action> {
    using T = WritingConfig::Action;
    static constexpr auto list =
        std::tuple{field("title", &T::title), field("icon", &T::icon), field("instruction", &T::instruction)};
};

template <> struct coding::Fields<WritingConfig> {
    using T = WritingConfig;
    static constexpr auto list = std::tuple{field("samples", &T::samples), field("actions", &T::actions)};
};

// These uses need the field lists above to be declared already, so a new nested type goes before
// them.
VEL_CODING(WritingConfig::Sample)
VEL_EQUALITY(WritingConfig::Sample)
VEL_CODING(WritingConfig::Action)
VEL_EQUALITY(WritingConfig::Action)
VEL_CODING(WritingConfig)

} // namespace vel
