#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "VelCore/Flows/RedactPIIRules.h"

namespace {

using vel::PIIRules;
using vel::PIISpan;

struct FindCase {
    std::string text;
    // text|category of each span, in the order found.
    std::vector<std::string> spans;
};

std::vector<std::string> described(const std::vector<PIISpan>& spans) {
    std::vector<std::string> lines;
    for (const auto& span : spans)
        lines.push_back(span.text + "|" + span.category);
    return lines;
}

TEST(PIIRules, FindsEachRuleOnceWithEarlierRulesWinningOverlaps) {
    const std::vector<FindCase> cases{
        {"연락처 010-1234-5678", {"010-1234-5678|전화번호"}},
        {"카드 1234-5678-9012-3456 결제", {"1234-5678-9012-3456|카드번호"}},
        {"번호 800101-5234567", {}},
        {"번호 800101-1234567", {"800101-1234567|주민등록번호"}},
        {"가12가 3456", {}},
        {" 12가 3456", {"12가 3456|차량번호"}},
        {"12가 34567", {}},
        {"12가3456 주차", {"12가3456|차량번호"}},
        {"1과 2가 3456", {}},
        {"메일 a.b+c@mail.example.kr 로", {"a.b+c@mail.example.kr|이메일"}},
        // The phone rule takes its range first; the account rule's match over it is dropped. Text order
        // within one rule, rules in table order.
        {"계좌 123456-01-234567, 전화 02-6952-1180, 010-1111-2222",
         {"02-6952-1180|전화번호", "010-1111-2222|전화번호", "123456-01-234567|계좌번호"}},
        // Ranges that only touch do not overlap.
        {"02-123-45671234-5678-9012-3456", {"1234-5678-9012-3456|카드번호", "02-123-4567|전화번호"}},
        // No word boundaries: a longer hyphenated number still holds a match.
        {"0123-4567-8901-23456", {"0123-4567-8901-2345|카드번호"}},
        {"개인정보 없음", {}},
        {"", {}},
    };
    for (const auto& item : cases) {
        const auto spans = PIIRules::find(item.text);
        EXPECT_EQ(described(spans), item.spans) << item.text;
        for (const auto& span : spans)
            EXPECT_EQ(span.by, "규칙");
    }
}

TEST(PIIRules, SpansAreByteExactInTextWithWideCharacters) {
    // Characters outside the basic plane take two UTF-16 units; the spans must still be the document's bytes.
    const std::string text = "😀😀 환자 🦷 010-8824-1937 그리고 𠀀 38가 4512";
    const auto spans = PIIRules::find(text);
    ASSERT_EQ(described(spans), (std::vector<std::string>{"010-8824-1937|전화번호", "38가 4512|차량번호"}));
    for (const auto& span : spans)
        EXPECT_NE(text.find(span.text), std::string::npos);
}

TEST(PIIRules, ARuleThatRunsOutOfTimeKeepsWhatItFound) {
    // The e-mail pattern backtracks over a long run of letters without "@".
    const std::string text = "x@y.com 010-1234-5678 " + std::string(300'000, 'a');
    const auto found = PIIRules::findAll(text, std::chrono::milliseconds(100));
    EXPECT_NE(std::find(found.timedOut.begin(), found.timedOut.end(), "이메일"), found.timedOut.end());
    const auto lines = described(found.spans);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "x@y.com|이메일"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "010-1234-5678|전화번호"), lines.end());
}

TEST(PIIRules, SpanIdentityIsCategoryAndText) {
    const PIISpan rule{"김민수", "이름", "규칙"};
    const PIISpan model{"김민수", "이름", "AI"};
    EXPECT_EQ(rule.id(), "이름:김민수");
    EXPECT_EQ(rule.id(), model.id());
    EXPECT_NE(rule, model);
}

struct MaskCase {
    std::string text;
    std::string category;
    std::string masked;
};

TEST(PIIRules, MasksByCategoryCountingCharacters) {
    // "김" written as conjoining jamo (NFD) is still one character.
    const std::string decomposedKim = "\u1100\u1175\u11B7";
    const std::vector<MaskCase> cases{
        {"김", "이름", "김○"},
        {"", "이름", "○"},
        {"한경수", "이름", "한○○"},
        {decomposedKim + "민", "이름", decomposedKim + "○"},
        {"800101-1234567", "주민등록번호", "800101-1******"},
        {"010-1234-5678", "전화번호", "010-****-5678"},
        {"02-6952-1180", "전화번호", "02-****-1180"},
        {"01012345678", "전화번호", "***********"},
        {"desk@rarir-dental.kr", "이메일", "d***@rarir-dental.kr"},
        {"a@b@c", "이메일", "***"},
        {"abc", "이메일", "***"},
        {"서울특별시 마포구 월드컵북로 212", "주소", "서울특별시 마포구 ○○○"},
        {"서울특별시", "주소", "서울특별시 ○○○"},
        {"9430-1125-6678-2041", "카드번호", "9430-****-****-2041"},
        {"ab", "기타", "****"},
        {std::string(20, 'x'), "계좌번호", std::string(12, '*')},
        {"고혈압약", "병명", "****"},
        {"12345", "알 수 없음", "*****"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(PIIRules::mask(item.text, item.category), item.masked) << item.text << " " << item.category;
}

} // namespace
