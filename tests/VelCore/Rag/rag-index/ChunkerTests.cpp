// Cutting documents into overlapping pieces, counted in user-perceived characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VelCore/Rag/VectorIndex.h"
#include "VelCore/Run/Graphemes.h"

namespace {

using vel::Chunker;
using vel::Corpus;

// `count` Hangul syllables cycling through a few, so that cuts can be located by content.
std::string hangul(size_t count, size_t offset = 0) {
    // Ten syllables, so the content repeats every ten characters and an offset shifts the phase.
    static const std::vector<std::string> syllables{"가", "나", "다", "라", "마",
                                                    "바", "사", "아", "자", "차"};
    std::string text;
    for (size_t index = 0; index < count; ++index)
        text += syllables[(index + offset) % syllables.size()];
    return text;
}

// Measured in grapheme clusters, the unit of the chunk limits. std::string::size() would count
// three bytes for each of these syllables.
size_t length(const std::string& text) {
    return vel::graphemes(text).size();
}

std::vector<size_t> lengths(const std::vector<vel::RagChunk>& chunks) {
    std::vector<size_t> sizes;
    for (const auto& chunk : chunks)
        sizes.push_back(length(chunk.text));
    return sizes;
}

Corpus::Doc doc(std::string text) {
    return Corpus::Doc{.id = "refund", .title = "환불 규정", .kind = "규정", .text = std::move(text)};
}

// `lines` holds the length of each input line, `expected` the length of each resulting chunk, both
// in characters.
struct SizeCase {
    const char* name;
    std::vector<size_t> lines;
    std::vector<size_t> expected;
};

class ChunkSizes : public testing::TestWithParam<SizeCase> {};

TEST_P(ChunkSizes, PacksLinesAndCarriesTheTail) {
    std::string text;
    size_t offset = 0;
    // The running offset continues the syllable cycle across lines instead of restarting it on
    // each one.
    for (size_t line : GetParam().lines) {
        text += hangul(line, offset) + "\n";
        offset += line;
    }
    EXPECT_EQ(lengths(Chunker::chunks(doc(text))), GetParam().expected);
}

// A chunk takes lines while the sum, with one line feed between them, stays within 400: 199 + 1 +
// 200 = 400 fits, 200 + 1 + 200 = 401 does not. The next chunk then opens with the last 60
// characters and a line feed, giving 60 + 1 + 200 = 261. That tail does not count against the
// limit of a line that fits by itself, hence 60 + 1 + 400 = 461. A line over 400 is cut into
// windows instead.
INSTANTIATE_TEST_SUITE_P(Cases, ChunkSizes,
                         testing::Values(SizeCase{"OneShortLine", {120}, {120}},
                                         SizeCase{"TwoLinesThatDoNotFit", {300, 200}, {300, 261}},
                                         SizeCase{"LinesAddingUpTo399", {199, 200}, {400}},
                                         SizeCase{"LinesAddingUpTo400", {200, 200}, {200, 261}},
                                         SizeCase{"ExactlySizeAfterAClosedChunk", {300, 400}, {300, 461}},
                                         SizeCase{"OneLongLine", {1000}, {400, 400, 320}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Chunker, LongLineWindowsStart340Apart) {
    const std::string line = hangul(1000);
    const auto characters = vel::graphemes(line);
    // Cuts by character index, since a byte offset could fall inside a syllable.
    auto slice = [&](size_t from, size_t to) {
        std::string text;
        for (size_t index = from; index < to; ++index)
            text += characters[index];
        return text;
    };
    // Neighbouring windows share 60 characters: 400 - 340. The third starts at 680 and takes the
    // 320 that remain.
    const auto chunks = Chunker::chunks(doc(line));
    ASSERT_EQ(chunks.size(), 3U);
    EXPECT_EQ(chunks[0].text, slice(0, 400));
    EXPECT_EQ(chunks[1].text, slice(340, 740));
    EXPECT_EQ(chunks[2].text, slice(680, 1000));
}

TEST(Chunker, CarriedTailIsTheLastSixtyCharactersAndALineFeed) {
    const std::string first = hangul(300);
    // The shift of 3 makes this line start with a different syllable from the first line, so the
    // two can be told apart by content.
    const std::string second = hangul(200, 3);
    const auto chunks = Chunker::chunks(doc(first + "\n" + second));
    ASSERT_EQ(chunks.size(), 2U);
    const auto characters = vel::graphemes(first);
    std::string tail;
    for (size_t index = 240; index < 300; ++index)
        tail += characters[index];
    EXPECT_EQ(chunks[1].text, tail + "\n" + second);
}

// Numbers start at 0 within the document, and every chunk repeats the document's id, title and
// kind.
TEST(Chunker, NamesChunksByDocumentAndNumber) {
    const auto chunks = Chunker::chunks(doc(hangul(300) + "\n" + hangul(200)));
    ASSERT_EQ(chunks.size(), 2U);
    EXPECT_EQ(chunks[0].id, "refund#0");
    EXPECT_EQ(chunks[1].id, "refund#1");
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk.doc, "refund");
        EXPECT_EQ(chunk.title, "환불 규정");
        EXPECT_EQ(chunk.kind, "규정");
    }
}

TEST(Chunker, TrimsBlanksAndDropsEmptyLines) {
    // The ideographic space U+3000 is trimmed like ASCII blanks. Dropped lines leave no trace, so
    // the two remaining lines are joined by a single line feed.
    const auto chunks = Chunker::chunks(doc("  \t첫 줄\u3000\n\n   \n\t둘째 줄  \n"));
    ASSERT_EQ(chunks.size(), 1U);
    EXPECT_EQ(chunks[0].text, "첫 줄\n둘째 줄");
}

TEST(Chunker, KeepsTheCarriageReturnOfCrlfLines) {
    // Lines are split at the line feed only, and trimming leaves the carriage return in place,
    // even at the very end.
    const auto chunks = Chunker::chunks(doc("첫 줄\r\n둘째 줄\r\n"));
    ASSERT_EQ(chunks.size(), 1U);
    EXPECT_EQ(chunks[0].text, "첫 줄\r\n둘째 줄\r");
}

TEST(Chunker, CrlfCountsAsOneCharacterWhenPacking) {
    // 199 + 100 characters joined by CR LF make 299, so a third line of 100 still fits: 299 + 1 + 100.
    const std::string text = hangul(198) + "\r\n" + hangul(99) + "\r\n" + hangul(99) + "\r\n";
    // Counting CR and LF separately would give 199 + 1 + 100 + 1 + 100 = 401, one too many, and a
    // second chunk.
    EXPECT_EQ(Chunker::chunks(doc(text)).size(), 1U);
}

TEST(Chunker, BlankDocumentsGiveNoChunk) {
    // A line holding nothing but a carriage return counts as blank, although the return is kept on
    // lines with text.
    for (const std::string text : {"", "   ", "\t\n  \n", "\r\n\r\n"})
        EXPECT_TRUE(Chunker::chunks(doc(text)).empty()) << text.size();
}

TEST(Chunker, CountsGraphemeClustersNotBytes) {
    // Decomposed Hangul (three jamo a syllable) and flags count one character each.
    std::string decomposed;
    for (int index = 0; index < 400; ++index)
        decomposed += "\u1100\u1161\u11A8";
    // 400 syllables fill one chunk exactly, although they take 3,600 bytes. One more syllable,
    // here of two jamo, makes 401 and forces a second window.
    EXPECT_EQ(Chunker::chunks(doc(decomposed)).size(), 1U);
    EXPECT_EQ(Chunker::chunks(doc(decomposed + "\u1100\u1161")).size(), 2U);
}

TEST(Chunker, MalformedUtf8IsCutWithoutLoss) {
    // The bytes 0xFF and 0xFE never occur in valid UTF-8. They must come through unchanged,
    // neither dropped nor replaced.
    const std::string text = "앞\xff\xfe뒤";
    const auto chunks = Chunker::chunks(doc(text));
    ASSERT_EQ(chunks.size(), 1U);
    EXPECT_EQ(chunks[0].text, text);
}

TEST(Chunker, OneMegabyteLineIsWindowed) {
    const std::string line = hangul(350'000);
    const auto chunks = Chunker::chunks(doc(line));
    // Windows 340 apart; the last holds at most 400.
    EXPECT_EQ(chunks.size(), (350'000 - 400 + 339) / 340 + 1);
    EXPECT_EQ(length(chunks.front().text), 400U);
    EXPECT_LE(length(chunks.back().text), 400U);
}

} // namespace
