#pragma once

#include <string>

namespace quarn {

// One voice the system's synthesizer offers.
struct SystemVoice {
    // BCP-47 code ("ko-KR", "en-US"), or a bare language where the voice names no region.
    std::string language{};
    // Unique within the synthesizer; what it is asked to speak with.
    std::string identifier{};
    // Shown to people.
    std::string name{};
    // 1 default, 2 enhanced, 3 premium.
    int quality = 1;

    bool operator==(const SystemVoice&) const = default;
};

} // namespace quarn
