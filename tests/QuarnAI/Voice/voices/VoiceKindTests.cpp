/*
 * Pins down the fixed set of voice kinds and the value type SpeakerVoice: order, raw names, voice
 * settings, JSON form, equality and hashing. One table ties each kind to its raw name, pitch and
 * rate, and the raw name is also its JSON form. Decoding takes exact names and complete objects,
 * and throws on the rest.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "QuarnAI/Voice/SpeakerVoice.h"
#include "QuarnAI/Voice/VoiceKind.h"

using namespace quarn;

namespace {

TEST(VoiceKind, CasesInOrderWithTheirVoices) {
    struct Row {
        VoiceKind kind;
        const char* raw;
        float pitch;
        float rate;
    };
    const Row rows[] = {
        {VoiceKind::ai, "ai", 1.12F, 0.52F},
        {VoiceKind::staff, "staff", 1.0F, 0.5F},
        {VoiceKind::man, "man", 0.74F, 0.48F},
        {VoiceKind::woman, "woman", 1.06F, 0.5F},
        {VoiceKind::elder, "elder", 0.84F, 0.43F},
        {VoiceKind::child, "child", 1.3F, 0.52F},
        {VoiceKind::lecturer, "lecturer", 0.92F, 0.5F},
    };
    // Checked before the loop, which indexes allCases() by row number; a shorter list would be
    // read past its end.
    ASSERT_EQ(VoiceKind::allCases().size(), 7U);
    for (size_t index = 0; index < std::size(rows); ++index) {
        const auto& row = rows[index];
        EXPECT_EQ(VoiceKind::allCases()[index], row.kind) << row.raw;
        EXPECT_EQ(row.kind.rawValue(), row.raw);
        EXPECT_EQ(row.kind.voice(), (SpeakerVoice{"ko-KR", row.pitch, row.rate})) << row.raw;
        EXPECT_EQ(nlohmann::json(row.kind), nlohmann::json(row.raw));
        EXPECT_EQ(nlohmann::json(row.raw).get<VoiceKind>(), row.kind);
    }
}

TEST(VoiceKind, DecodingIsExact) {
    EXPECT_EQ(nlohmann::json("elder").get<VoiceKind>(), VoiceKind::elder);
    // Case and a trailing space count, not just the letters: JSON decoding throws, while
    // fromRawValue returns nothing.
    for (const char* raw : {"Elder", "ELDER", "elder ", "robot", ""}) {
        EXPECT_THROW(nlohmann::json(raw).get<VoiceKind>(), std::exception) << raw;
        EXPECT_FALSE(VoiceKind::fromRawValue(raw)) << raw;
    }
    EXPECT_THROW(nlohmann::json(3).get<VoiceKind>(), std::exception);
    EXPECT_EQ(VoiceKind::fromRawValue("child"), VoiceKind::child);
}

TEST(VoiceKind, HashFollowsTheCase) {
    std::unordered_set<VoiceKind> kinds(VoiceKind::allCases().begin(), VoiceKind::allCases().end());
    EXPECT_EQ(kinds.size(), 7U);
    EXPECT_TRUE(kinds.contains(VoiceKind::lecturer));
}

TEST(SpeakerVoice, JsonRoundTripAndRequiredKeys) {
    SpeakerVoice voice{"ko-KR", 1.3F, 0.52F};
    auto json = nlohmann::json(voice);
    EXPECT_EQ(json.size(), 3U);
    EXPECT_EQ(json["language"], "ko-KR");
    EXPECT_EQ(json.get<SpeakerVoice>(), voice);

    auto withExtra = nlohmann::json::parse(R"({"language":"en","pitch":1,"rate":0.5,"name":"x"})");
    // Unknown keys are ignored, and whole numbers are accepted for the float fields.
    EXPECT_EQ(withExtra.get<SpeakerVoice>(), (SpeakerVoice{"en", 1.0F, 0.5F}));
    // Each of the three keys is left out once; the last row has them all but gives the language as
    // a number.
    for (const char* text : {R"({"pitch":1,"rate":0.5})", R"({"language":"en","rate":0.5})",
                             R"({"language":"en","pitch":1})", R"({"language":1,"pitch":1,"rate":0.5})"}) {
        EXPECT_THROW(nlohmann::json::parse(text).get<SpeakerVoice>(), std::exception) << text;
    }
}

TEST(SpeakerVoice, EqualityAndHashing) {
    // 0.0 and -0.0 compare equal though their bits differ, so the hash must treat them alike or an
    // unordered set could keep both.
    SpeakerVoice a{"ko-KR", 0.0F, 0.5F};
    SpeakerVoice b{"ko-KR", -0.0F, 0.5F};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_NE(a, (SpeakerVoice{"ko", 0.0F, 0.5F}));
    EXPECT_NE(a, (SpeakerVoice{"ko-KR", 0.0F, 0.51F}));
    std::unordered_set<SpeakerVoice> voices{a, b, SpeakerVoice{"en-US", 1, 0.5F}};
    EXPECT_EQ(voices.size(), 2U);
}

} // namespace
