/*
 * Picks a system voice for a language by scoring the backend's list, and answers presence and
 * label from that same pick. voice() asks the backend for its list on each call and choose()
 * scores it; hasVoice() and label() go through voice(), so they follow the same rules. supports()
 * only checks a fixed list and does not look at the voices.
 */
#include "QuarnAI/Voice/Voices.h"

namespace quarn {

namespace {

constexpr std::string_view excludedWords[] = {"eloquence", "speech.synthesis.voice"};
constexpr std::string_view unsupportedLanguages[] = {"my", "ne"};

bool matchesLanguage(std::string_view wanted, std::string_view language) {
    if (language == wanted) return true;
    if (wanted.find('-') != std::string_view::npos) return false;
    // The dash test keeps a bare code from taking a longer one: "ko" matches "ko-KR" but not
    // "kok-IN".
    return language.size() > wanted.size() && language.starts_with(wanted) && language[wanted.size()] == '-';
}

bool isExcluded(const SystemVoice& voice) {
    for (auto word : excludedWords) {
        if (voice.identifier.find(word) != std::string::npos) return true;
    }
    return false;
}

} // namespace

const std::map<std::string, std::string, std::less<>>& Voices::preferredNames() {
    static const std::map<std::string, std::string, std::less<>> names{
        {"ko-KR", "Yuna"}, {"en-US", "Samantha"}, {"ja-JP", "Kyoko"},     {"zh-CN", "Tingting"},
        {"vi-VN", "Linh"}, {"th-TH", "Kanya"},    {"id-ID", "Damayanti"},
    };
    return names;
}

std::optional<SystemVoice> Voices::choose(std::string_view language, const std::vector<SystemVoice>& voices) {
    const auto& names = preferredNames();
    auto preferred = names.find(language);
    std::optional<SystemVoice> best;
    int bestScore = 0;
    for (const auto& voice : voices) {
        if (!matchesLanguage(language, voice.language) || isExcluded(voice)) continue;
        // Ten per quality step outweighs the one point for the name: quality 2 scores 20, a
        // preferred voice of quality 1 only 11.
        int score =
            voice.quality * 10 + (preferred != names.end() && voice.name == preferred->second ? 1 : 0);
        // Testing `best` first lets a voice that scores 0 be taken.
        if (!best || score > bestScore) {
            best = voice;
            bestScore = score;
        }
    }
    return best;
}

std::optional<SystemVoice> Voices::voice(std::string_view language, const SystemVoiceBackend& backend) {
    return choose(language, backend.voices());
}

bool Voices::hasVoice(std::string_view language, const SystemVoiceBackend& backend) {
    return voice(language, backend).has_value();
}

std::string Voices::label(std::string_view language, const SystemVoiceBackend& backend) {
    auto found = voice(language, backend);
    if (!found) return "목소리 없음";
    const char* quality = found->quality == 3 ? "프리미엄" : found->quality == 2 ? "고품질" : "기본";
    return found->name + " (" + quality + ")";
}

bool Voices::supports(std::string_view language) {
    for (auto code : unsupportedLanguages) {
        if (language == code) return false;
    }
    return true;
}

} // namespace quarn
