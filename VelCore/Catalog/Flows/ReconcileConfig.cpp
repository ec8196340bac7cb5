/*
 * Pairs the JSON keys of the reconciliation configuration with its members.
 */
#include "VelCore/Catalog/Flows/ReconcileConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<ReconcileConfig> {
    using T = ReconcileConfig;
    // "template" is a reserved word in C++, so key and member name differ here.
    static constexpr auto list =
        std::tuple{field("sampleSet", &T::sampleSet), field("template", &T::documentTemplate),
                   field("documentTitle", &T::documentTitle), field("recordsTitle", &T::recordsTitle),
                   field("instructions", &T::instructions)};
};

VEL_CODING(ReconcileConfig)

} // namespace vel
