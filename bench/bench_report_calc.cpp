// The clinic calculator over two years of days (2024-10-01 … 2026-09-30), each period on its own and all
// three together: the target is under 5 ms for the three.
#include <benchmark/benchmark.h>

#include "VelCore/Report/ClinicReport.h"
#include "VelCore/Samples/KoreanCalendar.h"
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
