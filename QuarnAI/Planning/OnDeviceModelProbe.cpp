/*
 * Provides one shared, stateless probe that reports the device as not eligible and supports no
 * locale; the function-local static makes its first construction thread-safe.
 */
#include "QuarnAI/Planning/OnDeviceModelProbe.h"

namespace quarn {

namespace {

class NoOnDeviceModel final : public OnDeviceModelProbe {
  public:
    Availability availability() const override { return Availability::deviceNotEligible; }
    bool supportsLocale(std::string_view) const override { return false; }
};

} // namespace

const OnDeviceModelProbe& OnDeviceModelProbe::system() {
    static const NoOnDeviceModel probe;
    return probe;
}

} // namespace quarn
