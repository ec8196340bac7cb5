/*
 * Drives the VoiceWorker client against real child processes running the fake worker, with
 * timeouts on a virtual clock. Each fixture test installs a JSON script and a set of models, sends
 * requests, and then compares the replies with what the fake wrote to its launch and request
 * files. Requests that must overlap run in spawned tasks; one whose file name or text begins with
 * "hold" stays open until release(). Tests wait for a visible state, such as an open request
 * count, before they act on it, since the client, the fake and the test run side by side.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/ProcessTable.h"
#include "QuarnSupport/Task.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Voice/VoiceFiles.h"
#include "VelCore/Voice/VoiceRequest.h"
#include "VelCore/Voice/VoiceToolRecord.h"
#include "VoiceWorkerFixture.h"

namespace {

using namespace voiceworkertest;
using nlohmann::json;
using processtest::eventually;
using vel::VoiceModel;
using vel::VoiceWorker;

// The number in parentheses is the exit status, so this text fits only a script whose exitStatus
// is 1.
const std::string exitedWithOne = "음성 도구가 끝났다(1) — logs/voice.log";

// Writes 160 silent samples at 16000 a second, a clip of 10 ms. The content is irrelevant to the
// fake's answer, but the name matters: it comes back in the transcript, and "hold.wav" keeps its
// request open.
fs::path scratch(const std::string& name) {
    vel::AppPaths::ensure(VoiceWorker::ioFolder());
    auto file = VoiceWorker::ioFolder() / name;
    vel::writeWAV(std::vector<float>(160, 0.0F), file, 16000);
    return file;
}

TEST_F(VoiceWorkerTest, TwoConcurrentFirstCallersShareOneProcess) {
    installFake({}, {VoiceModel::asr});
    auto audio = scratch("a.wav");
    auto first = quarn::spawn([&] { return worker->transcribe(audio); });
    auto second = quarn::spawn([&] { return worker->transcribe(audio); });
    EXPECT_EQ(first.get(), "들었다 a.wav");
    EXPECT_EQ(second.get(), "들었다 a.wav");
    ASSERT_EQ(launches().size(), 1u);
    // A launch line is the pid followed by the installed models, so this ties the single launch to
    // the process the client now holds.
    EXPECT_EQ(launches()[0], std::to_string(*worker->workerPID()) + " asr");
}

TEST_F(VoiceWorkerTest, TheWorkerIsRecordedWhileItRuns) {
    installFake({}, {VoiceModel::asr});
    worker->transcribe(scratch("a.wav"));
    auto records = vel::VoiceToolRecord::all();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pid, *worker->workerPID());
    EXPECT_EQ(records[0].starterPID, ::getpid());
    EXPECT_TRUE(records[0].starterIsAlive());
    worker->stop();
    // The record itself goes with the worker, not only its liveness.
    EXPECT_TRUE(eventually([] {
        // With exceptions turned off, a file that is missing or half written parses to a discarded
        // value, which is no array, so the poll simply tries again.
        std::ifstream in(vel::VoiceToolRecord::file());
        auto list = json::parse(in, nullptr, false);
        return list.is_array() && list.empty();
    }));
}

TEST_F(VoiceWorkerTest, AModelInstalledAfterTheStartRestartsTheWorkerWhenNothingIsOpen) {
    installFake({}, {VoiceModel::asr});
    auto audio = scratch("a.wav");
    worker->transcribe(audio);
    pid_t first = *worker->workerPID();
    // The running process was launched with asr alone. Since no request is open, speak may replace
    // it, and the second launch line lists both models.
    environment.completeModel(VoiceModel::qttsSmall);
    auto spoken = worker->speak("안녕하세요", VoiceModel::qttsSmall, "ko", std::nullopt,
                                VoiceWorker::ioFolder() / "o.wav");
    EXPECT_EQ(spoken.seconds, 0.5);
    EXPECT_EQ(spoken.rate, 24000);
    ASSERT_EQ(launches().size(), 2u);
    EXPECT_TRUE(launches()[1].ends_with(" asr qttsSmall")) << launches()[1];
    EXPECT_TRUE(eventually([&] { return !quarn::ProcessTable::isAlive(first); }));
}

TEST_F(VoiceWorkerTest, AModelInstalledAfterTheStartFailsWhileAnotherRequestIsOpen) {
    installFake({}, {VoiceModel::asr});
    auto held = quarn::spawn([&] { return worker->transcribe(scratch("hold.wav")); });
    // The request has to be open before the model is completed; otherwise the first launch could
    // already include qtts and nothing would be refused.
    ASSERT_TRUE(eventually([&] { return worker->openRequests() == 1; }));
    pid_t running = *worker->workerPID();
    environment.completeModel(VoiceModel::qtts);
    EXPECT_EQ(failureOf([&] {
                  worker->speak("안녕", VoiceModel::qtts, "ko", std::nullopt,
                                VoiceWorker::ioFolder() / "o.wav");
              }),
              "Qwen3-TTS 1.7B가 설치되지 않았다");
    // The same pid shows that the client refused the new model rather than restarting, which would
    // have failed the held transcription.
    EXPECT_EQ(worker->workerPID(), running);
    release();
    EXPECT_EQ(held.get(), "들었다 hold.wav");
    EXPECT_EQ(launches().size(), 1u);
}

TEST_F(VoiceWorkerTest, AModelNotInstalledFailsAfterTheOthersStarted) {
    installFake({}, {VoiceModel::asr});
    EXPECT_EQ(failureOf([&] { worker->preload(VoiceModel::tts); }), "Fish Audio Drama 3가 설치되지 않았다");
    // The one launch is for asr: the missing model is reported after the worker has been started
    // with what is installed.
    EXPECT_EQ(launches().size(), 1u);
}

TEST_F(VoiceWorkerTest, AnExitFailsEveryOpenRequestAndTheNextOneStartsAnew) {
    // The fake exits with status 1 once it has two requests, so a single exit has to fail both
    // callers.
    installFake({{"exitAfter", 2}, {"exitStatus", 1}}, {VoiceModel::asr});
    auto audio = scratch("a.wav");
    auto first = quarn::spawn([&] { return worker->transcribe(audio); });
    auto second = quarn::spawn([&] { return worker->transcribe(audio); });
    EXPECT_EQ(failureOf([&] { first.get(); }), exitedWithOne);
    EXPECT_EQ(failureOf([&] { second.get(); }), exitedWithOne);
    EXPECT_EQ(worker->openRequests(), 0u);
    // A new process reads the script afresh, so replacing it now gives the next launch a fake that
    // answers normally.
    setScript({});
    EXPECT_EQ(worker->transcribe(audio), "들었다 a.wav");
    EXPECT_EQ(launches().size(), 2u);
}

TEST_F(VoiceWorkerTest, AWorkerThatNeverGetsReadyIsStoppedAfterNinetySecondsOfTheQueuesClock) {
    installFake({{"ready", false}}, {VoiceModel::asr});
    auto request = quarn::spawn([&] { return worker->transcribe(scratch("a.wav")); });
    // The pending entry is the start timeout. Advancing the clock before it is queued would not
    // count towards it, and the launch line is needed for the pid below.
    ASSERT_TRUE(eventually([&] { return queue.pending() == 1 && launches().size() == 1; }));
    // stoi stops at the space after the pid, so the model names on the line do no harm.
    pid_t pid = std::stoi(launches()[0]);
    queue.advance(89);
    EXPECT_FALSE(request.isReady());
    // 89 + 1 reaches the limit of 90 exactly; one second earlier the request was still waiting.
    queue.advance(1);
    EXPECT_EQ(failureOf([&] { request.get(); }), "음성 도구가 90초 안에 시작하지 않았다");
    // Checked without polling: by the time the request fails, the process must already have ended.
    EXPECT_FALSE(quarn::ProcessTable::isAlive(pid));
    EXPECT_FALSE(worker->workerPID());
}

TEST_F(VoiceWorkerTest, NothingInstalledStartsNoProcess) {
    installFake({}, {});
    EXPECT_EQ(failureOf([&] { worker->transcribe(scratch("a.wav")); }), "음성 도구가 설치되지 않았다");
    EXPECT_TRUE(launches().empty());
}

TEST_F(VoiceWorkerTest, ACancelledRequestFailsAtOnceAndWhatTheWorkerWritesLaterIsDeleted) {
    installFake({{"record", true}}, {VoiceModel::qtts});
    auto out = VoiceWorker::ioFolder() / "late.wav";
    std::atomic<int> pieces = 0;
    auto speaking = quarn::spawn([&] {
        return worker->speak("hold on", VoiceModel::qtts, "ko", std::nullopt, out,
                             [&](const fs::path&) { ++pieces; });
    });
    // Waits until the fake has read the request, so the cancel meets work the worker already has
    // and will still write out after release().
    ASSERT_TRUE(eventually([&] { return requests().size() == 1; }));
    speaking.cancel();
    EXPECT_THROW(speaking.get(), quarn::CancellationError);
    EXPECT_EQ(worker->openRequests(), 0u);
    release();
    // Replies come in request order: once the ping is answered the late lines have been read.
    worker->request(vel::VoiceRequest::ping(), std::nullopt);
    EXPECT_EQ(pieces, 0);
    // The finished file and its two pieces; a piece is named after the output path with ".0.wav"
    // or ".1.wav" added.
    for (const auto& name : {"late.wav", "late.wav.0.wav", "late.wav.1.wav"})
        EXPECT_FALSE(fs::exists(VoiceWorker::ioFolder() / name)) << name;
}

TEST_F(VoiceWorkerTest, RecognitionIsWarmedUpOncePerWorker) {
    installFake({{"record", true}}, {VoiceModel::asr});
    auto warmUps = [&] {
        int count = 0;
        // Requests without an "audio" field, such as loads, fall back to an empty string and add
        // 0; a warm-up clip's path adds 1.
        for (const auto& request : requests())
            count += request.value("audio", "").find("/warm-") != std::string::npos;
        return count;
    };
    worker->preload(VoiceModel::asr);
    worker->preload(VoiceModel::asr);
    EXPECT_EQ(warmUps(), 1);
    // The warm-up belongs to the process, not the client: after the stop, the next preload starts
    // a second process and warms that one up again.
    worker->stop();
    worker->preload(VoiceModel::asr);
    EXPECT_EQ(warmUps(), 2);
    EXPECT_EQ(launches().size(), 2u);
    // The clip is gone.
    for (const auto& entry : fs::directory_iterator(VoiceWorker::ioFolder()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("warm-")) << entry.path();
}

TEST_F(VoiceWorkerTest, AFailedWarmUpFailsNoLoadAndIsTriedAgain) {
    installFake({{"record", true}, {"failWarm", true}}, {VoiceModel::asr});
    worker->preload(VoiceModel::asr);
    worker->preload(VoiceModel::asr);
    int warmUps = 0;
    for (const auto& request : requests())
        warmUps += request.value("audio", "").find("/warm-") != std::string::npos;
    // Neither preload throws, and the second one sends a new clip because a failed warm-up does
    // not count as done.
    EXPECT_EQ(warmUps, 2);
}

TEST_F(VoiceWorkerTest, StopFailsOpenRequestsWithTheExitMessage) {
    installFake({}, {VoiceModel::asr});
    auto held = quarn::spawn([&] { return worker->transcribe(scratch("hold.wav")); });
    ASSERT_TRUE(eventually([&] { return worker->openRequests() == 1; }));
    worker->stop();
    auto message = failureOf([&] { held.get(); });
    // Only the start of the message is compared, as the number that follows depends on how the
    // process ended.
    EXPECT_TRUE(message.starts_with("음성 도구가 끝났다(")) << message;
    EXPECT_FALSE(worker->workerPID());
}

TEST_F(VoiceWorkerTest, HostileOutputAroundTheRepliesIsDropped) {
    installFake({{"noise", true}}, {VoiceModel::asr, VoiceModel::qtts});
    EXPECT_EQ(worker->transcribe(scratch("a.wav")), "들었다 a.wav");
    // The piece callback may run on another thread than this one, so the list is guarded while it
    // grows. It is read without the lock once speak has returned.
    std::mutex mutex;
    std::vector<fs::path> pieces;
    auto out = VoiceWorker::ioFolder() / "s.wav";
    worker->speak("안녕", VoiceModel::qtts, "ko", std::nullopt, out, [&](const fs::path& piece) {
        std::lock_guard lock(mutex);
        pieces.push_back(piece);
    });
    EXPECT_EQ(pieces, (std::vector<fs::path>{out.string() + ".0.wav", out.string() + ".1.wav"}));
    // An error reply to one request reaches its caller as an exception with the tool's name in
    // front.
    EXPECT_EQ(failureOf([&] {
                  worker->request({{"op", "sing"}}, std::nullopt);
              }),
              "음성 도구: unknown op sing");
}

TEST_F(VoiceWorkerTest, Drama3CountsAsLoadedUntilTheWorkerDropsItOrEnds) {
    // This script makes the fake drop the model when it is pinged, so the flag has to follow what
    // the worker reports and not just the client's own loads.
    installFake({{"unloadOnPing", true}}, {VoiceModel::tts});
    EXPECT_FALSE(worker->ttsLoaded());
    worker->speak("안녕", VoiceModel::tts, "ko", std::nullopt, VoiceWorker::ioFolder() / "d.wav");
    EXPECT_TRUE(worker->ttsLoaded());
    worker->request(vel::VoiceRequest::ping(), std::nullopt);
    EXPECT_FALSE(worker->ttsLoaded());
    worker->preload(VoiceModel::tts);
    EXPECT_TRUE(worker->ttsLoaded());
    worker->stop();
    EXPECT_FALSE(worker->ttsLoaded());
}

TEST_F(VoiceWorkerTest, TheLogFramesTheWorkerAndKeepsNoTranscript) {
    installFake({}, {VoiceModel::asr});
    worker->transcribe(scratch("a.wav"));
    worker->stop();
    auto logFile = vel::AppPaths::logs() / "voice.log";
    // The exit line is written some time after stop(), so the log is polled for it before being
    // read as a whole.
    EXPECT_TRUE(eventually(
        [&] { return quarntest::readFile(logFile).find(" voice-worker exit ") != std::string::npos; }));
    std::string log = quarntest::readFile(logFile);
    EXPECT_NE(log.find("\xE2\x80\x94 voice-worker start "), std::string::npos) << log;
    EXPECT_NE(log.find("\xE2\x80\x94 voice-worker exit "), std::string::npos) << log;
    // "들었다 a.wav" has 3 + 1 + 5 = 9 characters. In UTF-8 it is 15 bytes, so the log counts
    // characters.
    EXPECT_NE(log.find("\"text\":9"), std::string::npos) << log;
    EXPECT_EQ(log.find("들었다"), std::string::npos) << log;
}

TEST_F(VoiceWorkerTest, LeftoverScratchOfAnEarlierRunIsClearedWhenAWorkerStarts) {
    installFake({}, {VoiceModel::asr});
    auto old = scratch("old.wav");
    // Age separates the two clips: one is set back an hour, while the other was just written and
    // is about to be read by the starting worker, so the sweep must spare it.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto fresh = scratch("fresh.wav");
    EXPECT_EQ(worker->transcribe(fresh), "들었다 fresh.wav");
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(fresh));
}

TEST(VoiceWorkerLog, RepliesKeepTheLengthOfTheirTextOnly) {
    // Five Hangul syllables give 5, although they take 15 bytes.
    EXPECT_EQ(VoiceWorker::logLine(R"({"id":"A","text":"안녕하세요"})"), R"({"id":"A","text":5})");
    // Lines that are no JSON, broken JSON, an object without "text" and an array that merely
    // contains the word all pass through unchanged.
    for (std::string kept : {"plain text", "{broken", R"({"id":"A","done":true})", R"(["text"])"})
        EXPECT_EQ(VoiceWorker::logLine(kept), kept);
}

} // namespace
