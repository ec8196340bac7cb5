/*
 * Drives a whole live phone call against a scripted chat server, with fake recognizers, fake
 * speech and a clock the test moves by hand. The fixture builds the call and records what it asks
 * to have spoken; the conversation runs as a background task while the test thread pumps the queue
 * until a condition holds. A test therefore scripts the replies, makes the call, starts the
 * conversation, pumps, and then calls get on the task to surface its error. State touched from
 * both sides, such as the spoken sentences and the held recognizer, is guarded by saidLock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "VelCore/Flows/LiveCallFlow.h"
#include "VelCore/Flows/flow-call/CallFlowSupport.h"

namespace vel {
namespace {

// A microphone recognizer the test speaks through: it keeps the handler of its turn.
class HeldRecognizer : public ChannelRecognizer {
  public:
    HeldRecognizer(int channel, UpdateHandler onUpdate) : channel_(channel), onUpdate_(std::move(onUpdate)) {}
    int channel() const override { return channel_; }
    void start(const quarn::CancelToken&) override {}
    void feed(const quarn::SharedPcmBuffer&) override {}
    void finish(const quarn::CancelToken&) override {}
    void cancel() override {}
    // Calls the handler directly on the test's thread, so the update has been delivered by the
    // time this returns.
    void say(const std::string& text, bool isFinal) const { onUpdate_({channel_, text, 0, 1, isFinal}); }

  private:
    const int channel_;
    const UpdateHandler onUpdate_;
};

class LiveCallTest : public calltest::CallFixture {
  protected:
    // Builds a call from fixed texts and a guide of the given number of steps, and keeps it in the
    // fixture because the conversation lambdas reach it through this. The closures below also
    // capture this, so the fixture must outlive their use. Calling it again replaces the call but
    // leaves spoken, scripted and held as they were.
    std::shared_ptr<LiveCall> makeCall(Pace pace, int steps = 3) {
        LiveCallConfig config;
        config.greeting = "네, 하늘 치과입니다.";
        config.persona = "너는 하늘 치과 접수 직원이다.";
        config.knowledge = "평일 아홉 시부터.";
        LiveGuide guide;
        // An id with a path separator on purpose: the file name test expects it to come out as
        // ".._x".
        guide.id = "../x";
        guide.title = "예약 변경";
        for (int i = 0; i < steps; ++i) {
            LiveGuide::Step step;
            step.say = "말 " + std::to_string(i);
            step.example = "예시 " + std::to_string(i);
            guide.steps.push_back(step);
        }
        RunContext context;
        context.catalog = catalog;
        quarn::ModelPlan plan;
        plan.main = "main:1";
        plan.embed = "embed:1";
        context.hub =
            std::make_shared<EngineHub>(catalog, plan, quarn::OllamaClient(server.baseURL()), false, true);
        context.pace = pace;
        LiveCallOptions options;
        options.engine = [] {
            // 4096 samples at 16000 per second are about a quarter of a second of silence.
            auto heard = quarn::AudioKit::makeBuffer({std::vector<float>(4096, 0.0f)}, 16000);
            return std::make_shared<quarn::AudioEngine>(listeningtest::fastDevice(heard));
        };
        // A recognizer that is not live says numbered caller lines by itself, "손님 말 0", then "손님 말
        // 1"; a live one is kept in held so the test can speak through it.
        options.recognizers = [this](int channel, bool live, ChannelRecognizer::UpdateHandler onUpdate) {
            std::lock_guard lock(saidLock);
            if (!live) {
                // The explicit pointer type makes both returns agree, since a lambda with two
                // different return types does not compile.
                return std::shared_ptr<ChannelRecognizer>(std::make_shared<calltest::SayingRecognizer>(
                    channel, std::move(onUpdate), "손님 말 " + std::to_string(scripted++)));
            }
            held = std::make_shared<HeldRecognizer>(channel, std::move(onUpdate));
            return std::shared_ptr<ChannelRecognizer>(held);
        };
        // The sentence is recorded before the gate, so a test can see that speaking has begun
        // while the synthesis is still held.
        options.speak = [this](const std::string& text, const SpeakerVoice&,
                               const VoiceRenderer::Piece& piece, const quarn::CancelToken& token) {
            {
                // The lock ends with this block. Held across the gate, it would make spokenNow
                // wait and the test could not get on to open the gate.
                std::lock_guard lock(saidLock);
                spoken.push_back(text);
            }
            if (speakGate) speakGate->pass(token);
            piece(std::vector<float>(441, 0.1f));
        };
        options.renderLines = [](const std::vector<VoiceRenderer::Line>&, double rate,
                                 const quarn::CancelToken&) {
            // Half a second of sound at whatever rate is asked for: a rate of 24000 gives 12000
            // samples.
            return std::vector<float>(size_t(rate / 2), 0.1f);
        };
        call = LiveCall::make(config, guide, "하늘 치과", context, queue, options);
        return call;
    }
    // Sets one chat plan per reply, each streamed as a single piece: two replies "a" and "b"
    // become [{"content":["a"]},{"content":["b"]}].
    void answers(const std::vector<std::string>& replies) {
        auto plans = nlohmann::json::array();
        for (const auto& reply : replies)
            plans.push_back({{"content", nlohmann::json::array({reply})}});
        server.update([&](nlohmann::json& script) { script["chat"] = plans; });
    }
    // Returns a shared pointer copied under the lock, so the recognizer stays alive for the test
    // even if a later one replaces it. Null until a live recognizer has been asked for.
    std::shared_ptr<HeldRecognizer> heldNow() {
        std::lock_guard lock(saidLock);
        return held;
    }
    std::vector<std::string> spokenNow() {
        std::lock_guard lock(saidLock);
        return spoken;
    }
    // Runs the body as a task so the test thread stays free to move the clock, which the body may
    // be waiting on. Nothing here cancels its token; a test ends the call through the call itself.
    quarn::Task<void> start(std::function<void()> body) {
        return quarn::Task<void>::run(quarn::TaskContext{quarn::CancelToken(), {}}, std::move(body));
    }
    // Moves the clock in steps of 10 ms until `done`.
    void until(const std::function<bool()>& done) {
        // Gives up after 200000 steps, which is 2000 seconds of queue time and at least 20 real
        // seconds. The short sleep gives tasks on other threads time to post their work.
        for (int i = 0; i < 200000 && !done(); ++i) {
            queue.runUntilIdle();
            queue.advance(0.01);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        queue.runUntilIdle();
        // The condition is evaluated again after the last drain, so it must still hold then. A
        // failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(done());
    }

    std::shared_ptr<LiveCall> call;
    std::shared_ptr<HeldRecognizer> held;
    std::vector<std::string> spoken;
    int scripted = 0;
    // Null lets speech pass straight through. A test that wants to hold it sets the gate before
    // the conversation starts.
    std::shared_ptr<listeningtest::Gate> speakGate;
};

TEST_F(LiveCallTest, ATurnEndsQuietlyAfterAFinalAndNotWhileAPartialFollows) {
    answers({"네, 알겠습니다. [끝]"});
    makeCall(Pace::live);
    auto conversation = start([this] { call->converse(); });
    until([&] { return heldNow() != nullptr; });
    auto mic = heldNow();
    mic->say("예약을", true);
    const double finalAt = queue.now();
    queue.advance(0.2);
    mic->say("바꾸", false);
    queue.advance(0.5);
    // Work that came due in the advance has to run before the phase is read, or the check could
    // pass just because it was still queued. By now 0.2 + 0.5 = 0.7 seconds have passed since the
    // first final.
    queue.runUntilIdle();
    EXPECT_EQ(call->phase().get(), LiveCall::Phase::listening) << "a partial after the final keeps the turn";
    mic->say("바꾸고 싶어요", true);
    const double secondFinal = queue.now();
    EXPECT_GT(secondFinal - finalAt, 0.4);
    until([&] { return call->phase().get() != LiveCall::Phase::listening; });
    // The tolerance is one clock step of until.
    EXPECT_GE(queue.now() - secondFinal, LiveCall::quietSeconds - 0.01);
    until([&] { return conversation.isReady(); });
    conversation.get(quarn::CancelToken());
    EXPECT_EQ(call->callerTurns().get(), 1);
    EXPECT_TRUE(call->aiEnded().get());
    EXPECT_EQ(call->phase().get(), LiveCall::Phase::ended);
    auto history = call->history();
    ASSERT_GE(history.size(), 2u);
    // The two finals are joined with a space into one caller turn, and the partial "바꾸" leaves no
    // trace because the final after it takes its place. The size check above keeps this index in
    // range.
    EXPECT_EQ(history[history.size() - 2].content, "예약을 바꾸고 싶어요");
    EXPECT_EQ(history.back().content, "네, 알겠습니다.");
    EXPECT_EQ(spokenNow(), (std::vector<std::string>{"네, 알겠습니다."}));
    EXPECT_EQ(call->replyDelays().get().size(), 1u);
}

TEST_F(LiveCallTest, ARequestBeforeAnyTextWaitsForTheFirstPartial) {
    answers({"네. [끝]"});
    makeCall(Pace::live);
    auto conversation = start([this] { call->converse(); });
    until([&] { return heldNow() != nullptr; });
    // Asked for while nothing has been heard. The request stays pending through a whole second
    // instead of ending an empty turn.
    call->requestTurnEnd(true);
    queue.advance(1.0);
    queue.runUntilIdle();
    EXPECT_EQ(call->phase().get(), LiveCall::Phase::listening);
    EXPECT_TRUE(call->turnEndRequested().get());
    // A partial is enough to release the pending request; no final is ever sent in this test.
    heldNow()->say("여보세요", false);
    until([&] { return call->phase().get() != LiveCall::Phase::listening; });
    until([&] { return conversation.isReady(); });
    conversation.get(quarn::CancelToken());
    EXPECT_EQ(call->callerTurns().get(), 1);
}

TEST_F(LiveCallTest, TheTwelfthTurnIsAnsweredAndEndsTheCall) {
    std::vector<std::string> replies;
    const char* words[] = {"사과", "바다", "구름", "나무", "하늘", "우산",
                           "연필", "시계", "의자", "창문", "거울", "신발"};
    for (const char* word : words)
        replies.push_back(std::string(word) + "입니다.");
    answers(replies);
    // The guide has 14 steps, more than the 12 turns allowed, and no reply carries the end marker,
    // so neither of them accounts for the end of the call.
    makeCall(Pace::fast, 14);
    auto conversation = start([this] { call->converse(); });
    until([&] { return conversation.isReady(); });
    conversation.get(quarn::CancelToken());
    EXPECT_EQ(call->callerTurns().get(), LiveCall::maxCallerTurns);
    EXPECT_FALSE(call->aiEnded().get());
    EXPECT_EQ(call->phase().get(), LiveCall::Phase::ended);
    // One request per caller turn, so the last turn was answered too and not just counted.
    EXPECT_EQ(server.requests("/api/chat").size(), 12u);
    // The scripted lines went to a private folder, the guide id made harmless.
    auto file = LiveCall::scriptedLineFile("../x", 0);
    EXPECT_EQ(file.filename(), "dravik-live-.._x-0.m4a");
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    auto folder = file.parent_path();
    // Compared for equality, so the owner has full access and group and others have none.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // An id of ".." must not climb out of the folder either.
    EXPECT_EQ(LiveCall::scriptedLineFile("..", 1).parent_path(), folder);
}

TEST_F(LiveCallTest, AHangUpWhileSpeakingEndsNormallyAndAStopFails) {
    for (bool hangUp : {true, false}) {
        {
            // Both rounds share one fixture, so the first round's sentences would otherwise
            // satisfy the wait for one spoken sentence at once.
            std::lock_guard lock(saidLock);
            spoken.clear();
            scripted = 0;
        }
        answers({"첫 문장입니다. 둘째 문장입니다. 셋째 문장입니다."});
        speakGate = std::make_shared<listeningtest::Gate>();
        makeCall(Pace::fast);
        auto conversation = start([this] { call->converse(); });
        // At this point the first of three sentences is recorded and its synthesis cannot finish,
        // because the gate is still shut. The call is then ended in the middle of speaking.
        until([&] { return spokenNow().size() == 1; });
        if (hangUp) {
            call->hangUp();
        } else {
            call->stop();
        }
        until([&] { return conversation.isReady(); });
        if (hangUp) {
            EXPECT_NO_THROW(conversation.get(quarn::CancelToken()));
        } else {
            // The token passed here is fresh, so the cancellation comes from the stopped
            // conversation and not from this wait.
            EXPECT_THROW(conversation.get(quarn::CancelToken()), quarn::CancellationError);
        }
        EXPECT_EQ(call->phase().get(), LiveCall::Phase::ended);
        // Opened only after the conversation has ended. Waiting for the tasks and draining the
        // queue then gives a late second sentence the chance to show up in the count.
        speakGate->open();
        listeningtest::waitForTasks();
        queue.runUntilIdle();
        EXPECT_EQ(spokenNow().size(), 1u)
            << (hangUp ? "hang-up" : "stop") << ": nothing synthesised after it";
    }
}

TEST_F(LiveCallTest, AnAnswerOfOnlyTheEndMarkerSpeaksNothingAndEnds) {
    answers({"[끝]"});
    makeCall(Pace::fast);
    auto conversation = start([this] { call->converse(); });
    until([&] { return conversation.isReady(); });
    conversation.get(quarn::CancelToken());
    EXPECT_TRUE(spokenNow().empty());
    EXPECT_TRUE(call->aiEnded().get());
    // A delay is recorded for a spoken reply, and here there was none. The history still gets an
    // entry for the answer, with empty text.
    EXPECT_TRUE(call->replyDelays().get().empty());
    EXPECT_EQ(call->history().back().content, "");
    for (const auto& line : call->transcript().get().lines)
        EXPECT_EQ(line.text.find("[끝]"), std::string::npos);
}

// A reply is spoken once it has ended whole, sentence by sentence: what a broken decode leaves, the turn a
// model runs on into after its end marker and reasoning up to a bare "</think>" (whose sentences stream
// before the tag) are never said; a reply with nothing whole, or one that never ended, says nothing and fails
// its turn and the call. The transcript holds exactly what was said.
TEST_F(LiveCallTest, SpeaksOnlyWholeSentencesOfAReply) {
    using nlohmann::json;
    struct Case {
        const char* name;
        json plans;
        std::vector<std::string> spoken;
        std::string failure; // empty: the call ends normally
    };
    // In the run-on case the end marker sits behind the turn marker, so it is dropped with the
    // rest and the call goes on to the second reply. In the token limit case "네, 알겠습니다." is a
    // whole sentence, yet it stays unsaid because the reply itself was cut off.
    const Case cases[] = {
        // First: the stand-in server counts its turns from the first request it answers.
        {"a run-on turn",
         json::array({{{"content",
                        json::array({"네, 알겠습니다.<|im_end|>\n<|im_start|>user\n다른 말입니다. [끝]"})}},
                      {{"content", json::array({"감사합니다. [끝]"})}}}),
         {"네, 알겠습니다.", "감사합니다."},
         ""},
        {"what a broken decode leaves",
         json::array({{{"content", json::array({"\uFFFD\uFFFD\uFFFD. 네, 알겠습니다. [끝]"})}}}),
         {"네, 알겠습니다."},
         ""},
        {"only a turn marker",
         json::array({{{"content", json::array({"<|im_end|>"})}}}),
         {},
         "main의 답이 비어 있어요 — 다시 해 보세요"},
        {"cut at the token limit",
         json::array({{{"content", json::array({"네, 알겠습니다. 목요일 오후 여섯"})},
                       {"final", {{"done_reason", "length"}}}}}),
         {},
         "main의 답이 길이 제한에 걸려 끝나지 못했어요 — 다시 해 보세요"},
        {"reasoning up to a bare closing tag",
         json::array(
             {{{"content",
                json::array({"정수빈 님이 예약을 바꾸려 한다. ", "빈 시간을 확인해야 한다.\n", "</think>\n",
                             "네, 목요일 오후 세 시로 바꿔 드릴게요. ", "다른 건 없으세요? [끝]"})}}}),
         {"네, 목요일 오후 세 시로 바꿔 드릴게요.", "다른 건 없으세요?"},
         ""},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(saidLock);
            spoken.clear();
            scripted = 0;
        }
        server.update([&](json& script) {
            script["chat"] = c.plans;
            script.erase("answers");
        });
        makeCall(Pace::fast);
        auto conversation = start([this] { call->converse(); });
        until([&] { return conversation.isReady(); });
        std::string failure;
        // A QuarnError becomes text to compare with the expected failure, which stays empty for a
        // normal end. An exception of an unrelated type escapes and fails the test.
        try {
            conversation.get(quarn::CancelToken());
        } catch (const quarn::QuarnError& error) {
            failure = error.message;
        }
        // Lets leftover work finish first, so a sentence spoken too late is caught by the
        // comparison.
        listeningtest::waitForTasks();
        queue.runUntilIdle();
        EXPECT_EQ(failure, c.failure) << c.name;
        const auto said = spokenNow();
        EXPECT_EQ(said, c.spoken) << c.name;
        std::string heard;
        for (const auto& line : call->transcript().get().lines) {
            EXPECT_EQ(line.text.find("<|im_"), std::string::npos) << c.name;
            EXPECT_EQ(line.text.find("다른 말"), std::string::npos) << c.name;
            // Channel 0 carries what the call says, so the caller's scripted lines are left out of
            // the comparison.
            if (line.channel == 0 && !line.text.empty()) heard += (heard.empty() ? "" : " ") + line.text;
        }
        std::string spokenText;
        for (const auto& sentence : said)
            spokenText += (spokenText.empty() ? "" : " ") + sentence;
        // Both sides are joined with spaces before comparing, so it does not matter whether the
        // transcript keeps two sentences in one line or in two.
        EXPECT_EQ(heard, spokenText) << c.name;
    }
}

TEST_F(LiveCallTest, TheGreetingLeavesNoReplyDelay) {
    makeCall(Pace::fast);
    // Starts below zero so that the later check proves greet returned and its result was stored.
    double seconds = -1;
    auto greeting = start([&] { seconds = call->greet(); });
    until([&] { return greeting.isReady(); });
    greeting.get(quarn::CancelToken());
    EXPECT_GE(seconds, 0.0);
    EXPECT_TRUE(call->replyDelays().get().empty());
    EXPECT_EQ(call->phase().get(), LiveCall::Phase::idle);
    ASSERT_EQ(call->transcript().get().lines.size(), 1u);
    EXPECT_EQ(call->transcript().get().lines[0].text, "네, 하늘 치과입니다.");
    EXPECT_EQ(call->history().size(), 2u);
    auto prompt = call->systemPrompt();
    // The prompt opens with the persona and closes with the knowledge, both exactly as makeCall
    // sets them, so changing those texts there breaks these checks.
    EXPECT_TRUE(prompt.starts_with("너는 하늘 치과 접수 직원이다.\n지금 전화를 받고 있다."));
    EXPECT_TRUE(prompt.ends_with("\n\n알고 있는 것:\n평일 아홉 시부터."));
}

} // namespace
} // namespace vel
