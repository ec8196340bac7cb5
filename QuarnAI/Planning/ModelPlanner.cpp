/*
 * Picks a tier from the rounded memory size and walks it down through tierBelow under two limits
 * in a fixed order: first the GPU budget, then the disk, where the second model is dropped before
 * the main one. Changes add Korean sentences to one list, so the order of the steps is the order
 * the user reads. When no lower tier is left, a walk simply stops and the plan keeps the tier it
 * has reached; planning never fails for lack of room.
 */
#include "QuarnAI/Planning/ModelPlanner.h"

#include "QuarnAI/Catalog/ModelCatalog.h"
#include "QuarnAI/Core/ByteMath.h"
#include "QuarnAI/Planning/MacProfile.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/KoreanParticle.h"

namespace quarn {

namespace {

// Falls back to the id, so a sentence can still name a model the catalog does not list.
std::string titleOf(const ModelCatalog& catalog, const std::string& id) {
    if (auto info = catalog.model(id)) return info->title;
    return id;
}

// Works in double, so a need that has saturated at the 64-bit limit can still be multiplied
// without integer overflow.
double withMargin(int64_t need) {
    return static_cast<double>(need) * ModelPlanner::diskMargin;
}

} // namespace

std::vector<std::string> ModelPlanner::planModelIDs(const std::string& embed, const std::string& main,
                                                    const std::optional<std::string>& second) {
    std::vector<std::string> ids{embed, main};
    if (second) ids.push_back(*second);
    return ids;
}

// The reserve is counted even when every model is installed, so the result never falls below it.
int64_t ModelPlanner::diskNeed(const std::vector<std::string>& ids, const std::set<std::string>& installed,
                               const std::vector<ModelInfo>& models) {
    int64_t need = reserveBytes;
    for (const auto& id : ids) {
        if (installed.contains(id)) continue;
        for (const auto& info : models) {
            if (info.id != id) continue;
            need = ByteMath::saturatingAdd(need, info.bytes);
            break;
        }
    }
    return need;
}

ModelPlan ModelPlanner::plan(const MacProfile& profile, const ModelCatalog& catalog,
                             const std::set<std::string>& installed,
                             std::chrono::system_clock::time_point now) {
    auto found = catalog.tierForMemoryGB(MacProfile::roundedGB(profile.memoryBytes));
    // Without a tier there is nothing to step down, so the embed model also stands in as main and
    // none of the checks below run.
    if (!found) {
        return ModelPlan{"none",        "-",  catalog.embed,          std::nullopt,
                         catalog.embed, 8192, {"등급표가 비어 있다"}, now};
    }
    ModelTier tier = *found;
    std::vector<std::string> reasons;

    // The main model must leave room in the GPU budget; each step down is one tier. Tiers that share a
    // main model give it up once, said once. A machine without a GPU of its own keeps the budget in memory.
    const std::string budget = profile.gpuCores ? "GPU 메모리 예산(" : "모델에 쓸 메모리 예산(";
    // Id of the main model refused last; it keeps neighbouring tiers with the same main model from
    // repeating the sentence.
    std::string given;
    for (;;) {
        auto main = catalog.model(tier.main);
        // An unlisted model or an unknown budget cannot be judged, so the tier stays. With a
        // budget of 16 GB the limit is 9.6 GB: a main model of 10 GB steps down, one of 9 GB ends
        // the loop.
        if (!main || profile.gpuBudgetBytes < 1) break;
        if (static_cast<double>(main->bytes) <= gpuShare * static_cast<double>(profile.gpuBudgetBytes)) break;
        auto lower = catalog.tierBelow(tier);
        if (!lower) break;
        if (main->id != given)
            reasons.push_back(withParticle(main->title, Particle::topic) + " 이 컴퓨터의 " + budget +
                              Format::gib(profile.gpuBudgetBytes) + ")에 비해 커서 한 등급 낮췄어요");
        given = main->id;
        tier = *lower;
    }

    // Taken from the tier the GPU walk ended on. The disk walk below changes only the tier, so a
    // lower tier's second model is not picked up. The lambda holds this variable by reference, so
    // resetting it lowers every later need.
    std::optional<std::string> second = tier.second;
    auto needFor = [&](const ModelTier& current) {
        return diskNeed(planModelIDs(catalog.embed, current.main, second), installed, catalog.models);
    };

    // Zero or less means the free space is unknown, and the disk then changes nothing.
    if (profile.freeDiskBytes >= 1) {
        // Say the reserve is 1.2 GB, embed 1, main 5 and second 4: the need is 11.2 * 1.1 = 12.32
        // GB. With 10 GB free the second model goes, which leaves 7.2 * 1.1 = 7.92 GB, and the
        // main model stays.
        auto freeDisk = static_cast<double>(profile.freeDiskBytes);
        // The second model goes first, before any main model is given up.
        if (withMargin(needFor(tier)) > freeDisk && second) {
            // Apple Intelligence stands in for the second model only where it is available.
            reasons.push_back("디스크 여유(" + Format::size(profile.freeDiskBytes) + ")가 모자라 " +
                              (profile.appleIntelligence.isAvailable()
                                   ? std::string("두 번째 모델 대신 Apple Intelligence를 써요")
                                   : std::string("두 번째 모델을 받지 않아요")));
            second.reset();
        }
        for (;;) {
            if (withMargin(needFor(tier)) <= freeDisk) break;
            auto lower = catalog.tierBelow(tier);
            if (!lower) break;
            reasons.push_back("디스크 여유가 모자라 " + titleOf(catalog, tier.main) + " 대신 " +
                              withParticle(titleOf(catalog, lower->main), Particle::object) + " 골랐어요");
            tier = *lower;
        }
        // Computed again because the tier may have changed. It still exceeds the free space only
        // when the walk ran out of lower tiers; the plan is returned anyway and tells the user how
        // much is needed.
        double need = withMargin(needFor(tier));
        if (freeDisk < need) {
            reasons.push_back("디스크 여유가 모자라요 — 약 " +
                              withParticle(Format::size(ByteMath::truncateToInt64(need)), Particle::subject) +
                              " 필요해요");
        }
    }

    // Comes after both walks, so it names the final main model. It also covers a tier that had no
    // second model from the start.
    if (!second && !profile.appleIntelligence.isAvailable()) {
        reasons.push_back("Apple Intelligence를 쓸 수 없어 두 번째 의견도 " +
                          withParticle(titleOf(catalog, tier.main), Particle::subject) + " 맡아요");
    }
    return ModelPlan{tier.id,       tier.title,   tier.main,          second,
                     catalog.embed, tier.context, std::move(reasons), now};
}

} // namespace quarn
