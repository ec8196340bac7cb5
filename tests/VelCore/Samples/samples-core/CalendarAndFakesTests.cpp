/*
 * Checks the sample calendar, the fake-data generators and the fixed cast of names against known
 * values. The calendar tests run date ranges under several process time zones, which a scoped
 * guard sets and puts back, so they must not share the process with threads that read TZ. The
 * generator tests copy a random source before a call and replay the expected draws on the copy.
 * Equal end states then prove how many draws the call took, and in which order. The cast tests
 * count Hangul syllables straight from UTF-8 bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../SamplesTestSupport.h"
#include "VelCore/Samples/Cast.h"
#include "VelCore/Samples/Fakes.h"
#include "VelCore/Samples/KoreanCalendar.h"

namespace {

namespace calendar = vel::KoreanCalendar;
using vel::SeededRandom;

// Sets TZ for the test's length.
class TimeZone {
  public:
    // Changing TZ alone may leave the C library on the old rules, so tzset follows to make it read
    // the variable again.
    explicit TimeZone(const char* zone) {
        // The old value is copied into a string because the setenv below may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Runs also when an ASSERT leaves the test early, so a failing zone does not leak into later
    // tests.
    ~TimeZone() {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

  private:
    // Empty when TZ was not set at all, which differs from being set to an empty string; the
    // destructor then removes the variable.
    std::optional<std::string> previous_;
};

// Whole Hangul syllables (U+AC00 … U+D7A3), counted; -1 for anything else.
int hangulSyllables(std::string_view text) {
    // Each Hangul syllable takes three bytes in UTF-8, so any other length cannot be whole
    // syllables. Empty text passes and counts as 0.
    if (text.size() % 3 != 0) return -1;
    for (size_t index = 0; index < text.size(); index += 3) {
        const auto b0 = static_cast<unsigned char>(text[index]);
        const auto b1 = static_cast<unsigned char>(text[index + 1]);
        const auto b2 = static_cast<unsigned char>(text[index + 2]);
        // Joins 4, 6 and 6 payload bits. For "김", bytes EA B9 80 give 0xA000 | 0xE40 | 0 = 0xAE40,
        // which lies in the range.
        const unsigned code = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
        if ((b0 & 0xF0u) != 0xE0u || code < 0xAC00 || code > 0xD7A3) return -1;
    }
    return static_cast<int>(text.size() / 3);
}

TEST(KoreanCalendar, DayRangesDoNotDependOnTheMachinesTimeZone) {
    // New York has daylight saving time; Kiritimati is 14 hours ahead of UTC, 5 ahead of Seoul.
    for (const char* zone : {"America/New_York", "Pacific/Kiritimati", "Asia/Seoul"}) {
        TimeZone local(zone);
        const auto days = calendar::days("2025-09-01", "2026-09-30");
        // 365 days run from 2025-09-01 to 2026-08-31, and September 2026 adds 30. An ASSERT is
        // needed because front and back below are undefined on an empty list.
        ASSERT_EQ(days.size(), 395u) << zone;
        EXPECT_EQ(calendar::string(days.front()), "2025-09-01") << zone;
        EXPECT_EQ(calendar::string(days.back()), "2026-09-30") << zone;
        std::set<std::string> distinct;
        for (const auto day : days)
            distinct.insert(calendar::string(day));
        // A list of the right length could still repeat one day and skip another; the set shows
        // that it does not.
        EXPECT_EQ(distinct.size(), 395u) << zone;
        // These are the days New York leaves and enters daylight saving time, 25 and 23 hours
        // long, where steps of 24 local hours would slip.
        EXPECT_TRUE(distinct.contains("2025-11-02") && distinct.contains("2026-03-08")) << zone;
    }
}

TEST(KoreanCalendar, RangesCountBothEnds) {
    // A range that runs backwards is empty, not an error.
    EXPECT_TRUE(calendar::days("2026-09-30", "2026-09-01").empty());
    EXPECT_EQ(calendar::days("2026-09-01", "2026-09-01").size(), 1u);
    EXPECT_EQ(calendar::days("2026-07-01", "2026-09-30").size(), 92u);
    // 2024 is a leap year, so the 29th lies between the two ends.
    EXPECT_EQ(calendar::days("2024-02-28", "2024-03-01").size(), 3u);
    // September has 30 days. An end that is no real date empties the range instead of rolling over
    // to October 1.
    EXPECT_TRUE(calendar::days("2026-09-01", "2026-09-31").empty());
}

TEST(KoreanCalendar, WeekdaysCountFromSunday) {
    struct Case {
        const char* date;
        int weekday;
        const char* letter;
    };
    // Sunday is 1 and Saturday 7. The neighbours 2026-09-26 and 2026-09-27 cover the wrap from 7
    // back to 1.
    const Case cases[] = {
        {"2025-09-01", 2, "월"}, {"2026-10-20", 3, "화"}, {"2026-09-26", 7, "토"},
        {"2026-09-27", 1, "일"}, {"2026-07-01", 4, "수"}, {"2026-08-15", 7, "토"},
    };
    for (const auto& test : cases) {
        const auto day = calendar::date(test.date);
        ASSERT_TRUE(day) << test.date;
        EXPECT_EQ(calendar::weekday(*day), test.weekday) << test.date;
        EXPECT_EQ(calendar::weekdayLetters()[static_cast<size_t>(test.weekday)], test.letter) << test.date;
        EXPECT_EQ(calendar::month(*day), std::string(test.date).substr(0, 7));
    }
    // Index 0 is a filler, so that a weekday number can index the letters without subtracting one.
    EXPECT_EQ(calendar::weekdayLetters()[0], "");
}

TEST(KoreanCalendar, OnlyRealDatesInTheirFormParse) {
    // Covers missing zero padding, wrong separators, months 13 and 00, a leap day in a common
    // year, a trailing space, full-width digits and letters.
    for (const char* text : {"", "2025-9-01", "2025-09-1", "2025/09/01", "2025-13-01", "2025-02-29",
                             "2025-00-10", "2025-09-01 ", "２０２５-09-01", "abcd-ef-gh"}) {
        EXPECT_FALSE(calendar::date(text)) << text;
    }
    EXPECT_TRUE(calendar::date("2024-02-29"));
    EXPECT_TRUE(calendar::days("2025-13-01", "2026-01-01").empty());
}

TEST(KoreanCalendar, OnlyRealMonthsInTheirFormParse) {
    for (const char* text : {"", "2026-13", "2026-00", "2026-9", "2026-09-", "2026-09-01", "26-09", "2026/09",
                             "2026-09\n", "２０２６-09"}) {
        EXPECT_FALSE(calendar::monthStart(text)) << text;
    }
    EXPECT_EQ(calendar::monthStart("2026-09"), calendar::date("2026-09-01"));
    EXPECT_EQ(calendar::monthStart("0000-01"), calendar::date("0000-01-01"));
}

TEST(Fakes, NamesAreSurnameThenGivenNameFromTwoDraws) {
    SeededRandom rng("names");
    // The copy starts from the same state, so drawing from it repeats what name() drew. Surname
    // comes first; swapping the two draws would change the names a seed gives.
    SeededRandom replay = rng;
    const std::string name = vel::Fakes::name(rng);
    const std::string surname = vel::Fakes::surnames()[replay.next(20)];
    const std::string given = vel::Fakes::givenNames()[replay.next(40)];
    EXPECT_EQ(name, surname + given);
    EXPECT_EQ(rng.state, replay.state);
}

TEST(Fakes, UniqueNamesAreDistinctAndZeroDrawsNothing) {
    SeededRandom rng("unique");
    const SeededRandom before = rng;
    EXPECT_TRUE(vel::Fakes::uniqueNames(0, rng).empty());
    EXPECT_EQ(rng.state, before.state);

    // 20 surnames and 40 given names allow 800 combinations, so 120 distinct names are well within
    // reach.
    const auto names = vel::Fakes::uniqueNames(120, rng);
    EXPECT_EQ(names.size(), 120u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 120u);
    // The same seed gives the same names.
    SeededRandom again("unique");
    EXPECT_EQ(vel::Fakes::uniqueNames(120, again), names);
}

TEST(Fakes, BusinessNumbersHaveTheirFormAndTakeThreeDraws) {
    SeededRandom rng("business");
    for (int round = 0; round < 500; ++round) {
        const SeededRandom before = rng;
        const std::string number = vel::Fakes::businessNumber(rng);
        // Three, two and five digits plus two hyphens make 12 characters. The check stops the test
        // before the indexing below could run past a shorter text.
        ASSERT_EQ(number.size(), 12u) << number;
        EXPECT_EQ(number[3], '-');
        EXPECT_EQ(number[6], '-');
        const int first = std::stoi(number.substr(0, 3));
        EXPECT_GE(first, 101);
        EXPECT_LE(first, 899);
        SeededRandom replay = before;
        // A draw below 799 gives 0 to 798, which matches the 799 possible values from 101 to 899
        // for the first group.
        replay.next(799);
        replay.next(90);
        replay.next(90000);
        ASSERT_EQ(replay.state, rng.state);
    }
}

TEST(Fakes, TablesHoldTheirRows) {
    EXPECT_EQ(vel::Fakes::surnames().size(), 20u);
    EXPECT_EQ(vel::Fakes::surnames().front(), "김");
    EXPECT_EQ(vel::Fakes::surnames().back(), "홍");
    ASSERT_EQ(vel::Fakes::suppliers().size(), 10u);
    EXPECT_EQ(vel::Fakes::suppliers()[9].vendor, "맑은환경");
    EXPECT_EQ(vel::Fakes::suppliers()[2].item, "복사용지·토너");
    ASSERT_EQ(vel::Fakes::merchants().size(), 9u);
    EXPECT_EQ(vel::Fakes::merchants()[5].merchant, "KTX 코레일");
    EXPECT_EQ(vel::Fakes::merchants()[5].baseAmount, 59800);
}

TEST(Cast, GivenNamesAreFortyDistinctTwoSyllableNames) {
    std::set<std::string_view> distinct;
    for (const auto name : vel::Cast::givenNames) {
        // Surnames have one syllable and are joined without a space, so two syllables here keep
        // full names at three.
        EXPECT_EQ(hangulSyllables(name), 2) << name;
        distinct.insert(name);
    }
    EXPECT_EQ(distinct.size(), 40u);
}

TEST(Cast, EveryPersonHasAThreeSyllableNameOfTheirOwn) {
    std::vector<std::string_view> people{vel::Cast::firstDirector, vel::Cast::secondDirector,
                                         vel::Cast::officeManager, vel::Cast::unrecordedApprovalPatient};
    people.insert(people.end(), vel::Cast::staff.begin(), vel::Cast::staff.end());
    people.insert(people.end(), vel::Cast::patients.begin(), vel::Cast::patients.end());
    people.insert(people.end(), vel::Cast::weeklyMembers.begin(), vel::Cast::weeklyMembers.end());
    // The four single roles and the three lists together; the count must change when a person is
    // added to any of them.
    EXPECT_EQ(people.size(), 34u);
    for (const auto name : people)
        EXPECT_EQ(hangulSyllables(name), 3) << name;
    EXPECT_EQ(std::set<std::string_view>(people.begin(), people.end()).size(), people.size());
}

} // namespace
