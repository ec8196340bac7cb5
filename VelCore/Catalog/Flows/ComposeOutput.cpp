/*
 * Describes the JSON form of one document to write, and supplies its equality and hash along with
 * the coding.
 */
#include "VelCore/Catalog/Flows/ComposeOutput.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<ComposeOutput> {
    using T = ComposeOutput;
    // A member added to the struct needs an entry here too, since this list is what names the JSON
    // keys.
    static constexpr auto list = std::tuple{field("id", &T::id),
                                            field("title", &T::title),
                                            field("kind", &T::kind),
                                            field("instructions", &T::instructions),
                                            field("statusOf", &T::statusOf),
                                            field("latestStatus", &T::latestStatus),
                                            field("derivedNextWeekFrom", &T::derivedNextWeekFrom)};
};

VEL_CODING(ComposeOutput)
VEL_EQUALITY(ComposeOutput)

} // namespace vel
