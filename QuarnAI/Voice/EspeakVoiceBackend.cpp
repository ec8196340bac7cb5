/*
 * Turns text into mono float audio with espeak-ng and lists its voices, translating language
 * names, pitch and rate between this program's scales and the library's. A render sets the voice,
 * the parameters and the callback under the engine lock, then synthesizes; the library calls
 * receiveSamples with 16-bit samples, which go on to the caller's handler as floats. A
 * RenderContext on the render's stack links the two and carries a handler's exception back across
 * the C code. After the lock is released, a last buffer marks the end.
 */
#include "QuarnAI/Voice/EspeakVoiceBackend.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/Voice/EspeakLibrary.h"
#include "QuarnSupport/QuarnError.h"

namespace quarn {

namespace {

// Every call into espeak-ng holds this.
std::mutex& engineLock() {
    static std::mutex lock;
    return lock;
}

// The rate espeak-ng renders at, once loaded and initialised (caller holds engineLock()).
int engineRate() {
    // Zero until initialisation succeeds, so a failure is tried again on the next call.
    static int rate = 0;
    if (rate > 0) return rate;
    // Synchronous output makes espeak_Synth run the callback on the calling thread; DONT_EXIT
    // keeps the library from ending the process when its data is missing.
    int result = EspeakLibrary::get().espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr,
                                                        espeakINITIALIZE_DONT_EXIT);
    if (result <= 0) throw QuarnError("espeak-ng를 시작하지 못했다");
    rate = result;
    return rate;
}

// What the synthesis callback needs; handed through espeak's user data.
struct RenderContext {
    const SystemVoiceBackend::BufferHandler* onBuffer;
    const CancelToken* token;
    double sampleRate;
    std::exception_ptr failure;
};

int receiveSamples(short* wave, int count, espeak_EVENT* events) {
    auto* context = events ? static_cast<RenderContext*>(events->user_data) : nullptr;
    if (!context) return 0;
    // Returning 1 tells the library to stop, 0 to go on.
    if (context->failure || context->token->isCancelled()) return 1;
    // The library's closing call has no samples; render sends the end marker itself.
    if (!wave || count <= 0) return 0;
    try {
        auto buffer = std::make_shared<PcmBuffer>(AudioKit::format(context->sampleRate, 1),
                                                  static_cast<uint32_t>(count));
        auto samples = buffer->floatChannel(0);
        // Scales 16-bit samples to the range from -1 to just under 1: 16384 gives 0.5.
        for (int index = 0; index < count; ++index)
            samples[index] = static_cast<float>(wave[index]) / 32768.0F;
        buffer->setFrameLength(static_cast<uint32_t>(count));
        (*context->onBuffer)(buffer);
    } catch (...) {
        // Exceptions must not cross the C library; the render rethrows it.
        context->failure = std::current_exception();
        return 1;
    }
    return 0;
}

} // namespace

std::string EspeakVoiceBackend::languageCode(std::string_view espeakLanguage) {
    static const std::map<std::string, std::string, std::less<>> usualRegions{
        {"ko", "ko-KR"}, {"ja", "ja-JP"}, {"vi", "vi-VN"}, {"th", "th-TH"}, {"id", "id-ID"}, {"de", "de-DE"},
        {"fr", "fr-FR"}, {"es", "es-ES"}, {"ru", "ru-RU"}, {"it", "it-IT"}, {"nl", "nl-NL"}, {"pl", "pl-PL"},
        {"uz", "uz-UZ"}, {"mn", "mn-MN"}, {"km", "km-KH"}, {"my", "my-MM"}, {"ne", "ne-NP"}, {"cmn", "zh-CN"},
        {"tr", "tr-TR"}, {"sv", "sv-SE"}, {"fi", "fi-FI"}, {"pt", "pt-PT"},
    };
    std::string lower(espeakLanguage);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    // Only a whole name matches: "pt" becomes "pt-PT", while "pt-br" is split below into "pt-BR".
    if (auto usual = usualRegions.find(lower); usual != usualRegions.end()) return usual->second;
    // language-region[-more]: the region in capitals, the rest as it is.
    auto dash = lower.find('-');
    if (dash == std::string::npos) return lower;
    std::string language = lower.substr(0, dash) == "cmn" ? "zh" : lower.substr(0, dash);
    // "en-gb-scotland" gives the region "gb" and the rest "-scotland", hence "en-GB-scotland"; a
    // region that is not two characters long keeps its lower case.
    auto regionEnd = lower.find('-', dash + 1);
    std::string region =
        lower.substr(dash + 1, regionEnd == std::string::npos ? std::string::npos : regionEnd - dash - 1);
    std::string rest = regionEnd == std::string::npos ? "" : lower.substr(regionEnd);
    if (region.size() == 2)
        std::transform(region.begin(), region.end(), region.begin(),
                       [](unsigned char c) { return std::toupper(c); });
    return language + "-" + region + rest;
}

int EspeakVoiceBackend::pitchValue(float pitch) {
    if (!std::isfinite(pitch)) return 50;
    // 1.5 gives 75; 2 and above give 100.
    return static_cast<int>(std::lround(std::clamp(50.0 * pitch, 0.0, 100.0)));
}

int EspeakVoiceBackend::rateValue(float rate) {
    if (!std::isfinite(rate)) return espeakRATE_NORMAL;
    double r = std::clamp(double(rate), 0.0, 1.0);
    // Two straight lines meeting at the normal pace: 0.25 gives 127.5, rounded to 128, and 0.75
    // gives 312.5, rounded to 313.
    double words = r <= 0.5
                       ? espeakRATE_MINIMUM + (espeakRATE_NORMAL - espeakRATE_MINIMUM) * (r / 0.5)
                       : espeakRATE_NORMAL + (espeakRATE_MAXIMUM - espeakRATE_NORMAL) * ((r - 0.5) / 0.5);
    return static_cast<int>(std::lround(words));
}

std::vector<SystemVoice> EspeakVoiceBackend::voices() const {
    std::lock_guard guard(engineLock());
    engineRate();
    const auto& library = EspeakLibrary::get();
    std::vector<SystemVoice> found;
    const espeak_VOICE** list = library.espeak_ListVoices(nullptr);
    for (size_t index = 0; list && list[index]; ++index) {
        const espeak_VOICE* voice = list[index];
        // Pairs of a priority byte and a language name; the first is the voice's own language.
        if (!voice->languages || !voice->languages[0] || !voice->identifier || !voice->name) continue;
        std::string language(voice->languages + 1);
        if (language.empty()) continue;
        found.push_back(SystemVoice{languageCode(language), voice->identifier, voice->name, 1});
    }
    return found;
}

void EspeakVoiceBackend::render(const std::string& text, const SystemVoice& voice, float pitch, float rate,
                                const BufferHandler& onBuffer, const CancelToken& token) const {
    int sampleRate = 0;
    {
        // Voice, parameters and callback are global to the library, so the lock is held from
        // choosing them to the end of synthesis. onBuffer runs under it too: calling voices() or
        // render() from the handler would deadlock.
        std::lock_guard guard(engineLock());
        sampleRate = engineRate();
        const auto& library = EspeakLibrary::get();
        token.throwIfCancelled();
        if (library.espeak_SetVoiceByName(voice.identifier.c_str()) != EE_OK)
            throw QuarnError("espeak-ng가 목소리를 고르지 못했다: " + voice.identifier);
        library.espeak_SetParameter(espeakRATE, rateValue(rate), 0);
        library.espeak_SetParameter(espeakPITCH, pitchValue(pitch), 0);
        library.espeak_SetSynthCallback(receiveSamples);
        RenderContext context{&onBuffer, &token, double(sampleRate), nullptr};
        espeak_ERROR status = library.espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                                   espeakCHARS_UTF8, nullptr, &context);
        library.espeak_Synchronize();
        // A handler's exception or a cancellation stops the synthesis, so both are reported before
        // the library's status is looked at.
        if (context.failure) std::rethrow_exception(context.failure);
        token.throwIfCancelled();
        if (status != EE_OK) throw QuarnError("espeak-ng가 음성을 만들지 못했다");
    }
    // Not reached after a failure, so the end marker only follows a completed synthesis.
    onBuffer(std::make_shared<PcmBuffer>(AudioKit::format(double(sampleRate), 1), 1));
}

std::shared_ptr<const SystemVoiceBackend> SystemVoiceBackend::system() {
    static const auto backend = std::make_shared<const EspeakVoiceBackend>();
    return backend;
}

} // namespace quarn
