/*
 * Pairs the JSON keys of the translation configuration and its items with the members.
 */
#include "VelCore/Catalog/Flows/TranslateConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<TranslateConfig::Item> {
    using T = TranslateConfig::Item;
    // One item type serves both layouts, so the members that belong to menu entries are optional,
    // while `text` is a plain string.
    static constexpr auto list = std::tuple{field("name", &T::name), field("text", &T::text),
                                            field("price", &T::price), field("names", &T::names)};
};

template <> struct coding::Fields<TranslateConfig> {
    using T = TranslateConfig;
    static constexpr auto list = std::tuple{field("layout", &T::layout), field("title", &T::title),
                                            field("items", &T::items), field("targets", &T::targets)};
};

VEL_CODING(TranslateConfig::Item)
VEL_EQUALITY(TranslateConfig::Item)
VEL_CODING(TranslateConfig)

} // namespace vel
