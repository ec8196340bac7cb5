/*
 * Feeds hand-made updates to a live transcript and checks the state it ends up in, then its text
 * and JSON forms. Partials fill a channel's pending text, and a final with real text clears that
 * and becomes a finished line. Each test starts from an empty transcript and applies its updates
 * in a fixed order, because places in the pending list depend on arrival. Times come from the test
 * itself, so no clock or audio is involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Speech/LiveTranscript.h"

// The transcript the voice channels build is the AI layer's; these are the cases the listeners rely on.
namespace {

using quarn::LiveTranscript;
using quarn::TranscriptLine;
using quarn::TranscriptUpdate;
using Pending = std::vector<std::pair<int, std::string>>;

TranscriptUpdate partialUpdate(int channel, std::string text) {
    return TranscriptUpdate{channel, std::move(text), 0, 0, false};
}

TranscriptUpdate finalUpdate(int channel, std::string text, double start, double end = 0) {
    return TranscriptUpdate{channel, std::move(text), start, end, true};
}

// The partial comes first so that there is something to clear. U+3000, the ideographic space,
// counts as white space like the ASCII ones.
TEST(VoiceTranscript, AWhitespaceOnlyFinalClearsTheChannelAndAddsNoLine) {
    LiveTranscript transcript;
    transcript.apply(partialUpdate(0, "안녕하"));
    transcript.apply(finalUpdate(0, " \n\t\u3000", 1.0, 2.0));
    EXPECT_TRUE(transcript.lines.empty());
    EXPECT_FALSE(transcript.volatileText.contains(0));
    EXPECT_FALSE(transcript.appeared.contains(0));
    EXPECT_TRUE(transcript.pending().empty());
}

TEST(VoiceTranscript, PartialsKeepTheirPlaceWhileTheyGrow) {
    LiveTranscript transcript;
    transcript.apply(partialUpdate(1, "네"));
    transcript.apply(partialUpdate(0, "여보"));
    transcript.apply(partialUpdate(1, "네 치과입니다"));
    EXPECT_EQ(transcript.pending(), (Pending{{1, "네 치과입니다"}, {0, "여보"}}));
    // Three partials on two channels gave out two numbers: channel 1 growing from one text to a
    // longer one keeps the number it has.
    EXPECT_EQ(transcript.counter, 2);
    // A blank partial keeps its empty text but leaves the pending list.
    transcript.apply(partialUpdate(0, "  "));
    EXPECT_EQ(transcript.volatileText.at(0), "");
    EXPECT_EQ(transcript.pending(), (Pending{{1, "네 치과입니다"}}));
    // After a final the channel's next partial comes last, with a new number.
    transcript.apply(partialUpdate(0, "예약"));
    transcript.apply(finalUpdate(1, "네 치과입니다.", 0.5, 1.5));
    transcript.apply(partialUpdate(1, "무엇을"));
    EXPECT_EQ(transcript.pending(), (Pending{{0, "예약"}, {1, "무엇을"}}));
    EXPECT_EQ(transcript.counter, 4);
}

// The second and third finals both start at 5.0. The later arrival ends earlier, at 5.5 against
// 6.0, yet stays behind, so the end time does not break a tie.
TEST(VoiceTranscript, FinalsComeOutOrderedByStartAndEqualStartsInArrivalOrder) {
    LiveTranscript transcript;
    transcript.apply(finalUpdate(0, "  둘째 \n", 5.0, 6.0));
    transcript.apply(finalUpdate(1, "첫째", 2.0, 3.0));
    transcript.apply(finalUpdate(2, "셋째", 5.0, 5.5));
    std::vector<std::string> texts;
    for (const auto& line : transcript.lines)
        texts.push_back(line.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"첫째", "둘째", "셋째"}));
    // Channels without a label, here 1 and 2, print their bare text.
    EXPECT_EQ(transcript.labeledText({{0, "상담원"}}), "첫째\n[상담원] 둘째\n셋째");
    EXPECT_EQ(transcript.plainText(), "첫째 둘째 셋째");
    EXPECT_EQ(LiveTranscript{}.plainText(), "");
}

TEST(VoiceTranscript, ACodedLineRoundTripsAndOneWithoutEndFails) {
    LiveTranscript transcript;
    transcript.apply(finalUpdate(0, "예약 부탁드려요", 1.25, 2.5));
    const TranscriptLine& line = transcript.lines.at(0);
    nlohmann::json coded = line;
    EXPECT_EQ(coded.get<TranscriptLine>(), line);
    coded.erase("end");
    EXPECT_ANY_THROW(coded.get<TranscriptLine>());
}

} // namespace
