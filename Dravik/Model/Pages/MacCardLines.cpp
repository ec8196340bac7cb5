#include "Dravik/Model/Pages/MacCardLines.h"

#include "QuarnAI/Core/PlatformEngines.h"
#include "QuarnSupport/Format.h"
#include "VelCore/Voice/SpeechAssets.h"
#include "VelCore/Voice/VoiceEngineChoice.h"

namespace dravik {

namespace {

constexpr int64_t gibibyte = int64_t{1} << 30;
// 15 GiB less one byte: at most this, the small voice and the system's dictation.
constexpr int64_t smallVoiceMemory = 16'106'127'359;

std::string modelDetail(const quarn::ModelInfo& entry) {
    std::string size = quarn::Format::size(entry.bytes);
    return entry.shape ? *entry.shape + " · " + size : size;
}

std::string modelTitle(const std::string& id, const quarn::ModelCatalog& catalog) {
    auto entry = catalog.model(id);
    return entry ? entry->title : id;
}

// A role without a local model is the on-device model's where this machine has one; else the stand-in's
// (the main model, which then gives the second opinion too), else it has none.
ModelLine roleLine(std::string role, const std::optional<std::string>& id, const quarn::ModelCatalog& catalog,
                   std::string fallbackDetail, bool onDevice,
                   const std::optional<std::string>& standIn = std::nullopt) {
    if (id) {
        if (auto entry = catalog.model(*id)) return {std::move(role), entry->title, modelDetail(*entry)};
        // A model the catalog does not know is named as the plan names it.
        return {std::move(role), *id, ""};
    }
    if (onDevice) return {std::move(role), "Apple Intelligence", std::move(fallbackDetail)};
    if (standIn) return {std::move(role), modelTitle(*standIn, catalog), "주 모델이 함께 맡음"};
    return {std::move(role), "없음", "계획에 없음"};
}

} // namespace

long long wholeGiB(int64_t bytes) {
    // Halves up: the remainder counts once it is half a GiB or more.
    long long whole = bytes / gibibyte;
    int64_t rest = bytes % gibibyte;
    if (rest >= gibibyte / 2) ++whole;
    return whole;
}

MacCardContent
macCardLines(const quarn::MacProfile& profile, const quarn::ModelPlan& plan,
             const std::pair<std::optional<std::string>, std::optional<std::string>>& roleModels,
             const quarn::ModelCatalog& catalog, int64_t voiceMemory, int64_t memoryUsed) {
    MacCardContent card;
    card.product = profile.productLabel() + " · " + profile.chipName();
    // A core count only where the machine publishes one.
    const std::string cores = profile.gpuCores ? std::to_string(*profile.gpuCores) + "코어 · " : "";
    card.rows.push_back({"GPU", cores + "예산 " + quarn::Format::gib(profile.gpuBudgetBytes)});
    card.rows.push_back({"디스크 여유", quarn::Format::size(profile.freeDiskBytes)});
    card.rows.push_back({"Apple Intelligence", profile.appleIntelligence.text()});
    card.appleAvailable = profile.appleIntelligence.isAvailable();
    // The system row names this system; the value is its name and version.
    card.rows.push_back({"Linux", profile.operatingSystem});
    card.rows.push_back({"사용 중 메모리", quarn::Format::gib(memoryUsed) + " / " +
                                               std::to_string(wholeGiB(profile.memoryBytes)) + " GB"});

    card.tierTitle = plan.tierTitle;
    const bool onDevice = profile.appleIntelligence.isAvailable();
    card.models.push_back(roleLine("주 모델", roleModels.first, catalog, "온디바이스", onDevice));
    card.models.push_back(
        roleLine("두 번째 모델", roleModels.second, catalog, "설치 없음", onDevice, roleModels.first));

    std::string fast;
    if (profile.appleIntelligence.isAvailable()) {
        fast = "Apple Intelligence";
    } else {
        auto entry = catalog.model(plan.main);
        fast = entry ? entry->title : plan.main;
    }
    card.models.push_back({"빠른 모델", fast, "온디바이스"});

    auto embed = catalog.model(plan.embed);
    card.models.push_back(
        {"검색", embed ? embed->title : plan.embed, quarn::Format::size(embed ? embed->bytes : 0)});

    // The MLX engines have no build for this platform: the card names them and says they are unavailable.
    const bool mlxRuns = quarn::PlatformEngines::mlxRuns();
    const std::string unavailable = std::string(unavailableDetail);
    if (vel::VoiceEngineChoice::plannedSpeech(voiceMemory)) {
        card.models.push_back({"목소리",
                               voiceMemory <= smallVoiceMemory ? "Qwen3-TTS 0.6B" : "Qwen3-TTS 1.7B",
                               mlxRuns ? "MLX · 온디바이스" : unavailable});
    } else {
        card.models.push_back(
            {"목소리", "Fish Audio Drama 3", mlxRuns ? "MLX · Built with Fish Audio" : unavailable});
    }
    if (voiceMemory > smallVoiceMemory) {
        card.models.push_back({"받아쓰기", "Qwen3-ASR 1.7B", mlxRuns ? "MLX · 온디바이스" : unavailable});
    } else {
        // The system's recognizer, where it knows Korean; the storage page says the same.
        card.models.push_back({"받아쓰기", "Apple 음성 인식",
                               vel::SpeechAssets::locale() ? "온디바이스" : std::string(noKoreanDictation)});
    }
    card.reasons = plan.reasons;
    return card;
}

} // namespace dravik
