/*
 * Names the members of a package and of its source, from which the macros at the end build JSON
 * coding and equality.
 */
#include "VelCore/Catalog/VelPackage.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

// Both specialisations must come before the macros below, because a template may not be
// specialised after a use has already instantiated it.
template <> struct coding::Fields<VelPackage::Source> {
    using T = VelPackage::Source;
    static constexpr auto list =
        std::tuple{field("title", &T::title), field("url", &T::url), field("note", &T::note)};
};

template <> struct coding::Fields<VelPackage> {
    using T = VelPackage;
    // The names are written out as strings, so renaming a member does not change its name here; a
    // changed string no longer fits catalogs already written.
    static constexpr auto list = std::tuple{field("id", &T::id),
                                            field("title", &T::title),
                                            field("icon", &T::icon),
                                            field("color", &T::color),
                                            field("pitch", &T::pitch),
                                            field("pains", &T::pains),
                                            field("promises", &T::promises),
                                            field("promiseScenarios", &T::promiseScenarios),
                                            field("source", &T::source),
                                            field("principles", &T::principles),
                                            field("scenarios", &T::scenarios)};
};

VEL_CODING(VelPackage::Source)
VEL_EQUALITY(VelPackage::Source)
VEL_CODING(VelPackage)
VEL_EQUALITY(VelPackage)

} // namespace vel
