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

// What in `data` lies outside the form of the sample data and would make a figure meaningless: an open
// day whose date is no "yyyy-MM-dd" date or whose weekday is outside 1 … 7, a last month without a cost
// record. One Korean sentence each, without the file's name; empty for well-formed data.
std::vector<std::string> problems(const ClinicData& data);

} // namespace ClinicReport

} // namespace vel
