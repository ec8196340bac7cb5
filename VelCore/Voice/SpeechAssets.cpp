#include "VelCore/Voice/SpeechAssets.h"

namespace vel {

bool SpeechAssets::isInstalled(const std::shared_ptr<quarn::SpeechBackend>& backend) {
    if (!backend) return false;
    for (const auto& locale : backend->installedLocales()) {
        if (locale.starts_with("ko")) return true;
    }
    return false;
}

} // namespace vel
