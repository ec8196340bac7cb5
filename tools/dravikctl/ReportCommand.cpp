/*
 * Computes a business report from one JSON data file and prints it as JSON on standard output.
 * `report` accepts only the word "calc" and passes the rest to `calculate`, which settles the
 * options before it reads the file, then pairs the reader and builder of the named calculator.
 * Wrong arguments end in a usage error before any file is opened.
 */
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "VelCore/Report/AcademyReport.h"
#include "VelCore/Report/AttendanceReport.h"
#include "VelCore/Report/ClinicReport.h"
#include "VelCore/Report/ShopReport.h"

namespace dravikctl {
namespace {

constexpr const char* reportUsage =
    "report calc clinic|shop|academy|attendance [--period daily|weekly|monthly] FILE.json";

int reportUsageError() {
    return usageError("usage: dravikctl " + std::string(reportUsage));
}

void printReport(const nlohmann::json& report) {
    // Indents by two spaces; `dump` throws on a string that is not valid UTF-8.
    std::cout << report.dump(2) << "\n";
}

int calculate(Args args) {
    const auto periodText = takeOption(args, "--period");
    // Runs before the count check so that a mistyped option is named instead of answered with the
    // general usage. A data file whose name starts with "--" has to be given as "./--name.json".
    for (const auto& arg : args) {
        // Also "--period" without its value.
        if (arg.starts_with("--"))
            return usageError("report calc: unknown option or missing value: '" + arg + "'");
    }
    if (args.size() != 2) return reportUsageError();
    vel::ReportPeriod period = vel::ReportPeriod::monthly;
    if (periodText) {
        const auto named = vel::reportPeriod(*periodText);
        // Checked for every calculator: "attendance --period yearly" is refused, although academy
        // and attendance do not use a valid period either.
        if (!named) return usageError("--period: daily, weekly or monthly, not '" + *periodText + "'");
        period = *named;
    }
    const std::string& calculator = args[0];
    const std::filesystem::path file(args[1]);
    // Each file is read as the report run reads it, refused naming the file and the record.
    if (calculator == "clinic") {
        printReport(vel::ClinicReport::build(vel::ClinicReport::read(file), period));
    } else if (calculator == "shop") {
        printReport(vel::ShopReport::build(vel::ShopReport::read(file), period));
    } else if (calculator == "academy") {
        printReport(vel::AcademyReport::build(vel::AcademyReport::read(file), period));
    } else if (calculator == "attendance") {
        // Read once and used twice, so the report and the staff months come from the same records.
        const auto data = vel::AttendanceReport::read(file);
        nlohmann::json report = vel::AttendanceReport::build(data);
        report["staff"] = vel::AttendanceReport::staffMonths(data);
        printReport(report);
    } else {
        return usageError("unknown calculator '" + calculator + "' (clinic, shop, academy or attendance)");
    }
    return 0;
}

int report(const Args& args) {
    if (args.empty() || args[0] != "calc") return reportUsageError();
    return calculate(Args(args.begin() + 1, args.end()));
}

Registration reportRegistration(
    {"report", reportUsage,
     "calc: a business report computed from a sample data file (the report as JSON; for attendance also the "
     "staff months under \"staff\"); the period applies to clinic and shop",
     report});

} // namespace
} // namespace dravikctl
