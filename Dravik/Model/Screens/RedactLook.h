#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "VelCore/Flows/RedactPIIRules.h"

namespace dravik {

// One stretch of the redaction screen's document drawn highlighted, in UTF-16 units (the widgets' unit).
struct HighlightRun {
    size_t begin = 0;
    size_t end = 0;
    // The span whose finder colours it.
    size_t span = 0;

    bool operator==(const HighlightRun&) const = default;
};

// The redaction screen's rules.
struct RedactLook {
    RedactLook() = delete;

    // Every occurrence of each span's text, searched from the start; where occurrences of several spans
    // overlap, the later span in the list owns the overlap. An empty span marks nothing. Runs in text order.
    static std::vector<HighlightRun> highlights(std::string_view text,
                                                const std::vector<vel::PIISpan>& spans);
    // The rules' finder is drawn blue, any other in the scenario's tint.
    static bool isRuleFinder(std::string_view by) { return by == vel::PIIRules::byRules; }
    static int countBy(const std::vector<vel::PIISpan>& spans, std::string_view by);
};

} // namespace dravik
