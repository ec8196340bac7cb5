#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VelCore/Report/ReportData.h"
#include "VelCore/Samples/AcademyData.h"

namespace vel {

// The academy's operations report: each class's attendance and scores in the first month of the data
// against the last, the last month's tuition payments and the fixed costs. Every period gives the same
// report. Pure: any thread, throws nothing.
namespace AcademyReport {

ReportData build(const AcademyData& data, ReportPeriod period);

// The mean of the rates of those `ids` that are in `rates` (others are skipped); 0 when none is.
double meanRate(const std::map<std::string, double>& rates, const std::vector<std::string>& ids);
// The same for whole-number scores.
double meanScore(const std::map<std::string, int64_t>& scores, const std::vector<std::string>& ids);

// What breaks the file's shape: `classes` not empty, each once; `students` not empty, each id once, in a
// listed class, fees within the amount bound; `months` not empty, real "yyyy-MM" months oldest first, whose
// attendance (0 to 1), payments (each once) and scores (0 to 100) are of listed students; `monthlyFixed`
// not empty, amounts within the bound. The first problem, naming the record ("students[7].id 'st8': …"),
// with "(외 N건)" for the rest; empty when none.
std::vector<std::string> problems(const AcademyData& data);

} // namespace AcademyReport

} // namespace vel
