#pragma once

#include <array>
#include <string_view>

// The fictitious people of the sample data, named once here and used wherever the same person appears:
// the clinic's two directors, its office manager and staff, its patients, its tax accountant, and the
// reseller's sales-support group. Every full name is three syllables (surname first) and no two people share
// one.
namespace vel::Cast {

// The given names that drawn names are made of. Draws index into this list, so its order is part of
// every generated file: never reorder it.
inline constexpr std::array<std::string_view, 40> givenNames{
    "민준", "서연", "지훈", "하은", "도윤", "수아", "예준", "지우", "시우", "서윤",
    "주원", "하린", "지호", "채원", "건우", "유나", "현우", "다은", "우진", "소율",
    "선우", "예린", "연우", "수빈", "민재", "지아", "은호", "나연", "태윤", "가은",
    "정우", "윤서", "승현", "채은", "동현", "민서", "재윤", "아린", "준서", "혜원"};

// The clinic "rarir".
inline constexpr std::string_view firstDirector = "윤재혁";  // chair 2
inline constexpr std::string_view secondDirector = "서지민"; // chairs 1 and 3
// Attendance staff member "s1", the "실장".
inline constexpr std::string_view officeManager = "박미경";
// Attendance staff members "s2" … "s8", in that order.
inline constexpr std::array<std::string_view, 7> staff{"최유진", "이수정", "김나래", "정혜린",
                                                       "강민지", "오세라", "임다혜"};
// The clinic's representative on the documents it receives (the buyer on its tax invoices).
inline constexpr std::string_view clinicRepresentative = firstDirector;
// The patients of the appointment day, in the order of its appointments.
inline constexpr std::array<std::string_view, 18> patients{
    "김순자", "이정호", "박하준", "최영민", "정수빈", "강복남", "조현석", "윤지아", "장만석",
    "임소희", "한경수", "오미숙", "서말순", "신예서", "권태호", "황다인", "안병철", "송은정"};
// The patient of the card approval that the clinic's ledger lacks.
inline constexpr std::string_view unrecordedApprovalPatient = "문성호";

// The tax accountant of the accounting office "한빛세무회계", who signs its notice.
inline constexpr std::string_view taxAccountant = "남기훈";

// The reseller's sales-support group, members 1 … 5 of the weekly work logs.
inline constexpr std::array<std::string_view, 5> weeklyMembers{"배준영", "노지현", "홍석진", "유하나",
                                                               "구민호"};

} // namespace vel::Cast
