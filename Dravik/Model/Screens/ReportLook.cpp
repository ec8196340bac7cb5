/*
 * Holds the wording and drawing rules of the report screen: headings, KPI trends, chart marks and
 * the opinion cards. Each function works only from its arguments and keeps nothing. For an opinion
 * card, opinionBody, opinionSpins and opinionFooter read the same opinion, and the first two must
 * be given the same `stepRunning` to agree with each other.
 */
#include "Dravik/Model/Screens/ReportLook.h"

#include "QuarnAI/Speech/SpeechText.h"
#include "VelCore/Engines/EngineHub.h"

namespace dravik {

std::string reportBadgeText() {
    return "숫자는 프로그램 코드가 계산 · AI는 해석만";
}

std::string reportOpinionsTitle(size_t count) {
    return count > 1 ? "AI 진단 — 같은 숫자, 각자 해석" : "AI 진단";
}

std::string reportComparingText(size_t count) {
    return "주 모델이 진단 " + std::to_string(count) + "개를 비교해 공통 지적과 갈린 의견을 정리하는 중…";
}

std::string reportDifferTitle(const std::optional<std::string>& reader) {
    if (!reader) return "의견이 갈린 것";
    return "의견이 갈린 것 — " + *reader + "이 볼 것";
}

// The arrow follows the direction and the tone follows upIsGood, so a rise in a figure that should
// fall gets the up arrow with the bad tone.
TrendLook trendLook(const vel::KPI& kpi) {
    switch (kpi.trend) {
    case vel::KPI::Trend::up:
        return {"arrow.up.right", kpi.upIsGood ? TrendLook::Tone::good : TrendLook::Tone::bad};
    case vel::KPI::Trend::down:
        return {"arrow.down.right", kpi.upIsGood ? TrendLook::Tone::bad : TrendLook::Tone::good};
    case vel::KPI::Trend::flat:
        return {"minus", TrendLook::Tone::neutral};
    }
    return {"minus", TrendLook::Tone::neutral};
}

std::vector<std::string> chartSeriesOrder(const vel::ChartSpec& chart,
                                          const std::vector<vel::TableSpec>& tables) {
    return vel::seriesOrder(chart, tables);
}

// Marks follow the iteration order of chart.series, not the tables' order that chartSeriesOrder
// can give, so match colours to marks by series name and not by position.
std::vector<ChartMark> chartMarks(const vel::ChartSpec& chart) {
    std::vector<ChartMark> marks;
    for (const auto& [name, values] : chart.series) {
        size_t pairs = std::min(values.size(), chart.labels.size());
        for (size_t index = 0; index < pairs; ++index) {
            double opacity = 1.0;
            // Three values with three labels on an emphasizing bar chart get opacities 0.75, 0.75
            // and 1.0. Other chart kinds stay at 1.0 throughout.
            if (chart.kind == vel::ChartSpec::Kind::bar && chart.emphasizesLast && index + 1 != values.size())
                opacity = 0.75;
            marks.push_back({name, chart.labels[index], values[index], opacity});
        }
    }
    return marks;
}

std::string opinionBody(const vel::Opinion& opinion, bool stepRunning,
                        const std::optional<std::string>& retry) {
    // After a failed step an opinion cut off mid-way is no opinion, and one that never started is no longer
    // waiting its turn.
    if (!opinion.done && !stepRunning && retry) {
        const std::string whose = opinion.engine.title.empty() ? "" : opinion.engine.title + "의 ";
        return whose + "의견을 받지 못했어요. " + *retry + " 누르면 다시 묻습니다";
    }
    // Trimming only tests for blank text; the text itself is returned with its spacing intact.
    if (!quarn::SpeechText::trimmed(opinion.text).empty()) return opinion.text;
    if (opinion.waiting && stepRunning) return std::string(vel::EngineHub::oneAtATimeNote);
    return "…";
}

bool opinionSpins(const vel::Opinion& opinion, bool stepRunning) {
    return !opinion.done && stepRunning;
}

// Offsets are bytes of the UTF-8 body, unlike the UTF-16 units of RedactLook::highlights. In "매출
// 120" the number starts at byte 7, giving 7 to 10. Ranges may overlap and need not ascend, since
// they follow the list.
std::vector<std::pair<size_t, size_t>> unverifiedRanges(const std::string& body,
                                                        const std::vector<std::string>& unverified) {
    std::vector<std::pair<size_t, size_t>> ranges;
    for (const auto& number : unverified) {
        if (number.empty()) continue;
        auto at = body.find(number);
        if (at != std::string::npos) ranges.emplace_back(at, at + number.size());
    }
    return ranges;
}

std::optional<std::string> opinionFooter(const vel::Opinion& opinion) {
    if (!opinion.done) return std::nullopt;
    // An empty list on a done opinion is a result of its own and gets a sentence, while an
    // unfinished opinion gets no footer.
    if (opinion.unverified.empty()) return "입력에 없는 숫자 없음";
    std::string joined;
    for (size_t index = 0; index < opinion.unverified.size(); ++index) {
        if (index > 0) joined += ", ";
        joined += opinion.unverified[index];
    }
    return "입력에 없는 숫자 " + std::to_string(opinion.unverified.size()) + "개: " + joined;
}

} // namespace dravik
