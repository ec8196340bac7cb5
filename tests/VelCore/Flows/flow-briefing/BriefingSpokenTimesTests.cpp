#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VelCore/Flows/BriefingSpokenTimes.h"

namespace {

struct Case {
    std::string text;
    std::string spoken;
};

TEST(SpokenTimes, ClockTimesBecomeWhatASpeakerSays) {
    const std::vector<Case> cases{
        {"14:30", "오후 2시 30분"},
        {"09:00", "오전 9시"},
        {"12:00", "오후 12시"},
        {"00:05", "오전 0시 5분"},
        {"오후 14:30", "오후 2시 30분"},
        {"오전 14:30", "오후 2시 30분"},
        // A written 오전 or 오후 before an hour of 1 to 12 is what the writer meant.
        {"오후 3:30", "오후 3시 30분"},
        {"오전 9:05", "오전 9시 5분"},
        {"오후  3:30 진료", "오후 3시 30분 진료"},
        {"오후 0:30", "오후 0:30"},
        {"24:00, 9:75, 7:5", "24:00, 9:75, 7:5"},
        {"14:30:00", "오후 2시 30분:00"},
        {"3시, 9시, 15시", "오후 3시, 오전 9시, 오후 3시"},
        {"8시, 11시, 12시", "오후 8시, 오전 11시, 오후 12시"},
        {"0시", "0시"},
        {"24시", "24시"},
        {"오전 11시", "오전 11시"},
        {"오후 3시", "오후 3시"},
        {"오전 15시", "오후 3시"},
        {"2시간, 10시간 30분", "2시간, 10시간 30분"},
        // Glued to a letter or digit: no word boundary, no time.
        {"A14:30, x3시, 13:305", "A14:30, x3시, 13:305"},
        {"9시 30분에 14:00 예약", "오전 9시 30분에 오후 2시 예약"},
        // Full-width digits and colon, as Korean input methods type them; other scripts' digits stay.
        {"１４:３０", "오후 2시 30분"},
        {"오전 ９：０５", "오전 9시 5분"},
        {"１５시, ９시", "오후 3시, 오전 9시"},
        {"١٤:٣٠, ٩시", "١٤:٣٠, ٩시"},
        // A particle right after a time agrees with the spoken words, not the written digits.
        {"9:05와 14:00을", "오전 9시 5분과 오후 2시를"},
        {"10:00은 비어 있다", "오전 10시는 비어 있다"},
        {"12:00이 좋다", "오후 12시가 좋다"},
        {"9:30으로, 9:10로", "오전 9시 30분으로, 오전 9시 10분으로"},
        {"14:05가.", "오후 2시 5분이."},
        // A word, not a particle: left as written.
        {"14:05가게 앞", "오후 2시 5분가게 앞"},
        {"8시와 3시를", "오후 8시와 오후 3시를"},
        {"", ""},
    };
    for (const auto& [text, spoken] : cases)
        EXPECT_EQ(vel::spokenTimes(text), spoken) << text;
}

TEST(SpokenTimes, TheSpokenFormOfAnHourAndMinute) {
    EXPECT_EQ(vel::spokenTime(9, 30), "오전 9시 30분");
    EXPECT_EQ(vel::spokenTime(14, 0), "오후 2시");
    EXPECT_EQ(vel::spokenTime(12, 5), "오후 12시 5분");
    EXPECT_EQ(vel::spokenTime(0, 30), "오전 0시 30분");
}

} // namespace
