/*
 * Checks generated clinic and schedule data by recomputing their rules from the output: which days
 * are open, how a day's amounts add up, what each cost month holds. Each test seeds a SeededRandom
 * with a label, hands it to a generate function and inspects the value that comes back. Clinic
 * figures vary with the label, while the schedule leaves the random state untouched. Both are also
 * written as JSON text, parsed back and compared, then damaged to see that reading throws.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "../SamplesTestSupport.h"
#include "VelCore/Samples/Cast.h"
#include "VelCore/Samples/ClinicData.h"
#include "VelCore/Samples/SampleJSON.h"
#include "VelCore/Samples/ScheduleData.h"

namespace {

using nlohmann::json;
using vel::SeededRandom;

// Every call starts a fresh random sequence from the label, so two calls with one label return
// equal data and the tests share no state.
vel::ClinicData clinicFor(const char* label) {
    SeededRandom rng(label);
    return vel::ClinicData::generate(rng);
}

TEST(ClinicData, DaysAreOpenExceptSundaysAndHolidays) {
    const auto data = clinicFor("test");
    ASSERT_EQ(data.days.size(), 395u);
    // The totals fit together in only one way: 56 Sundays plus 18 holidays make 74 closed days, so
    // no holiday falls on a Sunday, every Sunday is closed, and 395 - 74 leaves 321 open.
    int closed = 0;
    int sundays = 0;
    int open = 0;
    int openSaturdays = 0;
    for (const auto& day : data.days) {
        if (day.weekday == 1) ++sundays;
        if (!day.open) {
            ++closed;
            EXPECT_TRUE(day.weekday == 1 || vel::clinicHolidays().contains(day.date)) << day.date;
            // A closed day may carry nothing but its date and weekday, so it must equal a default
            // day given those two values.
            vel::ClinicDay zero;
            zero.date = day.date;
            zero.weekday = day.weekday;
            EXPECT_EQ(day, zero) << day.date;
            continue;
        }
        ++open;
        if (day.weekday == 7) ++openSaturdays;
    }
    EXPECT_EQ(sundays, 56);
    EXPECT_EQ(closed, 74);
    EXPECT_EQ(open, 321);
    EXPECT_EQ(openSaturdays, 55);
    EXPECT_EQ(vel::clinicHolidays().size(), 18u);
}

TEST(ClinicData, OpenDaysAddUp) {
    const auto data = clinicFor("test");
    std::string firstHigherMaterials;
    for (const auto& day : data.days) {
        if (!day.open) continue;
        EXPECT_GE(day.booked, 8) << day.date;
        EXPECT_EQ(day.visits, day.booked - day.noShows) << day.date;
        EXPECT_EQ(day.card % 100, 0) << day.date;
        EXPECT_EQ(day.cash % 100, 0) << day.date;
        EXPECT_EQ(day.card + day.cash + day.transfer, day.insurance + day.nonInsurance) << day.date;
        // The share is cut towards zero, not rounded: a nonInsurance of 12345 gives 1481.4 and is
        // stored as 1481. Materials below follow the same rule.
        EXPECT_EQ(day.lab, static_cast<int64_t>(static_cast<double>(day.nonInsurance) * 0.12)) << day.date;
        // Dates compare as text, which works because they are zero-padded with the year first:
        // "2025-12-31" sorts before "2026-01", and "2026-01-02" sorts after it.
        const double ratio = day.date < "2026-01" ? 0.09 : 0.105;
        EXPECT_EQ(day.materials, static_cast<int64_t>(ratio * static_cast<double>(day.nonInsurance)))
            << day.date;
        if (ratio == 0.105 && firstHigherMaterials.empty()) firstHigherMaterials = day.date;
    }
    EXPECT_EQ(firstHigherMaterials, "2026-01-02");
}

TEST(ClinicData, MonthsAndPlantedTextsDoNotDependOnTheLabel) {
    const auto data = clinicFor("test");
    const auto other = clinicFor("clinic-2026");
    ASSERT_EQ(data.costs.size(), 13u);
    EXPECT_EQ(data.costs.front().month, "2025-09");
    EXPECT_EQ(data.costs.back().month, "2026-09");
    for (size_t index = 0; index < data.costs.size(); ++index) {
        const auto& cost = data.costs[index];
        const auto& theirs = other.costs[index];
        EXPECT_EQ(cost.month, theirs.month);
        EXPECT_EQ(cost.rent, 6500000);
        EXPECT_EQ(cost.lease, 2200000);
        EXPECT_EQ(cost.salaries, cost.month < "2026-03" ? 22100000 : 23400000);
        EXPECT_EQ(cost.marketing, cost.month < "2026-05" ? 2800000 : 0);
        // Utilities and other costs get only a step and a lower bound here, because they are not
        // pinned to one amount as rent and lease are.
        EXPECT_EQ(cost.utilities % 1000, 0);
        EXPECT_GE(cost.other, 500000);
        EXPECT_EQ(cost.total(),
                  cost.salaries + cost.rent + cost.lease + cost.utilities + cost.marketing + cost.other);
    }
    EXPECT_EQ(data.planted, other.planted);
    EXPECT_EQ(data.planted.size(), 5u);
    EXPECT_EQ(data.org, "rarir");
    int differentOpenDays = 0;
    for (size_t index = 0; index < data.days.size(); ++index) {
        EXPECT_EQ(data.days[index].open, other.days[index].open);
        // Closed days hold no figures and match under both labels, so only open ones count. Asking
        // for more than 300 of the 321 leaves room for a few chance matches.
        if (data.days[index].open && data.days[index] != other.days[index]) ++differentOpenDays;
    }
    EXPECT_GT(differentOpenDays, 300);
}

TEST(ClinicData, TheFileRoundTripsAndFailsWholeWithoutAKey) {
    const auto data = clinicFor("test");
    const json file = json::parse(vel::SampleJSON::dataText(data));
    EXPECT_EQ(file.get<vel::ClinicData>(), data);
    EXPECT_EQ(file["days"].size(), 395u);

    for (const char* key : {"lab", "open", "date"}) {
        json broken = file;
        broken["days"][3].erase(key);
        EXPECT_THROW(broken.get<vel::ClinicData>(), json::exception) << key;
    }
    json wrongType = file;
    wrongType["days"][0]["open"] = 1;
    EXPECT_THROW(wrongType.get<vel::ClinicData>(), json::exception);
    json fraction = file;
    // By default the JSON library would turn 1.5 into the integer 1 without complaint, so the
    // reader has to refuse fractions itself.
    fraction["costs"][0]["rent"] = 1.5;
    EXPECT_THROW(fraction.get<vel::ClinicData>(), json::exception);
    json extra = file;
    extra["days"][0]["note"] = "unknown keys are ignored";
    EXPECT_EQ(extra.get<vel::ClinicData>(), data);
}

TEST(ScheduleData, TheDayIsFixedForEveryLabel) {
    SeededRandom first("a");
    SeededRandom second("test");
    // Copied before generating, so an unchanged state afterwards proves that the schedule draws no
    // random numbers.
    const SeededRandom untouched = second;
    const auto day = vel::ScheduleData::generate(first);
    EXPECT_EQ(vel::SampleJSON::dataText(vel::ScheduleData::generate(second)), vel::SampleJSON::dataText(day));
    EXPECT_EQ(second.state, untouched.state);

    EXPECT_EQ(day.date, "2026-10-20");
    EXPECT_EQ(day.weekday, "화");
    ASSERT_EQ(day.appointments.size(), 18u);
    int firstVisits = 0;
    int chairTwo = 0;
    int secondDirector = 0;
    std::set<std::string> patients;
    std::set<std::string> ids;
    for (const auto& appointment : day.appointments) {
        if (appointment.isNew) ++firstVisits;
        if (appointment.chair == 2) {
            ++chairTwo;
            EXPECT_EQ(appointment.doctor, std::string(vel::Cast::firstDirector) + " 원장");
        }
        // These 13 and the 5 appointments in chair 2 make up the 18, so the second director has
        // every appointment outside chair 2.
        if (appointment.doctor == std::string(vel::Cast::secondDirector) + " 원장") ++secondDirector;
        patients.insert(appointment.patient);
        ids.insert(appointment.id());
    }
    EXPECT_EQ(firstVisits, 4);
    EXPECT_EQ(chairTwo, 5);
    EXPECT_EQ(secondDirector, 13);
    EXPECT_EQ(patients.size(), 18u);
    EXPECT_EQ(ids.size(), 18u);
    EXPECT_EQ(day.appointments[0].id(), "09:00" + std::string(vel::Cast::patients[0]));
    EXPECT_EQ(day.staff[2], "실장 " + std::string(vel::Cast::officeManager));
    EXPECT_EQ(day.staff.size(), 5u);
}

TEST(ScheduleData, EmptyNotesAreWrittenAndRequired) {
    SeededRandom rng("test");
    const auto day = vel::ScheduleData::generate(rng);
    const json file = json::parse(vel::SampleJSON::dataText(day));
    EXPECT_EQ(file["appointments"][3]["notes"], "");
    EXPECT_TRUE(file["weekday"].is_string());
    // The id is built from the start time and the patient's name, as in "09:00" plus the first
    // patient, so storing it would only repeat those fields.
    EXPECT_FALSE(file["appointments"][0].contains("id"));
    EXPECT_EQ(file.get<vel::ScheduleData>(), day);
    json broken = file;
    broken["appointments"][3].erase("notes");
    EXPECT_THROW(broken.get<vel::ScheduleData>(), json::exception);
}

} // namespace
