/*
 * Turns a resource's state into its status line and compares states by the fields their kind uses.
 */
#include "VelCore/Prepare/ResourceStatus.h"

#include <cmath>
#include <limits>

namespace vel {

int64_t truncatedPercent(double fraction) {
    double percent = std::trunc(fraction * 100);
    // Not-a-number must be caught first: it fails both range tests below and would reach the cast.
    if (std::isnan(percent)) return 0;
    // 2^63 itself is not representable; the largest double below it is.
    constexpr double limit = 9223372036854774784.0;
    // Casting a double outside the range of int64_t is undefined, so both ends are held
    // beforehand.
    if (percent >= limit) return std::numeric_limits<int64_t>::max();
    if (percent <= -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(percent);
}

std::string ResourceStatus::text() const {
    switch (kind) {
    case Kind::ready:
        return message.empty() ? "준비됨" : "준비됨 · " + message;
    case Kind::missing:
        return "준비 필요";
    case Kind::failed:
        return "실패 — " + message;
    case Kind::unavailable:
        return "불가 — " + message;
    case Kind::needsUser:
    case Kind::needsApp:
        return message;
    case Kind::working:
        // Progress 0.456 reads as "45%"; at 0 the message stands alone.
        if (progress > 0) return message + " " + std::to_string(truncatedPercent(progress)) + "%";
        return message;
    }
    return {};
}

bool ResourceStatus::operator==(const ResourceStatus& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
    case Kind::working:
        return progress == other.progress && message == other.message;
    case Kind::failed:
    case Kind::needsUser:
    case Kind::needsApp:
    case Kind::unavailable:
    case Kind::ready:
        return message == other.message;
    // Missing carries no payload, so leftover field values do not matter.
    case Kind::missing:
        return true;
    }
    return true;
}

} // namespace vel
