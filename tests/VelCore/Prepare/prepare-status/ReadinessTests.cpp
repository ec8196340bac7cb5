/*
 * Pins down the wording shown for a resource's status and a scenario's readiness, and what makes
 * two such values equal. Values come from static factories and are read back through text(),
 * label() and the isReady() and isWorking() queries. The expected strings are compared exactly, so
 * a change of wording must be made here too. Fractions become percentages cut toward zero, a
 * conversion the last test exercises by itself.
 */
#include <gtest/gtest.h>

#include "VelCore/Prepare/ResourceStatus.h"
#include "VelCore/Prepare/ScenarioReadiness.h"

using vel::ResourceID;
using vel::ResourceStatus;
using vel::ScenarioReadiness;

TEST(ResourceStatusTest, StatusLines) {
    struct Case {
        ResourceStatus status;
        const char* text;
    };
    // Percentages are cut, not rounded: 0.456 gives 45%. A fraction of 0 or below leaves the
    // message alone, without a number.
    const Case cases[] = {
        {ResourceStatus::ready(), "준비됨"},
        {ResourceStatus::missing(), "준비 필요"},
        {ResourceStatus::failed("디스크 가득"), "실패 — 디스크 가득"},
        {ResourceStatus::unavailable("메모리 부족"), "불가 — 메모리 부족"},
        {ResourceStatus::needsUser("설정에서 켜세요"), "설정에서 켜세요"},
        {ResourceStatus::needsApp("언어를 받으세요"), "언어를 받으세요"},
        {ResourceStatus::working(0.456, "받는 중"), "받는 중 45%"},
        {ResourceStatus::working(0, "시작"), "시작"},
        {ResourceStatus::working(-1, "시작"), "시작"},
        {ResourceStatus::working(1.0, "끝"), "끝 100%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.status.text(), c.text);
    EXPECT_TRUE(ResourceStatus::ready().isReady());
    EXPECT_FALSE(ResourceStatus::working(0.5, "").isReady());
    EXPECT_TRUE(ResourceStatus::working(0.5, "").isWorking());
}

TEST(ResourceStatusTest, EqualityComparesPayloadsOfTheCase) {
    EXPECT_EQ(ResourceStatus::working(0.5, "a"), ResourceStatus::working(0.5, "a"));
    EXPECT_NE(ResourceStatus::working(0.5, "a"), ResourceStatus::working(0.6, "a"));
    // The same payload under two different cases must still differ.
    EXPECT_NE(ResourceStatus::failed("a"), ResourceStatus::unavailable("a"));
    EXPECT_EQ(ResourceStatus::missing(), ResourceStatus::missing());
}

TEST(ScenarioReadinessTest, Labels) {
    struct Case {
        ScenarioReadiness readiness;
        const char* label;
    };
    // Unlike a working resource, a preparing scenario shows its number at 0 as well. 0.999 stays
    // at 99%, so a scenario just short of done does not read 100%.
    const Case cases[] = {
        {ScenarioReadiness::ready(), "준비됨"},
        {ScenarioReadiness::ready({"대체 음성"}), "준비됨 · 대체 사용"},
        {ScenarioReadiness::preparing(0), "준비 중 0%"},
        {ScenarioReadiness::preparing(0.999), "준비 중 99%"},
        {ScenarioReadiness::preparing(1.0), "준비 중 100%"},
        {ScenarioReadiness::needsPreparation({ResourceID::ollama()}), "준비 필요"},
        {ScenarioReadiness::blocked("메모리 부족"), "이 컴퓨터에서 불가"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.readiness.label(), c.label);
    EXPECT_TRUE(ScenarioReadiness::ready().isReady());
    EXPECT_TRUE(ScenarioReadiness::ready({"w"}).isReady());
    EXPECT_FALSE(ScenarioReadiness::preparing(1).isReady());
}

TEST(ScenarioReadinessTest, EqualityComparesListsInOrder) {
    auto a = ScenarioReadiness::needsPreparation({ResourceID::ollama(), ResourceID::image()});
    auto b = ScenarioReadiness::needsPreparation({ResourceID::image(), ResourceID::ollama()});
    EXPECT_NE(a, b);
    EXPECT_EQ(a, ScenarioReadiness::needsPreparation({ResourceID::ollama(), ResourceID::image()}));
    EXPECT_NE(ScenarioReadiness::ready(), ScenarioReadiness::ready({"w"}));
    EXPECT_NE(ScenarioReadiness::blocked("x"), ScenarioReadiness::blocked("y"));
}

TEST(ScenarioReadinessTest, PercentagesOfOddFractions) {
    EXPECT_EQ(vel::truncatedPercent(std::nan("")), 0);
    EXPECT_EQ(vel::truncatedPercent(-0.005), 0);
    EXPECT_EQ(vel::truncatedPercent(-0.5), -50);
    EXPECT_EQ(vel::truncatedPercent(1e300), std::numeric_limits<int64_t>::max());
}
