/*
 * Gives the call settings and their earlier-call entries a JSON form. Each list pairs a key with a
 * member, and the macros at the end turn the lists into the declared functions.
 */
#include "VelCore/Catalog/Flows/CallConfig.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<CallConfig::Log> {
    using T = CallConfig::Log;
    static constexpr auto list =
        std::tuple{field("date", &T::date), field("caller", &T::caller), field("summary", &T::summary)};
};

template <> struct coding::Fields<CallConfig> {
    using T = CallConfig;
    static constexpr auto list = std::tuple{field("org", &T::org),
                                            field("sampleSet", &T::sampleSet),
                                            field("calls", &T::calls),
                                            field("fields", &T::fields),
                                            field("instructions", &T::instructions),
                                            field("searchExamples", &T::searchExamples),
                                            field("history", &T::history),
                                            field("live", &T::live)};
};

// Log also gets VEL_EQUALITY because its struct declares operator== and hash; CallConfig declares
// neither, so it has coding alone.
VEL_CODING(CallConfig::Log)
VEL_EQUALITY(CallConfig::Log)
VEL_CODING(CallConfig)

} // namespace vel
