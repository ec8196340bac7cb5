#pragma once

#include <map>
#include <string>
#include <vector>

#include "VelCore/Report/ReportData.h"
#include "VelCore/Samples/ClinicData.h"

namespace vel {

// The dental clinic's business report: the last open day, the seven calendar days up to it, or the last
// month against the one before with break-even and three warning rules. Pure: any thread, throws nothing.
namespace ClinicReport {

// "데이터 없음" with five empty lists when no day is open.
ReportData build(const ClinicData& data, ReportPeriod period);

// Month key ("yyyy-MM", the date's first seven characters) → its days, each list in input order.
std::map<std::string, std::vector<ClinicDay>> daysByMonth(const std::vector<ClinicDay>& days);

// {"작년 같은 달 매출: " + the month's revenue}.
std::vector<std::string> lastYearFact(const std::string& month,
                                      const std::map<std::string, std::vector<ClinicDay>>& byMonth);

// The month's no-shows per booked appointment (at least 1), × 100.
double noShowPercent(const std::string& month, const std::map<std::string, std::vector<ClinicDay>>& byMonth);

// What breaks the file's shape: `days` not empty and with an open day, each a real date once, its weekday
// the date's, every count and amount within its bound (RecordShape), no more no-shows than bookings;
// `costs` each a real "yyyy-MM" once, amounts within the bound, one for the report month. The first
// problem, naming the record ("days[394].date '2026-02-30': 없는 날짜다"), with "(외 N건)" for the rest;
// empty when none.
std::vector<std::string> problems(const ClinicData& data);

} // namespace ClinicReport

} // namespace vel
