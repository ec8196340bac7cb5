// The clinic calculator over two years of days (2024-10-01 … 2026-09-30), each period on its own and all
// three together: the target is under 5 ms for the three. Reading a records file, kept and refused, grows
// linearly with its objects: ×8 the objects takes about ×8 the time (the "Big O" line reads N); so does
// reading one whose staff member's name is megabytes long with punches by the thousand (×8: a 16 MB name
// and 60,000 punches), where a label copied whole for each punch would grow with name × punches.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "QuarnSupport/QuarnError.h"
#include "VelCore/Report/AttendanceReport.h"
#include "VelCore/Report/ClinicReport.h"
#include "VelCore/Samples/KoreanCalendar.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Samples/SeededRandom.h"

namespace {

vel::ClinicData twoYearsOfDays() {
    vel::SeededRandom rng("bench-report-calc");
    vel::ClinicData data;
    data.org = "벤치 치과";
    for (const auto day : vel::KoreanCalendar::days("2024-10-01", "2026-09-30")) {
        const int weekday = vel::KoreanCalendar::weekday(day);
        const bool open = weekday != 1;
        vel::ClinicDay record{.date = vel::KoreanCalendar::string(day), .weekday = weekday, .open = open};
        if (open) {
            record.booked = rng.integer(30, 60);
            record.noShows = rng.integer(0, 6);
            record.visits = record.booked - record.noShows + rng.integer(0, 8);
            record.newPatients = rng.integer(0, 6);
            record.insurance = rng.amount(900'000, 200'000, 100'000, 1000);
            record.nonInsurance = rng.amount(1'100'000, 500'000, 0, 1000);
            record.implants = rng.integer(0, 3);
            record.scalings = rng.integer(2, 10);
            record.rootCanals = rng.integer(0, 4);
            record.materials = rng.amount(150'000, 40'000, 0, 1000);
            record.lab = rng.amount(120'000, 60'000, 0, 1000);
        }
        const std::string month = vel::KoreanCalendar::month(day);
        if (data.costs.empty() || data.costs.back().month != month)
            data.costs.push_back({month, 21'000'000, 6'500'000, 2'800'000, 900'000, 1'500'000, 700'000});
        data.days.push_back(std::move(record));
    }
    return data;
}

const vel::ClinicData& benchClinic() {
    static const vel::ClinicData data = twoYearsOfDays();
    return data;
}

void BM_ClinicReport(benchmark::State& state) {
    const auto period = vel::allReportPeriods()[static_cast<size_t>(state.range(0))];
    state.SetLabel(std::string(vel::rawValue(period)));
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::ClinicReport::build(benchClinic(), period));
}
BENCHMARK(BM_ClinicReport)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_ClinicReportAllPeriods(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto period : vel::allReportPeriods())
            benchmark::DoNotOptimize(vel::ClinicReport::build(benchClinic(), period));
    }
}
BENCHMARK(BM_ClinicReportAllPeriods)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// Made when the program starts and removed when it ends.
struct BenchFolder {
    BenchFolder()
        : path(std::filesystem::temp_directory_path() / ("bench-report-calc-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
        vel::SampleFactory::makeData("attendance", "dental-attendance", path);
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
} benchReportFolder;

// Objects at ×1: staff members of a month of punches (31 objects each), or empty objects under an unknown
// member.
constexpr int64_t staffPerStep = 400;
constexpr int64_t emptyObjectsPerStep = 25'000;

// The sample month changed by `change`, written once as `name` and kept for later runs; `indent` as
// nlohmann::json::dump takes it.
std::filesystem::path generatedMonth(const std::string& name,
                                     const std::function<void(nlohmann::json&)>& change, int indent = -1) {
    const auto file = benchReportFolder.path / (name + ".json");
    if (std::filesystem::exists(file)) return file;
    std::ifstream in(benchReportFolder.path / "attendance.json");
    auto data = nlohmann::json::parse(in);
    change(data);
    std::ofstream(file) << data.dump(indent);
    return file;
}

// A punch of `staff` on day `day` of September, from 08:55 to 18:10.
nlohmann::json septemberPunch(const std::string& staff, int day) {
    return {{"staff", staff},
            {"date", "2026-09-" + std::string(day < 10 ? "0" : "") + std::to_string(day)},
            {"inTime", "08:55"},
            {"outTime", "18:10"}};
}

// The generated month with `staff` members each punching every day of September: a file its shape keeps.
std::filesystem::path staffFile(int64_t staff) {
    return generatedMonth(
        "staff-" + std::to_string(staff),
        [staff](nlohmann::json& data) {
            data["staff"] = nlohmann::json::array();
            data["punches"] = nlohmann::json::array();
            for (int64_t member = 0; member < staff; ++member) {
                const std::string id = "s" + std::to_string(member);
                data["staff"].push_back(
                    {{"id", id}, {"name", "직원" + id}, {"role", "위생사"}, {"hourlyWage", 10'030}});
                for (int day = 1; day <= 30; ++day)
                    data["punches"].push_back(septemberPunch(id, day));
            }
        },
        2);
}

// The generated month with an unknown member "x" holding `count` empty objects: a file its shape refuses.
std::filesystem::path unknownMemberFile(int64_t count) {
    return generatedMonth("x-" + std::to_string(count), [count](nlohmann::json& data) {
        data["x"] = nlohmann::json::array();
        for (int64_t index = 0; index < count; ++index)
            data["x"].push_back(nlohmann::json::object());
    });
}

// Bytes of the long name and punches of its one staff member at ×1.
constexpr int64_t nameBytesPerStep = 2 * 1024 * 1024;
constexpr int64_t punchesPerStep = 7'500;

// The generated month with one staff member whose name is `steps` × 2 MB long, punching `steps` × 7,500
// times over September: a file its shape refuses (a day punched twice), after checking every punch.
std::filesystem::path longNameFile(int64_t steps) {
    return generatedMonth("long-name-" + std::to_string(steps), [steps](nlohmann::json& data) {
        const std::string syllables = "김민준서연";
        std::string name;
        name.reserve(static_cast<size_t>(nameBytesPerStep * steps));
        while (name.size() + syllables.size() <= static_cast<size_t>(nameBytesPerStep * steps))
            name += syllables;
        data["staff"] = nlohmann::json::array(
            {{{"id", "s1"}, {"name", name}, {"role", "위생사"}, {"hourlyWage", 10'030}}});
        data["punches"] = nlohmann::json::array();
        for (int64_t punch = 0; punch < punchesPerStep * steps; ++punch)
            data["punches"].push_back(septemberPunch("s1", static_cast<int>(punch % 30) + 1));
    });
}

void BM_RefuseLongNamePunches(benchmark::State& state) {
    const auto file = longNameFile(state.range(0));
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(file));
    for (auto _ : state) {
        try {
            (void)vel::AttendanceReport::read(file);
            state.SkipWithError("the punched-twice days were read");
        } catch (const quarn::QuarnError&) {
        }
    }
    state.SetComplexityN(bytes);
    state.SetLabel(std::to_string(bytes / (1024 * 1024)) + " MB, " +
                   std::to_string(punchesPerStep * state.range(0)) + " punches");
}
BENCHMARK(BM_RefuseLongNamePunches)->Arg(1)->Arg(8)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_ReadRecordsFile(benchmark::State& state) {
    const int64_t staff = staffPerStep * state.range(0);
    const auto file = staffFile(staff);
    for (auto _ : state)
        benchmark::DoNotOptimize(vel::AttendanceReport::read(file));
    state.SetComplexityN(staff * 31);
    state.SetLabel(std::to_string(staff * 31) + " objects");
}
BENCHMARK(BM_ReadRecordsFile)->Arg(1)->Arg(8)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_RefuseUnknownMember(benchmark::State& state) {
    const int64_t count = emptyObjectsPerStep * state.range(0);
    const auto file = unknownMemberFile(count);
    for (auto _ : state) {
        try {
            (void)vel::AttendanceReport::read(file);
            state.SkipWithError("the unknown member was read");
        } catch (const quarn::QuarnError&) {
        }
    }
    state.SetComplexityN(count);
    state.SetLabel(std::to_string(count) + " objects");
}
BENCHMARK(BM_RefuseUnknownMember)->Arg(1)->Arg(8)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

} // namespace
