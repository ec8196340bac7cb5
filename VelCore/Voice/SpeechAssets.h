#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuarnAI/Speech/SpeechBackend.h"
#include "QuarnSupport/CancelToken.h"

namespace vel {

// The Korean assets of the on-device recognizer: whether they are on the machine, and their installation
// with progress. The work is the AI layer's (quarn::SpeechAssets); any thread may call these.
struct SpeechAssets {
    SpeechAssets() = delete;

    // "ko-KR".
    static const std::string& korean();
    // What a recognizer without Korean says (quarn::SpeechAssets::unsupportedText).
    static const std::string& unsupportedText();
    // The recognizer's supported locale equivalent to korean(); none without Korean recognition.
    static std::optional<std::string>
    locale(const std::shared_ptr<quarn::SpeechBackend>& backend = quarn::SpeechBackend::system());
    // True when one of the recognizer's installed locales begins with "ko"; Linux has none.
    static bool
    isInstalled(const std::shared_ptr<quarn::SpeechBackend>& backend = quarn::SpeechBackend::system());
    // The name the screens use for isInstalled().
    static bool
    isKoreanInstalled(const std::shared_ptr<quarn::SpeechBackend>& backend = quarn::SpeechBackend::system()) {
        return isInstalled(backend);
    }
    // Installs the Korean assets. `progress` (optional, any thread) gets the fraction at once and then
    // every `interval` seconds while downloading, and 1.0 after success; no 1.0 after a failure. Throws
    // QuarnError "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다" before downloading anything without Korean
    // recognition, else the installer's error unchanged.
    static void install(const std::function<void(double fraction)>& progress,
                        const std::shared_ptr<quarn::SpeechBackend>& backend = quarn::SpeechBackend::system(),
                        const quarn::CancelToken& token = quarn::CancelToken::current(),
                        double interval = 0.3);
};

} // namespace vel
