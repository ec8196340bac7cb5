/*
 * Turns the list's grouping into the text kept under one settings key and back, so that missing or
 * unknown text still yields a usable grouping.
 */
#include "Dravik/Model/Demo/MeasureGrouping.h"

#include "Dravik/Model/App/UserDefaults.h"

namespace dravik::MeasureGrouping {

vel::CallGrouping read(const UserDefaults& defaults) {
    auto raw = defaults.string(key);
    if (!raw) return vel::CallGrouping::step;
    return vel::callGroupingNamed(*raw).value_or(vel::CallGrouping::step);
}

void write(UserDefaults& defaults, vel::CallGrouping grouping) {
    defaults.set(key, std::string(vel::callGroupingRawValue(grouping)));
}

} // namespace dravik::MeasureGrouping
