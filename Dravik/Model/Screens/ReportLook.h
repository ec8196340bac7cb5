#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "VelCore/Flows/ReportFlow.h"
#include "VelCore/Report/ReportData.h"

namespace dravik {

// Rules of the report screen and its cards, kept apart from the widgets. Any thread.

// The header badge: the numbers come from code, the engines only interpret them.
std::string reportBadgeText();
// The opinions' heading: "같은 숫자, 각자 해석" only over several opinions.
std::string reportOpinionsTitle(size_t count);
// The comparing card's line for `count` opinions.
std::string reportComparingText(size_t count);
// The differing-points card's title, naming the reader when the configuration has one.
std::string reportDifferTitle(const std::optional<std::string>& reader);

// How a KPI's change is drawn: its symbol and whether it is good news (none for a flat figure).
struct TrendLook {
    std::string symbol;
    enum class Tone { good, bad, neutral } tone = Tone::neutral;
    bool operator==(const TrendLook&) const = default;
};
TrendLook trendLook(const vel::KPI& kpi);

// One bar or point of a chart: its series, label, value and opacity.
struct ChartMark {
    std::string series;
    std::string label;
    double value = 0;
    double opacity = 1.0;
    bool operator==(const ChartMark&) const = default;
};
// Series in code-point order of their names, each paired position by position with the labels (the
// shorter list ends it); with `emphasizesLast` on a bar chart only each series' own last bar is opaque.
std::vector<ChartMark> chartMarks(const vel::ChartSpec& chart);
// The series names in the order their colours and the legend give them: the report's tables' order
// (vel::seriesOrder), else code-point order.
std::vector<std::string> chartSeriesOrder(const vel::ChartSpec& chart,
                                          const std::vector<vel::TableSpec>& tables = {});

// The opinion card's body: once the step failed, an opinion that did not finish says it failed and how to
// ask again (`retry`: the bar's button with its particle, "[다시: AI 의견 비교]를"), whatever part of it
// had arrived; else the text, or while it is blank the one-at-a-time note (waiting, while the step still
// runs), else "…".
std::string opinionBody(const vel::Opinion& opinion, bool stepRunning = true,
                        const std::optional<std::string>& retry = std::nullopt);
// Whether the card's spinner turns: the opinion is not final and its step still runs.
bool opinionSpins(const vel::Opinion& opinion, bool stepRunning);
// Byte ranges [begin, end) of the first occurrence of each unverified number in `body`, in list order;
// numbers that do not occur mark nothing.
std::vector<std::pair<size_t, size_t>> unverifiedRanges(const std::string& body,
                                                        const std::vector<std::string>& unverified);
// The footer of a done opinion; none while it is not done.
std::optional<std::string> opinionFooter(const vel::Opinion& opinion);

} // namespace dravik
