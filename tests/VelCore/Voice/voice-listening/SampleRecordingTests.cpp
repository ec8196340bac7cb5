/*
 * Checks how a sample recording is found on disk, how its reference transcript is read, and how a
 * heard transcript is scored against that reference. Loading looks a script up in the catalog,
 * turns the script and set ids into file names, requires the audio and treats the JSON beside it
 * as optional. The error rates then compare, channel by channel, the turns of the reference with
 * the lines heard. The helpers at the top of each group build the scripts, the two-channel
 * reference and the heard transcripts that the tests share. The last test takes apart the wording
 * of a prompt rule about names.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QuarnAI/Speech/LiveTranscript.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Voice/Listening.h"
#include "VelCore/Voice/SampleRecording.h"
#include "VelCore/Voice/TranscriptNote.h"
#include "VelCore/Voice/voice-rules/VoiceTestSupport.h"
#include "common/TempDir.h"

namespace vel {
namespace {

// Labels left out stay absent, not empty, which is what makes labels() fall back to its defaults.
// The fixed title matters too: the error for an absent recording quotes it.
AudioScript scriptOf(const std::string& id, AudioScript::Layout layout,
                     std::optional<std::string> left = std::nullopt,
                     std::optional<std::string> right = std::nullopt) {
    AudioScript script;
    script.id = id;
    script.title = "예약 전화";
    script.layout = layout;
    script.leftLabel = std::move(left);
    script.rightLabel = std::move(right);
    return script;
}

// One turn on each channel. Without punctuation and spaces the first has eight syllables, which
// the error rate of 1/8 further down depends on.
RecordingTruth twoChannelTruth() {
    RecordingTruth truth;
    truth.script = "calls/booking:1";
    truth.seconds = 4.2;
    truth.turns = {{"staff", 0, 0.4, 1.9, "네, 서울치과입니다."}, {"man", 1, 2.4, 3.7, "세 시에 예약할게요"}};
    return truth;
}

TEST(RecordingTruth, ReadsWhatTheRecordingsWrite) {
    quarntest::TempDir dir;
    auto truth = twoChannelTruth();
    quarntest::writeFile(dir / "t.json", nlohmann::json(truth).dump(2));
    EXPECT_EQ(RecordingTruth::read(dir / "t.json"), truth);
    auto keys = nlohmann::json(truth.turns[0]);
    // Exactly five keys: a field added to or renamed in the written form shows up here, even if
    // reading and writing still agree with each other.
    EXPECT_EQ(keys.size(), 5u);
    for (const char* key : {"who", "channel", "start", "end", "text"})
        EXPECT_TRUE(keys.contains(key)) << key;
}

TEST(RecordingTruth, AnythingElseReadsAsAbsent) {
    quarntest::TempDir dir;
    // In turn: no text, a list at the top, no turns, a turn lacking fields, a negative channel,
    // and a hundred unclosed brackets. Each must come back as absent, not as an exception.
    for (const std::string& text :
         std::vector<std::string>{"", "[]", "{\"script\": \"a\", \"seconds\": 1}",
                                  R"({"script": "a", "seconds": 1, "turns": [{"who": "x"}]})",
                                  R"({"script": "a", "seconds": 1, "turns": [{"who": "x", "channel": -1,
                                       "start": 0, "end": 1, "text": ""}]})",
                                  std::string(100, '[')}) {
        quarntest::writeFile(dir / "bad.json", text);
        EXPECT_FALSE(RecordingTruth::read(dir / "bad.json")) << text;
    }
    EXPECT_FALSE(RecordingTruth::read(dir / "missing.json"));
    // A path that exists but is a folder counts as absent as well.
    EXPECT_FALSE(RecordingTruth::read(dir.path()));
}

class SampleRecordingLoad : public ::testing::Test {
  protected:
    // Takes the name as it stands on disk; the caller has already replaced the slashes and colons
    // of the set id.
    std::filesystem::path setFolder(const std::string& safeSet) const {
        return environment.home() / "samples" / safeSet;
    }

    // Declared before the catalog, whose root is built from this environment's home.
    voicetest::VoiceEnvironment environment;
    Catalog catalog{environment.home() / "catalog"};
};

TEST_F(SampleRecordingLoad, IdsWithSlashesAndColonsReadDashedNames) {
    catalog.scripts["calls/booking:1"] = scriptOf("calls/booking:1", AudioScript::Layout::stereo);
    quarntest::writeFile(setFolder("sets-calls:a") / "calls-booking-1.m4a", "audio");
    quarntest::writeFile(setFolder("sets-calls:a") / "calls-booking-1.json",
                         nlohmann::json(twoChannelTruth()).dump());
    // The set id's colon goes too.
    EXPECT_THROW(SampleRecording::load("calls/booking:1", "sets/calls:a", catalog), quarn::QuarnError);
    // Only the folder's name changes between the two loads, so the first failure can be put down
    // to the colon left in it: "sets/calls:a" must read as "sets-calls-a".
    std::filesystem::rename(setFolder("sets-calls:a"), setFolder("sets-calls-a"));

    auto recording = SampleRecording::load("calls/booking:1", "sets/calls:a", catalog);
    EXPECT_EQ(recording.url, setFolder("sets-calls-a") / "calls-booking-1.m4a");
    EXPECT_EQ(recording.id(), "calls/booking:1");
    EXPECT_EQ(recording.truth, twoChannelTruth());

    // Ids that would name the folder above stay inside it.
    catalog.scripts[".."] = scriptOf("..", AudioScript::Layout::mono);
    // The id ".." becomes "_..", and with the extension ".m4a" the file is "_...m4a". The leading
    // underscore stops the name from meaning the parent folder.
    quarntest::writeFile(setFolder("_..") / "_...m4a", "audio");
    EXPECT_EQ(SampleRecording::load("..", "..", catalog).url, setFolder("_..") / "_...m4a");
}

TEST_F(SampleRecordingLoad, WithoutTheRecordingItAsksForPreparation) {
    catalog.scripts["booking"] = scriptOf("booking", AudioScript::Layout::mono);
    // Only the reference JSON is written, so this shows that it can't stand in for the audio.
    quarntest::writeFile(setFolder("calls") / "booking.json", nlohmann::json(twoChannelTruth()).dump());
    try {
        SampleRecording::load("booking", "calls", catalog);
        FAIL() << "loaded";
    } catch (const quarn::QuarnError& error) {
        // A script that is in the catalog is named by its title; the unknown one below has no
        // title and is named by its id.
        EXPECT_EQ(error.message, "녹음 예약 전화이 없다 — 먼저 준비하세요");
    }
    try {
        SampleRecording::load("nothing", "calls", catalog);
        FAIL() << "loaded";
    } catch (const quarn::QuarnError& error) {
        EXPECT_EQ(error.message, "스크립트 nothing가 카탈로그에 없다");
    }
}

TEST_F(SampleRecordingLoad, AMissingOrBrokenTruthIsNoError) {
    catalog.scripts["booking"] = scriptOf("booking", AudioScript::Layout::mono);
    quarntest::writeFile(setFolder("calls") / "booking.m4a", "audio");
    EXPECT_FALSE(SampleRecording::load("booking", "calls", catalog).truth);
    // The JSON is well formed, but turns is a number instead of a list; loading still succeeds,
    // just without a reference.
    quarntest::writeFile(setFolder("calls") / "booking.json", "{\"turns\": 3}");
    EXPECT_FALSE(SampleRecording::load("booking", "calls", catalog).truth);
}

TEST(SampleRecording, LabelsAndChannelsFollowTheScript) {
    using Layout = AudioScript::Layout;
    struct Case {
        AudioScript script;
        std::map<int, std::string> labels;
        int channels;
    };
    // Mono has one channel, labelled by the left label if given, and ignores the right one. Stereo
    // falls back per side: with only the left set to "직원", channel 1 still reads "오른쪽".
    for (const auto& c : {
             Case{scriptOf("a", Layout::mono), {{0, "녹음"}}, 1},
             Case{scriptOf("b", Layout::mono, "상담", "무시"), {{0, "상담"}}, 1},
             Case{scriptOf("c", Layout::stereo), {{0, "왼쪽"}, {1, "오른쪽"}}, 2},
             Case{scriptOf("d", Layout::stereo, "직원"), {{0, "직원"}, {1, "오른쪽"}}, 2},
             Case{scriptOf("e", Layout::stereo, std::nullopt, "손님"), {{0, "왼쪽"}, {1, "손님"}}, 2},
         }) {
        SampleRecording recording{c.script, "x.m4a", std::nullopt};
        EXPECT_EQ(recording.labels(), c.labels) << c.script.id;
        EXPECT_EQ(recording.channels(), c.channels) << c.script.id;
    }
}

// Lays the lines end to end, one second each, whatever their channel: the third line runs from 2
// to 3. List order is therefore time order, which the case of interleaved channels relies on.
quarn::LiveTranscript heard(const std::vector<std::pair<int, std::string>>& lines) {
    quarn::LiveTranscript transcript;
    double at = 0;
    for (const auto& [channel, text] : lines) {
        transcript.apply({channel, text, at, at + 1, true});
        at += 1;
    }
    return transcript;
}

TEST(ListeningErrorRates, CompareEachChannelOfTheTruth) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::string>> lines;
        std::map<int, double> rates;
    };
    auto truth = twoChannelTruth();
    // The result has a key for each channel of the reference and no others: channel 2, heard only,
    // drops out, while channel 1 without a line scores 1.0. Spacing, punctuation and "3시" for "세
    // 시" cost nothing.
    for (const auto& c : {
             Case{"punctuation and spaces only",
                  {{0, "네 서울 치과입니다"}, {1, "세 시에 예약할게요!"}},
                  {{0, 0.0}, {1, 0.0}}},
             Case{"an hour in digits",
                  {{0, "네, 서울치과입니다."}, {1, "3시에 예약할게요"}},
                  {{0, 0.0}, {1, 0.0}}},
             Case{"a channel with no line", {{0, "네, 서울치과입니다."}}, {{0, 0.0}, {1, 1.0}}},
             Case{"a channel heard only",
                  {{0, "네, 서울치과입니다."}, {1, "세시에 예약할게요"}, {2, "잡음"}},
                  {{0, 0.0}, {1, 0.0}}},
             Case{"lines joined in order",
                  {{0, "네, 서울"}, {1, "세 시에"}, {0, "치과입니다"}, {1, "예약할게요"}},
                  {{0, 0.0}, {1, 0.0}}},
         }) {
        EXPECT_EQ(Listening::errorRates(truth, heard(c.lines)), c.rates) << c.what;
    }
    // One syllable of eight differs, 임 for 입, so the rate is 1/8.
    EXPECT_NEAR(Listening::errorRates(truth, heard({{0, "네 서울치과임니다"}}))[0], 1.0 / 8.0, 1e-12);
    EXPECT_TRUE(Listening::errorRates(RecordingTruth{}, heard({{0, "아무 말"}})).empty());
}

TEST(TranscriptNote, TheNamesExampleSpellsOneNameThreeWays) {
    std::string rule(TranscriptNote::names);
    const std::string open = "(예: ";
    auto from = rule.find(open);
    ASSERT_NE(from, std::string::npos);
    from += open.size();
    auto example = rule.substr(from, rule.find(')', from) - from);
    std::vector<std::vector<char32_t>> names;
    // Splits at the middle dots. For the last name dot is npos, so the length dot - at is huge and
    // substr stops at the end of the text; the loop leaves after storing that name.
    for (size_t at = 0;;) {
        auto dot = example.find("·", at);
        std::vector<char32_t> name;
        for (const auto& syllable : graphemes(example.substr(at, dot - at)))
            name.push_back(firstScalar(syllable).value_or(0));
        names.push_back(name);
        if (dot == std::string::npos) break;
        // The dot takes more than one byte in UTF-8, so the step is its size in bytes; a step of
        // one would cut into a character.
        at = dot + std::string("·").size();
    }
    ASSERT_EQ(names.size(), 3u) << example;
    std::set<char32_t> middles;
    for (const auto& name : names) {
        ASSERT_EQ(name.size(), 3u);
        // The range of precomposed Hangul syllables. The 0 stored for a syllable without a scalar
        // falls outside it and fails here.
        for (char32_t syllable : name)
            EXPECT_TRUE(syllable >= 0xAC00 && syllable <= 0xD7A3);
        EXPECT_EQ(name[0], names[0][0]);
        EXPECT_EQ(name[2], names[0][2]);
        // First and last syllables must match across the names, so three distinct middles mean
        // three different spellings.
        middles.insert(name[1]);
    }
    EXPECT_EQ(middles.size(), 3u);
    EXPECT_TRUE(rule.starts_with("같은 사람의 이름이 받아쓰기에서 조금씩 다르게 적혔으면(예: "));
    EXPECT_TRUE(rule.ends_with(") 내용으로 보아 같은 사람이므로, 처음 또렷하게 적힌 이름 하나로 적는다."));
}

} // namespace
} // namespace vel
