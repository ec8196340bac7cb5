#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Voice/SystemVoice.h"
#include "QuarnAI/Voice/SystemVoiceBackend.h"

namespace quarn {

// Which system voice speaks a language, and how it is shown.
struct Voices {
    // The preferred voice name per full language code, built once.
    static const std::map<std::string, std::string, std::less<>>& preferredNames();

    // The best of `voices` for `language`: a full code ("ko-KR") takes only that language, a bare one
    // ("ko") every region of it; voices whose identifier holds "eloquence" or "speech.synthesis.voice"
    // never count. Highest quality wins, the preferred name breaks ties between equal qualities (full codes
    // only), and among equals the earliest listed wins.
    static std::optional<SystemVoice> choose(std::string_view language,
                                             const std::vector<SystemVoice>& voices);

    // The same over the backend's voices.
    static std::optional<SystemVoice>
    voice(std::string_view language, const SystemVoiceBackend& backend = *SystemVoiceBackend::system());
    static bool hasVoice(std::string_view language,
                         const SystemVoiceBackend& backend = *SystemVoiceBackend::system());
    // "Name (기본)", "Name (고품질)", "Name (프리미엄)" by quality; "목소리 없음" when there is none.
    static std::string label(std::string_view language,
                             const SystemVoiceBackend& backend = *SystemVoiceBackend::system());
    // False for the bare codes "my" and "ne" (exactly, lower case), whose speech is not offered.
    static bool supports(std::string_view language);
};

} // namespace quarn
