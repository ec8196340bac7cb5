/*
 * Pins the list of flow kinds: their order, raw values, titles and step counts, and how they are
 * looked up, hashed and coded as JSON. The table in the first test is compared position by
 * position with allCases(), so adding, removing or moving a kind means changing the table in the
 * same way.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "VelCore/Catalog/CatalogJSON.h"
#include "VelCore/Catalog/FlowKind.h"

namespace {

using vel::FlowKind;

struct FlowRowExpectation {
    std::string raw;
    std::string title;
    int steps;
};

TEST(FlowKind, CasesInOrderWithTitlesAndStepCounts) {
    const std::vector<FlowRowExpectation> rows = {
        {"call", "전화 응대", 5},      {"conversation", "녹음 정리", 4},  {"reconcile", "서류 대조", 4},
        {"rag", "문서 검색", 3},       {"announce", "방송\u00B7호출", 3}, {"inspect", "사진 이해", 3},
        {"voice", "음성 대화", 3},     {"live", "실시간 자막", 2},        {"ocr", "문서 인식", 3},
        {"translate", "번역", 3},      {"compare", "모델 비교", 2},       {"imagegen", "그림 생성", 3},
        {"report", "리포트", 4},       {"judge", "판정 화면", 3},         {"briefing", "브리핑", 3},
        {"consent", "전자 동의서", 5}, {"agent", "도구 쓰는 AI", 3},      {"compose", "글 생성", 2},
        {"crew", "여러 에이전트", 5},  {"review", "계약서 검토", 3},      {"redact", "개인정보 가리기", 3},
        {"writing", "글쓰기 도구", 2},
    };
    const auto& cases = FlowKind::allCases();
    // The sizes must match before the loop, because the same index is used on both lists.
    ASSERT_EQ(cases.size(), rows.size());
    for (size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].raw);
        EXPECT_EQ(cases[index].rawValue(), rows[index].raw);
        EXPECT_EQ(cases[index].title(), rows[index].title);
        EXPECT_EQ(cases[index].stepCount(), rows[index].steps);
        // The lookup has to invert rawValue(), so two kinds cannot share a raw value.
        EXPECT_EQ(FlowKind::fromRawValue(rows[index].raw), cases[index]);
    }
}

TEST(FlowKind, RawValuesAreExact) {
    // The lookup neither folds case nor trims spaces; a near miss gives nullopt.
    EXPECT_EQ(FlowKind::fromRawValue("Call"), std::nullopt);
    EXPECT_EQ(FlowKind::fromRawValue(" call"), std::nullopt);
    EXPECT_EQ(FlowKind::fromRawValue(""), std::nullopt);
    EXPECT_EQ(FlowKind::fromRawValue("imageGen"), std::nullopt);
}

TEST(FlowKind, HashesByCase) {
    std::unordered_set<FlowKind> kinds(FlowKind::allCases().begin(), FlowKind::allCases().end());
    // Kinds that compared equal would collapse in the set and make it smaller than caseCount.
    EXPECT_EQ(kinds.size(), FlowKind::caseCount);
    EXPECT_TRUE(kinds.contains(FlowKind::writing));
}

TEST(FlowKind, CodedAsItsRawValue) {
    EXPECT_EQ(vel::CatalogJSON::decode<vel::FlowKind>(R"("imagegen")"), vel::FlowKind::imagegen);
    // A kind encodes to a bare JSON string, not to an object.
    EXPECT_EQ(vel::coding::encodeValue(vel::FlowKind(vel::FlowKind::crew)), "crew");
    try {
        // "rag" decodes, so the error must carry position 1. "Call" differs from a valid raw value
        // only in its capital letter.
        vel::CatalogJSON::decode<std::vector<vel::FlowKind>>(R"(["rag", "Call"])");
        FAIL() << "decoded";
    } catch (const vel::DecodingError& error) {
        EXPECT_EQ(error.kind(), vel::DecodingError::Kind::dataCorrupted);
        EXPECT_STREQ(error.what(), "[1] — 알 수 없는 값 \"Call\"");
    }
}

} // namespace
