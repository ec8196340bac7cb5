/*
 * Maps a finding's risk text to a colour and builds the headings and the per-risk tally of the
 * contract review screen, comparing risk texts exactly.
 */
#include "Dravik/Model/Screens/ReviewLook.h"

#include <algorithm>

namespace dravik {

SystemColor ReviewLook::riskColor(std::string_view risk) {
    if (risk == "높음") return SystemColor::red;
    if (risk == "중간") return SystemColor::orange;
    if (risk == "낮음") return SystemColor::yellow;
    return SystemColor::green;
}

std::string ReviewLook::negotiationHeading(std::string_view party) {
    return "협상 포인트 (" + std::string(party) + " 입장)";
}

std::vector<std::pair<std::string, int>> ReviewLook::legend(const std::vector<vel::ReviewFinding>& findings) {
    std::vector<std::pair<std::string, int>> entries;
    // A level without findings keeps its entry with a count of 0. A finding whose risk is none of
    // these levels is counted nowhere, so the counts may add up to less than the findings.
    for (const auto& level : vel::ReviewRun::riskLevels()) {
        const auto count =
            std::count_if(findings.begin(), findings.end(),
                          [&level](const vel::ReviewFinding& finding) { return finding.risk == level; });
        entries.emplace_back(level, static_cast<int>(count));
    }
    return entries;
}

std::string ReviewLook::legendText(const std::pair<std::string, int>& entry) {
    return entry.first + " " + std::to_string(entry.second);
}

} // namespace dravik
