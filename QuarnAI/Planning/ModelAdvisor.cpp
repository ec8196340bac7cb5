/*
 * Picks the local model that suits a machine best and words the result in Korean. `recommend`
 * walks the catalog, pairs each usable entry with its memory fit and an estimated first-answer
 * time, and keeps the best by a fixed order of criteria. The estimate scales a time from the
 * catalog by GPU cores and chip generation. When nothing can be recommended, the `noFitMessage`
 * overloads supply the text.
 */
#include "QuarnAI/Planning/ModelAdvisor.h"

#include <algorithm>

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Core/ByteMath.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/KoreanParticle.h"
#include "QuarnSupport/Unicode.h"

namespace quarn {

namespace {

// An unknown time does not count as slow, nor does one exactly at the limit.
bool isSlow(const ModelAdvisor::Candidate& candidate) {
    return candidate.seconds && *candidate.seconds > ModelAdvisor::slowFirstAnswerSeconds;
}

// True when `a` is strictly better than `b`; the first difference decides.
bool isBetter(const ModelAdvisor::Candidate& a, const ModelAdvisor::Candidate& b) {
    // `recommend` has already dropped `tooBig`, so a comfortable fit beats a tight one here.
    if (a.fit != b.fit) return a.fit == ModelFit::fits;
    if (isSlow(a) != isSlow(b)) return !isSlow(a);
    bool aMLX = a.entry.kind == ModelKind::mlx;
    bool bMLX = b.entry.kind == ModelKind::mlx;
    if (aMLX != bMLX) return aMLX;
    auto aNeed = a.entry.estimatedPeakBytes();
    auto bNeed = b.entry.estimatedPeakBytes();
    // With all else equal, the model with the larger estimated memory peak wins.
    if (aNeed != bNeed) return aNeed > bNeed;
    // UTF-8 byte order is scalar-value order.
    return Unicode::nfc(a.entry.name) < Unicode::nfc(b.entry.name);
}

} // namespace

std::optional<ModelRecommendation>
ModelAdvisor::recommend(const MacProfile& profile, const ModelCatalog& catalog,
                        const std::function<bool(const ModelCatalogEntry&)>& excluding) {
    std::optional<Candidate> best;
    for (auto& entry : catalog.entries()) {
        // An empty `excluding` function excludes nothing; calling it unchecked would throw.
        if (!entry.verified || (excluding && excluding(entry))) continue;
        Candidate candidate{entry, ModelFit::forPeak(entry.estimatedPeakBytes(), profile.gpuBudgetBytes),
                            estimateFirstAnswerSeconds(entry, profile)};
        if (candidate.fit == ModelFit::tooBig) continue;
        // `isBetter` is strict, so on a complete tie the earlier catalog entry stays.
        if (!best || isBetter(candidate, *best)) best = std::move(candidate);
    }
    if (!best) return std::nullopt;
    auto text = message(best->entry, best->fit, best->seconds, profile);
    return ModelRecommendation{best->entry, best->fit, best->seconds, std::move(text)};
}

std::optional<int64_t> ModelAdvisor::estimateFirstAnswerSeconds(const ModelCatalogEntry& entry,
                                                                const MacProfile& profile) {
    if (!entry.firstAnswerSeconds || *entry.firstAnswerSeconds < 1) return std::nullopt;
    // An unknown core count uses the reference count, which cancels out below. A count under 1 is
    // raised to 1 to keep the division valid.
    int64_t cores = profile.gpuCores ? std::max<int64_t>(*profile.gpuCores, 1) : referenceGPUCores;
    double factor = speedFactor(profile.chipInfo().generation);
    // For a catalog time of 120 seconds, twice the reference cores and generation 4, this is 120 /
    // 2 / 1.7, about 35.3, which rounds to 35. The result is never below 1.
    double estimate = static_cast<double>(*entry.firstAnswerSeconds) *
                      static_cast<double>(referenceGPUCores) / static_cast<double>(cores) / factor;
    return std::max<int64_t>(ByteMath::roundToInt64(estimate), 1);
}

// Divides the estimate, so a larger factor means a faster chip. An unknown generation counts as
// the first, and everything from 5 up shares the last value.
double ModelAdvisor::speedFactor(std::optional<int64_t> generation) {
    if (!generation || *generation <= 1) return 1.0;
    switch (*generation) {
    case 2:
        return 1.2;
    case 3:
        return 1.4;
    case 4:
        return 1.7;
    default:
        return 2.2;
    }
}

std::string ModelAdvisor::firstAnswerText(int64_t seconds) {
    if (seconds < 60) return "1분 안";
    // Rounds to the nearest minute: 89 seconds gives 1 and 90 gives 2.
    return "약 " + std::to_string(ByteMath::roundToInt64(static_cast<double>(seconds) / 60.0)) + "분";
}

// The download size is in units of 1e9 bytes while the memory in `chipName` is in GiB, so
// 5,368,709,120 bytes reads "5.4 GB".
std::string ModelAdvisor::message(const ModelCatalogEntry& entry, ModelFit fit,
                                  std::optional<int64_t> seconds, const MacProfile& profile) {
    // The process locale may write a decimal comma; the sentence always has "5.2 GB".
    std::string size = Format::decimal(static_cast<double>(entry.sizeBytes) / 1e9, 1) + " GB";
    std::string text = "이 컴퓨터(" + profile.chipName() + ")에 맞는 모델을 골랐어요 — " + entry.title + ". ";
    text += "약 " + withParticle(size, Particle::object) + " 받고";
    if (seconds) {
        text += ", 첫 답까지 " + firstAnswerText(*seconds) + " 걸려요.";
    } else {
        // Without an estimate the sentence closes right after the download clause, so the ending
        // differs from the branch above.
        text += "요.";
    }
    if (fit == ModelFit::tight) text += " 메모리가 빠듯해서 다른 앱을 많이 열면 느려질 수 있어요.";
    return text;
}

std::string ModelAdvisor::noFitMessage(const MacProfile& profile, const ModelCatalog& catalog) {
    const auto& entries = catalog.entries();
    // `recommend` considers verified entries only, so this tells a catalog with nothing to offer
    // from one whose models are too heavy.
    const bool anyVerified = std::any_of(entries.begin(), entries.end(),
                                         [](const ModelCatalogEntry& entry) { return entry.verified.has_value(); });
    if (anyVerified) return noFitMessage(profile);
    // Nothing was measured, so nothing is known to be too heavy either.
    return "이 컴퓨터(" + profile.chipName() +
           ")에서 확인한 로컬 모델이 카탈로그에 아직 없어요. 클라우드 모델을 연결하는 게 좋아요.";
}

std::string ModelAdvisor::noFitMessage(const MacProfile& profile) {
    return "이 컴퓨터(" + profile.chipName() +
           ")에는 지금 확인한 로컬 모델이 버거워요. 클라우드 모델을 연결하는 게 좋아요.";
}

} // namespace quarn
