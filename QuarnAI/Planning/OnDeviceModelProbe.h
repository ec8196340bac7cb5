#pragma once

#include <string_view>

namespace quarn {

// Asks the system's on-device language model whether it can answer. Linux has none; tests script one.
class OnDeviceModelProbe {
  public:
    enum class Availability { available, deviceNotEligible, notEnabled, modelNotReady, otherReason };

    virtual ~OnDeviceModelProbe() = default;
    virtual Availability availability() const = 0;
    // Meaningful only while available; `locale` as "ko_KR".
    virtual bool supportsLocale(std::string_view locale) const = 0;

    // This platform's model: never available, because the device has none.
    static const OnDeviceModelProbe& system();
};

} // namespace quarn
