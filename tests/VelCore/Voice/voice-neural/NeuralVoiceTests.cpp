/*
 * Checks how NeuralVoice turns text into sound: which reference recording a speaker gets, how
 * speech is rendered whole or streamed in pieces, which model is picked, and what a failure leaves
 * behind. A typical test scripts a fake worker with installFake, which also takes the models to
 * install, then calls NeuralVoice and compares the result with the worker's recorded requests, the
 * voice log or the scratch folder. Tests that read requests() put "record" into the script first.
 * The catalog's voices folder is shared input: a test edits it before the call that should notice
 * the change.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "NeuralVoiceFixture.h"
#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Voice/VoiceRequest.h"

namespace {

using namespace neuraltest;
using nlohmann::json;
using processtest::eventually;
using quarn::VoiceKind;
using vel::NeuralVoice;
using vel::SpeakerVoice;
using vel::VoiceModel;

// The kind defaults to ai, so these speakers use voices/ai.wav unless a test hands over a chained
// reference.
SpeakerVoice korean(std::optional<VoiceKind> kind = VoiceKind(VoiceKind::ai)) {
    return SpeakerVoice{"ko-KR", 1, 0.5F, kind};
}

// A text of `count` characters.
std::string characters(size_t count, const std::string& start = "") {
    // The start is counted by its bytes, so the total comes out as `count` characters when the
    // start is plain ASCII. The filler is one character but three bytes in UTF-8: characters(20)
    // is 20 characters and 60 bytes.
    std::string text = start;
    for (size_t at = start.size(); at < count; ++at)
        text += "가";
    return text;
}

// Each unusable voice lacks something different: child has no text file, man's text is not valid
// UTF-8, and elder has no recording. They fall back to the ai reference, as does a speaker without
// a kind. Staff is complete and keeps its own files, with the spaces and the newline around its
// text trimmed away.
TEST_F(NeuralVoiceTest, ReferencesFallBackToTheAiSpeaker) {
    writeReference("child", "어린이\n");
    writeReference("man", "남자");
    writeReference("elder", "어르신");
    fs::remove(catalog / "voices" / "child.txt");
    quarntest::writeFile(catalog / "voices" / "man.txt", "\xff\xfe");
    fs::remove(catalog / "voices" / "elder.wav");
    quarntest::writeFile(catalog / "voices" / "staff.txt", "  직원 \n");
    vel::writeWAV(std::vector<float>(160, 0.0F), catalog / "voices" / "staff.wav", 16000);

    auto ai = vel::VoiceReference{catalog / "voices" / "ai.wav", "안녕하세요"};
    struct Case {
        std::optional<VoiceKind> kind;
        vel::VoiceReference expected;
    };
    for (const auto& c :
         {Case{VoiceKind::child, ai}, Case{std::nullopt, ai}, Case{VoiceKind::man, ai},
          Case{VoiceKind::elder, ai}, Case{VoiceKind::staff, {catalog / "voices" / "staff.wav", "직원"}}}) {
        EXPECT_EQ(NeuralVoice::reference(c.kind, catalog.path()), c.expected)
            << (c.kind ? c.kind->rawValue() : "none");
    }
    // Without a catalog root there is no reference even for ai, and once ai.wav is gone a child
    // speaker has nothing left to fall back to. Both give an empty result here, not an exception.
    EXPECT_FALSE(NeuralVoice::reference(VoiceKind::ai, std::nullopt));
    fs::remove(catalog / "voices" / "ai.wav");
    EXPECT_FALSE(NeuralVoice::reference(VoiceKind::child, catalog.path()));
}

TEST_F(NeuralVoiceTest, RenderingSpeaksFromTheCatalogReferenceAndLeavesNoScratch) {
    environment.memoryGB("32");
    installFake({{"record", true}, {"secondsPerCharacter", 0.1}}, {VoiceModel::qtts});
    auto buffer = NeuralVoice::render(characters(20), korean(), VoiceModel::qtts);
    // 20 characters at 0.1 s each make 2 s, which is 48,000 frames at 24,000 Hz.
    EXPECT_EQ(buffer->frameLength(), 48000u);
    EXPECT_EQ(buffer->format().sampleRate, 24000);
    EXPECT_EQ(buffer->format().channels, 1u);
    EXPECT_TRUE(buffer->format().isFloat32NonInterleaved());

    auto sent = requests().at(0);
    EXPECT_EQ(sent["op"], "tts");
    EXPECT_EQ(sent["model"], "qtts");
    // The speaker's locale "ko-KR" reaches the worker as the bare language code.
    EXPECT_EQ(sent["lang"], "ko");
    EXPECT_EQ(sent["stream"], false);
    EXPECT_EQ(sent["ref"], (catalog / "voices" / "ai.wav").string());
    EXPECT_EQ(sent["refText"], "안녕하세요");
    // The speech has already been read into the buffer, so the file that carried it must be gone
    // by the time render returns.
    EXPECT_TRUE(scratchFiles().empty());
}

// A worker that cannot write what it speaks (a full disk; here a file-size limit it inherits) says the
// system's reason, and the speech fails with it rather than with a file it could not read.
TEST_F(NeuralVoiceTest, AWorkerThatCannotWriteItsSpeechSaysWhy) {
    installFake({{"secondsPerCharacter", 0.1}}, {VoiceModel::qtts});
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // Two seconds of speech need far more than 4,096 bytes, so the write is sure to hit the limit.
    // Lowering just the soft limit leaves the hard one alone, which is what allows the old value
    // to be put back afterwards.
    small.rlim_cur = 4096;
    // By default SIGXFSZ ends a process that writes past its limit; ignored, the write fails with
    // EFBIG instead. This process is under the limit too, so the signal is ignored before the
    // limit drops and restored after the limit is back.
    auto* previous = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The worker starts with this request, and keeps the limit for its life.
    const auto failure = failureOf([&] { NeuralVoice::render(characters(20), korean(), VoiceModel::qtts); });
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(failure, "음성 도구: 파일이 너무 크다");
    EXPECT_TRUE(scratchFiles().empty());
}

// A reference passed in by the caller is used as it stands, with no catalog root set. Without one,
// render and stream both need the catalog and fail with the same message.
TEST_F(NeuralVoiceTest, AChainedReferenceNeedsNoVoicesFolder) {
    installFake({{"record", true}}, {VoiceModel::qtts});
    NeuralVoice::setCatalogRoot(std::nullopt);
    vel::VoiceReference chained{catalog / "line.wav", "앞 줄"};
    NeuralVoice::render("다음", korean(), VoiceModel::qtts, chained);
    EXPECT_EQ(requests().at(0)["ref"], (catalog / "line.wav").string());
    EXPECT_EQ(requests().at(0)["refText"], "앞 줄");

    EXPECT_EQ(failureOf([&] { NeuralVoice::render("다음", korean(), VoiceModel::qtts); }),
              "카탈로그에 화자 목소리(voices/)가 없다");
    EXPECT_EQ(failureOf([&] { NeuralVoice::stream("다음", korean(), VoiceModel::qtts, nullptr); }),
              "카탈로그에 화자 목소리(voices/)가 없다");
    // Both failures happen before anything is sent, so the count still shows just the chained
    // rendering.
    EXPECT_EQ(requests().size(), 1u);
}

// Both cases fit a limit of 30 s plus 0.6 s a character: 50 characters give 60 s and one gives
// 30.6 s. The message cuts the limit to whole seconds, so 30.6 is reported as 30.
TEST_F(NeuralVoiceTest, RenderingGivesUpAtItsLimitOnTheQueuesClock) {
    struct Case {
        size_t count;
        double limit;
        std::string message;
    };
    for (const auto& c : {Case{50, 60, "Qwen3-TTS 1.7B가 60초 안에 끝나지 않았다"},
                          Case{1, 30.6, "Qwen3-TTS 1.7B가 30초 안에 끝나지 않았다"}}) {
        // The second case needs a worker started with its own script, and must not find what the
        // first one left in the runtime folder.
        worker->stop();
        std::error_code ignored;
        fs::remove(vel::VoiceRuntime::folder() / "release", ignored);
        fs::remove(vel::VoiceRuntime::folder() / "fake-requests", ignored);
        installFake({{"record", true}, {"holdSpeech", true}}, {VoiceModel::qtts});
        auto rendering = quarn::spawn(
            [&] { return NeuralVoice::render(characters(c.count), korean(), VoiceModel::qtts); });
        // The clock is moved only after the request has reached the worker, so the time is sure to
        // pass while speech is being held.
        ASSERT_TRUE(eventually([&] { return requests().size() == 1; }));
        // Stopping 0.05 s short shows that the limit is not early: at 59.95 s the task is still
        // waiting, and the next step brings the clock to 60 s. The 20 ms wait is real time, while
        // the limit runs on the queue's clock.
        queue.advance(c.limit - 0.05);
        EXPECT_FALSE(rendering.waitFor(std::chrono::milliseconds(20)));
        queue.advance(0.05);
        EXPECT_EQ(failureOf([&] { rendering.get(); }), c.message);
        // The held speech may go on now, after its caller has given up. The ping is a full round
        // trip made after that, so the scratch folder is checked once the worker has answered
        // again.
        release();
        worker->request(vel::VoiceRequest::ping(), std::nullopt);
        EXPECT_TRUE(scratchFiles().empty());
    }
}

// 10 characters at 0.1 s make 1 s, or 24,000 samples, handed on as two pieces of 12,000. The
// script's "omitRate" is there to show that 24,000 Hz is still reported, both to the callback and
// in the result.
TEST_F(NeuralVoiceTest, StreamingHandsOnEveryPieceAndDeletesIt) {
    installFake({{"secondsPerCharacter", 0.1}, {"omitRate", true}}, {VoiceModel::qtts});
    std::vector<std::pair<size_t, double>> pieces;
    auto streamed = NeuralVoice::stream(
        characters(10), korean(), VoiceModel::qtts,
        [&](const std::vector<float>& samples, double rate) { pieces.emplace_back(samples.size(), rate); });
    EXPECT_EQ(streamed.rate, 24000);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0], std::make_pair(size_t(12000), 24000.0));
    EXPECT_EQ(streamed.samples.size(), 24000u);
    EXPECT_TRUE(scratchFiles().empty());
}

// At 1e-9 s a character, one character comes to 0.000024 of a sample at 24,000 Hz, so no sound is
// left. Rendering and streaming must both treat that as an error, and neither may leave a file.
TEST_F(NeuralVoiceTest, SilenceFromTheModelIsAnError) {
    installFake({{"secondsPerCharacter", 1e-9}}, {VoiceModel::qtts});
    EXPECT_EQ(failureOf([&] { NeuralVoice::stream("말", korean(), VoiceModel::qtts, nullptr); }),
              "Qwen3-TTS 1.7B가 빈 소리를 냈다");
    EXPECT_EQ(failureOf([&] { NeuralVoice::render("말", korean(), VoiceModel::qtts); }),
              "Qwen3-TTS 1.7B가 빈 소리를 냈다");
    EXPECT_TRUE(scratchFiles().empty());
}

// The callback runs before each use of the tts model, rendering or streaming, and not for qtts.
// The last call counts again although the model is already loaded, so loading it once does not
// switch the callback off.
TEST_F(NeuralVoiceTest, RoomIsMadeBeforeDrama3Only) {
    installFake({}, {VoiceModel::tts, VoiceModel::qtts});
    std::atomic<int> made = 0;
    NeuralVoice::setMakeRoom([&] { ++made; });
    NeuralVoice::render("말", korean(), VoiceModel::qtts);
    EXPECT_EQ(made, 0);
    NeuralVoice::render("말", korean(), VoiceModel::tts);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(worker->ttsLoaded());
    NeuralVoice::stream("말", korean(), VoiceModel::tts, nullptr);
    EXPECT_EQ(made, 2);
}

TEST_F(NeuralVoiceTest, TheModelFollowsMemoryInstalledModelsAndTheEnvironment) {
    struct Case {
        std::string memory;
        std::vector<VoiceModel> installed;
        std::optional<std::string> engine;
        std::string language;
        std::string expected;
    };
    const std::string missing = "목소리 모델이 아직 없습니다 — 준비 현황에서 준비해 주세요";
    // At 64 GiB the variable picks qtts although tts is installed. At 12 GiB an installed qtts
    // counts as no usable model, while qttsSmall is taken. Vietnamese goes to tts at 64 GiB, but
    // with just qtts at 32 GiB it ends in an error.
    for (const auto& c : std::vector<Case>{
             {"64", {VoiceModel::tts, VoiceModel::qtts}, "qwen", "ko-KR", "qtts"},
             {"64", {VoiceModel::tts}, std::nullopt, "vi-VN", "tts"},
             {"12", {VoiceModel::qtts}, std::nullopt, "ko-KR", missing},
             {"12", {VoiceModel::qttsSmall}, std::nullopt, "ko-KR", "qttsSmall"},
             {"32", {VoiceModel::qtts}, std::nullopt, "vi-VN", "이 컴퓨터의 목소리(Qwen3-TTS)는 "},
         }) {
        // A new environment for each case keeps the variables and installed models of one row out
        // of the next.
        voicetest::VoiceEnvironment scoped;
        scoped.memoryGB(c.memory);
        if (c.engine) scoped.set("VEL_VOICE_ENGINE", c.engine);
        for (auto model : c.installed)
            scoped.install(model);
        // Holds either the raw value of the chosen model or the text of the error, so one prefix
        // check serves both kinds of row.
        std::string outcome;
        try {
            outcome = std::string(NeuralVoice::withModel(SpeakerVoice{c.language, 1, 0.5F, {}},
                                                         [](VoiceModel model) { return model.rawValue(); }));
        } catch (const std::exception& error) {
            outcome = error.what();
        }
        EXPECT_TRUE(outcome.starts_with(c.expected)) << c.memory << " GiB: " << outcome;
    }
}

// With qtts installed a retry would be possible, so the single "tts" run shows that a cancellation
// passes straight through withModel and is not taken for a model failure.
TEST_F(NeuralVoiceTest, ACancelledDrama3BodyIsNotRetried) {
    environment.memoryGB("64");
    environment.install(VoiceModel::tts);
    environment.install(VoiceModel::qtts);
    // Notes are written only into a log that exists. Without this empty file, finding no note
    // would prove nothing.
    quarntest::writeFile(vel::AppPaths::logs() / "voice.log", "");
    std::vector<std::string> runs;
    EXPECT_THROW(NeuralVoice::withModel(korean(),
                                        [&](VoiceModel model) {
                                            runs.emplace_back(model.rawValue());
                                            throw quarn::CancellationError();
                                        }),
                 quarn::CancellationError);
    EXPECT_EQ(runs, std::vector<std::string>{"tts"});
    EXPECT_EQ(voiceLog(), "");
}

TEST_F(NeuralVoiceTest, AFailedDrama3StreamIsSpokenAgainByQwenWithOneNote) {
    environment.memoryGB("64");
    installFake({{"failModel", "tts"}, {"failText", "Drama 3 broke"}, {"secondsPerCharacter", 0.1}},
                {VoiceModel::tts, VoiceModel::qtts});
    std::vector<std::string> heard;
    std::mutex lock;
    auto streamed = NeuralVoice::withModel(korean(), [&](VoiceModel model) {
        return NeuralVoice::stream(characters(10), korean(), model, [&](const std::vector<float>&, double) {
            std::lock_guard guard(lock);
            heard.emplace_back(model.rawValue());
        });
    });
    // The failing model hands on both of its pieces before its error arrives, so the listener gets
    // pieces from both runs. The result holds the second run alone: 24,000 samples for 1 s, not
    // 48,000.
    EXPECT_EQ(heard, (std::vector<std::string>{"tts", "tts", "qtts", "qtts"}));
    EXPECT_EQ(streamed.samples.size(), 24000u);
    EXPECT_EQ(occurrences(voiceLog(), "Drama 3 실패, Qwen3-TTS로: 음성 도구: Drama 3 broke\n"), 1u);
}

// With no second model to turn to, the first error reaches the caller unchanged, and no note
// claims that a switch took place.
TEST_F(NeuralVoiceTest, AFailedDrama3WithoutQwenEndsWithItsOwnError) {
    environment.memoryGB("64");
    installFake({{"failModel", "tts"}, {"failText", "Drama 3 broke"}}, {VoiceModel::tts});
    EXPECT_EQ(failureOf([&] {
                  NeuralVoice::withModel(
                      korean(), [&](VoiceModel model) { return NeuralVoice::render("말", korean(), model); });
              }),
              "음성 도구: Drama 3 broke");
    EXPECT_EQ(occurrences(voiceLog(), "Drama 3 실패"), 0u);
}

// The first note finds no log, does not create one and is lost. The second is appended after the
// existing text as a line that starts with a long dash, written here as its three UTF-8 bytes, and
// ends with the note and a newline.
TEST_F(NeuralVoiceTest, NotesGoOnlyIntoAnExistingLog) {
    NeuralVoice::note("먼저");
    EXPECT_FALSE(fs::exists(vel::AppPaths::logs() / "voice.log"));
    quarntest::writeFile(vel::AppPaths::logs() / "voice.log", "start\n");
    NeuralVoice::note("둘째");
    auto log = voiceLog();
    EXPECT_TRUE(log.starts_with("start\n\xE2\x80\x94 ")) << log;
    EXPECT_TRUE(log.ends_with(" 둘째\n")) << log;
}

// A hidden file leaves the version alone, while changing one syllable of ai.txt alters it, so the
// contents count. A catalog that does not exist still gives a version of twelve characters instead
// of an error.
TEST_F(NeuralVoiceTest, TheFingerprintFollowsTheVisibleReferenceFiles) {
    auto before = NeuralVoice::referenceVersion(catalog.path());
    EXPECT_EQ(before.size(), 12u);
    quarntest::writeFile(catalog / "voices" / ".DS_Store", "x");
    EXPECT_EQ(NeuralVoice::referenceVersion(catalog.path()), before);
    quarntest::writeFile(catalog / "voices" / "ai.txt", "안녕하세여\n");
    EXPECT_NE(NeuralVoice::referenceVersion(catalog.path()), before);
    EXPECT_EQ(NeuralVoice::referenceVersion(catalog / "nowhere"), "e3b0c44298fc");
}

TEST(FirstMomentTest, OnlyTheFirstMarkCounts) {
    vel::FirstMoment moment;
    // The caller holds the lock itself around mark() and around reading `at`. Before the first
    // mark `at` is expected to change from empty to a time, and a later mark must leave that time
    // alone.
    std::lock_guard guard(moment.lock);
    moment.mark();
    auto first = moment.at;
    ASSERT_TRUE(first);
    moment.mark();
    EXPECT_EQ(moment.at, first);
}

} // namespace
