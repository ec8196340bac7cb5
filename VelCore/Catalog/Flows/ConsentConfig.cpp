/*
 * Codes the consent settings as JSON and settles which translation languages apply.
 */
#include "VelCore/Catalog/Flows/ConsentConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<ConsentConfig> {
    using T = ConsentConfig;
    static constexpr auto list =
        std::tuple{field("document", &T::document), field("target", &T::target),
                   field("targets", &T::targets), field("staff", &T::staff), field("patient", &T::patient)};
};

VEL_CODING(ConsentConfig)

std::vector<std::string> ConsentConfig::languages() const {
    // The result has at least one entry: two targets make canChooseLanguage() true, an empty list
    // leaves `target` alone and makes it false.
    if (targets && !targets->empty()) return *targets;
    return {target};
}

} // namespace vel
