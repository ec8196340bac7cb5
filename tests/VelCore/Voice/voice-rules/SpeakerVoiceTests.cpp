/*
 * Checks the voice a speaker gets and the labels that name the engines in use. SpeakerVoice is
 * tested as a value: built from a kind and a language, compared, hashed and carried through JSON.
 * Whether a language can be spoken, and which label is shown, is worked out from the memory
 * figure, the environment settings and, for the labels, the installed models. Those tests change
 * one condition at a time in a VoiceEnvironment and ask again after it, so the order of their
 * steps matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Voice/VoiceKind.h"
#include "VelCore/Voice/SpeakerVoice.h"
#include "VelCore/Voice/VoiceEngineLabels.h"
#include "VoiceTestSupport.h"

namespace {

using nlohmann::json;
using quarn::VoiceKind;
using vel::SpeakerVoice;

TEST(SpeakerVoice, KindsTakeTheAILayersPitchAndRate) {
    for (VoiceKind kind : VoiceKind::allCases()) {
        SpeakerVoice voice = SpeakerVoice::of(kind, "en-US");
        EXPECT_EQ(voice.language, "en-US");
        EXPECT_EQ(voice.pitch, kind.voice().pitch) << kind.rawValue();
        EXPECT_EQ(voice.rate, kind.voice().rate) << kind.rawValue();
        EXPECT_EQ(voice.kind, kind);
    }
    // The loop compares with the kind's own figures and would follow a change in them; these
    // literals pin the numbers themselves.
    EXPECT_EQ(SpeakerVoice::of(VoiceKind::elder, "ko-KR"),
              (SpeakerVoice{"ko-KR", 0.84F, 0.43F, VoiceKind::elder}));
    EXPECT_EQ(SpeakerVoice::reader("ja-JP"), (SpeakerVoice{"ja-JP", 1.05F, 0.47F, VoiceKind::ai}));
    // Both have the kind ai and the same language, so the reader must differ in pitch or rate.
    EXPECT_NE(SpeakerVoice::reader("ko-KR"), SpeakerVoice::of(VoiceKind::ai, "ko-KR"));
}

TEST(SpeakerVoice, EveryFieldCountsForEqualityAndHashing) {
    SpeakerVoice voice = SpeakerVoice::of(VoiceKind::man, "ko-KR");
    SpeakerVoice higher = voice;
    higher.pitch = 0.75F;
    SpeakerVoice kindless = voice;
    kindless.kind.reset();
    EXPECT_NE(voice, higher);
    EXPECT_NE(voice, kindless);
    // Four voices go in and the last equals the first, so three remain. A hash or comparison that
    // left out pitch or kind could not be relied on to keep the others apart.
    std::unordered_set<SpeakerVoice> voices = {voice, higher, kindless,
                                               SpeakerVoice::of(VoiceKind::man, "ko-KR")};
    EXPECT_EQ(voices.size(), 3u);
    // 0.0 and -0.0 compare equal but differ in their bits. Equal voices must have equal hashes, so
    // hashing the raw bits would break lookups in a set.
    SpeakerVoice zero{"ko", 0.0F, -0.0F, std::nullopt};
    SpeakerVoice negativeZero{"ko", -0.0F, 0.0F, std::nullopt};
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(zero.hash(), negativeZero.hash());
}

TEST(SpeakerVoice, JSONLeavesOutAMissingKindAndNeedsTheOthers) {
    json coded = SpeakerVoice{"vi-VN", 1.0F, 0.5F, std::nullopt};
    // A missing kind leaves its key out altogether; a null in its place would fail this
    // comparison.
    EXPECT_EQ(coded, (json{{"language", "vi-VN"}, {"pitch", 1.0}, {"rate", 0.5}}));
    EXPECT_EQ(json::parse(R"({"language":"ko","pitch":1,"rate":0.5})").get<SpeakerVoice>().kind,
              std::nullopt);
    auto child = json(SpeakerVoice::of(VoiceKind::child, "ko-KR"));
    EXPECT_EQ(child["kind"], "child");
    EXPECT_EQ(child.get<SpeakerVoice>(), SpeakerVoice::of(VoiceKind::child, "ko-KR"));
    // A missing language, a missing pitch, a boolean pitch, an unknown kind and an array in place
    // of an object. The JSON library turns true into 1 when asked for a float, so the boolean
    // needs a check of its own.
    for (const char* bad : {R"({"pitch":1,"rate":0.5})", R"({"language":"ko","rate":0.5})",
                            R"({"language":"ko","pitch":true,"rate":0.5})",
                            R"({"language":"ko","pitch":1,"rate":0.5,"kind":"robot"})", R"([1])"}) {
        EXPECT_ANY_THROW(json::parse(bad).get<SpeakerVoice>()) << bad;
    }
}

TEST(SpeakerVoice, VoiceLanguagesOfLanguageCodes) {
    struct Row {
        std::string code;
        std::string expected;
    };
    // Known short codes gain a region, and both forms of Chinese lead to zh-CN. A full tag such as
    // "ko-KR" and an unknown code such as "fr" come back as they are, and case matters: "ZH" is
    // not "zh".
    for (const auto& row : std::vector<Row>{{"ko", "ko-KR"},
                                            {"en", "en-US"},
                                            {"vi", "vi-VN"},
                                            {"th", "th-TH"},
                                            {"id", "id-ID"},
                                            {"ja", "ja-JP"},
                                            {"zh-Hans", "zh-CN"},
                                            {"zh", "zh-CN"},
                                            {"ko-KR", "ko-KR"},
                                            {"fr", "fr"},
                                            {"ZH", "ZH"},
                                            {"", ""}}) {
        EXPECT_EQ(SpeakerVoice::voiceLanguage(row.code), row.expected) << row.code;
    }
}

TEST(SpeakerVoice, CanSpeakByMemoryAndEnvironmentNotByInstalls) {
    voicetest::VoiceEnvironment environment;
    environment.memoryGB("32");
    // No model is installed at any point of this test, so the answers follow from the figure and
    // the setting. Vietnamese needs the larger memory, while French is already possible at 32.
    EXPECT_FALSE(SpeakerVoice::canSpeak("vi"));
    EXPECT_TRUE(SpeakerVoice::canSpeak("fr-FR"));
    environment.memoryGB("64");
    EXPECT_TRUE(SpeakerVoice::canSpeak("vi"));
    environment.set("VEL_VOICE_ENGINE", "qwen");
    // The qwen setting outweighs the memory: Vietnamese is refused again at 64, and Korean stays
    // possible.
    EXPECT_FALSE(SpeakerVoice::canSpeak("vi"));
    EXPECT_TRUE(SpeakerVoice::canSpeak("ko-KR"));
}

TEST(VoiceEngineLabels, FixedLabels) {
    using quarn::EngineLabel;
    EXPECT_EQ(vel::VoiceEngineLabels::qwenTTS(),
              (EngineLabel{"qwen3.tts", "Qwen3-TTS", "MLX · 온디바이스", EngineLabel::Kind::voice}));
    EXPECT_EQ(vel::VoiceEngineLabels::drama3(),
              (EngineLabel{"fish.drama3", "Fish Audio Drama 3", "MLX · 온디바이스 · Built with Fish Audio",
                           EngineLabel::Kind::voice}));
    EXPECT_EQ(vel::VoiceEngineLabels::qwenASR(),
              (EngineLabel{"qwen3.asr", "Qwen3-ASR 1.7B", "MLX · 온디바이스", EngineLabel::Kind::speech}));
}

TEST(VoiceEngineLabels, TheSpeakingLabelIsWorkedOutAtEveryRead) {
    voicetest::VoiceEnvironment environment;
    environment.memoryGB("64");
    // Nothing is installed yet, so the label names the engine this memory size is meant for.
    EXPECT_EQ(vel::VoiceEngineLabels::voiceNow(), vel::VoiceEngineLabels::drama3());
    environment.set("VEL_VOICE_ENGINE", "qwen");
    EXPECT_EQ(vel::VoiceEngineLabels::voiceNow(), vel::VoiceEngineLabels::qwenTTS());
    // Clearing the setting lets the memory figure decide again; otherwise the next check would
    // pass because of the setting.
    environment.set("VEL_VOICE_ENGINE", std::nullopt);
    environment.memoryGB("32");
    EXPECT_EQ(vel::VoiceEngineLabels::voiceNow(), vel::VoiceEngineLabels::qwenTTS());
    environment.install(vel::VoiceModel::qtts);
    EXPECT_EQ(vel::VoiceEngineLabels::voiceNow(), vel::VoiceEngineLabels::qwenTTS());
    // A 64 GiB machine without Drama 3 speaks with the installed Qwen voice, and with Drama 3 once it is.
    environment.memoryGB("64");
    EXPECT_EQ(vel::VoiceEngineLabels::voiceNow(), vel::VoiceEngineLabels::qwenTTS());
    environment.completeModel(vel::VoiceModel::tts);
    EXPECT_EQ(vel::VoiceEngineLabels::voiceNow(), vel::VoiceEngineLabels::drama3());
}

TEST(VoiceEngineLabels, TheListeningLabelNeedsMemoryTheModelAndNoAppleSwitch) {
    voicetest::VoiceEnvironment environment;
    environment.memoryGB("64");
    // Enough memory alone does not do: without the model, the label stays with the system's
    // recognizer.
    EXPECT_EQ(vel::VoiceEngineLabels::speechNow(), quarn::EngineLabel::speech());
    environment.install(vel::VoiceModel::asr);
    EXPECT_EQ(vel::VoiceEngineLabels::speechNow(), vel::VoiceEngineLabels::qwenASR());
    environment.set("VEL_LISTEN_ENGINE", "apple");
    EXPECT_EQ(vel::VoiceEngineLabels::speechNow(), quarn::EngineLabel::speech());
    // The first switch is cleared before the second is set, so that each is shown to work by
    // itself.
    environment.set("VEL_LISTEN_ENGINE", std::nullopt);
    environment.set("VEL_VOICE_ENGINE", "apple");
    EXPECT_EQ(vel::VoiceEngineLabels::speechNow(), quarn::EngineLabel::speech());
    environment.set("VEL_VOICE_ENGINE", std::nullopt);
    // The model is still installed and both switches are cleared, which leaves the small memory as
    // the reason for the system's label.
    environment.memoryGB("14");
    EXPECT_EQ(vel::VoiceEngineLabels::speechNow(), quarn::EngineLabel::speech());
}

} // namespace
