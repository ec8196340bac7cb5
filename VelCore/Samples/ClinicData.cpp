/*
 * Makes up daily figures and monthly costs for a clinic from a random generator and converts them
 * to and from JSON. ClinicData::generate walks the calendar once to build the days, then walks
 * those days to build one cost record per month. The same generator passes through both steps, so
 * an added, removed or reordered draw shifts the figures drawn after it. The JSON functions work
 * in pairs, and the pair for the whole data set relies on the pairs for a day and a month.
 */
#include "VelCore/Samples/ClinicData.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "VelCore/Samples/KoreanCalendar.h"

namespace vel {

namespace fields = quarn::JSONFields;

namespace {

// Fills one open day in dependent steps: bookings, no-shows, treatments, income, payment split,
// then costs. Each draw sits in its own statement, which fixes the order in which the generator is
// used.
ClinicDay openClinicDay(const std::string& date, int weekday, SeededRandom& rng) {
    const bool saturday = weekday == 7;
    // Matches September 2026 only; September 2025 keeps the usual rates and so serves as a
    // comparison.
    const bool september = date.starts_with("2026-09");
    // The prefix covers January to September 2026, which is as far as the generated range goes.
    const bool in2026 = date.starts_with("2026-0");

    ClinicDay day;
    day.date = date;
    day.weekday = weekday;
    day.open = true;

    // A weekday in 2026 has a mean of 41 * 1.04 = 42.64 bookings, a Saturday 26. The floor of 8
    // below keeps a low draw from giving an empty or negative day.
    const double bookedMean = (saturday ? 25.0 : 41.0) * (in2026 ? 1.04 : 1.0);
    day.booked = std::max<int64_t>(8, static_cast<int64_t>(std::round(rng.gaussian(bookedMean, 4.0))));
    const double noShowChance = september ? 0.1 : 0.058;
    // One draw per booking, so the number of bookings also decides how far the generator advances.
    // No-shows cannot exceed bookings, which keeps visits at 0 or more.
    for (int64_t appointment = 0; appointment < day.booked; ++appointment) {
        if (rng.chance(noShowChance)) ++day.noShows;
    }
    day.visits = day.booked - day.noShows;

    day.newPatients = rng.poisson(september ? 2.4 : 2.9);
    day.implants = rng.poisson(saturday ? 0.6 : (september ? 0.82 : 1.15));
    day.scalings = rng.poisson(saturday ? 4.0 : 7.0);
    day.rootCanals = rng.poisson(1.6);
    day.orthos = rng.poisson(saturday ? 1.5 : 0.8);

    const int64_t perVisit = rng.amount(21500, 2200, 14000, 100);
    day.insurance = day.visits * perVisit;
    const int64_t implantPrice = rng.amount(1180000, 120000, 900000, 10000);
    const int64_t otherNonInsured = rng.amount(saturday ? 220000 : 380000, 140000, 0, 10000);
    // Implants share one price drawn for the day, while orthos have a fixed price of 320000 won.
    // Scalings and root canals add nothing here.
    day.nonInsurance = day.implants * implantPrice + day.orthos * 320000 + otherNonInsured;
    const int64_t total = day.insurance + day.nonInsurance;

    const double cardShare = rng.uniform(0.78, 0.86);
    // Dividing by 100, truncating and multiplying back rounds down to whole 100 won. A total of
    // 1,000,050 at a share of 0.8 gives 800,040, stored as 800,000.
    day.card = static_cast<int64_t>(cardShare * static_cast<double>(total) / 100.0) * 100;
    const int64_t rest = total - day.card;
    const double cashShare = rng.uniform(0.2, 0.4);
    day.cash = static_cast<int64_t>(cashShare * static_cast<double>(rest) / 100.0) * 100;
    // Transfer takes the remainder instead of a share of its own, so card + cash + transfer equals
    // insurance + nonInsurance exactly, whatever the rounding above dropped.
    day.transfer = rest - day.cash;

    // Texts compare character by character and a longer text sorts after its own prefix, so
    // "2025-12-31" is below "2026-01" and "2026-01-01" is not. The higher ratio starts on 1
    // January.
    const double materialsRatio = date < "2026-01" ? 0.09 : 0.105;
    day.materials = static_cast<int64_t>(materialsRatio * static_cast<double>(day.nonInsurance));
    day.lab = static_cast<int64_t>(static_cast<double>(day.nonInsurance) * 0.12);
    return day;
}

// Makes two draws per month, utilities before other; the remaining amounts depend on the month
// alone. Months are "yyyy-MM" texts, so "2026-02" still has the lower salaries and "2026-03" the
// higher ones.
ClinicMonthCost clinicMonthCost(const std::string& month, SeededRandom& rng) {
    ClinicMonthCost cost;
    cost.month = month;
    cost.salaries = month < "2026-03" ? 22100000 : 23400000;
    cost.rent = 6500000;
    cost.lease = 2200000;
    cost.utilities = rng.amount(920000, 120000, 600000, 1000);
    cost.marketing = month < "2026-05" ? 2800000 : 0;
    cost.other = rng.amount(1100000, 250000, 500000, 1000);
    return cost;
}

} // namespace

// A date added here turns an open day into a closed one, which takes no draws, so the figures of
// the later days and the monthly costs change too.
const std::set<std::string>& clinicHolidays() {
    static const std::set<std::string> days{
        "2025-10-03", "2025-10-06", "2025-10-07", "2025-10-08", "2025-10-09", "2025-12-25",
        "2026-01-01", "2026-02-16", "2026-02-17", "2026-02-18", "2026-03-02", "2026-05-05",
        "2026-05-25", "2026-06-03", "2026-08-17", "2026-09-24", "2026-09-25", "2026-09-26"};
    return days;
}

ClinicData ClinicData::generate(SeededRandom& rng) {
    ClinicData data;
    data.org = "rarir";
    for (const auto calendarDay : KoreanCalendar::days("2025-09-01", "2026-09-30")) {
        const std::string date = KoreanCalendar::string(calendarDay);
        const int weekday = KoreanCalendar::weekday(calendarDay);
        if (weekday == 1 || clinicHolidays().contains(date)) {
            // Only date and weekday are set; the defaults leave the day closed with zero figures.
            // It is still stored, so the list has no gaps in its dates.
            ClinicDay closed;
            closed.date = date;
            closed.weekday = weekday;
            data.days.push_back(std::move(closed));
            continue;
        }
        data.days.push_back(openClinicDay(date, weekday, rng));
    }
    // The cost draws come after every day's draws.
    for (const auto& day : data.days) {
        const std::string month = day.date.substr(0, 7);
        // The days are in calendar order, so comparing with the last month added is enough to get
        // one record per month. Closed days count as well, so a month may begin with one.
        if (data.costs.empty() || data.costs.back().month != month)
            data.costs.push_back(clinicMonthCost(month, rng));
    }
    // These texts are written by hand and must be kept in step with the constants above. For
    // example, 0.82 against 1.15 implants a day is about 29% fewer, and the three closed days are
    // 24 to 26 September.
    data.planted = {"2026년 9월 예약 부도율이 평소(약 6%)보다 높은 약 10%",
                    "2026년 9월 임플란트가 평소보다 약 30% 적음", "2026년 9월 추석 연휴로 3일 휴진",
                    "2026년 5월부터 마케팅비 0원", "2026년 1월부터 재료비율 9% → 10.5%"};
    return data;
}

void to_json(nlohmann::json& json, const ClinicDay& day) {
    json = {{"date", day.date},         {"weekday", day.weekday},     {"open", day.open},
            {"booked", day.booked},     {"visits", day.visits},       {"newPatients", day.newPatients},
            {"noShows", day.noShows},   {"insurance", day.insurance}, {"nonInsurance", day.nonInsurance},
            {"implants", day.implants}, {"scalings", day.scalings},   {"rootCanals", day.rootCanals},
            {"orthos", day.orthos},     {"card", day.card},           {"cash", day.cash},
            {"transfer", day.transfer}, {"materials", day.materials}, {"lab", day.lab}};
}

// Reads the same 18 keys that to_json writes. A new field needs a line in both functions, and JSON
// written without it can then no longer be read.
void from_json(const nlohmann::json& json, ClinicDay& day) {
    fields::requireObject(json);
    day.date = fields::requiredString(json, "date");
    day.weekday = fields::requiredInt64(json, "weekday");
    day.open = fields::required<bool>(json, "open");
    day.booked = fields::requiredInt64(json, "booked");
    day.visits = fields::requiredInt64(json, "visits");
    day.newPatients = fields::requiredInt64(json, "newPatients");
    day.noShows = fields::requiredInt64(json, "noShows");
    day.insurance = fields::requiredInt64(json, "insurance");
    day.nonInsurance = fields::requiredInt64(json, "nonInsurance");
    day.implants = fields::requiredInt64(json, "implants");
    day.scalings = fields::requiredInt64(json, "scalings");
    day.rootCanals = fields::requiredInt64(json, "rootCanals");
    day.orthos = fields::requiredInt64(json, "orthos");
    day.card = fields::requiredInt64(json, "card");
    day.cash = fields::requiredInt64(json, "cash");
    day.transfer = fields::requiredInt64(json, "transfer");
    day.materials = fields::requiredInt64(json, "materials");
    day.lab = fields::requiredInt64(json, "lab");
}

void to_json(nlohmann::json& json, const ClinicMonthCost& cost) {
    json = {{"month", cost.month}, {"salaries", cost.salaries},   {"rent", cost.rent},
            {"lease", cost.lease}, {"utilities", cost.utilities}, {"marketing", cost.marketing},
            {"other", cost.other}};
}

void from_json(const nlohmann::json& json, ClinicMonthCost& cost) {
    fields::requireObject(json);
    cost.month = fields::requiredString(json, "month");
    cost.salaries = fields::requiredInt64(json, "salaries");
    cost.rent = fields::requiredInt64(json, "rent");
    cost.lease = fields::requiredInt64(json, "lease");
    cost.utilities = fields::requiredInt64(json, "utilities");
    cost.marketing = fields::requiredInt64(json, "marketing");
    cost.other = fields::requiredInt64(json, "other");
}

void to_json(nlohmann::json& json, const ClinicData& data) {
    json = {{"org", data.org}, {"days", data.days}, {"costs", data.costs}, {"planted", data.planted}};
}

// Fills the fields one after another, so a read that throws partway leaves data partly
// overwritten.
void from_json(const nlohmann::json& json, ClinicData& data) {
    fields::requireObject(json);
    data.org = fields::requiredString(json, "org");
    data.days = fields::requiredList<ClinicDay>(json, "days", "date");
    data.costs = fields::requiredList<ClinicMonthCost>(json, "costs", "month");
    data.planted = fields::required<std::vector<std::string>>(json, "planted");
}

} // namespace vel
