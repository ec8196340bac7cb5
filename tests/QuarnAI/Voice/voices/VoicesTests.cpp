/*
 * Checks how a voice is picked for a language code and how the choice is labelled. Voices::choose
 * filters the list by language and identifier, then goes by higher quality, then by the preferred
 * name for a full code, then by list order. The lookups that take a backend work on the voices it
 * lists, so a fake one is enough to test them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuarnAI/Voice/Voices.h"
#include "common/FakeVoiceBackend.h"

using namespace quarn;

namespace {

// Quality defaults to 1, the lowest of the three levels used here, so a row names it just for
// voices above that.
SystemVoice systemVoice(std::string language, std::string identifier, std::string name, int quality = 1) {
    return SystemVoice{std::move(language), std::move(identifier), std::move(name), quality};
}

TEST(Voices, ChoiceTable) {
    struct Case {
        const char* what;
        std::vector<SystemVoice> voices;
        const char* language;
        const char* expected; // identifier; nullptr for none
    };
    const Case cases[] = {
        {"enhanced beats the preferred default",
         {systemVoice("ko-KR", "a", "Yuna"), systemVoice("ko-KR", "b", "Sora", 2)},
         "ko-KR",
         "b"},
        {"preferred name decides between defaults, even listed second",
         {systemVoice("ko-KR", "a", "Sora"), systemVoice("ko-KR", "b", "Yuna")},
         "ko-KR",
         "b"},
        {"a bare code ignores the preferred name: first among equals",
         {systemVoice("ko-KR", "a", "Sora"), systemVoice("ko-KR", "b", "Yuna")},
         "ko",
         "a"},
        {"a full code does not take a bare-language voice",
         {systemVoice("ko", "a", "Korean")},
         "ko-KR",
         nullptr},
        {"a bare code takes every region",
         {systemVoice("en-GB", "gb", "Daniel"), systemVoice("en-US", "us", "Samantha", 2)},
         "en",
         "us"},
        {"a bare code is not a prefix of another language",
         {systemVoice("kok-IN", "a", "Konkani")},
         "ko",
         nullptr},
        {"eloquence is never chosen",
         {systemVoice("ko-KR", "com.apple.eloquence.ko-KR.Grandpa", "Grandpa", 3),
          systemVoice("ko-KR", "a", "Sora")},
         "ko-KR",
         "a"},
        {"speech.synthesis.voice is never chosen",
         {systemVoice("en-US", "com.apple.speech.synthesis.voice.Bells", "Bells", 3)},
         "en-US",
         nullptr},
        {"premium beats enhanced",
         {systemVoice("ja-JP", "a", "Kyoko", 2), systemVoice("ja-JP", "b", "Otoya", 3)},
         "ja-JP",
         "b"},
        {"no voices", {}, "ko-KR", nullptr},
        {"the code is matched exactly", {systemVoice("ko-KR", "a", "Yuna")}, "ko-kr", nullptr},
    };
    // The rows share one test, so the description goes into each failure message to tell them
    // apart.
    for (const auto& c : cases) {
        auto chosen = Voices::choose(c.language, c.voices);
        // A null `expected` must not reach the identifier comparison below, so it is handled
        // first.
        if (!c.expected) {
            EXPECT_FALSE(chosen) << c.what;
        } else {
            ASSERT_TRUE(chosen) << c.what;
            EXPECT_EQ(chosen->identifier, c.expected) << c.what;
        }
    }
}

TEST(Voices, PreferredNames) {
    const auto& names = Voices::preferredNames();
    EXPECT_EQ(names.size(), 7U);
    EXPECT_EQ(names.at("ko-KR"), "Yuna");
    EXPECT_EQ(names.at("id-ID"), "Damayanti");
    // Comparing addresses shows that both calls return the same map, not a fresh copy.
    EXPECT_EQ(&names, &Voices::preferredNames());
}

TEST(Voices, LabelsAndPresence) {
    quarntest::FakeVoiceBackend backend({systemVoice("ko-KR", "a", "Yuna"),
                                         systemVoice("en-US", "b", "Ava", 2),
                                         systemVoice("ja-JP", "c", "Kyoko", 3)});
    // The quality picks the word in brackets: 1, 2 and 3 give the three texts in turn, and a
    // language without a voice gets a text of its own.
    EXPECT_EQ(Voices::label("ko-KR", backend), "Yuna (기본)");
    EXPECT_EQ(Voices::label("en", backend), "Ava (고품질)");
    EXPECT_EQ(Voices::label("ja-JP", backend), "Kyoko (프리미엄)");
    EXPECT_EQ(Voices::label("th-TH", backend), "목소리 없음");
    EXPECT_TRUE(Voices::hasVoice("ko", backend));
    EXPECT_FALSE(Voices::hasVoice("vi-VN", backend));
    // A bare code finds the regional voice, here ja-JP.
    EXPECT_EQ(Voices::voice("ja", backend)->name, "Kyoko");
}

TEST(Voices, Supports) {
    // Of these codes just the bare lowercase `my` and `ne` are refused; upper case or an added
    // region makes them pass.
    EXPECT_FALSE(Voices::supports("my"));
    EXPECT_FALSE(Voices::supports("ne"));
    for (const char* code : {"ko", "MY", "NE", "my-MM", "ne-NP", "en-US", ""})
        EXPECT_TRUE(Voices::supports(code)) << code;
}

} // namespace
