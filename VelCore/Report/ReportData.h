#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "VelCore/Catalog/RawValue.h"

namespace vel {

// The span a business report covers.
enum class ReportPeriod { daily, weekly, monthly };

template <> struct EnumNames<ReportPeriod> {
    static constexpr std::string_view names[] = {"daily", "weekly", "monthly"};
};

// Every period, in case order.
const std::array<ReportPeriod, 3>& allReportPeriods();
// Exactly "daily", "weekly" or "monthly"; nothing for any other text ("Monthly" included).
std::optional<ReportPeriod> reportPeriod(std::string_view raw);
// "일간", "주간", "월간".
std::string_view periodTitle(ReportPeriod period);

// One key figure, shown as a tile; its title is its identity within a report.
struct KPI {
    enum class Trend { up, down, flat };

    std::string title{};
    // Already formatted with its unit ("4,611만원", "12건", "11.9%").
    std::string value{};
    // The change against what the figure is compared with; absent when it is compared with nothing.
    std::optional<std::string> delta{};
    Trend trend = Trend::flat;
    // True when a rise is good news.
    bool upIsGood = false;

    bool operator==(const KPI&) const = default;
};

template <> struct EnumNames<KPI::Trend> {
    static constexpr std::string_view names[] = {"up", "down", "flat"};
};

struct ChartSpec {
    enum class Kind { bar, line };

    // With the unit in brackets ("월별 매출 (만원)"); the chart's identity.
    std::string title{};
    Kind kind = Kind::bar;
    // Oldest first.
    std::vector<std::string> labels{};
    // One value per label, by series name.
    std::map<std::string, std::vector<double>> series{};
    std::string unit{};
    // The last point is the current period.
    bool emphasizesLast = false;

    bool operator==(const ChartSpec&) const = default;
};

template <> struct EnumNames<ChartSpec::Kind> {
    static constexpr std::string_view names[] = {"bar", "line"};
};

struct TableSpec {
    std::string title{};
    std::vector<std::string> columns{};
    // Cell texts in column order.
    std::vector<std::vector<std::string>> rows{};
    // Row index → why the row stands out.
    std::map<int64_t, std::string> flagged{};

    bool operator==(const TableSpec&) const = default;
};

// One computed report. Every number in it was computed by code; only chart values are numbers, the rest is
// display text. The facts are all that language models are given to quote.
struct ReportData {
    std::string title{};
    std::vector<KPI> kpis{};
    std::vector<ChartSpec> charts{};
    std::vector<TableSpec> tables{};
    // "label: values", one line per computed fact, in the calculator's fixed order.
    std::vector<std::string> facts{};
    // The warnings the calculator's rules raised, in rule order.
    std::vector<std::string> flags{};
};

// The order a chart's series are listed and coloured in: as the report's tables list them in their first
// column (a class each, as the class table orders them), any other after them in name order. A chart and a
// table never order one set of names differently.
std::vector<std::string> seriesOrder(const ChartSpec& chart, const std::vector<TableSpec>& tables);

// The change of `current` against `base` as "+4.6%", "-12.0%" or "+0.0%" (0 % when the base is 0). A
// small drop keeps its minus sign ("-0.0%"). The point is always ".".
std::string changeText(double current, double base);
// Flat against a base of 0 or for a change below 1 %; otherwise down when current ≤ base, else up.
KPI::Trend changeTrend(double current, double base);

void to_json(nlohmann::json& json, ReportPeriod period);
void from_json(const nlohmann::json& json, ReportPeriod& period);
void to_json(nlohmann::json& json, KPI::Trend trend);
void from_json(const nlohmann::json& json, KPI::Trend& trend);
void to_json(nlohmann::json& json, ChartSpec::Kind kind);
void from_json(const nlohmann::json& json, ChartSpec::Kind& kind);
// Absent deltas are left out; `flagged` is an object keyed by the row index's decimal text.
void to_json(nlohmann::json& json, const KPI& kpi);
void from_json(const nlohmann::json& json, KPI& kpi);
void to_json(nlohmann::json& json, const ChartSpec& chart);
void from_json(const nlohmann::json& json, ChartSpec& chart);
void to_json(nlohmann::json& json, const TableSpec& table);
void from_json(const nlohmann::json& json, TableSpec& table);
void to_json(nlohmann::json& json, const ReportData& report);
void from_json(const nlohmann::json& json, ReportData& report);

} // namespace vel

template <> struct std::hash<vel::KPI> { size_t operator()(const vel::KPI& kpi) const noexcept; };
template <> struct std::hash<vel::ChartSpec> {
    size_t operator()(const vel::ChartSpec& chart) const noexcept;
};
template <> struct std::hash<vel::TableSpec> {
    size_t operator()(const vel::TableSpec& table) const noexcept;
};
template <> struct std::hash<vel::ReportPeriod> {
    size_t operator()(vel::ReportPeriod period) const noexcept {
        return std::hash<std::string_view>()(vel::rawValue(period));
    }
};
