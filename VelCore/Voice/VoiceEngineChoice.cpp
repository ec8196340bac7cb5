/*
 * Decides which engine and model speak and listen, from a memory figure, what is installed and
 * environment variables. physicalMemory() supplies the figure, which a setting can replace, and
 * the other methods compare it with the 60 and 15 GiB limits. speech() and speakingModel() answer
 * for what can speak now, plannedSpeech() and plannedModel() for what the machine is meant to use
 * whether installed or not. Both paths take the Qwen model from qwenModel(), so they agree on its
 * size.
 */
#include "VelCore/Voice/VoiceEngineChoice.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <mutex>

#include "QuarnAI/Core/SettingError.h"
#include "QuarnAI/Planning/SystemProbe.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Voice/VoiceRuntime.h"

namespace vel {

namespace {

constexpr int64_t bytesPerGiB = 1073741824;

// An unset variable equals nothing, not even an empty text.
bool environmentEquals(const char* name, std::string_view wanted) {
    const char* value = std::getenv(name);
    return value && std::string_view(value) == wanted;
}

// An optional "+" and decimal digits only, at least 1, whose gibibytes fit 64 bits; anything else is no
// setting.
std::optional<int64_t> memorySettingBytes(std::string_view text) {
    // One optional sign, then digits only.
    bool negative = !text.empty() && text.front() == '-';
    // The sign is stripped because from_chars takes no "+", and for an unsigned number no "-"
    // either. "+16" gives 16 * 1073741824 = 17179869184 bytes; "16GB", "1.5" and a lone "+" are
    // refused by the digit test.
    if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // A row of digits too long for 64 bits ends here with an out-of-range error.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // -8589934592 … 8589934591 gibibytes fit 64 bits of bytes; the rest would overflow.
    constexpr uint64_t largest = std::numeric_limits<int64_t>::max() / bytesPerGiB;
    // Checked before the multiplication below, which could otherwise overflow.
    if (magnitude > largest + (negative ? 1 : 0)) return std::nullopt;
    // No machine has no memory, or less than none.
    if (negative || magnitude == 0) return std::nullopt;
    return static_cast<int64_t>(magnitude) * bytesPerGiB;
}

} // namespace

int64_t VoiceEngineChoice::physicalMemory() {
    const char* setting = std::getenv("VEL_MEMORY_GB");
    // Empty is no setting, as the tests and scripts clear it.
    if (setting && *setting != '\0') {
        // A value that cannot be used falls through to the machine's own figure after the message.
        if (auto bytes = memorySettingBytes(setting)) return *bytes;
        // Said once a process: the figure is read by every choice of engines.
        static std::once_flag said;
        // The flag belongs to the process, not to the value: a different bad setting later on is
        // not reported.
        std::call_once(said, [setting] {
            std::cerr << quarn::settingError("VEL_MEMORY_GB", setting, "1 이상의 GiB 정수여야 한다").what()
                      << " — 이 컴퓨터의 메모리를 씁니다\n";
        });
    }
    return quarn::SystemProbe::physicalMemoryBytes();
}

bool VoiceEngineChoice::envPrefersQwen() {
    return environmentEquals("VEL_VOICE_ENGINE", "qwen");
}

bool VoiceEngineChoice::envVoiceIsApple() {
    return environmentEquals("VEL_VOICE_ENGINE", "apple");
}

bool VoiceEngineChoice::envListenIsApple() {
    return environmentEquals("VEL_LISTEN_ENGINE", "apple");
}

VoiceEngineChoice::Speech VoiceEngineChoice::speech(int64_t memoryBytes, bool drama3Ready,
                                                    std::optional<bool> qwenReady) {
    // Drama 3 needs the memory, the installed model and no preference for Qwen. At 64 GiB with the
    // model ready it speaks; with VEL_VOICE_ENGINE set to "qwen" the choice moves on to the lines
    // below.
    if (canRunDrama3(memoryBytes) && drama3Ready && !envPrefersQwen()) return Speech::drama3;
    // Tests whether an answer was given, not what it is: a given false means none, and only a
    // missing one leads to the lookup.
    if (qwenReady) return *qwenReady ? Speech::qwen : Speech::none;
    return VoiceRuntime::isInstalled(qwenModel(memoryBytes)) ? Speech::qwen : Speech::none;
}

VoiceEngineChoice::Listen VoiceEngineChoice::listen(int64_t memoryBytes, bool asrReady) {
    // Any one of these is enough for Apple, so VEL_VOICE_ENGINE set to "apple" moves listening
    // too, even when VEL_LISTEN_ENGINE is unset.
    if (!canRunASR(memoryBytes) || !asrReady || envVoiceIsApple() || envListenIsApple()) return Listen::apple;
    return Listen::qwen;
}

std::optional<VoiceModel> VoiceEngineChoice::speakingModel(int64_t memoryBytes) {
    // No Qwen answer is passed, so speech() looks up the very model that qwenModel() names below.
    switch (speech(memoryBytes, VoiceRuntime::isInstalled(VoiceModel::tts))) {
    case Speech::drama3:
        return VoiceModel::tts;
    case Speech::qwen:
        return qwenModel(memoryBytes);
    case Speech::none:
        break;
    }
    return std::nullopt;
}

VoiceModel VoiceEngineChoice::qwenModel(int64_t memoryBytes) {
    // The limit for listening also picks the voice size: 8 GiB gets qttsSmall, 15 GiB and more
    // qtts.
    return memoryBytes < asrMinimumMemory ? VoiceModel::qttsSmall : VoiceModel::qtts;
}

bool VoiceEngineChoice::plannedSpeech(int64_t memoryBytes) {
    // Below 60 GiB the environment does not matter, as Drama 3 cannot run there. At 64 GiB the
    // plan is Drama 3 unless Qwen is preferred.
    if (memoryBytes < ttsMinimumMemory) return true;
    return envPrefersQwen();
}

VoiceModel VoiceEngineChoice::plannedModel(int64_t memoryBytes) {
    return plannedSpeech(memoryBytes) ? qwenModel(memoryBytes) : VoiceModel(VoiceModel::tts);
}

// std::less<> lets contains() take a string_view without building a string.
const std::set<std::string, std::less<>>& VoiceEngineChoice::qwenLanguages() {
    static const std::set<std::string, std::less<>> languages = {"ko", "en", "ja", "zh", "de",
                                                                 "fr", "ru", "pt", "es", "it"};
    return languages;
}

bool VoiceEngineChoice::qwenSpeaks(std::string_view language) {
    // Two user-perceived characters: "ko" followed by a combining accent starts with "k" and "ó".
    bool ascii = std::all_of(language.begin(), language.end(), [](char c) { return (c & 0x80) == 0; });
    // substr gives the whole text when it is shorter than two, so "" and "k" are simply not found;
    // "ko-KR" is looked up as "ko".
    if (ascii) return qwenLanguages().contains(language.substr(0, 2));
    // Non-ASCII text is cut by graphemes, since two bytes could split a character or drop its
    // accent.
    auto characters = graphemes(language);
    std::string start;
    for (size_t index = 0; index < characters.size() && index < 2; ++index)
        start += characters[index];
    return qwenLanguages().contains(start);
}

std::string_view VoiceEngineChoice::rawValue(Speech speech) {
    switch (speech) {
    case Speech::drama3:
        return "drama3";
    case Speech::qwen:
        return "qwen";
    case Speech::none:
        break;
    }
    return "none";
}

std::string_view VoiceEngineChoice::rawValue(Listen listen) {
    return listen == Listen::qwen ? "qwen" : "apple";
}

} // namespace vel
