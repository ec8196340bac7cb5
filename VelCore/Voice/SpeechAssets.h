#pragma once

#include <memory>

#include "QuarnAI/Speech/SpeechBackend.h"

namespace vel {

// The Korean assets of the on-device recognizer, as the preparer sees them.
struct SpeechAssets {
    SpeechAssets() = delete;

    // True when one of the recognizer's installed locales begins with "ko"; Linux has none.
    static bool
    isInstalled(const std::shared_ptr<quarn::SpeechBackend>& backend = quarn::SpeechBackend::system());
};

} // namespace vel
