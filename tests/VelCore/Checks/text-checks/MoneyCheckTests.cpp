#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "VelCore/Checks/MoneyCheck.h"

namespace {

using vel::MoneyCheck::amounts;
using vel::MoneyCheck::markUnknown;
using vel::MoneyCheck::sumSentences;

TEST(MoneyCheck, Amounts) {
    const std::string text = "재료비 5만원, 3만 그리고 2억 원, 1,500원과 -7원";
    const auto found = amounts(text);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].range.in(text), "5만원");
    EXPECT_EQ(found[0].value, 50'000);
    EXPECT_EQ(found[1].range.in(text), "2억 원");
    EXPECT_EQ(found[1].value, 200'000'000);
    EXPECT_EQ(found[2].value, 1500);
    // No sign is read.
    EXPECT_EQ(found[3].range.in(text), "7원");
    EXPECT_EQ(found[3].value, 7);
    EXPECT_TRUE(amounts("").empty());
}

TEST(MoneyCheck, SuspiciousParts) {
    struct Case {
        std::string text;
        std::set<double> suspects;
    };
    const std::vector<Case> cases{
        {"재료비 5만원, 인건비 3원, 총 100만원", {3}},
        {"50만원, 40만원, 총 100만원", {}},
        // The sum word starts 11 characters before the amount, then 10.
        {"재료비 5만원, 인건비 3원, 모두 계산해 보면은 100만원", {}},
        {"재료비 5만원, 인건비 3원, 모두 계산해 보면 100만원", {3}},
        // Values, not places: a suspect outside the total's sentence is found too.
        {"3원. 재료비 5만원. 다 해서 100만원. 3원", {3}},
        {"총 100만원", {}},
        {"", {}},
    };
    for (const auto& test : cases)
        EXPECT_EQ(sumSentences(test.text), test.suspects) << test.text;
}

TEST(MoneyCheck, MarkingOnceOnly) {
    const std::string text = "재료비 5만원, 인건비 3원, 총 100만원. 3원 더";
    const auto suspects = sumSentences(text);
    const std::string marked = markUnknown(text, suspects);
    EXPECT_EQ(marked, "재료비 5만원, 인건비 3원 (확인 필요), 총 100만원. 3원 (확인 필요) 더");
    EXPECT_EQ(markUnknown(marked, suspects), marked);
    EXPECT_EQ(markUnknown("3원(확인 필요)", {3}), "3원(확인 필요)");
    EXPECT_EQ(markUnknown(text, {}), text);
}

TEST(MoneyCheck, HostileText) {
    const std::string huge(400, '9');
    EXPECT_TRUE(std::isinf(amounts(huge + "원")[0].value));
    // Invalid bytes are repaired before marking, so the output is valid UTF-8.
    EXPECT_EQ(markUnknown("\xff"
                          "3원, 총 100만원",
                          {3}),
              "\xEF\xBF\xBD"
              "3원 (확인 필요), 총 100만원");
    EXPECT_EQ(sumSentences("\xff"
                           "3원, 총 100\xfe만원"),
              std::set<double>{});
    EXPECT_EQ(sumSentences("\xff"
                           "3원, 총 100만원"),
              std::set<double>{3});
    // An answer of many totals is checked in one pass, and every part is marked once.
    std::string many = "총 100만원, ";
    for (int index = 0; index < 20'000; ++index)
        many += "총 1원, ";
    EXPECT_EQ(sumSentences(many), std::set<double>{1});
    const std::string marked = markUnknown(many, {1});
    EXPECT_EQ(marked.size(), many.size() + 20'000 * std::string(" (확인 필요)").size());
    EXPECT_EQ(markUnknown(marked, {1}), marked);
}

} // namespace
