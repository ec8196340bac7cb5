#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VelCore/Report/ReportData.h"
#include "VelCore/Samples/ClinicData.h"

namespace vel {

// The dental clinic's business report: the latest open day, the seven calendar days up to it, or its month
// against the calendar month before with break-even and three warning rules. Windows are taken by date,
// whatever the order of the days in the file. `build` is pure: any thread, throws nothing.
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

// What breaks the file's shape: `org` seen as written; `days` not empty and with an open day, each a real
// date once, its weekday the date's, every count and amount within its bound (RecordShape), no more
// no-shows than bookings, no more new patients or treatments of a kind than visits; `costs` each a real
// "yyyy-MM" once, amounts within the bound, one for the report month. The first problem, naming the record
// ("days[394].date '2026-02-30': 없는 날짜다"), with "(외 N건)" for the rest; empty when none.
std::vector<std::string> problems(const ClinicData& data);

// "clinic.json" as its shape allows (RecordFile::read): only declared members, each once, and no problem.
// Throws QuarnError naming the file and the record.
ClinicData read(const std::filesystem::path& file);

} // namespace ClinicReport

} // namespace vel
