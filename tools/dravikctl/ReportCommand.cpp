#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Command.h"
#include "QuarnAI/Core/JSONFields.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/RegularFile.h"
#include "VelCore/Report/AcademyReport.h"
#include "VelCore/Report/AttendanceReport.h"
#include "VelCore/Report/ClinicReport.h"
#include "VelCore/Report/ShopReport.h"
#include "VelCore/Run/SampleLoader.h"

namespace dravikctl {
namespace {

constexpr const char* reportUsage =
    "report calc clinic|shop|academy|attendance [--period daily|weekly|monthly] FILE.json";

int reportUsageError() {
    return usageError("usage: dravikctl " + std::string(reportUsage));
}

// The file decoded as the calculator's data, with the same limits as a sample set's file; a failure names
// the file and the field.
template <typename Data> Data decodeReportInput(const std::filesystem::path& file) {
    namespace fields = quarn::JSONFields;
    const std::string text = quarn::readRegularFile(file, vel::SampleFiles::maxBytes);
    try {
        return fields::parseDocument(text, vel::SampleFiles::maxDepth).get<Data>();
    } catch (const fields::FieldError& error) {
        throw quarn::QuarnError(error.inFile(file));
    } catch (const nlohmann::json::exception& error) {
        throw quarn::QuarnError(fields::FieldError("", fields::describe(error)).inFile(file));
    }
}

// Input outside the sample data's form is refused as the report run refuses it, naming the file.
void refuseProblems(const std::filesystem::path& file, const std::vector<std::string>& problems) {
    if (problems.empty()) return;
    std::string text = file.string() + ": ";
    for (size_t index = 0; index < problems.size(); ++index)
        text += (index > 0 ? "; " : "") + problems[index];
    throw quarn::QuarnError(text);
}

void printReport(const nlohmann::json& report) {
    std::cout << report.dump(2) << "\n";
}

int calculate(Args args) {
    const auto periodText = takeOption(args, "--period");
    for (const auto& arg : args) {
        // Also "--period" without its value.
        if (arg.starts_with("--"))
            return usageError("report calc: unknown option or missing value: '" + arg + "'");
    }
    if (args.size() != 2) return reportUsageError();
    vel::ReportPeriod period = vel::ReportPeriod::monthly;
    if (periodText) {
        const auto named = vel::reportPeriod(*periodText);
        if (!named) return usageError("--period: daily, weekly or monthly, not '" + *periodText + "'");
        period = *named;
    }
    const std::string& calculator = args[0];
    const std::filesystem::path file(args[1]);
    if (calculator == "clinic") {
        const auto data = decodeReportInput<vel::ClinicData>(file);
        refuseProblems(file, vel::ClinicReport::problems(data));
        printReport(vel::ClinicReport::build(data, period));
    } else if (calculator == "shop") {
        const auto data = decodeReportInput<vel::ShopData>(file);
        refuseProblems(file, vel::ShopReport::problems(data));
        printReport(vel::ShopReport::build(data, period));
    } else if (calculator == "academy") {
        const auto data = decodeReportInput<vel::AcademyData>(file);
        refuseProblems(file, vel::AcademyReport::problems(data));
        printReport(vel::AcademyReport::build(data, period));
    } else if (calculator == "attendance") {
        const auto data = decodeReportInput<vel::AttendanceData>(file);
        refuseProblems(file, vel::AttendanceReport::problems(data));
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
