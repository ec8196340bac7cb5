/*
 * Maps each flow to its stored raw value, display title and step count through one constant table.
 * The enumerator's number is the row index, so table and enum must keep the same order. Parsing
 * goes the other way, scanning the cases until a row's raw value matches.
 */
#include "VelCore/Catalog/FlowKind.h"

namespace vel {

namespace {

// The views point at string literals, so what the accessors return outlives the `FlowKind` it came
// from.
struct FlowRow {
    std::string_view raw;
    std::string_view title;
    int steps;
};

// In case order.
constexpr FlowRow flowRows[FlowKind::caseCount] = {
    {"call", "전화 응대", 5},      {"conversation", "녹음 정리", 4}, {"reconcile", "서류 대조", 4},
    {"rag", "문서 검색", 3},       {"announce", "방송·호출", 3},     {"inspect", "사진 이해", 3},
    {"voice", "음성 대화", 3},     {"live", "실시간 자막", 2},       {"ocr", "문서 인식", 3},
    {"translate", "번역", 3},      {"compare", "모델 비교", 2},      {"imagegen", "그림 생성", 3},
    {"report", "리포트", 4},       {"judge", "판정 화면", 3},        {"briefing", "브리핑", 3},
    {"consent", "전자 동의서", 5}, {"agent", "도구 쓰는 AI", 3},     {"compose", "글 생성", 2},
    {"crew", "여러 에이전트", 5},  {"review", "계약서 검토", 3},     {"redact", "개인정보 가리기", 3},
    {"writing", "글쓰기 도구", 2},
};

} // namespace

// A new case needs an entry here as well as a table row and a higher `caseCount`. A forgotten row
// would still compile, leaving an empty raw value and title and zero steps.
const std::array<FlowKind, FlowKind::caseCount>& FlowKind::allCases() {
    static const std::array<FlowKind, caseCount> cases = {
        call,  conversation, reconcile, rag,      announce, inspect, voice,    live,
        ocr,   translate,    compare,   imagegen, report,   judge,   briefing, consent,
        agent, compose,      crew,      review,   redact,   writing,
    };
    return cases;
}

std::optional<FlowKind> FlowKind::fromRawValue(std::string_view raw) {
    for (FlowKind kind : allCases()) {
        if (flowRows[kind.value].raw == raw) return kind;
    }
    return std::nullopt;
}

std::string_view FlowKind::rawValue() const {
    return flowRows[value].raw;
}

std::string_view FlowKind::title() const {
    return flowRows[value].title;
}

int FlowKind::stepCount() const {
    return flowRows[value].steps;
}

} // namespace vel
