#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuarnAI/Speech/SpeechBackend.h"
#include "QuarnSupport/CancelToken.h"

namespace quarn {

// The Korean recognition assets of the on-device recognizer.
struct SpeechAssets {
    // "ko-KR".
    static const std::string& locale();
    // What a recognizer without Korean says, wherever that is found out: "이 컴퓨터는 한국어 음성 인식을
    // 지원하지 않는다".
    static const std::string& unsupportedText();

    // The locale the recognizer treats as Korean; none when it has no Korean.
    static std::optional<std::string>
    supportedLocale(const std::shared_ptr<SpeechBackend>& backend = SpeechBackend::system());
    // The supported Korean locale; throws QuarnError "이 컴퓨터는 한국어 음성 인식을 지원하지 않는다" without
    // one.
    static std::string requireKorean(const SpeechBackend& backend);

    // Installs the Korean assets. `progress` (optional, any thread) gets the fraction at once and then
    // about every `interval` while downloading, and 1.0 after success; nothing after a failure.
    static void install(const std::function<void(double fraction)>& progress,
                        const std::shared_ptr<SpeechBackend>& backend = SpeechBackend::system(),
                        const CancelToken& token = CancelToken::current(), double interval = 0.3);
};

} // namespace quarn
