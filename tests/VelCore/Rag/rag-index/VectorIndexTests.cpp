// Vectors as stored, and the exhaustive search over them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "QuarnAI/Core/JSONFields.h"
#include "VelCore/Rag/VectorIndex.h"

namespace {

using vel::RagChunk;
using vel::VectorIndex;
namespace RagVectors = vel::RagVectors;

RagChunk chunk(const std::string& doc, int number) {
    return RagChunk{
        .id = doc + "#" + std::to_string(number), .doc = doc, .title = doc, .kind = "규정", .text = "본문"};
}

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
    EXPECT_EQ(RagVectors::decode(text), vector);
    // 1.0f is 00 00 80 3f in little-endian order.
    EXPECT_EQ(RagVectors::encode(std::vector<float>{1.0F}), "AACAPw==");
    EXPECT_EQ(RagVectors::encode(std::vector<float>{}), "");
}

TEST(RagVectors, AnythingButStrictBase64IsEmpty) {
    for (const std::string bad : {"AACAPw", "AACAPw=", "AACA\nPw==", "AACA-w==", "AA=APw==", "AACAPw==AAAA"})
        EXPECT_TRUE(RagVectors::decode(bad).empty()) << bad;
}

TEST(RagVectors, LeftoverBytesAreIgnored) {
    // Five bytes: one float and one byte left over.
    EXPECT_EQ(RagVectors::decode("AACAPwE="), std::vector<float>{1.0F});
    EXPECT_TRUE(RagVectors::decode("AQID").empty());
}

TEST(VectorIndex, EmptyIndexAndZeroKGiveNothing) {
    const VectorIndex empty({}, {});
    EXPECT_TRUE(empty.search(std::vector<float>{1}, 4, true).empty());
    const VectorIndex one({chunk("a", 0)}, {{1}});
    EXPECT_TRUE(one.search(std::vector<float>{1}, 0, false).empty());
    EXPECT_EQ(one.search(std::vector<float>{1}, 10, false).size(), 1U);
}

TEST(VectorIndex, EqualScoresKeepIndexOrder) {
    const VectorIndex index({chunk("a", 0), chunk("b", 0), chunk("c", 0)}, {{0.5F}, {0.9F}, {0.5F}});
    EXPECT_EQ(ids(index.search(std::vector<float>{1}, 3, false)),
              (std::vector<std::string>{"b#0", "a#0", "c#0"}));
}

TEST(VectorIndex, OnePerDocumentKeepsTheEarlierOfEqualBestScores) {
    const VectorIndex index({chunk("a", 0), chunk("a", 1), chunk("a", 2), chunk("b", 0)},
                            {{0.7F}, {0.7F}, {0.2F}, {0.1F}});
    EXPECT_EQ(ids(index.search(std::vector<float>{1}, 4, true)), (std::vector<std::string>{"a#0", "b#0"}));
}

TEST(VectorIndex, OnePerDocumentKeepsNegativeBests) {
    const VectorIndex index({chunk("a", 0), chunk("a", 1), chunk("b", 0), chunk("c", 0)},
                            {{-0.4F}, {-0.2F}, {0.3F}, {-0.9F}});
    const auto hits = index.search(std::vector<float>{1}, 4, true);
    EXPECT_EQ(ids(hits), (std::vector<std::string>{"b#0", "a#1", "c#0"}));
    EXPECT_FLOAT_EQ(hits[1].score, -0.2F);
}

TEST(VectorIndex, ScoresOnlyPositionsWithBothAndOverTheShorterLength) {
    // Three chunks, two vectors: the third chunk takes no part. The query is longer than the vectors.
    const VectorIndex index({chunk("a", 0), chunk("b", 0), chunk("c", 0)}, {{0.6F, 0.8F}, {}});
    const auto hits = index.search(std::vector<float>{1, 0, 5}, 10, false);
    ASSERT_EQ(ids(hits), (std::vector<std::string>{"a#0", "b#0"}));
    EXPECT_FLOAT_EQ(hits[0].score, 0.6F);
    EXPECT_FLOAT_EQ(hits[1].score, 0.0F);
}

TEST(VectorIndex, NotANumberSortsLastAndNeverStandsForADocument) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const VectorIndex index({chunk("a", 0), chunk("a", 1), chunk("b", 0), chunk("c", 0)},
                            {{nan}, {0.1F}, {nan}, {0.5F}});
    EXPECT_EQ(ids(index.search(std::vector<float>{1}, 4, true)), (std::vector<std::string>{"c#0", "a#1"}));
    const auto all = index.search(std::vector<float>{1}, 4, false);
    EXPECT_EQ(ids(all), (std::vector<std::string>{"c#0", "a#1", "a#0", "b#0"}));
}

TEST(RagHit, EqualityTreatsSignedZerosAlike) {
    const vel::RagHit positive{chunk("a", 0), 0.0F};
    const vel::RagHit negative{chunk("a", 0), -0.0F};
    EXPECT_EQ(positive, negative);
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
    EXPECT_TRUE(value["a"][4].is_number_integer());
    EXPECT_TRUE(value["a"][7].is_null());
    EXPECT_TRUE(value["b"].is_object());

    struct Case {
        std::string text;
        std::string cause;
    };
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
        std::string cause = "(no error)";
        try {
            vel::readIndexFileText(test.text, 8);
        } catch (const quarn::JSONFields::FieldError& error) {
            cause = error.cause();
        }
        EXPECT_EQ(cause.substr(0, test.cause.size()), test.cause) << test.text;
    }
    EXPECT_NO_THROW(vel::readIndexFileText(std::string(8, '[') + std::string(8, ']'), 8));
}

} // namespace
