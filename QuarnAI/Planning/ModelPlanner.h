#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuarnAI/Planning/ModelPlan.h"

namespace quarn {

struct MacProfile;
struct ModelCatalog;
struct ModelInfo;

// Chooses the local models for a machine: its memory tier, stepped down for the GPU budget and the disk.
struct ModelPlanner {
    // Added once to every disk-need sum.
    static constexpr int64_t reserveBytes = 1'200'000'000;
    // The largest share of the GPU budget that the main model may fill.
    static constexpr double gpuShare = 0.6;
    // The disk need is multiplied by it before it is compared with the free space.
    static constexpr double diskMargin = 1.1;

    // Pure: reads no files and cannot fail.
    static ModelPlan plan(const MacProfile& profile, const ModelCatalog& catalog,
                          const std::set<std::string>& installed, std::chrono::system_clock::time_point now);

    // embed, main, then second when present; duplicates stay.
    static std::vector<std::string> planModelIDs(const std::string& embed, const std::string& main,
                                                 const std::optional<std::string>& second);
    // The reserve plus the bytes of every listed id not installed (unknown ids add 0), saturating.
    static int64_t diskNeed(const std::vector<std::string>& ids, const std::set<std::string>& installed,
                            const std::vector<ModelInfo>& models);
};

} // namespace quarn
