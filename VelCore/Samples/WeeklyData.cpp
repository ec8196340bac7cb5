/*
 * Supplies the fixed sample week and converts it to and from JSON. The sample is built on first
 * request and then shared, while the conversions work on whatever value they are given. The JSON
 * library finds these functions by argument type, so writing a WeeklyData also runs the WorkLog
 * writer for each entry of its logs.
 */
#include "VelCore/Samples/WeeklyData.h"

#include <nlohmann/json.hpp>

#include "QuarnAI/Core/JSONFields.h"
#include "VelCore/Samples/Cast.h"

namespace vel {

namespace fields = quarn::JSONFields;

namespace {

// Each row fills a WorkLog by position, so reordering that struct's fields would break this table.
// A task worked on twice has two rows: the September closing is "지연" with 4 hours on the 12th and
// "완료" with 2 on the 14th, 6 hours together.
WeeklyData makeWeeklySample() {
    // Members 1 … 5 of the group.
    const auto member = [](size_t number) { return std::string(Cast::weeklyMembers[number - 1]); };
    WeeklyData data;
    data.team = "영업지원팀";
    data.week = "2026-10-12 ~ 2026-10-16";
    data.logs = {
        {"2026-10-12", member(1), "A사 Mac 32대 교체 견적서 작성", "완료", 3,
         "M5 Pro 14형 기준, 데이터 이전 포함"},
        {"2026-10-12", member(2), "B병원 로컬 AI 시연 일정 조율", "완료", 1, "10/21(화) 14시 확정"},
        {"2026-10-12", member(3), "9월 매출 마감 자료 정리", "지연", 4,
         "카드 정산 자료 누락 2건 — 재무팀 요청 중"},
        {"2026-10-13", member(1), "C학원 MDM 설정 원격 지원", "완료", 2, "기기 18대 등록"},
        {"2026-10-13", member(4), "AppleCare 갱신 대상 고객 연락", "진행", 3, "41곳 중 23곳 연락"},
        {"2026-10-14", member(2), "제조사 D사 PoC 제안서", "진행", 5, "Mac Studio 2대 클러스터 구성안"},
        {"2026-10-14", member(3), "9월 매출 마감 자료 정리", "완료", 2, "누락 2건 반영 완료"},
        {"2026-10-15", member(5), "신규 입사자 장비 세팅 5대", "완료", 4, ""},
        {"2026-10-15", member(4), "AppleCare 갱신 대상 고객 연락", "진행", 2, "누적 34곳"},
        {"2026-10-16", member(1), "A사 견적 협상 회의", "완료", 1.5, "할인율 3% 추가 요청 — 팀장 결정 필요"},
        {"2026-10-16", member(2), "제조사 D사 PoC 제안서", "지연", 3, "모델 성능 실측 자료 대기"},
        {"2026-10-16", member(5), "사내 위키 '로컬 AI 시연 가이드' 작성", "진행", 2, "초안 60%"},
    };
    return data;
}

} // namespace

const WeeklyData& WeeklyData::sample() {
    // Initialized once, even when threads race to the first call; later calls return the same
    // object.
    static const WeeklyData data = makeWeeklySample();
    return data;
}

void to_json(nlohmann::json& json, const WorkLog& log) {
    json = {{"date", log.date},     {"member", log.member}, {"task", log.task},
            {"status", log.status}, {"hours", log.hours},   {"note", log.note}};
}

void from_json(const nlohmann::json& json, WorkLog& log) {
    fields::requireObject(json);
    log.date = fields::requiredString(json, "date");
    log.member = fields::requiredString(json, "member");
    log.task = fields::requiredString(json, "task");
    log.status = fields::requiredString(json, "status");
    log.hours = fields::required<double>(json, "hours");
    // The key is required even for an empty note, which is why to_json writes "" instead of
    // leaving it out.
    log.note = fields::requiredString(json, "note");
}

void to_json(nlohmann::json& json, const WeeklyData& data) {
    json = {{"team", data.team}, {"week", data.week}, {"logs", data.logs}};
}

void from_json(const nlohmann::json& json, WeeklyData& data) {
    fields::requireObject(json);
    data.team = fields::requiredString(json, "team");
    data.week = fields::requiredString(json, "week");
    data.logs = fields::requiredList<WorkLog>(json, "logs", "task");
}

} // namespace vel
