/*
 * Checks how decoding failures are described and which inputs the JSON reader refuses. An error
 * carries a kind, a coding path and, for a missing key, the key's name; the description is built
 * from these, and outer keys can be put in front as the error travels outwards. Bad text is
 * reported as DecodingError, while problems with the file itself are reported as QuarnError.
 * Limits on nesting and file size are tested from both sides.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/CatalogJSON.h"
#include "VelCore/Catalog/Corpus.h"
#include "VelCore/Catalog/VelDocument.h"
#include "common/TempDir.h"

namespace {

using vel::CodingKey;
using vel::DecodingError;

// Builds balanced empty arrays, so the text is valid JSON and depth is its only unusual trait:
// nested(2) is "[[]]".
std::string nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(CodingPathText, JoinsKeysAndPositionsWithDots) {
    EXPECT_EQ(vel::codingPathText({}), "");
    // Positions are written in brackets and still take a dot on either side.
    EXPECT_EQ(vel::codingPathText({CodingKey::position(0), CodingKey::member("steps"), CodingKey::position(1),
                                   CodingKey::member("note")}),
              "[0].steps.[1].note");
    // An empty key still adds its dot, which leaves the path ending in one.
    EXPECT_EQ(vel::codingPathText({CodingKey::member("config"), CodingKey::member("")}), "config.");
}

TEST(DescribeDecodingError, OneFormPerKind) {
    using Kind = DecodingError::Kind;
    vel::CodingPath path{CodingKey::position(1), CodingKey::member("config")};
    EXPECT_EQ(vel::describeDecodingError(DecodingError(Kind::typeMismatch, path, "문자열이어야 한다")),
              "[1].config 형식이 다름 — 문자열이어야 한다");
    // The detail "x" is dropped for this kind, and for a missing key as well; a type mismatch and
    // corrupted data do print theirs.
    EXPECT_EQ(vel::describeDecodingError(DecodingError(Kind::valueNotFound, path, "x")),
              "[1].config 값 없음");
    EXPECT_EQ(vel::describeDecodingError(DecodingError(Kind::keyNotFound, path, "x", "org")),
              "[1].config.org 없음");
    EXPECT_EQ(vel::describeDecodingError(DecodingError(Kind::dataCorrupted, {}, "깨졌다")), " — 깨졌다");
    // Exceptions that are not decoding errors are described by their own message, with no path.
    EXPECT_EQ(vel::describeDecodingError(std::runtime_error("다른 오류")), "다른 오류");
    EXPECT_EQ(vel::describeDecodingError(quarn::QuarnError("파일이 없다")), "파일이 없다");
}

TEST(DescribeDecodingError, WithinPutsTheKeyInFront) {
    // within adds the outer key in front and leaves the kind and the missing key alone, so a list
    // can place an element's error at its position.
    auto error = DecodingError::keyNotFound("subtitle").within(CodingKey::position(1));
    EXPECT_EQ(error.kind(), DecodingError::Kind::keyNotFound);
    EXPECT_EQ(error.missingKey(), "subtitle");
    EXPECT_STREQ(error.what(), "[1].subtitle 없음");
    EXPECT_EQ(DecodingError::keyNotFound("id").what(), std::string(".id 없음"));
}

TEST(CatalogJSON, TextThatIsNotJSONIsCorruptedAtTheEmptyPath) {
    // In order: empty text, an unclosed object, a trailing comma, content after the value, a
    // cut-off literal, and a byte that is not valid UTF-8.
    for (const char* text : {"", "{", "{\"a\": 1,}", "[1] 2", "nul", "\"\xFF\""}) {
        SCOPED_TRACE(text);
        try {
            vel::CatalogJSON::parse(text);
            FAIL() << "parsed";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_TRUE(error.codingPath().empty());
            // rfind with start 0 tests for a prefix. What follows the dash is left open.
            EXPECT_EQ(std::string(error.what()).rfind(" — ", 0), 0u) << error.what();
        }
    }
    // The explicit length of 7 keeps the zero byte and "[2]" in the string. Without it the text
    // would end at "[1]", which is valid.
    EXPECT_THROW(vel::CatalogJSON::parse(std::string("[1]\0[2]", 7)), DecodingError);
}

TEST(CatalogJSON, NestingIsCappedAt256Levels) {
    // 256 levels are still accepted and 257 are refused, so the cap is inclusive.
    EXPECT_NO_THROW(vel::CatalogJSON::parse(nested(256)));
    try {
        vel::CatalogJSON::parse(nested(257));
        FAIL() << "parsed";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        EXPECT_NE(std::string(error.what()).find("256"), std::string::npos) << error.what();
    }
    // Deep nesting inside a free-form field is refused the same way.
    std::string deepTruth =
        R"({"id": "d", "title": "t", "kind": "k", "sections": [], "truth": )" + nested(300) + "}";
    EXPECT_THROW(vel::CatalogJSON::decode<vel::VelDocument>(deepTruth), DecodingError);
}

TEST(CatalogJSON, ReadsAnEightMebibyteFile) {
    quarntest::TempDir folder;
    nlohmann::json corpus = {{"id", "big"}, {"title", "큰 코퍼스"}, {"evals", nlohmann::json::array()}};
    corpus["docs"] = nlohmann::json::array();
    // 128 documents of 64 KiB each give 8 MiB of text alone; keys and punctuation push the file
    // past the asserted size.
    const std::string text(64 * 1024, 'a');
    for (int index = 0; index < 128; ++index)
        corpus["docs"].push_back(
            {{"id", "d" + std::to_string(index)}, {"title", "t"}, {"kind", "k"}, {"text", text}});
    std::string written = corpus.dump();
    ASSERT_GE(written.size(), 8u * 1024 * 1024);
    quarntest::writeFile(folder / "big.json", written);
    auto decoded = vel::coding::decodeValue<vel::Corpus>(vel::CatalogJSON::readFile(folder / "big.json"));
    EXPECT_EQ(decoded.docs.size(), 128u);
    EXPECT_EQ(decoded.docs.back().text.size(), text.size());
}

TEST(CatalogJSON, RefusesWhatIsNoRegularFileOrTooLarge) {
    quarntest::TempDir folder;
    std::filesystem::create_directory(folder / "folder.json");
    EXPECT_THROW(vel::CatalogJSON::readFile(folder / "folder.json"), quarn::QuarnError);
    EXPECT_THROW(vel::CatalogJSON::readFile(folder / "missing.json"), quarn::QuarnError);
    // The content is a valid JSON string, so its size is the reason for the refusal. Together with
    // the test above this places the limit between 8 and 17 MiB.
    quarntest::writeFile(folder / "huge.json", "\"" + std::string(17 * 1024 * 1024, 'a') + "\"");
    EXPECT_THROW(vel::CatalogJSON::readFile(folder / "huge.json"), quarn::QuarnError);
}

} // namespace
