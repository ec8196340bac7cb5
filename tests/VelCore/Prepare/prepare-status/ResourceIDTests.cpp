/*
 * Holds resource ids to one canonical text form and checks that parsing, ordering, hashing and
 * JSON agree with it. An id goes out through description() and comes back through fromText(),
 * which yields no value for text it does not know. JSON uses the same text but reports failure by
 * throwing DecodingError. The round-trip and hash tests share one list of sample ids, so an id
 * added there is covered by both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "VelCore/Catalog/DecodingError.h"
#include "VelCore/Prepare/Requirement.h"
#include "VelCore/Prepare/ResourceID.h"

using vel::ResourceID;

namespace {

// The ids must be pairwise distinct, since the hash test expects a set as large as this list. The
// model with an empty name is here because an empty payload must survive the round trip too.
std::vector<ResourceID> everyKindOfID() {
    return {ResourceID::ollama(),        ResourceID::model("qwen3:8b"), ResourceID::appleIntelligence(),
            ResourceID::speech(),        ResourceID::voice("ko-KR"),    ResourceID::translation("en"),
            ResourceID::image(),         ResourceID::samples("clinic"), ResourceID::index("contracts"),
            ResourceID::judge("essays"), ResourceID::drama3(),          ResourceID::asr(),
            ResourceID::qwenTTS(),       ResourceID::model("")};
}

} // namespace

TEST(ResourceIDTest, TextFormsParseBackToTheSameID) {
    for (const ResourceID& id : everyKindOfID()) {
        auto parsed = ResourceID::fromText(id.description());
        // ASSERT stops the test here, because the next line dereferences the optional.
        ASSERT_TRUE(parsed) << id.description();
        EXPECT_EQ(*parsed, id) << id.description();
    }
    // The loop above would still pass if writer and parser changed together, so these literals pin
    // the text itself.
    EXPECT_EQ(ResourceID::speech().description(), "apple:speech:ko-KR");
    EXPECT_EQ(ResourceID::qwenTTS().description(), "voice:qwen3-tts");
    EXPECT_EQ(ResourceID::voice("ja-JP").description(), "apple:voice:ja-JP");
}

TEST(ResourceIDTest, ParsingIsExact) {
    struct Case {
        const char* text;
        std::optional<ResourceID> expected;
    };
    // Only the first colon after the kind separates, so "model:a:b" names the model "a:b". An
    // empty name after the prefix is accepted, whereas case, a trailing space and a missing locale
    // are not forgiven. "voice:" is no open prefix like "model:": an unknown name after it is
    // refused.
    const Case cases[] = {
        {"model:", ResourceID::model("")},
        {"model:a:b", ResourceID::model("a:b")},
        {"voice:other", std::nullopt},
        {"Ollama", std::nullopt},
        {"apple:speech", std::nullopt},
        {"apple:speech:ko-KR", ResourceID::speech()},
        {"samples:", ResourceID::samples("")},
        {"", std::nullopt},
        {"image ", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResourceID::fromText(c.text), c.expected) << c.text;
}

TEST(ResourceIDTest, SortsInPreparationOrder) {
    std::vector<ResourceID> ids = {ResourceID::judge("j"), ResourceID::image(),
                                   ResourceID::index("i"), ResourceID::samples("s"),
                                   ResourceID::model("m"), ResourceID::appleIntelligence(),
                                   ResourceID::ollama()};
    // The kind decides first: the input starts with judge and image, yet both end up last, after
    // the models, samples and indexes.
    std::sort(ids.begin(), ids.end());
    std::vector<ResourceID> expected = {ResourceID::ollama(),   ResourceID::appleIntelligence(),
                                        ResourceID::model("m"), ResourceID::samples("s"),
                                        ResourceID::index("i"), ResourceID::image(),
                                        ResourceID::judge("j")};
    EXPECT_EQ(ids, expected);

    // Ids of one kind are ordered by name, so model "a" precedes "z", and both voice engines come
    // after the models.
    std::vector<ResourceID> voices = {ResourceID::qwenTTS(), ResourceID::model("z"), ResourceID::drama3(),
                                      ResourceID::model("a")};
    std::sort(voices.begin(), voices.end());
    EXPECT_EQ(voices, (std::vector<ResourceID>{ResourceID::model("a"), ResourceID::model("z"),
                                               ResourceID::drama3(), ResourceID::qwenTTS()}));

    // These ids sort among themselves by their text: "apple:speech:ko-KR" comes before
    // "apple:translation:en", which comes before "apple:voice:ko-KR".
    std::vector<ResourceID> rankOne = {ResourceID::voice("ko-KR"), ResourceID::translation("en"),
                                       ResourceID::speech(), ResourceID::appleIntelligence()};
    std::sort(rankOne.begin(), rankOne.end());
    EXPECT_EQ(rankOne, (std::vector<ResourceID>{ResourceID::appleIntelligence(), ResourceID::speech(),
                                                ResourceID::translation("en"), ResourceID::voice("ko-KR")}));
    // An id must not be less than itself, because std::sort requires a strict weak ordering.
    EXPECT_FALSE(ResourceID::model("a") < ResourceID::model("a"));
}

TEST(ResourceIDTest, HashesAgreeWithEquality) {
    std::unordered_set<ResourceID> set;
    for (const ResourceID& id : everyKindOfID())
        set.insert(id);
    // The second pass inserts equal ids rebuilt from text. If equal ids hashed differently, they
    // could land in other buckets and the set would grow past the size of the list.
    for (const ResourceID& id : everyKindOfID())
        set.insert(*ResourceID::fromText(id.description()));
    EXPECT_EQ(set.size(), everyKindOfID().size());
    EXPECT_NE(ResourceID::samples("x"), ResourceID::judge("x"));
}

TEST(ResourceIDTest, CodesAsItsTextForm) {
    EXPECT_EQ(nlohmann::json(ResourceID::translation("ja")), "apple:translation:ja");
    EXPECT_EQ(nlohmann::json("index:law").get<ResourceID>(), ResourceID::index("law"));
    // Caught by hand rather than with EXPECT_THROW, so that the kind and the offending text in the
    // error can be checked too.
    try {
        (void)nlohmann::json("voice:nothing").get<ResourceID>();
        FAIL() << "decoded an unknown id";
    } catch (const vel::DecodingError& error) {
        EXPECT_EQ(error.kind(), vel::DecodingError::Kind::dataCorrupted);
        EXPECT_EQ(error.debugDescription(), "voice:nothing");
    }
    // A value of the wrong JSON type must also surface as DecodingError, not as the JSON library's
    // own exception.
    EXPECT_THROW((void)nlohmann::json(3).get<ResourceID>(), vel::DecodingError);
}

TEST(ResourceIDTest, RequirementsCodeBothFields) {
    vel::Requirement requirement{ResourceID::voice("en-US"), true};
    nlohmann::json json = requirement;
    // Compared as parsed JSON, so the order of the keys does not matter.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"id":"apple:voice:en-US","soft":true})"));
    EXPECT_EQ(json.get<vel::Requirement>(), requirement);
    EXPECT_NE(requirement, (vel::Requirement{ResourceID::voice("en-US"), false}));
    // "soft" has no default when decoding: leaving it out is an error.
    EXPECT_THROW((void)nlohmann::json::parse(R"({"id":"ollama"})").get<vel::Requirement>(),
                 vel::DecodingError);
}
