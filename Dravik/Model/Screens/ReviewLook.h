#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dravik/Model/Visual/SymbolNames.h"
#include "VelCore/Flows/ReviewFlow.h"

namespace dravik {

// The contract review screen's rules.
struct ReviewLook {
    ReviewLook() = delete;

    // "높음" red, "중간" orange, "낮음" yellow, any other text green.
    static SystemColor riskColor(std::string_view risk);
    // A clause's pill is filled only for the highest risk.
    static bool fillsClausePill(std::string_view risk) { return risk == "높음"; }
    static std::string negotiationHeading(std::string_view party);
    // One entry a risk level, in the run's order, with the number of findings of exactly that risk.
    static std::vector<std::pair<std::string, int>> legend(const std::vector<vel::ReviewFinding>& findings);
    // "높음 2"
    static std::string legendText(const std::pair<std::string, int>& entry);
    // Where the negotiation points will be, until they are written.
    static constexpr const char* summaryPlaceholder = "검토가 끝나면 우선순위대로 정리합니다";
};

} // namespace dravik
