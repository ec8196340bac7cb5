// Vectors as stored, and the exhaustive search over them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "QuarnAI/Core/JSONFields.h"
#include "QuarnAI/Core/VectorMath.h"
#include "VelCore/Rag/VectorIndex.h"

namespace {

using vel::RagChunk;
using vel::VectorIndex;
namespace RagVectors = vel::RagVectors;

// The id joins document and number, so "a" and 1 give "a#1". Tests name hits by id, while chunks
// sharing a doc compete for one place when a search asks for one hit per document.
RagChunk chunk(const std::string& doc, int number) {
    return RagChunk{
        .id = doc + "#" + std::to_string(number), .doc = doc, .title = doc, .kind = "규정", .text = "본문"};
}

// Keeps the order of the hits, so comparing the result checks the ranking as well as which chunks
// were found.
std::vector<std::string> ids(const std::vector<vel::RagHit>& hits) {
    std::vector<std::string> names;
    for (const auto& hit : hits)
        names.push_back(hit.chunk.id);
    return names;
}

TEST(RagVectors, RoundTripsLittleEndianFloats) {
    const std::vector<float> vector{1.0F, -0.5F, 0.25F, 3.0e-8F};
    const std::string text = RagVectors::encode(vector);
    EXPECT_EQ(text.size(), 24U); // 16 bytes, padded to a multiple of 3 by base64
    // Compared with exact equality: the bytes of a float pass through base64, so no decimal
    // rounding may creep in, not even for 3.0e-8.
    EXPECT_EQ(RagVectors::decode(text), vector);
    // 1.0f is 00 00 80 3f in little-endian order.
    EXPECT_EQ(RagVectors::encode(std::vector<float>{1.0F}), "AACAPw==");
    EXPECT_EQ(RagVectors::encode(std::vector<float>{}), "");
}

TEST(RagVectors, AnythingButStrictBase64IsEmpty) {
    // In turn: no padding, half the padding, a line break, a character of the URL alphabet,
    // padding in the middle, and data after the padding. The last starts with a valid encoding of
    // 1.0, yet the whole text yields nothing rather than its good part.
    for (const std::string bad : {"AACAPw", "AACAPw=", "AACA\nPw==", "AACA-w==", "AA=APw==", "AACAPw==AAAA"})
        EXPECT_TRUE(RagVectors::decode(bad).empty()) << bad;
}

TEST(RagVectors, LeftoverBytesAreIgnored) {
    // Five bytes: one float and one byte left over.
    EXPECT_EQ(RagVectors::decode("AACAPwE="), std::vector<float>{1.0F});
    // "AQID" is three bytes, one short of a float, so nothing but leftover remains.
    EXPECT_TRUE(RagVectors::decode("AQID").empty());
}

TEST(VectorIndex, EmptyIndexAndZeroKGiveNothing) {
    const VectorIndex empty({}, {});
    EXPECT_TRUE(empty.search(std::vector<float>{1}, 4, true).empty());
    const VectorIndex one({chunk("a", 0)}, {{1}});
    EXPECT_TRUE(one.search(std::vector<float>{1}, 0, false).empty());
    // A k beyond the size of the index is no error; ten asked of one chunk give one hit.
    EXPECT_EQ(one.search(std::vector<float>{1}, 10, false).size(), 1U);
}

TEST(VectorIndex, EqualScoresKeepIndexOrder) {
    // With the one-element query {1} a score is simply the stored number, so the expected order
    // can be read off the vectors: 0.9 first, then the two 0.5s by position.
    const VectorIndex index({chunk("a", 0), chunk("b", 0), chunk("c", 0)}, {{0.5F}, {0.9F}, {0.5F}});
    EXPECT_EQ(ids(index.search(std::vector<float>{1}, 3, false)),
              (std::vector<std::string>{"b#0", "a#0", "c#0"}));
}

TEST(VectorIndex, OnePerDocumentKeepsTheEarlierOfEqualBestScores) {
    const VectorIndex index({chunk("a", 0), chunk("a", 1), chunk("a", 2), chunk("b", 0)},
                            {{0.7F}, {0.7F}, {0.2F}, {0.1F}});
    // Documents are reduced to their best chunk before the count matters: four hits are asked for,
    // but two documents can give no more than two.
    EXPECT_EQ(ids(index.search(std::vector<float>{1}, 4, true)), (std::vector<std::string>{"a#0", "b#0"}));
}

TEST(VectorIndex, OnePerDocumentKeepsNegativeBests) {
    // A best score that started from zero would lose a and c here. Document a is represented by
    // -0.2, the larger of its two, and c still appears with -0.9.
    const VectorIndex index({chunk("a", 0), chunk("a", 1), chunk("b", 0), chunk("c", 0)},
                            {{-0.4F}, {-0.2F}, {0.3F}, {-0.9F}});
    const auto hits = index.search(std::vector<float>{1}, 4, true);
    EXPECT_EQ(ids(hits), (std::vector<std::string>{"b#0", "a#1", "c#0"}));
    EXPECT_FLOAT_EQ(hits[1].score, -0.2F);
}

TEST(VectorIndex, ScoresOnlyPositionsWithBothAndOverTheShorterLength) {
    // Three chunks, two vectors: the third chunk takes no part. The query is longer than the vectors.
    const VectorIndex index({chunk("a", 0), chunk("b", 0), chunk("c", 0)}, {{0.6F, 0.8F}, {}});
    // For a#0 the sum is 1*0.6 + 0*0.8 = 0.6, and the query's 5 has no partner. The empty vector
    // of b#0 scores 0 and is still a hit.
    const auto hits = index.search(std::vector<float>{1, 0, 5}, 10, false);
    ASSERT_EQ(ids(hits), (std::vector<std::string>{"a#0", "b#0"}));
    EXPECT_FLOAT_EQ(hits[0].score, 0.6F);
    EXPECT_FLOAT_EQ(hits[1].score, 0.0F);
}

TEST(VectorIndex, NotANumberSortsLastAndNeverStandsForADocument) {
    // Comparisons with NaN are false, so a sort that used them carelessly would have no consistent
    // order. Here a is represented by its 0.1, and b, which has nothing but NaN, drops out;
    // without the one-per-document rule both NaN chunks follow the numbers in index order.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const VectorIndex index({chunk("a", 0), chunk("a", 1), chunk("b", 0), chunk("c", 0)},
                            {{nan}, {0.1F}, {nan}, {0.5F}});
    EXPECT_EQ(ids(index.search(std::vector<float>{1}, 4, true)), (std::vector<std::string>{"c#0", "a#1"}));
    const auto all = index.search(std::vector<float>{1}, 4, false);
    EXPECT_EQ(ids(all), (std::vector<std::string>{"c#0", "a#1", "a#0", "b#0"}));
}

// The scores as computed one product after another, the plain way.
float plainDot(const std::vector<float>& query, const std::vector<float>& vector) {
    // Float addition rounds at each step, so the order of the additions decides the last bits.
    // Starting from +0 also matters: +0 plus -0 is +0, so products that are all -0 still sum to
    // +0, as does an empty vector.
    float sum = 0;
    for (size_t index = 0; index < std::min(query.size(), vector.size()); ++index)
        sum += query[index] * vector[index];
    return sum;
}

// The generator comes by reference, so successive calls continue one sequence and give different
// vectors.
std::vector<float> randomVector(std::mt19937& random, size_t length) {
    std::normal_distribution<float> normal(0.0F, 0.05F);
    std::vector<float> vector(length);
    for (float& value : vector)
        value = normal(random);
    return vector;
}

// The score as a reader sees it with two decimals. The sign of a zero shows here too: -0.0 prints
// as "-0.00".
std::string shown(float score) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(score));
    return text;
}

// Checks two layers against plainDot: first the scores from DotTable, then the ranking and scores
// that VectorIndex returns for the same vectors.
TEST(VectorIndex, ScoresAreThePlainSumsBitForBit) {
    struct Case {
        const char* name;
        size_t vectors;
        size_t length;
        // Every `every`-th vector is this long instead (0: none).
        size_t every;
        // Read just for the vectors picked out by a nonzero `every`; 0 there makes them empty.
        size_t otherLength;
    };
    const Case cases[] = {
        {"blocks and a tail of vectors", 53, 1024, 0, 0},
        {"a length that is no multiple of four", 40, 1027, 0, 0},
        {"shorter vectors among them", 70, 384, 5, 200},
        {"longer vectors than the query", 33, 384, 7, 500},
        {"empty vectors among them", 35, 64, 3, 0},
        {"fewer vectors than one block", 9, 256, 0, 0},
    };
    // A fixed seed repeats the same vectors on each run with one standard library. Another library
    // may draw other numbers, which does no harm because expectations are computed from the
    // vectors.
    std::mt19937 random(5);
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto query = randomVector(random, test.length);
        std::vector<RagChunk> chunks;
        std::vector<std::vector<float>> vectors;
        for (size_t index = 0; index < test.vectors; ++index) {
            // Eleven document names are shared out in turn, but the running number keeps ids
            // unique: d0#0, d0#11, d0#22.
            chunks.push_back(chunk("d" + std::to_string(index % 11), static_cast<int>(index)));
            // With `every` 5 the odd lengths fall at 2, 7, 12 and so on, between vectors of the
            // usual length. A nonzero `every` has to be above 2, or the remainder 2 never occurs.
            const bool other = test.every != 0 && index % test.every == 2;
            vectors.push_back(randomVector(random, other ? test.otherLength : test.length));
        }
        if (test.vectors > 20) {
            // The size check is needed: with `every` 3, 17 % 3 is 2, so vector 17 is empty in that
            // case and has no element 3.
            if (vectors[17].size() > 3) vectors[17][3] = -0.0F;
            vectors[18].assign(vectors[18].size(), -0.0F);
        }

        // Scores are written by position, so the output has room for one per vector before the
        // call.
        std::vector<float> each(vectors.size());
        quarn::VectorMath::DotTable(vectors).dotEach(query, vectors, each);
        for (size_t index = 0; index < vectors.size(); ++index) {
            // Compares bits because == would take +0 and -0 for equal.
            ASSERT_EQ(std::bit_cast<uint32_t>(each[index]),
                      std::bit_cast<uint32_t>(plainDot(query, vectors[index])))
                << index;
        }

        // The search's hits: the plain scores, highest first, equal ones in index order.
        std::vector<std::pair<float, size_t>> expected;
        for (size_t index = 0; index < vectors.size(); ++index)
            expected.emplace_back(plainDot(query, vectors[index]), index);
        // Compares the score alone and relies on the stable sort to keep equal scores in index
        // order.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        const VectorIndex index(chunks, vectors);
        for (size_t k : {size_t{1}, size_t{4}, vectors.size()}) {
            const auto hits = index.search(query, k, false);
            ASSERT_EQ(hits.size(), std::min(k, vectors.size()));
            for (size_t rank = 0; rank < hits.size(); ++rank) {
                EXPECT_EQ(hits[rank].chunk.id, chunks[expected[rank].second].id) << rank;
                EXPECT_EQ(std::bit_cast<uint32_t>(hits[rank].score),
                          std::bit_cast<uint32_t>(expected[rank].first));
                EXPECT_EQ(shown(hits[rank].score), shown(expected[rank].first));
            }
        }
    }
}

TEST(VectorIndex, ANotANumberInABlockStaysWithItsVector) {
    std::mt19937 random(9);
    const auto query = randomVector(random, 128);
    std::vector<std::vector<float>> vectors;
    for (size_t index = 0; index < 32; ++index)
        vectors.push_back(randomVector(random, 128));
    // Vector 6 sits among others of equal length, so if scores are computed side by side, a NaN
    // slipping into a neighbour's sum would show at another index.
    vectors[6][100] = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> each(vectors.size());
    quarn::VectorMath::DotTable(vectors).dotEach(query, vectors, each);
    for (size_t index = 0; index < vectors.size(); ++index)
        EXPECT_EQ(std::isnan(each[index]), index == 6) << index;
}

TEST(RagHit, EqualityTreatsSignedZerosAlike) {
    const vel::RagHit positive{chunk("a", 0), 0.0F};
    const vel::RagHit negative{chunk("a", 0), -0.0F};
    EXPECT_EQ(positive, negative);
    // Equal values need equal hashes for hashed containers to find them; hashing the raw bits of
    // the score would part +0 from -0.
    EXPECT_EQ(positive.hash(), negative.hash());
}

} // namespace

namespace {

// The index file reader accepts exactly JSON and says where it is not.
TEST(IndexFileText, ReadsJsonStrictly) {
    const auto value = vel::readIndexFileText(
        R"( {"a": ["x\"\\\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "한글", -1.5e2, 0, true, false, null], "b": {}} )",
        8);
    EXPECT_EQ(value["a"][0], "x\"\\/\b\f\n\r\t");
    EXPECT_EQ(value["a"][1], "é😀");
    EXPECT_EQ(value["a"][2], "한글");
    EXPECT_EQ(value["a"][3], -150.0);
    // A plain 0 stays an integer, while -1.5e2 is read as the floating-point number -150.
    EXPECT_TRUE(value["a"][4].is_number_integer());
    EXPECT_TRUE(value["a"][7].is_null());
    EXPECT_TRUE(value["b"].is_object());

    struct Case {
        std::string text;
        // The start of the expected cause, not necessarily the whole of it.
        std::string cause;
    };
    // The NUL case passes its length, 6, because a string built from the bare literal would stop
    // at the NUL and hold the valid text ["a"].
    const std::vector<Case> cases{
        {"", "비어 있다"},
        {R"({"a": "b")", "JSON이 중간에 끝난다"},
        {R"({"a": "b)", "JSON이 중간에 끝난다"},
        {R"({"a": tru)", "JSON이 중간에 끝난다"},
        {R"({"a": 01})", "JSON 문법이 틀렸다"},
        {R"({"a": "b"} x)", "JSON 문법이 틀렸다"},
        {R"({"a" "b"})", "JSON 문법이 틀렸다"},
        {R"(["a",])", "JSON 문법이 틀렸다"},
        {"[\"a\tb\"]", "JSON 문법이 틀렸다"},
        {"[\"\xff\"]", "JSON 문법이 틀렸다"},
        {R"(["\ud800"])", "JSON 문법이 틀렸다"},
        {R"(["\x"])", "JSON 문법이 틀렸다"},
        {std::string("[\"a\"]\0", 6), "JSON 문법이 틀렸다"},
        {"[1e999]", "숫자가 너무 커서 읽을 수 없다"},
        {std::string(9, '[') + std::string(9, ']'), "8단계보다 깊게 중첩되어 있다"},
    };
    for (const auto& test : cases) {
        // Stays in place when nothing is thrown, so a wrongly accepted text fails the comparison
        // with a readable value.
        std::string cause = "(no error)";
        try {
            vel::readIndexFileText(test.text, 8);
        } catch (const quarn::JSONFields::FieldError& error) {
            cause = error.cause();
        }
        EXPECT_EQ(cause.substr(0, test.cause.size()), test.cause) << test.text;
    }
    // The limit itself is allowed: eight levels pass, while the nine in the table are refused.
    EXPECT_NO_THROW(vel::readIndexFileText(std::string(8, '[') + std::string(8, ']'), 8));
}

} // namespace
