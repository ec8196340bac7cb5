#pragma once

#include <string_view>

#include "VelCore/Run/CallGroups.h"

namespace dravik {

class UserDefaults;

// The measurement list's grouping, one setting shared by every demo window. Main thread.
namespace MeasureGrouping {

inline constexpr std::string_view key = "measureGrouping";

// The stored raw value; `step` when absent or not one of the four.
vel::CallGrouping read(const UserDefaults& defaults);
// Stores the raw value; the key's observers (every open list) hear of it. Throws QuarnError when the
// settings file cannot be written.
void write(UserDefaults& defaults, vel::CallGrouping grouping);

} // namespace MeasureGrouping

} // namespace dravik
