#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "VelCore/Report/ReportData.h"
#include "VelCore/Samples/AcademyData.h"

namespace vel {

// The academy's operations report: each class's attendance and scores in the first month of the data
// against the last, the last month's tuition payments and the fixed costs. Every month it names is a month
// of the file ("출석(4월)", "9월 수납"). Every period gives the same report. `build` is pure: any thread,
// throws nothing.
namespace AcademyReport {

ReportData build(const AcademyData& data, ReportPeriod period);

// The mean of the rates of those `ids` that are in `rates` (others are skipped); 0 when none is.
double meanRate(const std::map<std::string, double>& rates, const std::vector<std::string>& ids);
// The same for whole-number scores.
double meanScore(const std::map<std::string, int64_t>& scores, const std::vector<std::string>& ids);

// What breaks the file's shape: `name` seen as written; `classes` not empty, each once and seen as written;
// `students` not empty, each id once, ids and names seen as written, in a listed class, fees within the
// amount bound; `months` not empty, real "yyyy-MM" months oldest first, whose attendance (0 to 1),
// payments and scores (0 to 100) are of listed students, each once; `monthlyFixed` not empty, each name once
// and seen as written, amounts within the bound. Ids and names are compared as people read them
// (RecordShape::keyOf). The first problem, naming the record ("students[7].id 'st8': …"), with "(외 N건)"
// for the rest; empty when none.
std::vector<std::string> problems(const AcademyData& data);

// "academy.json" as its shape allows (RecordFile::read): only declared members, each once, and no problem.
// Throws QuarnError naming the file and the record.
AcademyData read(const std::filesystem::path& file);

} // namespace AcademyReport

} // namespace vel
