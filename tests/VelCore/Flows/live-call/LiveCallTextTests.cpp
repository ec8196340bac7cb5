/*
 * Checks the text rules of a live call: cutting a growing reply into sentences to speak, deciding
 * when a caller's turn is over, moving through guide steps, and noticing a reply that repeats. The
 * splitter is given the whole reply so far each time and returns what it has not yet given out, so
 * calls on one object form a sequence. The turn box is fed times as plain numbers, so no test
 * waits on a clock.
 */
#include <gtest/gtest.h>

#include "VelCore/Flows/LiveCallText.h"

namespace vel {
namespace {

TEST(SentenceSplitterTest, CutsAtAnEndFollowedBySpace) {
    SentenceSplitter splitter;
    EXPECT_EQ(splitter.take("네. 알겠습"), (std::vector<std::string>{"네."}));
    EXPECT_EQ(splitter.take("네. 알겠습니다. 예약"), (std::vector<std::string>{"알겠습니다."}));
    // The last sentence has no space after its period, so take holds it back; rest hands it out
    // once, and a second rest finds nothing.
    EXPECT_EQ(splitter.take("네. 알겠습니다. 예약은 내일입니다."), std::vector<std::string>{});
    EXPECT_EQ(splitter.rest("네. 알겠습니다. 예약은 내일입니다."), "예약은 내일입니다.");
    EXPECT_EQ(splitter.rest("네. 알겠습니다. 예약은 내일입니다."), std::nullopt);

    // The period in 3.5 is followed by a digit, so it ends nothing.
    SentenceSplitter decimals;
    EXPECT_TRUE(decimals.take("3.5킬로").empty());
    SentenceSplitter marks;
    EXPECT_EQ(marks.take("네!? 그래요"), (std::vector<std::string>{"네!?"}));
    SentenceSplitter closing;
    auto said = closing.take("감사합니다. 좋은 하루 되세요. [끝]");
    EXPECT_EQ(said, (std::vector<std::string>{"감사합니다.", "좋은 하루 되세요."}));
    EXPECT_EQ(closing.rest("감사합니다. 좋은 하루 되세요. [끝]"), std::nullopt)
        << "the marker alone is no sentence";
    EXPECT_EQ(cleanLiveText(" **네** [끝] "), "네");
}

// Each sentence is judged as it completes, before it is spoken: one that holds no word is never said, and
// once the reply so far repeats itself nothing more is.
TEST(SentenceSplitterTest, SpeaksOnlyWholeSentences) {
    SentenceSplitter broken;
    // The piece "1." has an end and a space but no word, so it is dropped just like the broken
    // characters.
    EXPECT_EQ(broken.take("\uFFFD\uFFFD. 네, 알겠습니다. 1. 예약"),
              (std::vector<std::string>{"네, 알겠습니다."}));
    EXPECT_EQ(broken.rest("\uFFFD\uFFFD. 네, 알겠습니다. 1. 예약은 목요일입니다."), "예약은 목요일입니다.");
    SentenceSplitter unknown;
    EXPECT_TRUE(unknown.take("N/A. 0. ^^. ").empty());
    EXPECT_EQ(unknown.rest("N/A. 0. ^^. 없음"), std::nullopt);

    SentenceSplitter looping;
    std::string reply;
    std::vector<std::string> said;
    for (int index = 0; index < 20; ++index) {
        reply += "네. ";
        for (auto& sentence : looping.take(reply))
            said.push_back(sentence);
    }
    EXPECT_LT(said.size(), 5u) << "a loop is cut off once it shows";
    EXPECT_EQ(looping.rest(reply + "네"), std::nullopt);
}

TEST(TurnBoxTest, EndsQuietlyOnlyAfterAFinalWithNothingPending) {
    TurnBox box(0);
    EXPECT_FALSE(box.holdsSomething());
    box.update({1, "예약", 0, 1, false}, 0.1);
    EXPECT_TRUE(box.holdsSomething());
    // 4.9 seconds have passed, yet a partial alone never ends the turn.
    EXPECT_FALSE(box.endedQuietly(5, 0.4));
    box.update({1, " 예약 바꾸려고요 ", 0, 1, true}, 1.0);
    // The quiet time runs from the final at 1.0: 0.3 seconds is too short for 0.4, while 0.45 is
    // enough.
    EXPECT_FALSE(box.endedQuietly(1.3, 0.4));
    EXPECT_TRUE(box.endedQuietly(1.45, 0.4));
    // A partial within the quiet time: the turn goes on.
    box.update({1, "내일", 1, 2, false}, 1.2);
    EXPECT_FALSE(box.endedQuietly(3, 0.4));
    EXPECT_EQ(box.text(), "예약 바꾸려고요 내일");
    // An empty final for the same span withdraws the partial and leaves the earlier final
    // standing.
    box.update({1, "", 1, 2, true}, 2.0);
    EXPECT_EQ(box.text(), "예약 바꾸려고요");
    EXPECT_TRUE(box.endedQuietly(2.45, 0.4));
}

TEST(GuideStepTest, MovesOnAndSkipsStepsWhoseKeysWereSaid) {
    auto step = [](std::optional<std::vector<std::string>> keys) {
        LiveGuide::Step made;
        made.keys = std::move(keys);
        return made;
    };
    std::vector<LiveGuide::Step> five{step(std::nullopt), step({{"이름"}}), step(std::nullopt),
                                      step({{"목요일"}}), step(std::nullopt)};
    EXPECT_EQ(nextGuideStep(0, "안녕하세요", five), (GuidePosition{1, false}));
    // The key of step 3 was said, so steps 1 to 3 are passed over and the guide lands on 4.
    EXPECT_EQ(nextGuideStep(0, "목요일로 해 주세요", five), (GuidePosition{4, false}));
    std::vector<LiveGuide::Step> four(five.begin(), five.begin() + 4);
    // With four steps nothing follows step 3, so the position stays on it and the flag turns true.
    EXPECT_EQ(nextGuideStep(0, "목요일로 해 주세요", four), (GuidePosition{3, true}));
    EXPECT_EQ(nextGuideStep(0, "아무 말", {}), (GuidePosition{0, true}));
    // Keys of steps already passed do not count.
    EXPECT_EQ(nextGuideStep(2, "이름은", five), (GuidePosition{3, false}));
}

TEST(LoopTest, ARepeatedReplyIsALoopOnceTwoEarlierOnesMatch) {
    EXPECT_FALSE(isLooping({}));
    EXPECT_FALSE(isLooping({"예약 도와드릴까요?", "예약 도와드릴까요?"}));
    EXPECT_TRUE(isLooping({"예약 도와드릴까요?", "예약 도와드릴까요?", "예약 도와드릴까요"}));
    EXPECT_FALSE(isLooping({"네, 치과입니다.", "목요일 여섯 시 어떠세요?", "예약해 드렸습니다."}));
    EXPECT_TRUE(isLooping({"", "", ""}));
    EXPECT_FALSE(isLooping({"", "네", ""}));
    // Spaces and punctuation go before the pairs are formed, and a lone character stands for
    // itself.
    EXPECT_EQ(bigrams("가, 나다!"), (std::set<std::string>{"가나", "나다"}));
    EXPECT_EQ(bigrams("가"), (std::set<std::string>{"가"}));
    EXPECT_TRUE(bigrams(" .,!").empty());
}

} // namespace
} // namespace vel
