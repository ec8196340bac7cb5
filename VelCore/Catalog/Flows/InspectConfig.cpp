/*
 * Links the inspection settings to their JSON keys, including the nested photo samples and output
 * documents, whose own files define their coding.
 */
#include "VelCore/Catalog/Flows/InspectConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<InspectConfig> {
    using T = InspectConfig;
    static constexpr auto list =
        std::tuple{field("mode", &T::mode),           field("samples", &T::samples),
                   field("fields", &T::fields),       field("instructions", &T::instructions),
                   field("questions", &T::questions), field("outputs", &T::outputs)};
};

VEL_CODING(InspectConfig)

} // namespace vel
