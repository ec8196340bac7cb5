/*
 * Pairs the JSON keys of the report configuration with its members. A new calculator also needs
 * its text in `EnumNames`, at the same position.
 */
#include "VelCore/Catalog/Flows/ReportConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<ReportConfig> {
    using T = ReportConfig;
    static constexpr auto list =
        std::tuple{field("calculator", &T::calculator),     field("sampleSet", &T::sampleSet),
                   field("periods", &T::periods),           field("opinions", &T::opinions),
                   field("instructions", &T::instructions), field("reader", &T::reader)};
};

VEL_CODING(ReportConfig)

} // namespace vel
