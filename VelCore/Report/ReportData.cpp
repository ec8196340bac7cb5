/*
 * Gives the report's data types their JSON form and hashes, and holds the shared rules for
 * ordering chart series and wording changes. Each to_json has a from_json that reads the same
 * keys, so a key must be changed in both. A report is written and read through the conversions of
 * its KPIs, charts and tables, which in turn use those of the enums. Reading checks as it goes and
 * throws a FieldError for an unknown enum value or a bad row number.
 */
#include "VelCore/Report/ReportData.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/HashCombine.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/Format.h"

namespace vel {

namespace fields = quarn::JSONFields;

namespace {

template <NamedEnum Enum> Enum reportEnumFromJSON(const nlohmann::json& json) {
    // The type is tested first because get_ref throws the JSON library's own exception for a value
    // that is not a string, and callers expect a FieldError.
    if (!json.is_string()) throw fields::wrongType("string", json);
    const auto& raw = json.get_ref<const std::string&>();
    if (auto value = enumFromRawValue<Enum>(raw)) return *value;
    throw fields::FieldError("", "알 수 없는 값 \"" + raw + "\"");
}

// 0.0 and -0.0 compare equal, so they hash alike.
size_t chartValueHash(double value) {
    return std::hash<double>()(value == 0.0 ? 0.0 : value);
}

} // namespace

const std::array<ReportPeriod, 3>& allReportPeriods() {
    static const std::array<ReportPeriod, 3> periods{ReportPeriod::daily, ReportPeriod::weekly,
                                                     ReportPeriod::monthly};
    return periods;
}

std::optional<ReportPeriod> reportPeriod(std::string_view raw) {
    // Unknown text gives nullopt here, whereas the JSON reader above throws for it.
    return enumFromRawValue<ReportPeriod>(raw);
}

std::string_view periodTitle(ReportPeriod period) {
    switch (period) {
    case ReportPeriod::daily:
        return "일간";
    case ReportPeriod::weekly:
        return "주간";
    case ReportPeriod::monthly:
        return "월간";
    }
    // Reached only by a value outside the enumerators. Without a default case, a compiler can warn
    // when a new period has no title.
    return "";
}

// Names found in the first column of the tables come first, in table and row order, so that chart
// and tables list them alike; the remaining series follow. With series a, b and c and rows
// starting with c, x and a, the result is c, a, b: x is no series and is dropped.
std::vector<std::string> seriesOrder(const ChartSpec& chart, const std::vector<TableSpec>& tables) {
    std::vector<std::string> names;
    auto add = [&](const std::string& name) {
        // Both tests matter: the first skips row headings that are no series, the second keeps a
        // name once when several rows or the final pass repeat it.
        if (chart.series.count(name) && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    };
    for (const auto& table : tables)
        for (const auto& row : table.rows)
            if (!row.empty()) add(row.front());
    // The map keeps the rest in byte order, which for UTF-8 is code-point order.
    for (const auto& [name, values] : chart.series)
        add(name);
    return names;
}

std::string changeText(double current, double base) {
    // No change reads "+0.0%" also against a negative base, where 0 ÷ base would be -0.
    const double percent = base == 0 || current == base ? 0 : (current - base) / base * 100;
    const std::string number = quarn::Format::decimal(percent, 1);
    // The sign comes from the comparison, not from the rounded figure, so -0.04 % reads "-0.0%"; a number
    // with a minus sign of its own (against a negative base) takes no "+" in front of it.
    const std::string sign = base <= current && !number.starts_with('-') ? "+" : "";
    return sign + number + "%";
}

KPI::Trend changeTrend(double current, double base) {
    if (base == 0) return KPI::Trend::flat;
    // Changes under 1% of the base count as flat in either direction: 100.9 against 100 is flat,
    // 102 is up. fabs covers the whole quotient, so a negative base works too.
    if (std::fabs((current - base) / base) < 0.01) return KPI::Trend::flat;
    // The direction comes from comparing the two values, since the quotient changes sign with a
    // negative base: -50 against -100 gives -0.5 but is up.
    return current <= base ? KPI::Trend::down : KPI::Trend::up;
}

void to_json(nlohmann::json& json, ReportPeriod period) {
    // Writes the same raw value that reportEnumFromJSON looks up, so changing an enumerator's raw
    // value makes JSON written before unreadable.
    json = rawValue(period);
}

void from_json(const nlohmann::json& json, ReportPeriod& period) {
    period = reportEnumFromJSON<ReportPeriod>(json);
}

void to_json(nlohmann::json& json, KPI::Trend trend) {
    json = rawValue(trend);
}

void from_json(const nlohmann::json& json, KPI::Trend& trend) {
    trend = reportEnumFromJSON<KPI::Trend>(json);
}

void to_json(nlohmann::json& json, ChartSpec::Kind kind) {
    json = rawValue(kind);
}

void from_json(const nlohmann::json& json, ChartSpec::Kind& kind) {
    kind = reportEnumFromJSON<ChartSpec::Kind>(json);
}

void to_json(nlohmann::json& json, const KPI& kpi) {
    json = {{"title", kpi.title}, {"value", kpi.value}, {"trend", kpi.trend}, {"upIsGood", kpi.upIsGood}};
    // A KPI without a delta writes no such member, which is why the reader takes it as optional
    // while requiring the others.
    if (kpi.delta) json["delta"] = *kpi.delta;
}

void from_json(const nlohmann::json& json, KPI& kpi) {
    // Members are assigned one after another, here and in the other readers, so a throw midway
    // leaves the target partly filled; use it only after a normal return.
    fields::requireObject(json);
    kpi.title = fields::requiredString(json, "title");
    kpi.value = fields::requiredString(json, "value");
    kpi.delta = fields::optionalString(json, "delta");
    kpi.trend = fields::required<KPI::Trend>(json, "trend");
    kpi.upIsGood = fields::required<bool>(json, "upIsGood");
}

void to_json(nlohmann::json& json, const ChartSpec& chart) {
    json = {{"title", chart.title},   {"kind", chart.kind}, {"labels", chart.labels},
            {"series", chart.series}, {"unit", chart.unit}, {"emphasizesLast", chart.emphasizesLast}};
}

void from_json(const nlohmann::json& json, ChartSpec& chart) {
    fields::requireObject(json);
    chart.title = fields::requiredString(json, "title");
    chart.kind = fields::required<ChartSpec::Kind>(json, "kind");
    chart.labels = fields::required<std::vector<std::string>>(json, "labels");
    chart.series = fields::required<std::map<std::string, std::vector<double>>>(json, "series");
    chart.unit = fields::requiredString(json, "unit");
    chart.emphasizesLast = fields::required<bool>(json, "emphasizesLast");
}

void to_json(nlohmann::json& json, const TableSpec& table) {
    // Starts as an explicit object so that a table without flagged rows writes {}. A default json
    // value would be null, which does not decode as the map the reader requires.
    nlohmann::json flagged = nlohmann::json::object();
    for (const auto& [row, note] : table.flagged)
        flagged[std::to_string(row)] = note;
    json = {{"title", table.title}, {"columns", table.columns}, {"rows", table.rows}, {"flagged", flagged}};
}

void from_json(const nlohmann::json& json, TableSpec& table) {
    fields::requireObject(json);
    table.title = fields::requiredString(json, "title");
    table.columns = fields::required<std::vector<std::string>>(json, "columns");
    table.rows = fields::required<std::vector<std::vector<std::string>>>(json, "rows");
    const auto notes = fields::required<std::map<std::string, std::string>>(json, "flagged");
    // The target may already hold notes, and the loop only adds or overwrites single rows.
    table.flagged.clear();
    for (const auto& [key, note] : notes) {
        int64_t row = 0;
        const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), row);
        // The whole key must be one non-negative number. "12x" stops before the end, an empty key
        // or one too large for 64 bits sets the error, and "-1" parses but is below zero.
        if (error != std::errc() || end != key.data() + key.size() || row < 0)
            throw fields::FieldError("flagged", "행 번호가 아니다: \"" + key + "\"");
        table.flagged[row] = note;
    }
}

void to_json(nlohmann::json& json, const ReportData& report) {
    json = {{"title", report.title},   {"kpis", report.kpis},   {"charts", report.charts},
            {"tables", report.tables}, {"facts", report.facts}, {"flags", report.flags}};
}

void from_json(const nlohmann::json& json, ReportData& report) {
    fields::requireObject(json);
    report.title = fields::requiredString(json, "title");
    report.kpis = fields::requiredList<KPI>(json, "kpis", "title");
    report.charts = fields::requiredList<ChartSpec>(json, "charts", "title");
    report.tables = fields::requiredList<TableSpec>(json, "tables", "title");
    report.facts = fields::required<std::vector<std::string>>(json, "facts");
    report.flags = fields::required<std::vector<std::string>>(json, "flags");
}

} // namespace vel

size_t std::hash<vel::KPI>::operator()(const vel::KPI& kpi) const noexcept {
    return quarn::hashFields(kpi.title, kpi.value, kpi.delta, static_cast<int>(kpi.trend), kpi.upIsGood);
}

size_t std::hash<vel::ChartSpec>::operator()(const vel::ChartSpec& chart) const noexcept {
    size_t seed = quarn::hashFields(chart.title, static_cast<int>(chart.kind), chart.labels, chart.unit,
                                    chart.emphasizesLast);
    // A map iterates in key order, so the hash does not depend on the order entries were made in.
    for (const auto& [name, values] : chart.series) {
        quarn::hashCombine(seed, name);
        // The length marks where one series' values end and the next name begins, and lets an
        // empty series count as well.
        quarn::hashCombine(seed, values.size());
        for (double value : values)
            quarn::hashCombine(seed, vel::chartValueHash(value));
    }
    return seed;
}

size_t std::hash<vel::TableSpec>::operator()(const vel::TableSpec& table) const noexcept {
    size_t seed = quarn::hashFields(table.title, table.columns, table.rows);
    for (const auto& [row, note] : table.flagged) {
        // The row goes in along with its note, so the same note on another row gives the hash
        // different input.
        quarn::hashCombine(seed, row);
        quarn::hashCombine(seed, note);
    }
    return seed;
}
