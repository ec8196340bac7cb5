/*
 * Tests the compact text form of a use, which is a kind, an optional argument after a colon, and
 * an optional question mark that sets the last field of Use. The same form is the JSON
 * representation: decoding parses one string and encoding writes the description. Text that cannot
 * be parsed gives nullopt from fromText and a corrupted-data error from the decoder.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "VelCore/Catalog/CatalogJSON.h"
#include "VelCore/Catalog/Use.h"

namespace {

using vel::Use;
using Kind = vel::Use::Kind;

// An empty expected value means that fromText must refuse the text.
struct UseRow {
    std::string text;
    std::optional<Use> expected;
};

TEST(UseText, ParsesTheTextForm) {
    const std::vector<UseRow> rows = {
        {"llm.second?", Use{Kind::llmSecond, std::nullopt, true}},
        {"translate:en", Use{Kind::translate, "en", false}},
        {"translate", std::nullopt},
        {"translate:", std::nullopt},
        {" \tmic\u3000 ", Use{Kind::mic, std::nullopt, false}},
        {"mic\n", std::nullopt},
        {"llm ?", std::nullopt},
        {"LLM", std::nullopt},
        {"?", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
        {"image:a:b", Use{Kind::image, "a:b", false}},
        {":llm", Use{Kind::llm, std::nullopt, false}},
        {"::llm:x", Use{Kind::llm, "x", false}},
        {"llm::x", Use{Kind::llm, ":x", false}},
        {"ocr:", Use{Kind::ocr, std::nullopt, false}},
        {"camera: left ", Use{Kind::camera, " left", false}},
        {"translate:ja?", Use{Kind::translate, "ja", true}},
        {"embed??", std::nullopt},
        {"llm.tools", Use{Kind::llmTools, std::nullopt, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(Use::fromText(row.text), row.expected);
    }
}

TEST(UseText, EveryKindRoundTripsThroughItsRawValue) {
    // translate is not listed because its bare raw value is refused for want of an argument; it is
    // checked by enum lookup after the loop.
    const std::vector<std::string> raws = {"llm",    "llm.second", "llm.fast", "llm.tools", "vlm", "embed",
                                           "speech", "tts",        "ocr",      "image",     "mic", "camera"};
    for (const auto& raw : raws) {
        auto use = Use::fromText(raw);
        ASSERT_TRUE(use) << raw;
        EXPECT_EQ(use->description(), raw);
        EXPECT_EQ(vel::rawValue(use->kind), raw);
    }
    EXPECT_EQ(vel::enumFromRawValue<Kind>("translate"), Kind::translate);
    EXPECT_EQ(vel::enumFromRawValue<Kind>("Translate"), std::nullopt);
}

TEST(UseText, DescriptionIsTheTextForm) {
    // The question mark comes last, after the argument, which matches the order in which parsing
    // takes the text apart.
    EXPECT_EQ((Use{Kind::translate, "vi", true}).description(), "translate:vi?");
    EXPECT_EQ((Use{Kind::llmSecond, std::nullopt, true}).description(), "llm.second?");
    EXPECT_EQ((Use{Kind::image, "a:b", false}).description(), "image:a:b");
}

TEST(UseJSON, DecodesAndEncodesAsOneString) {
    auto uses = vel::CatalogJSON::decode<std::vector<Use>>(R"(["llm.second?", "translate:en?", " mic "])");
    ASSERT_EQ(uses.size(), 3u);
    EXPECT_EQ(uses[0], (Use{Kind::llmSecond, std::nullopt, true}));
    // " mic " comes back as "mic": the outer spaces are lost on decoding, so encoding writes the
    // normalized form.
    EXPECT_EQ(vel::coding::encodeValue(uses),
              nlohmann::json::parse(R"(["llm.second?", "translate:en?", "mic"])"));
}

TEST(UseJSON, AnUnknownUseNamesTheTextAsWritten) {
    try {
        vel::CatalogJSON::decode<std::vector<Use>>(R"(["llm", " translate: "])");
        FAIL() << "decoded";
    } catch (const vel::DecodingError& error) {
        EXPECT_EQ(error.kind(), vel::DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(vel::codingPathText(error.codingPath()), "[1]");
        // The message quotes the text untrimmed, hence the two spaces after the colon and the one
        // at the end.
        EXPECT_STREQ(error.what(), "[1] — 모르는 uses 항목:  translate: ");
    }
}

TEST(UseJSON, ANonStringUseIsATypeMismatch) {
    try {
        vel::CatalogJSON::decode<std::vector<Use>>(R"([3])");
        FAIL() << "decoded";
    } catch (const vel::DecodingError& error) {
        EXPECT_EQ(error.kind(), vel::DecodingError::Kind::typeMismatch);
        // Only the start of the message is compared.
        EXPECT_EQ(std::string(error.what()).rfind("[0] 형식이 다름 — ", 0), 0u) << error.what();
    }
}

TEST(UseJSON, EqualityAndHashCoverEveryField) {
    Use plain{Kind::translate, "en", false};
    EXPECT_NE(plain, (Use{Kind::translate, "en", true}));
    EXPECT_NE(plain, (Use{Kind::translate, "ja", false}));
    // An absent argument and an empty one are different values when a Use is built directly,
    // although parsing "llm:" style text yields the absent one.
    EXPECT_NE((Use{Kind::llm, std::nullopt, false}), (Use{Kind::llm, "", false}));
    EXPECT_EQ(plain.hash(), (Use{Kind::translate, "en", false}).hash());
}

} // namespace
