#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "VelCore/Report/ReportData.h"
#include "VelCore/Samples/KoreanCalendar.h"

namespace reportcalc {

// The weekday number (1 = Sunday) of a "yyyy-MM-dd" date.
inline int64_t weekdayOf(const std::string& date) {
    return vel::KoreanCalendar::weekday(*vel::KoreanCalendar::date(date));
}

// The KPI titled `title`, or nothing.
inline std::optional<vel::KPI> kpi(const vel::ReportData& report, const std::string& title) {
    for (const auto& item : report.kpis) {
        if (item.title == title) return item;
    }
    return std::nullopt;
}

inline bool isEmptyReport(const vel::ReportData& report) {
    return report.kpis.empty() && report.charts.empty() && report.tables.empty() && report.facts.empty() &&
           report.flags.empty();
}

// Puts a machine time zone in force while it lives.
class TimeZone {
  public:
    explicit TimeZone(const char* zone) {
        if (const char* current = std::getenv("TZ")) previous_ = current;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

  private:
    std::optional<std::string> previous_;
};

} // namespace reportcalc
