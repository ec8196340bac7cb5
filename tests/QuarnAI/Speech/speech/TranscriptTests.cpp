/*
 * Feeds provisional and final updates into a LiveTranscript and checks the state they leave
 * behind. Through apply, a final update files a line sorted by start time and ends its channel's
 * provisional text, while a provisional one replaces the text held for that channel. The counter
 * hands out the numbers in appeared, and these decide the order in which pending lists the
 * channels. The remaining tests cover the JSON form of a line and the agreement between equality
 * and hashing.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Speech/LiveTranscript.h"

namespace quarn {
namespace {

// The default times serve tests where only channel and text matter; tests that depend on order
// pass their own start.
TranscriptUpdate said(int channel, std::string text, bool isFinal, double start = 0, double end = 1) {
    return TranscriptUpdate{channel, std::move(text), start, end, isFinal};
}

TEST(LiveTranscript, StartsEmpty) {
    LiveTranscript transcript;
    EXPECT_TRUE(transcript.lines.empty());
    EXPECT_TRUE(transcript.volatileText.empty());
    EXPECT_TRUE(transcript.appeared.empty());
    EXPECT_EQ(transcript.counter, 0);
    EXPECT_EQ(transcript.plainText(), "");
}

TEST(LiveTranscript, ABlankFinalClearsTheChannelAndAddsNoLine) {
    LiveTranscript transcript;
    transcript.apply(said(0, "안녕", false));
    // U+3000 is the ideographic space, so trimming that knew only ASCII whitespace would file a
    // line here.
    transcript.apply(said(0, " \n\t\u3000 ", true));
    EXPECT_TRUE(transcript.lines.empty());
    EXPECT_FALSE(transcript.volatileText.contains(0));
    EXPECT_FALSE(transcript.appeared.contains(0));
    EXPECT_TRUE(transcript.pending().empty());
}

TEST(LiveTranscript, AnEmptyProvisionalKeepsEmptyTextAndLeavesPending) {
    LiveTranscript transcript;
    transcript.apply(said(2, "잠깐만", false));
    transcript.apply(said(2, "  ", false));
    // Unlike a blank final, a blank provisional keeps the channel's key with an empty string, so
    // at() finds it while pending skips it.
    EXPECT_EQ(transcript.volatileText.at(2), "");
    EXPECT_FALSE(transcript.appeared.contains(2));
    EXPECT_TRUE(transcript.pending().empty());
    // The number given to the first text is not handed back when the channel leaves appeared.
    EXPECT_EQ(transcript.counter, 1);
}

TEST(LiveTranscript, PendingKeepsTheOrderOfFirstAppearance) {
    LiveTranscript transcript;
    transcript.apply(said(1, "여", false));
    transcript.apply(said(1, " 여보세요 ", false));
    transcript.apply(said(0, "네", false));
    using Pending = std::vector<std::pair<int, std::string>>;
    // Channel 1 took number 1 with its first text and kept it when the text grew; channel 0 took
    // 2. That is why three updates leave the counter at 2, and why channel 1 precedes 0.
    EXPECT_EQ(transcript.pending(), (Pending{{1, "여보세요"}, {0, "네"}}));
    EXPECT_EQ(transcript.counter, 2);

    transcript.apply(said(1, "여보세요", true));
    // The final ended channel 1's turn, so this text gets the new number 3 and goes behind channel
    // 0, which still holds 2.
    transcript.apply(said(1, "누구세요", false));
    EXPECT_EQ(transcript.pending(), (Pending{{0, "네"}, {1, "누구세요"}}));
    EXPECT_EQ(transcript.appeared.at(1), 3);
}

TEST(LiveTranscript, FinalLinesStaySortedByStartAndStable) {
    LiveTranscript transcript;
    transcript.apply(said(0, "다섯", true, 5.0, 6.0));
    transcript.apply(said(1, "셋", true, 3.0, 4.0));
    transcript.apply(said(1, "또 다섯", true, 5.0, 5.5));
    ASSERT_EQ(transcript.lines.size(), 3u);
    EXPECT_EQ(transcript.lines[0].text, "셋");
    EXPECT_EQ(transcript.lines[1].text, "다섯");
    // Both lines start at 5.0, so arrival order decides, even though this one ends earlier.
    EXPECT_EQ(transcript.lines[2].text, "또 다섯");
    EXPECT_EQ(transcript.lines[2].channel, 1);
    EXPECT_EQ(transcript.lines[2].end, 5.5);
    EXPECT_NE(transcript.lines[1].id, transcript.lines[2].id);
    EXPECT_EQ(transcript.plainText(), "셋 다섯 또 다섯");
}

TEST(LiveTranscript, LabelledTextNamesOnlyKnownChannels) {
    LiveTranscript transcript;
    transcript.apply(said(0, "안녕하세요", true, 0));
    transcript.apply(said(1, "반갑습니다", true, 1));
    struct Case {
        std::map<int, std::string> names;
        std::string expected;
    };
    for (const auto& c :
         {Case{{}, "안녕하세요\n반갑습니다"}, Case{{{0, "상담원"}}, "[상담원] 안녕하세요\n반갑습니다"},
          Case{{{0, "나"}, {1, "고객"}}, "[나] 안녕하세요\n[고객] 반갑습니다"}})
        EXPECT_EQ(transcript.labeledText(c.names), c.expected);
}

TEST(TranscriptLine, RoundTripsThroughJSONWithItsKeysInOrder) {
    LiveTranscript transcript;
    transcript.apply(said(1, "기록", true, 1.25, 2.5));
    const auto& line = transcript.lines.at(0);
    // ordered_json keeps insertion order, while plain json sorts its keys, so the order can only
    // be checked here.
    nlohmann::ordered_json ordered = line;
    std::vector<std::string> keys;
    for (const auto& item : ordered.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "channel", "start", "end", "text"}));
    EXPECT_EQ(line.id.size(), 36u);
    EXPECT_EQ(line.id[14], '4');

    nlohmann::json plain = line;
    EXPECT_EQ(plain.get<TranscriptLine>(), line);
    for (const char* key : {"id", "channel", "start", "end", "text"}) {
        // Each round starts from a full copy, so exactly one key is missing.
        nlohmann::json missing = plain;
        missing.erase(key);
        EXPECT_THROW(missing.get<TranscriptLine>(), nlohmann::json::exception) << key;
    }
    nlohmann::json mistyped = plain;
    mistyped["channel"] = "one";
    EXPECT_THROW(mistyped.get<TranscriptLine>(), nlohmann::json::exception);
}

TEST(LiveTranscript, EqualTranscriptsHashAlike) {
    LiveTranscript a;
    a.apply(said(0, "네", false));
    LiveTranscript b = a;
    EXPECT_EQ(std::hash<LiveTranscript>{}(a), std::hash<LiveTranscript>{}(b));
    b.apply(said(0, "네 네", false));
    EXPECT_NE(a, b);
    // 0.0 and -0.0 compare equal but differ in their bits, so hashing the raw bits would break the
    // rule that equal values hash alike.
    EXPECT_EQ(std::hash<TranscriptUpdate>{}(said(1, "x", true, 0.0, 1)),
              std::hash<TranscriptUpdate>{}(said(1, "x", true, -0.0, 1)));
}

TEST(TranscriptLine, NegativeZeroHashesLikeZero) {
    TranscriptLine a{"A", 0, 0.0, -0.0, "x"};
    TranscriptLine b{"A", 0, -0.0, 0.0, "x"};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<TranscriptLine>{}(a), std::hash<TranscriptLine>{}(b));
}

} // namespace
} // namespace quarn
