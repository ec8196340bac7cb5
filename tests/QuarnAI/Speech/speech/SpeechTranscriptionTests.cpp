/*
 * Checks how a recording becomes timed transcript lines, from SpeechTranscription up to the
 * quarnctl command line. Backends supply results with start, end and text; the transcription trims
 * them, joins them into lines up to a length limit and reports each result's end as a fraction of
 * the file's duration, with 1.0 to close. Smaller tests cover clock stamps, equality of lines,
 * audio durations and errors in scripts. A backend with a fixed list supplies the times that JSON
 * has no numbers for, NaN and infinity.
 */
#include <gtest/gtest.h>

#include <limits>
#include <mutex>

#include "QuarnAI/Speech/AudioInfo.h"
#include "QuarnAI/Speech/SpeechTranscription.h"
#include "SpeechTestSupport.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace quarn {
namespace {

// Takes a string because a Korean letter does not fit the single char that std::string's own
// repeating constructor expects.
std::string repeated(const std::string& character, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += character;
    return text;
}

nlohmann::json finalEntry(double start, double end, const std::string& text) {
    return {{"start", start}, {"end", end}, {"text", text}};
}

// Uses one plain list of results in place of sessions. Two locales are known, so a third can be
// refused by a backend that otherwise works.
std::shared_ptr<ScriptedSpeechBackend> transcriptionBackend(const nlohmann::json& results) {
    return std::make_shared<ScriptedSpeechBackend>(
        nlohmann::json{{"locales", {"ko-KR", "en-US"}}, {"sampleRate", 16000}, {"results", results}});
}

class SpeechTranscriptionTest : public ::testing::Test {
  protected:
    std::filesystem::path tenSeconds() {
        auto file = dir.path() / "meeting.wav";
        // 80,000 frames at 8,000 Hz make ten seconds, so a result's end divided by 10 is the
        // progress it reports.
        speechtest::writeWav(file, {speechtest::wave(80000)}, 8000);
        return file;
    }

    std::vector<MeetingTranscriptLine> transcribe(const nlohmann::json& results) {
        SpeechTranscription transcription("ko-KR", transcriptionBackend(results));
        // Progress is added to across calls, so a test that compares it should transcribe only
        // once.
        return transcription.transcribe(
            tenSeconds(), [this](double fraction) { progress.push_back(fraction); }, CancelToken());
    }

    quarntest::TempDir dir;
    std::vector<double> progress;
};

TEST_F(SpeechTranscriptionTest, JoinsTextsBelowTheLineLimitCountingCharacters) {
    // 100 + 59 characters: one line of 160 with the space. Korean letters are three bytes each.
    auto lines =
        transcribe({finalEntry(1.0, 2.0, repeated("가", 100)), finalEntry(2.5, 3.0, repeated("나", 59))});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].start, 1.0);
    EXPECT_EQ(lines[0].text, repeated("가", 100) + " " + repeated("나", 59));

    // One letter more makes 100 + 1 + 60 = 161, over the limit, so the second text opens a line of
    // its own with its own start.
    lines = transcribe({finalEntry(1.0, 2.0, repeated("가", 100)), finalEntry(2.5, 3.0, repeated("나", 60))});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], (MeetingTranscriptLine{2.5, repeated("나", 60)}));
}

TEST_F(SpeechTranscriptionTest, SkipsBlankResultsAndReportsProgressByTheirEnds) {
    auto lines = transcribe({finalEntry(0.5, 2.5, "  첫 번째  "), finalEntry(3.0, 4.0, " \n "),
                             finalEntry(5.0, 12.0, "마지막"), finalEntry(0.2, 0.5, "늦게 온 것")});
    // The late result starts at 0.2 s but stays last: texts are joined in the order they arrive,
    // not sorted by time.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "첫 번째 마지막 늦게 온 것");
    // 2.5 ÷ 10 = 0.25; the blank result reports nothing; 12 ÷ 10 is held at 1.0; the late one
    // gives 0.05; then comes the closing 1.0. Progress can therefore go backwards, and a 1.0 need
    // not be the last report.
    EXPECT_EQ(progress, (std::vector<double>{0.25, 1.0, 0.05, 1.0}));
}

TEST_F(SpeechTranscriptionTest, NoSpeechGivesNoLinesAndOneLastReport) {
    auto lines = transcribe(nlohmann::json::array());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(progress, (std::vector<double>{1.0}));
}

TEST_F(SpeechTranscriptionTest, UnsupportedLanguagesNameTheirLocale) {
    struct Case {
        std::string locale;
        std::shared_ptr<SpeechBackend> backend;
    };
    for (const auto& c : {Case{"ko-KR", SpeechBackend::system()},
                          Case{"ja-JP", transcriptionBackend(nlohmann::json::array())}}) {
        try {
            // The file is missing too, but the language is checked first and decides the message.
            SpeechTranscription(c.locale, c.backend)
                .transcribe(dir.path() / "missing.wav", nullptr, CancelToken());
            ADD_FAILURE() << "transcribed";
        } catch (const QuarnError& error) {
            EXPECT_EQ(error.message, "이 컴퓨터는 " + c.locale + " 받아쓰기를 지원하지 않는다");
        }
    }
}

TEST_F(SpeechTranscriptionTest, AMissingFileIsTheFilesError) {
    SpeechTranscription transcription("en-US", transcriptionBackend(nlohmann::json::array()));
    try {
        transcription.transcribe(dir.path() / "missing.wav", nullptr, CancelToken());
        FAIL() << "transcribed";
    } catch (const QuarnError& error) {
        // Searching backwards from position 0 can only match at the very start, so this tests the
        // prefix. What follows it is left open.
        EXPECT_EQ(error.message.rfind("오디오를 읽지 못했다: ", 0), 0u) << error.message;
    }
}

TEST(MeetingTranscriptLine, StampsReadLikeAClock) {
    struct Case {
        double start;
        const char* stamp;
    };
    // Seconds are cut off, not rounded: 59.99 stays 00:59 and 187.9 is 3 × 60 + 7. Hours appear
    // from 3600 on, without a leading zero, and run past a day: 90,000 s are 25 hours.
    for (const auto& c : {Case{0, "00:00"}, Case{59.99, "00:59"}, Case{187.9, "03:07"}, Case{3599, "59:59"},
                          Case{3600, "1:00:00"}, Case{3725, "1:02:05"}, Case{90000, "25:00:00"}})
        EXPECT_EQ((MeetingTranscriptLine{c.start, "x"}).stamp(), c.stamp) << c.start;
}

TEST(MeetingTranscriptLine, EqualityComparesStartsExactly) {
    // No tolerance is applied, so two starts that print the same stamp can still be unequal.
    EXPECT_NE((MeetingTranscriptLine{1.0, "네"}), (MeetingTranscriptLine{1.0000001, "네"}));
    EXPECT_EQ((MeetingTranscriptLine{1.0, "네"}), (MeetingTranscriptLine{1.0, "네"}));
}

TEST(AudioInfo, KnowsSevenExtensionsAndOnlyRealDurations) {
    EXPECT_EQ(AudioInfo::audioExtensions(),
              (std::set<std::string>{"m4a", "mp3", "wav", "aac", "caf", "aiff", "aif"}));
    quarntest::TempDir dir;
    quarntest::writeFile(dir.path() / "empty.wav", "");
    quarntest::writeFile(dir.path() / "text.wav", "no audio here");
    // One channel without samples: a valid WAV file of no length, for which no duration is given
    // instead of zero.
    speechtest::writeWav(dir.path() / "silent.wav", {{}}, 16000);
    speechtest::writeWav(dir.path() / "half.wav", {speechtest::wave(8000)}, 16000);
    EXPECT_FALSE(AudioInfo::duration(dir.path() / "missing.wav"));
    EXPECT_FALSE(AudioInfo::duration(dir.path() / "empty.wav"));
    EXPECT_FALSE(AudioInfo::duration(dir.path() / "text.wav"));
    EXPECT_FALSE(AudioInfo::duration(dir.path() / "silent.wav"));
    EXPECT_EQ(AudioInfo::duration(dir.path() / "half.wav"), 0.5);
}

TEST(ScriptedSpeechBackend, ScriptErrorsNameTheFileAndField) {
    quarntest::TempDir dir;
    auto file = dir.path() / "script.json";
    // The end is a word where a number is needed. The message has to lead to it by file name and
    // by the path results[0].end.
    quarntest::writeFile(file,
                         R"({"locales": ["ko-KR"], "results": [{"start": 0, "end": "soon", "text": "x"}]})");
    try {
        ScriptedSpeechBackend::load(file);
        FAIL() << "loaded";
    } catch (const QuarnError& error) {
        EXPECT_NE(error.message.find("script.json"), std::string::npos) << error.message;
        EXPECT_NE(error.message.find("results[0].end"), std::string::npos) << error.message;
    }
    // A directory in place of a file must also fail with a QuarnError, not with an exception of
    // some other type.
    EXPECT_THROW(ScriptedSpeechBackend::load(dir.path()), QuarnError);
}

TEST(SpeechTools, TranscribeAndPlayFromTheCommandLine) {
    quarntest::TempDir dir;
    auto audio = dir.path() / "talk.wav";
    speechtest::writeWav(audio, {speechtest::wave(48000)}, 16000);
    auto script = dir.path() / "script.json";
    // The audio lasts 3 s, so the result at 62 s is never reached, and the exact comparison of the
    // output below shows that it is not printed.
    quarntest::writeFile(script, nlohmann::json{{"locales", {"ko-KR"}},
                                                {"results",
                                                 {finalEntry(0.2, 1.0, "회의를 시작합니다"),
                                                  finalEntry(62.0, 63.0, "들리지 않는 말")}}}
                                     .dump());
    auto transcribed = quarntest::runQuarnctl({"transcribe", audio.string(), "--script", script.string()});
    EXPECT_EQ(transcribed.exitCode, 0) << transcribed.standardError;
    EXPECT_EQ(transcribed.standardOutput, "00:00\t회의를 시작합니다\n");

    // Without a script there is no backend that knows Korean, so the command ends with code 1 and
    // puts the message on standard error.
    auto refused = quarntest::runQuarnctl({"transcribe", audio.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.standardError.find("이 컴퓨터는 ko-KR 받아쓰기를 지원하지 않는다"), std::string::npos);

    // Three seconds of audio played from the first leave two. The environment selects the null
    // device, so no sound hardware is needed.
    auto played = quarntest::runProgram(quarntest::quarnctlPath(), {"play", audio.string(), "--from", "1"},
                                        {{"QUARN_AUDIO_DEVICE", "null"}, {"QUARN_AUDIO_SPEED", "100"}});
    EXPECT_EQ(played.exitCode, 0) << played.standardError;
    EXPECT_NE(played.standardOutput.find("2 s played from 1 s"), std::string::npos) << played.standardOutput;
}

} // namespace
} // namespace quarn

namespace quarn {
namespace {

// Hands out a fixed list of final results, whatever it is fed.
class FixedResultsBackend : public SpeechBackend {
  public:
    explicit FixedResultsBackend(std::vector<SpeechResult> results) : results_(std::move(results)) {}
    std::optional<std::string> supportedLocale(const std::string& locale) const override { return locale; }
    std::shared_ptr<SpeechAssetRequest> assetRequest(const std::string&) override { return nullptr; }
    std::optional<AudioFormat> preferredFormat(const std::string&) const override {
        // The same rate and channel count as the test's file.
        return AudioKit::format(8000, 1);
    }
    std::unique_ptr<SpeechAnalysis> start(const std::string&, SpeechAnalysis::Reporting) override {
        class Fixed : public SpeechAnalysis {
          public:
            explicit Fixed(std::vector<SpeechResult> results) : results_(std::move(results)) {}
            void feed(const SharedPcmBuffer&) override {}
            void endInput() override {}
            void finalizeThroughEndOfInput(const CancelToken&) override {}
            void cancelNow() override {}
            std::optional<SpeechResult> nextResult(const CancelToken&) override {
                // The position is guarded so that calls from different threads neither repeat nor
                // skip a result.
                std::lock_guard lock(lock_);
                // An empty result marks the end of the stream. Since the list is complete from the
                // beginning, the calls for feeding, ending and cancelling have nothing to do.
                if (next_ >= results_.size()) return std::nullopt;
                return results_[next_++];
            }

          private:
            std::mutex lock_;
            std::vector<SpeechResult> results_;
            size_t next_ = 0;
        };
        // Each analysis gets its own copy of the list and so begins with the first result.
        return std::make_unique<Fixed>(results_);
    }

  private:
    std::vector<SpeechResult> results_;
};

TEST(SpeechTranscriptionStarts, AStartThatIsNotFiniteBecomesZero) {
    quarntest::TempDir dir;
    auto file = dir.path() / "short.wav";
    speechtest::writeWav(file, {speechtest::wave(8000)}, 8000);
    double nan = std::numeric_limits<double>::quiet_NaN();
    double infinity = std::numeric_limits<double>::infinity();
    // The file lasts one second. The first result has no usable start but ends at 0.5; the second
    // has a normal start but an infinite end.
    auto backend = std::make_shared<FixedResultsBackend>(
        std::vector<SpeechResult>{{"처음", nan, 0.5, true}, {"이어서", 2.0, infinity, true}});
    std::vector<double> progress;
    auto lines = SpeechTranscription("ko-KR", backend)
                     .transcribe(
                         file, [&](double f) { progress.push_back(f); }, CancelToken());
    ASSERT_EQ(lines.size(), 1u);
    // The NaN start becomes 0.0. The second text joins that line, so its start of 2.0 does not
    // appear.
    EXPECT_EQ(lines[0], (MeetingTranscriptLine{0.0, "처음 이어서"}));
    // 0.5 ÷ 1 s gives the first report. The infinite end adds none of its own, which leaves the
    // single closing 1.0.
    EXPECT_EQ(progress, (std::vector<double>{0.5, 1.0}));
}

} // namespace
} // namespace quarn
