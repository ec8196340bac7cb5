/*
 * Passes questions about the Korean speech assets, and their installation, on to
 * quarn::SpeechAssets, and settles here what a null backend means.
 */
#include "VelCore/Voice/SpeechAssets.h"

#include "QuarnAI/Speech/SpeechAssets.h"

namespace vel {

const std::string& SpeechAssets::korean() {
    return quarn::SpeechAssets::locale();
}

const std::string& SpeechAssets::unsupportedText() {
    return quarn::SpeechAssets::unsupportedText();
}

std::optional<std::string> SpeechAssets::locale(const std::shared_ptr<quarn::SpeechBackend>& backend) {
    if (!backend) return std::nullopt;
    return quarn::SpeechAssets::supportedLocale(backend);
}

// One installed locale beginning with "ko" is enough, such as "ko-KR"; a null backend counts as
// not installed.
bool SpeechAssets::isInstalled(const std::shared_ptr<quarn::SpeechBackend>& backend) {
    if (!backend) return false;
    for (const auto& locale : backend->installedLocales()) {
        if (locale.starts_with("ko")) return true;
    }
    return false;
}

void SpeechAssets::install(const std::function<void(double fraction)>& progress,
                           const std::shared_ptr<quarn::SpeechBackend>& backend,
                           const quarn::CancelToken& token, double interval) {
    // Here a null backend means the system recognizer, unlike the two queries above, which answer
    // none or false.
    quarn::SpeechAssets::install(progress, backend ? backend : quarn::SpeechBackend::system(), token,
                                 interval);
}

} // namespace vel
