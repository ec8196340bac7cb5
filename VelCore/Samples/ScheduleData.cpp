/*
 * Builds one fixed day of dental appointments and converts it to and from JSON. A constant table
 * supplies what is known per visit, and generate joins it by position with the patient names of
 * the cast, adding the doctor from the chair. The table and the cast must therefore keep the same
 * length and order. The writers and readers below name the same keys, so a key changed on one side
 * has to change on the other.
 */
#include "VelCore/Samples/ScheduleData.h"

#include <iterator>

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "VelCore/Samples/Cast.h"

namespace vel {

namespace fields = quarn::JSONFields;

namespace {

// Carries plain literals so that the table can be constexpr. Patient and doctor are left out
// because generate derives them, the first from the row's position and the second from its chair.
struct AppointmentRow {
    const char* time;
    int64_t minutes;
    int64_t age;
    int64_t chair;
    const char* kind;
    const char* notes;
    bool isNew;
};

// In the order of the day's book; the patients of the cast follow the same order.
constexpr AppointmentRow appointmentRows[] = {
    {"09:00", 30, 72, 1, "스케일링", "고혈압 약 복용 · 찬물에 시림 호소(지난 통화)", false},
    {"09:00", 60, 58, 2, "임플란트 2차 수술", "아스피린 복용 — 수술 전 중단 여부 확인", false},
    {"09:30", 30, 9, 3, "불소 도포", "보호자(어머니) 동반 · 치과 공포 심함", false},
    {"10:00", 40, 34, 1, "신경치료 2회차", "", false},
    {"10:30", 30, 27, 3, "교정 장치 조정", "", false},
    {"11:00", 60, 69, 2, "임플란트 상담", "첫 방문 · 만 65세 이상 보험 대상 · 지인 소개", true},
    {"11:00", 30, 41, 1, "충치 치료(레진)", "", false},
    {"12:00", 30, 22, 3, "스케일링", "첫 방문 · 검색으로 알고 옴(AI 추천)", true},
    {"14:00", 60, 63, 2, "발치(사랑니 아님)", "당뇨 · 혈당 확인 필요", false},
    {"14:00", 30, 31, 1, "정기 검진", "", false},
    {"14:30", 40, 45, 3, "크라운 장착", "기공물 도착 확인(바른기공소)", false},
    {"15:00", 30, 56, 1, "잇몸 치료", "", false},
    {"15:30", 60, 74, 2, "틀니 조정", "청력 약함 — 크게 또박또박 안내", false},
    {"16:00", 30, 15, 3, "교정 상담", "첫 방문 · 보호자 동반", true},
    {"16:30", 40, 38, 1, "신경치료 1회차", "어제 밤 통증 전화 → 응급 배정", false},
    {"17:00", 30, 29, 3, "스케일링", "", false},
    {"17:00", 60, 66, 2, "임플란트 1차 수술", "동의서 서명 필요 · 영어 병기 요청 없음", false},
    {"17:30", 30, 47, 1, "치아 미백 상담", "비보험 가격 문의", true},
};

// Stops the build when a row is added without a patient, since generate uses the row index on both
// lists. It compares lengths only: a row inserted in the middle also needs its patient inserted at
// the same place, or every later visit gets the wrong name.
static_assert(std::size(appointmentRows) == Cast::patients.size());

// Shared by the appointments and the staff list, so a doctor's text matches the staff entry
// character for character.
std::string directorText(std::string_view name) {
    std::string text(name);
    text.append(" 원장");
    return text;
}

} // namespace

ScheduleData ScheduleData::generate(SeededRandom&) {
    ScheduleData data;
    data.org = "rarir";
    data.date = "2026-10-20";
    data.weekday = "화";
    for (size_t index = 0; index < std::size(appointmentRows); ++index) {
        const auto& row = appointmentRows[index];
        Appointment appointment;
        appointment.time = row.time;
        appointment.minutes = row.minutes;
        appointment.patient = std::string(Cast::patients[index]);
        appointment.age = row.age;
        appointment.chair = row.chair;
        // Chair 2 goes to the first director, every other chair to the second: of the two 09:00
        // rows, chair 1 gets the second director and chair 2 the first.
        appointment.doctor = directorText(row.chair == 2 ? Cast::firstDirector : Cast::secondDirector);
        appointment.kind = row.kind;
        appointment.notes = row.notes;
        appointment.isNew = row.isNew;
        data.appointments.push_back(std::move(appointment));
    }
    data.staff = {directorText(Cast::firstDirector), directorText(Cast::secondDirector),
                  "실장 " + std::string(Cast::officeManager), "치위생사 3명", "데스크 1명"};
    return data;
}

void to_json(nlohmann::json& json, const Appointment& appointment) {
    // nlohmann turns a list of pairs that each begin with a string into an object, so every entry
    // here has to keep its text key first.
    json = {{"time", appointment.time}, {"minutes", appointment.minutes}, {"patient", appointment.patient},
            {"age", appointment.age},   {"chair", appointment.chair},     {"doctor", appointment.doctor},
            {"kind", appointment.kind}, {"notes", appointment.notes},     {"isNew", appointment.isNew}};
}

// The doctor is taken as stored and not derived again from the chair.
void from_json(const nlohmann::json& json, Appointment& appointment) {
    fields::requireObject(json);
    appointment.time = fields::requiredString(json, "time");
    appointment.minutes = fields::requiredInt64(json, "minutes");
    appointment.patient = fields::requiredString(json, "patient");
    appointment.age = fields::requiredInt64(json, "age");
    appointment.chair = fields::requiredInt64(json, "chair");
    appointment.doctor = fields::requiredString(json, "doctor");
    appointment.kind = fields::requiredString(json, "kind");
    appointment.notes = fields::requiredString(json, "notes");
    appointment.isNew = fields::required<bool>(json, "isNew");
}

void to_json(nlohmann::json& json, const ScheduleData& data) {
    // The appointments are converted one by one through the to_json above, which the library finds
    // by argument type.
    json = {{"org", data.org},
            {"date", data.date},
            {"weekday", data.weekday},
            {"appointments", data.appointments},
            {"staff", data.staff}};
}

void from_json(const nlohmann::json& json, ScheduleData& data) {
    fields::requireObject(json);
    data.org = fields::requiredString(json, "org");
    data.date = fields::requiredString(json, "date");
    data.weekday = fields::requiredString(json, "weekday");
    data.appointments = fields::requiredList<Appointment>(json, "appointments", "patient");
    data.staff = fields::required<std::vector<std::string>>(json, "staff");
}

} // namespace vel
