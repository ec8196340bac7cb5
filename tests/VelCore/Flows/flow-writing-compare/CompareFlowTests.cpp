/*
 * Puts one prompt to several engines through a CompareRun and checks what is left behind: the
 * answer list, the call log, the saved Markdown file and the verdict. Engines come either from a
 * hub in front of a scripted model server, whose recorded requests reveal order and unloading, or
 * from brains set directly on the run, which need no server. A test that executes the comparison
 * runs step 1 and reads the results straight away, since the step's status is settled when run
 * returns. LambdaEngine and Signal serve the one case where an engine must still be working after
 * its run has failed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FlowTestSupport.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Flows/CompareFlow.h"
#include "common/FakeEngine.h"

namespace {

using quarntest::FakeEngine;
using vel::CompareRun;
using vel::EngineRole;

vel::CompareConfig compareConfig() {
    return {.system = "너는 수학 선생님이다.", .prompts = {"인수분해 문제", "할인 문제"}};
}

// The scenario is built from the same config the run receives, so the two cannot disagree. With an
// empty context there is no hub, so a test that executes such a run sets brains first.
std::shared_ptr<CompareRun> compareRun(vel::RunContext context, vel::CompareConfig config = compareConfig()) {
    return std::make_shared<CompareRun>(flowtest::scenarioOf(config), config, std::move(context));
}

// The engine's script holds a single turn. Its title is "엔진 " plus the id, which is the text later
// expected in verdict lines, saved headings and the call log.
std::shared_ptr<FakeEngine> fakeEngine(const std::string& id, FakeEngine::Turn turn) {
    auto engine = std::make_shared<FakeEngine>(std::vector<FakeEngine::Turn>{std::move(turn)});
    engine->engineLabel = {id, "엔진 " + id, "대본", quarn::EngineLabel::Kind::apple};
    return engine;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a text
// mismatch in the caller.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Flattens the call log to "title / what" in logged order, for example "모델 m:4b / 빠른 모델", so one
// comparison covers which engines were logged, under which role, and in what order.
std::vector<std::string> calledWhat(const CompareRun& run) {
    std::vector<std::string> what;
    for (const auto& call : run.state().calls().get())
        what.push_back(call.label.title + " / " + call.what);
    return what;
}

// An engine whose stream is a test's function.
class LambdaEngine : public quarn::TextEngine {
  public:
    using Body = std::function<void(const EventHandler&, const quarn::CancelToken&)>;
    LambdaEngine(std::string id, Body body) : id_(std::move(id)), body_(std::move(body)) {}

    quarn::EngineLabel label() const override {
        return {id_, "엔진 " + id_, "대본", quarn::EngineLabel::Kind::apple};
    }
    bool supportsVision() const override { return false; }
    bool supportsTools() const override { return false; }
    int64_t inputBudget() const override { return 1'000'000; }
    void stream(const quarn::TextRequest&, const EventHandler& onEvent,
                const quarn::CancelToken& token) const override {
        body_(onEvent, token);
    }
    // Throws so that a run asking this engine for structured output instead of a stream would fail
    // visibly.
    std::pair<quarn::JSONValue, quarn::Usage> generateValue(const quarn::TextRequest&,
                                                            const quarn::OutputSchema&, const PartialHandler&,
                                                            const quarn::CancelToken&) const override {
        throw quarn::QuarnError("쓰지 않는다");
    }

  private:
    std::string id_;
    Body body_;
};

// A one-way signal between an engine's thread and the test.
class Signal {
  public:
    // The flag changes under the mutex, so a waiter cannot miss it between testing the flag and
    // going to sleep. It is never lowered again, so a wait that starts after the raise returns at
    // once.
    void raise() {
        std::lock_guard lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    // Gives false if nothing was raised within a minute, which keeps a broken run from hanging the
    // tests forever. The predicate also covers spurious wakeups.
    bool wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return raised_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

TEST(CompareRun, StartsWithTheFirstPromptOrNone) {
    EXPECT_EQ(compareRun({})->prompt().get(), "인수분해 문제");
    // An empty prompt list must give an empty prompt, not a read of a first element that does not
    // exist.
    EXPECT_EQ(compareRun({}, vel::CompareConfig{.system = "s", .prompts = {}})->prompt().get(), "");
}

TEST(CompareRun, OneEngineBehindFastMainAndSecondGivesOneAnswer) {
    flowtest::DataRoot root;
    nlohmann::json script = fakeollama::FakeOllama::withModels({"m:4b"});
    script["answers"] = {{{"id", "one"}, {"when", {{"model", "m:4b"}}}, {"content", "답: x = 2"}}};
    fakeollama::FakeOllama server(script);
    auto hub = flowtest::hubOf(flowtest::catalogOf({flowtest::localModel("m:4b", 4'700'000'000)}),
                               flowtest::planOf("m:4b"), server.baseURL(), false);
    // The context carries no catalog, so the 4.7 billion size expected below has to be reached
    // through the hub.
    auto run = compareRun({.catalog = nullptr, .hub = hub});
    ASSERT_EQ(run->engines().size(), 1u);

    run->run(1);
    ASSERT_EQ(run->state().statusOf(1), vel::StepStatus::done());
    auto answers = run->answers().get();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].text, "답: x = 2");
    EXPECT_EQ(answers[0].size, 4'700'000'000);
    EXPECT_FALSE(answers[0].waiting);
    ASSERT_TRUE(answers[0].usage);
    // The roles sharing this model collapse into one engine, logged under the fast role.
    EXPECT_EQ(calledWhat(*run), (std::vector<std::string>{"모델 m:4b / 빠른 모델"}));
    // A single chained model stays loaded.
    EXPECT_TRUE(server.requests("/api/generate").empty());

    auto chat = server.requests("/api/chat");
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].json()["messages"][0]["content"], "너는 수학 선생님이다.");
    EXPECT_EQ(chat[0].json()["messages"][1]["content"], "인수분해 문제");
    EXPECT_DOUBLE_EQ(chat[0].json()["options"]["temperature"].get<double>(), 0.4);

    auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].filename(), "모델-답.md");
    // The saved text is a heading with the title and usage summary, a blank line, then the answer,
    // with no newline at the end.
    EXPECT_EQ(readText(outputs[0]), "## 모델 m:4b (" + answers[0].usage->summary() + ")\n\n답: x = 2");
}

TEST(CompareRun, LocalModelsTakeTurnsSmallestFirstWithAnUnloadBetween) {
    flowtest::DataRoot root;
    nlohmann::json script = fakeollama::FakeOllama::withModels({"big:9b", "small:1b"});
    script["answers"] = {{{"id", "big"}, {"when", {{"model", "big:9b"}}}, {"content", "큰 답"}},
                         {{"id", "small"}, {"when", {{"model", "small:1b"}}}, {"content", "작은 답"}}};
    fakeollama::FakeOllama server(script);
    auto catalog = flowtest::catalogOf(
        {flowtest::localModel("big:9b", 9'000'000'000), flowtest::localModel("small:1b", 1'000'000'000)});
    // The larger model is planned first on purpose: engine order (big, small) then differs from
    // running order (small, big), and the checks below can tell them apart.
    auto hub = flowtest::hubOf(catalog, flowtest::planOf("big:9b", "small:1b"), server.baseURL(), false);
    auto run = compareRun({.catalog = catalog, .hub = hub});

    run->run(1);
    ASSERT_EQ(run->state().statusOf(1), vel::StepStatus::done());
    std::vector<std::string> order;
    // Keeps only chats and unloads, in arrival order; requests to other paths would blur the
    // sequence being checked.
    for (const auto& request : server.requests())
        if (request.path == "/api/chat" || request.path == "/api/generate")
            order.push_back(request.path + " " + request.json()["model"].get<std::string>());
    // Only the model that has to make room is unloaded; the last one in the chain gets no unload
    // request.
    EXPECT_EQ(order,
              (std::vector<std::string>{"/api/chat small:1b", "/api/generate small:1b", "/api/chat big:9b"}));
    auto answers = run->answers().get();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].role, EngineRole::fast);
    EXPECT_EQ(answers[0].text, "큰 답");
    EXPECT_EQ(answers[1].role, EngineRole::second);
    EXPECT_EQ(answers[1].text, "작은 답");
    // Collected in engine order.
    EXPECT_EQ(calledWhat(*run),
              (std::vector<std::string>{"모델 big:9b / 빠른 모델", "모델 small:1b / 두 번째 모델"}));
    EXPECT_TRUE(run->verify().passed);
}

TEST(CompareRun, FailureMidChainLeavesLaterAnswersWaitingAndSavesNothing) {
    flowtest::DataRoot root;
    nlohmann::json script = fakeollama::FakeOllama::withModels({"big:9b", "odd:1b"});
    script["answers"] = {{{"id", "big"}, {"when", {{"model", "big:9b"}}}, {"content", "큰 답"}}};
    script["chat"] = {{{"error", "모델이 고장 났다"}}};
    fakeollama::FakeOllama server(script);
    // "odd:1b" is not in the catalog: size 0, so it goes first.
    auto catalog = flowtest::catalogOf({flowtest::localModel("big:9b", 9'000'000'000)});
    auto hub = flowtest::hubOf(catalog, flowtest::planOf("big:9b", "odd:1b"), server.baseURL(), false);
    auto run = compareRun({.catalog = catalog, .hub = hub});

    run->run(1);
    EXPECT_EQ(run->state().statusOf(1).kind, vel::StepStatus::Kind::failed);
    auto answers = run->answers().get();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].size, 0);
    // The big model was never asked, as the single chat request below confirms, so its entry keeps
    // its initial waiting state with no text or usage.
    EXPECT_TRUE(answers[0].waiting);
    EXPECT_EQ(answers[0].text, "");
    EXPECT_FALSE(answers[0].usage);
    EXPECT_EQ(server.requests("/api/chat").size(), 1u);
    // The model that failed is still unloaded, even though the chain stops there.
    auto unloads = server.requests("/api/generate");
    ASSERT_EQ(unloads.size(), 1u);
    EXPECT_EQ(unloads[0].json()["model"], "odd:1b");
    EXPECT_TRUE(run->state().outputs().get().empty());
    EXPECT_TRUE(run->state().calls().get().empty());
}

TEST(CompareRun, RefusalIsShownNotFailedAndVerifyNeedsOneAnswer) {
    struct Case {
        std::string name;
        bool secondAnswers;
        bool passes;
    };
    for (const auto& test :
         std::vector<Case>{{"one refusal, one answer", true, true}, {"all refuse", false, false}}) {
        SCOPED_TRACE(test.name);
        flowtest::DataRoot root;
        FakeEngine::Turn refusal;
        // The true argument is what makes this a refusal: the step still ends done. The same error
        // type thrown without it, as in the cancellation test below, fails the step.
        refusal.error = std::make_exception_ptr(quarn::QuarnError("안전 기준에 걸린다", true));
        auto second = test.secondAnswers
                          ? fakeEngine("b", FakeEngine::answer({"답은 ", "10,200원"}, {.totalSeconds = 2}))
                          : fakeEngine("b", refusal);
        auto run = compareRun({});
        run->setBrains(
            CompareRun::Brains{{EngineRole::fast, fakeEngine("a", refusal)}, {EngineRole::main, second}});

        run->run(1);
        EXPECT_EQ(run->state().statusOf(1), vel::StepStatus::done());
        auto answers = run->answers().get();
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0].refused, "안전 기준에 걸린다");
        EXPECT_EQ(answers[0].text, "");
        EXPECT_FALSE(answers[0].usage);
        // Engines set as brains carry no size at all, unlike a hub model absent from the catalog,
        // whose size is 0.
        EXPECT_FALSE(answers[0].size);
        auto verdict = run->verify();
        EXPECT_EQ(verdict.passed, test.passes);
        ASSERT_EQ(verdict.lines.size(), 2u);
        EXPECT_EQ(verdict.lines[0], "엔진 a: 거절 — 안전 기준에 걸린다");
        // A refusal gets its own section in the saved file, with its reason in place of an answer,
        // and engine order is kept.
        auto saved = readText(run->state().outputs().get().at(0));
        EXPECT_TRUE(saved.starts_with("## 엔진 a (답하지 않음)\n\n안전 기준에 걸린다\n\n## 엔진 b ("))
            << saved;
        if (test.secondAnswers) {
            EXPECT_EQ(verdict.lines[1],
                      "엔진 b: " + quarn::Usage{.totalSeconds = 2}.summary() + " — 답은 10,200원");
            // Only the engine that answered is logged; the refusal leaves no call.
            EXPECT_EQ(calledWhat(*run), (std::vector<std::string>{"엔진 b / 주 모델"}));
        }
    }
}

TEST(CompareRun, VerifyCutsAnswersToFiftyCharacters) {
    flowtest::DataRoot root;
    std::string longAnswer;
    for (int index = 0; index < 60; ++index)
        longAnswer += "가";
    auto run = compareRun({});
    run->setBrains(CompareRun::Brains{
        {EngineRole::main, fakeEngine("a", FakeEngine::answer({longAnswer}, {.totalSeconds = 1}))}});
    run->run(1);
    auto line = run->verify().lines.at(0);
    // Each "가" takes three bytes in UTF-8, so the 60-character answer is 180 bytes and its first
    // 50 characters are 150. Matching from the dash to the end of the line proves the cut counts
    // characters, not bytes, and adds nothing after it.
    EXPECT_TRUE(line.ends_with(" — " + longAnswer.substr(0, 50 * 3))) << line;
}

// The first failure cancels the engines still at work, and what they write after it never reaches the list
// of a later attempt, even a shorter one.
TEST(CompareRun, FailureCancelsTheOthersAndTheirLateWritesMissANewerList) {
    flowtest::DataRoot root;
    Signal lateEntered, release, lateDone;
    std::atomic<bool> sawCancel{false};
    auto late = std::make_shared<LambdaEngine>(
        "late", [&](const quarn::TextEngine::EventHandler& onEvent, const quarn::CancelToken& token) {
            onEvent(quarn::TextEvent::delta("처음 "));
            lateEntered.raise();
            // Blocks here until the test has finished a second attempt, so the next piece is
            // certain to arrive late.
            release.wait();
            sawCancel = token.isCancelled();
            // A stream that notices its cancellation late still hands out one more piece.
            onEvent(quarn::TextEvent::delta("늦은 글"));
            lateDone.raise();
            throw quarn::CancellationError();
        });
    auto failing = std::make_shared<LambdaEngine>(
        "fail", [&](const quarn::TextEngine::EventHandler&, const quarn::CancelToken&) {
            // Fails only once the other engine has written its first piece, so there is work in
            // progress to cancel.
            lateEntered.wait();
            throw quarn::QuarnError("엔진이 멈췄다");
        });
    auto run = compareRun({});
    run->setBrains(CompareRun::Brains{{EngineRole::fast, failing}, {EngineRole::main, late}});
    // Returns with the failure while the late engine is still blocked, so the run does not wait
    // for cancelled engines to finish.
    run->run(1);
    EXPECT_EQ(run->state().statusOf(1), vel::StepStatus::failed("엔진이 멈췄다"));

    // The new list has one entry, while the late engine held the second place in the old one. A
    // late write aimed by position alone would miss the list or land in the wrong attempt.
    run->setBrains(CompareRun::Brains{{EngineRole::fast, fakeEngine("new", FakeEngine::answer({"새 답"}))}});
    run->run(1);
    ASSERT_EQ(run->state().statusOf(1), vel::StepStatus::done());
    // Taken before the late engine is released, so the comparison below exposes any change its
    // last piece makes.
    auto fresh = run->answers().get();

    release.raise();
    // Must come before the checks below: by this signal the late engine has recorded its
    // cancellation and handed over its last piece.
    ASSERT_TRUE(lateDone.wait());
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(run->answers().get(), fresh);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].text, "새 답");
}

TEST(CompareRun, EnginesFollowBrainsOrTheHub) {
    // Nothing is executed here, so no server has to answer. The planned models become engines even
    // though the catalog is empty.
    auto hub = flowtest::hubOf(flowtest::catalogOf({}), flowtest::planOf("m:4b", "s:2b"),
                               "http://127.0.0.1:1", true);
    auto run = compareRun({.catalog = nullptr, .hub = hub});
    auto engines = run->engines();
    ASSERT_EQ(engines.size(), 2u);
    EXPECT_EQ(engines[0].first, EngineRole::fast);
    EXPECT_EQ(engines[1].second.id, "ollama.s:2b");
    // Brains replace the hub's engines instead of joining them: two engines become one.
    run->setBrains(CompareRun::Brains{{EngineRole::careful, fakeEngine("x", FakeEngine::answer({"x"}))}});
    ASSERT_EQ(run->engines().size(), 1u);
    EXPECT_EQ(run->engines()[0].second.title, "엔진 x");
}

} // namespace
