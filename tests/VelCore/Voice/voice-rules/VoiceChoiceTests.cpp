/*
 * Checks which engine speaks and which one listens for a given memory size, set of installed
 * models and environment. Most rules take the memory as an argument, so the cases do not depend on
 * the machine; the memory setting itself is tested apart, against the size the system reports.
 * Engine settings are read from the process environment at each call, which is why a test can
 * change a variable between two checks. The guard object clears those variables first and puts
 * them back at the end.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuarnAI/Planning/SystemProbe.h"
#include "VelCore/Voice/VoiceEngineChoice.h"
#include "VoiceTestSupport.h"

namespace {

using vel::VoiceEngineChoice;
using vel::VoiceModel;
using Speech = VoiceEngineChoice::Speech;
using Listen = VoiceEngineChoice::Listen;

// Two to the thirtieth. The 64-bit type keeps products such as 64 * gib from overflowing.
constexpr int64_t gib = 1073741824;

TEST(VoiceMemory, TheSettingCountsGibibytesAndAnythingElseIsThePhysicalMemory) {
    voicetest::VoiceEnvironment environment;
    const int64_t physical = quarn::SystemProbe::physicalMemoryBytes();
    struct Row {
        std::optional<std::string> setting;
        int64_t expected;
    };
    // The largest setting that counts is 8589934591, or 2^33 - 1: times 2^30 it gives 2^63 - 2^30,
    // which still fits in int64_t. One more gives 2^63 and overflows. Its negative, -2^63, would
    // fit, but is refused for being below one. A leading plus sign is accepted; spaces, units and
    // fractions are not.
    for (const auto& row : std::vector<Row>{
             {"64", 68719476736},
             {"+16", 17179869184},
             {"8589934591", 8589934591 * gib},
             // No machine has none or less.
             {"-1", physical},
             {"-5", physical},
             {"0", physical},
             {"-8589934592", physical},
             {"abc", physical},
             {"1e400", physical},
             // Gibibytes past 64 bits of bytes, and values that are not plain integers.
             {"8589934592", physical},
             {"-8589934593", physical},
             {"99999999999999999999", physical},
             {"16GB", physical},
             {" 16", physical},
             {"16 ", physical},
             {"", physical},
             {"+", physical},
             {"-", physical},
             {"+-1", physical},
             {"1.5", physical},
             {std::nullopt, physical},
         }) {
        environment.set("VEL_MEMORY_GB", row.setting);
        EXPECT_EQ(VoiceEngineChoice::physicalMemory(), row.expected) << row.setting.value_or("(unset)");
    }
}

// 64424509440 is 60 GiB and 16106127360 is 15 GiB. Both limits are inclusive, so each is tried at
// the exact byte and at one byte less.
TEST(VoiceEngineRules, MemoryThresholdsFallOnWholeBytes) {
    voicetest::VoiceEnvironment environment;
    EXPECT_TRUE(VoiceEngineChoice::canRunDrama3(64424509440));
    EXPECT_FALSE(VoiceEngineChoice::canRunDrama3(64424509439));
    EXPECT_EQ(VoiceEngineChoice::speech(64424509440, true), Speech::drama3);
    // The larger engine is installed here, but one byte too little memory rules it out and the
    // choice falls to the other.
    EXPECT_EQ(VoiceEngineChoice::speech(64424509439, true, true), Speech::qwen);

    EXPECT_EQ(VoiceEngineChoice::qwenModel(16106127360), VoiceModel::qtts);
    EXPECT_EQ(VoiceEngineChoice::listen(16106127360, true), Listen::qwen);
    EXPECT_EQ(VoiceEngineChoice::qwenModel(16106127359), VoiceModel::qttsSmall);
    EXPECT_EQ(VoiceEngineChoice::listen(16106127359, true), Listen::apple);
    // A negative figure is small memory to every rule.
    EXPECT_EQ(VoiceEngineChoice::qwenModel(-gib), VoiceModel::qttsSmall);
    EXPECT_EQ(VoiceEngineChoice::listen(-gib, true), Listen::apple);
    EXPECT_TRUE(VoiceEngineChoice::plannedSpeech(-gib));
}

TEST(VoiceEngineRules, SpeakingFollowsMemoryInstallsAndTheEnvironment) {
    voicetest::VoiceEnvironment environment;
    struct Row {
        int64_t memory;
        bool drama3;
        std::optional<bool> qwen;
        std::optional<std::string> engine;
        Speech expected;
    };
    // A request for "qwen" is binding: with that voice not installed the answer is none, even
    // where drama3 could run. The value is matched by exact case, so "Qwen" changes nothing, and
    // "apple" has no effect on speaking. Without a request, qwen is the fallback when drama3 is
    // not installed or does not fit.
    for (const auto& row : std::vector<Row>{
             {64 * gib, true, false, std::nullopt, Speech::drama3},
             {64 * gib, false, false, std::nullopt, Speech::none},
             {64 * gib, false, true, std::nullopt, Speech::qwen},
             {64 * gib, true, true, "qwen", Speech::qwen},
             {64 * gib, true, false, "qwen", Speech::none},
             {64 * gib, true, false, "Qwen", Speech::drama3},
             {64 * gib, true, false, "apple", Speech::drama3},
             {32 * gib, true, true, std::nullopt, Speech::qwen},
             {32 * gib, true, false, std::nullopt, Speech::none},
         }) {
        environment.set("VEL_VOICE_ENGINE", row.engine);
        EXPECT_EQ(VoiceEngineChoice::speech(row.memory, row.drama3, row.qwen), row.expected)
            << row.memory / gib << " GiB, engine " << row.engine.value_or("(unset)");
    }
}

// Leaving out the third argument makes the rule look on disk for the model that suits the memory:
// qtts at 32 GiB, qttsSmall at 8 GiB. The small model alone therefore does not help the larger
// machine.
TEST(VoiceEngineRules, WithoutAnInstallStateTheQwenVoiceOfThisMemoryIsLookedUp) {
    voicetest::VoiceEnvironment environment;
    EXPECT_EQ(VoiceEngineChoice::speech(32 * gib, false), Speech::none);
    environment.install(VoiceModel::qttsSmall);
    EXPECT_EQ(VoiceEngineChoice::speech(32 * gib, false), Speech::none);
    EXPECT_EQ(VoiceEngineChoice::speech(8 * gib, false), Speech::qwen);
    // The marker alone is enough now, since install() above already set up the shared environment
    // and interpreter.
    environment.completeModel(VoiceModel::qtts);
    EXPECT_EQ(VoiceEngineChoice::speech(32 * gib, false), Speech::qwen);
}

TEST(VoiceEngineRules, ListeningIsAppleUnlessEverythingFavoursQwen) {
    voicetest::VoiceEnvironment environment;
    EXPECT_EQ(VoiceEngineChoice::listen(64 * gib, true), Listen::qwen);
    EXPECT_EQ(VoiceEngineChoice::listen(64 * gib, false), Listen::apple);
    environment.set("VEL_VOICE_ENGINE", "apple");
    EXPECT_EQ(VoiceEngineChoice::listen(64 * gib, true), Listen::apple);
    // The same setting that moves listening to Apple leaves speaking alone.
    EXPECT_EQ(VoiceEngineChoice::speech(64 * gib, true), Speech::drama3);
    environment.set("VEL_VOICE_ENGINE", "Qwen");
    EXPECT_EQ(VoiceEngineChoice::listen(64 * gib, true), Listen::qwen);
    // Cleared so that the checks below depend on VEL_LISTEN_ENGINE alone, which is also matched
    // exactly: a trailing space makes it count for nothing.
    environment.set("VEL_VOICE_ENGINE", std::nullopt);
    environment.set("VEL_LISTEN_ENGINE", "apple");
    EXPECT_EQ(VoiceEngineChoice::listen(64 * gib, true), Listen::apple);
    environment.set("VEL_LISTEN_ENGINE", "apple ");
    EXPECT_EQ(VoiceEngineChoice::listen(64 * gib, true), Listen::qwen);
}

// No model is installed in this test: the plan looks at memory and the setting, not at what is on
// disk.
TEST(VoiceEngineRules, PlannedSpeechIsQwenBelowDrama3OrWhenAsked) {
    voicetest::VoiceEnvironment environment;
    EXPECT_TRUE(VoiceEngineChoice::plannedSpeech(64424509439));
    EXPECT_FALSE(VoiceEngineChoice::plannedSpeech(64424509440));
    environment.set("VEL_VOICE_ENGINE", "qwen");
    EXPECT_TRUE(VoiceEngineChoice::plannedSpeech(64424509440));
}

// Matching is by case and by whole characters as a reader sees them. In the accented row the
// second character is o with its accent, not plain o, so the code is not taken for "ko".
TEST(VoiceEngineRules, QwenSpeaksByTheFirstTwoCharacters) {
    struct Row {
        std::string code;
        bool expected;
    };
    for (const auto& row : std::vector<Row>{
             {"", false},
             {"k", false},
             {"ko", true},
             {"ko-KR", true},
             {"en", true},
             {"zh-Hans", true},
             {"vi", false},
             {"KO", false},
             // A combining accent belongs to the second character.
             {"ko\xCC\x81", false},
             {"한국", false},
         }) {
        EXPECT_EQ(VoiceEngineChoice::qwenSpeaks(row.code), row.expected) << row.code;
    }
    EXPECT_EQ(VoiceEngineChoice::qwenLanguages().size(), 10u);
}

} // namespace
