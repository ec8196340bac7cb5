#pragma once

#include <string>
#include <string_view>

namespace vel {

// Clock times as a Korean speaker says them, with 오전 or 오후 and the units 시 and 분.

// "오전 9시 30분", "오후 2시", "오후 12시 5분", "오전 0시 30분".
std::string spokenTime(int hour, int minute);

// Times written with a colon ("14:30", "오후 3:30"), then whole hours ("3시", "15시"; never "2시간"),
// rewritten into their spoken form. A written 오전 or 오후 before an hour of 1 to 12 is kept.
std::string spokenTimes(std::string_view text);

} // namespace vel
