/*
 * Pairs the JSON keys of a judged sample call with its members and supplies the coding and
 * equality the header declares.
 */
#include "VelCore/Catalog/JudgeItem.h"

#include "VelCore/Catalog/Coding.h"

namespace vel {

template <> struct coding::Fields<JudgeItem> {
    using T = JudgeItem;
    static constexpr auto list = std::tuple{field("id", &T::id), field("title", &T::title),
                                            field("transcript", &T::transcript), field("truth", &T::truth)};
};

VEL_CODING(JudgeItem)
VEL_EQUALITY(JudgeItem)

} // namespace vel
