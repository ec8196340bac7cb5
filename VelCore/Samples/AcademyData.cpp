/*
 * Builds the sample data of an academy from a random generator and converts it to and from JSON.
 * Students, their classes and their base scores are made first, and each month then draws
 * attendance and scores on top of them. A few classes and student ids get special treatment, which
 * plants the patterns that the data also describes in words. The result depends on the order of
 * the draws, so adding, removing or moving one changes the values after it.
 */
#include "VelCore/Samples/AcademyData.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "VelCore/Samples/Fakes.h"
#include "VelCore/Samples/SampleJSON.h"

namespace vel {

namespace fields = quarn::JSONFields;

namespace {

struct AcademyClass {
    const char* name;
    int64_t fee;
};

// generate compares the names "고1 B반" and "중3 A반" literally, so renaming either class here alone
// would lose its planted pattern.
constexpr AcademyClass academyClasses[] = {
    {"중1 A반", 280000}, {"중2 A반", 300000}, {"중2 B반", 300000},
    {"중3 A반", 330000}, {"고1 A반", 380000}, {"고1 B반", 380000},
};

// generate takes index 5 as September, so the order and the position of the months matter.
constexpr const char* academyMonths[] = {"2026-04", "2026-05", "2026-06", "2026-07", "2026-08", "2026-09"};

// Whose September fee is unpaid.
const std::set<std::string>& unpaidInSeptember() {
    // These ids follow the "st" plus number form that generate gives out, and their count is
    // repeated in the planted text as 7명.
    static const std::set<std::string> ids{"st7", "st19", "st33", "st46", "st58", "st71", "st104"};
    return ids;
}

constexpr size_t studentCount = 120;

} // namespace

AcademyData AcademyData::generate(SeededRandom& rng) {
    AcademyData data;
    data.name = "한빛수학학원";
    for (const auto& academyClass : academyClasses)
        data.classes.push_back(academyClass.name);

    const auto names = Fakes::uniqueNames(studentCount, rng);
    for (size_t index = 0; index < studentCount; ++index) {
        // Students go round the six classes in turn, 20 to each: st1 and st7 land in "중1 A반", st6
        // in "고1 B반".
        const auto& academyClass = academyClasses[index % std::size(academyClasses)];
        data.students.push_back(
            {"st" + std::to_string(index + 1), names[index], academyClass.name, academyClass.fee});
    }
    // One base per student, kept for all months, so that scores vary around a personal level
    // instead of jumping freely.
    std::vector<int64_t> baseScores;
    baseScores.reserve(studentCount);
    for (size_t index = 0; index < studentCount; ++index)
        baseScores.push_back(rng.integer(52, 88));

    for (size_t k = 0; k < std::size(academyMonths); ++k) {
        AcademyMonth month;
        month.month = academyMonths[k];
        const bool september = k == 5;
        for (size_t index = 0; index < studentCount; ++index) {
            const Student& student = data.students[index];
            double attendance = rng.uniform(0.88, 0.99);
            // The drop grows with the month: nothing in April, 5 × 0.028 = 0.14 in September. From
            // the middle of the drawn range, 0.935, that leads to 0.795, the 94% and 80% of the
            // planted text.
            if (student.className == "고1 B반") attendance = attendance - static_cast<double>(k) * 0.028;
            // Scaling by 1000 around the rounding leaves three decimals: 0.93482 becomes 0.935.
            month.attendance[student.id] = std::round(std::min(attendance, 1.0) * 1000.0) / 1000.0;
            // An unpaid fee is recorded only by the student's id being absent from `paid`.
            if (!(september && unpaidInSeptember().contains(student.id))) month.paid.push_back(student.id);
            int64_t score = baseScores[index] + rng.integer(-6, 6);
            // Adds 2 points per month, so 10 by September, which can lift a high score past 100;
            // the clamp below cuts it there.
            if (student.className == "중3 A반") score += 2 * static_cast<int64_t>(k);
            month.score[student.id] = std::clamp<int64_t>(score, 20, 100);
        }
        data.months.push_back(std::move(month));
    }

    data.monthlyFixed = {{"임대료", 4500000}, {"강사 급여", 18600000}, {"관리비·교재", 1900000}};
    // These sentences are fixed text, not computed from the data, so they must be changed together
    // with the numbers above.
    data.planted = {"고1 B반 출석률이 4월 약 94% → 9월 약 80%로 계속 떨어짐", "9월 수강료 미납 7명",
                    "중3 A반 평균 점수가 매달 오름"};
    return data;
}

void to_json(nlohmann::json& json, const Student& student) {
    json = {
        {"id", student.id}, {"name", student.name}, {"className", student.className}, {"fee", student.fee}};
}

void from_json(const nlohmann::json& json, Student& student) {
    fields::requireObject(json);
    student.id = fields::requiredString(json, "id");
    student.name = fields::requiredString(json, "name");
    student.className = fields::requiredString(json, "className");
    student.fee = fields::requiredInt64(json, "fee");
}

void to_json(nlohmann::json& json, const AcademyMonth& month) {
    json = {{"month", month.month},
            {"attendance", month.attendance},
            {"paid", month.paid},
            {"score", month.score}};
}

void from_json(const nlohmann::json& json, AcademyMonth& month) {
    fields::requireObject(json);
    month.month = fields::requiredString(json, "month");
    month.attendance = fields::required<std::map<std::string, double>>(json, "attendance");
    month.paid = fields::required<std::vector<std::string>>(json, "paid");
    month.score = SampleJSON::requiredIntegerMap(json, "score");
}

// from_json reads these same six keys, so a renamed key has to change in both.
void to_json(nlohmann::json& json, const AcademyData& data) {
    json = {{"name", data.name},     {"classes", data.classes},           {"students", data.students},
            {"months", data.months}, {"monthlyFixed", data.monthlyFixed}, {"planted", data.planted}};
}

void from_json(const nlohmann::json& json, AcademyData& data) {
    fields::requireObject(json);
    data.name = fields::requiredString(json, "name");
    data.classes = fields::required<std::vector<std::string>>(json, "classes");
    data.students = fields::requiredList<Student>(json, "students", "id");
    data.months = fields::requiredList<AcademyMonth>(json, "months", "month");
    data.monthlyFixed = SampleJSON::requiredIntegerMap(json, "monthlyFixed");
    data.planted = fields::required<std::vector<std::string>>(json, "planted");
}

} // namespace vel
