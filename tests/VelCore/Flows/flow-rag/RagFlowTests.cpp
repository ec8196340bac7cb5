// The document question-answering run against the stand-in model server: embeddings are scripted per
// test so that scores are exact, answers come from a scripted engine unless a test goes through the hub.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnSupport/MainQueue.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/RagFlow.h"
#include "VelCore/Rag/VectorIndex.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Session/DemoRunFactory.h"
#include "common/Failures.h"
#include "common/FakeEngine.h"
#include "common/StepRuns.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vel::RagRun;
using vel::StepStatus;

// The same tag goes into the server's model list, the plan and the index file, so the stored
// vectors and the query are marked as coming from one model.
constexpr const char* embedTag = "embed:1";
constexpr const char* mainTag = "main:1";

// A unit vector along axis `axis` of `size`.
std::vector<float> axis(size_t axis, size_t size) {
    // Inside the body the parameter hides the function of the same name. The vector starts as
    // zeros, so a dot product with it picks out one component of the other vector.
    std::vector<float> vector(size);
    vector[axis] = 1;
    return vector;
}

// `score` along axis 0, the rest along axis 1: its dot product with axis 0 is `score`.
std::vector<float> scored(float score) {
    // The second component brings the length to 1: a score of 0.6 gives {0.6, 0.8}. The score must
    // lie between -1 and 1, as the root is not a number beyond that.
    return {score, std::sqrt(1 - score * score)};
}

// The fixture ties a run to a temporary home, a scripted server and a scripted engine. A test
// first adjusts corpus, config or engine, then stores the index and calls makeRun, which copies
// those values into the scenario; changing them later does not reach that run. Each search or
// indexing needs its embedding reply queued beforehand.
class RagFlow : public testing::Test {
  protected:
    void SetUp() override {
        ::setenv("DRAVIK_HOME", dir.path().c_str(), 1);
        // Each test installs a fresh main queue for the whole process before it makes a run, so no
        // queue is carried over from an earlier test.
        queue = std::make_shared<quarn::ThreadMainQueue>();
        quarn::MainQueue::setShared(queue);
        // The documents get the ids doc0 to doc2, and storeIndex pairs them with its vectors by
        // position.
        for (int index = 0; index < 3; ++index) {
            const std::string id = "doc" + std::to_string(index);
            corpus.docs.push_back({.id = id,
                                   .title = "문서 " + std::to_string(index),
                                   .kind = "규정",
                                   .text = "안내문 " + std::to_string(index) + "의 본문"});
        }
    }
    void TearDown() override {
        // A test may not have made a run, hence the check. Work still going is cancelled while the
        // server, the engine and the temporary home exist.
        if (run) run->cancelAll();
        ::unsetenv("DRAVIK_HOME");
    }

    // Writes the corpus index with these vectors, one chunk per document in order.
    void storeIndex(const std::vector<std::vector<float>>& vectors) {
        vel::RagIndexFile file{.corpus = corpus.id, .embed = embedTag, .version = "v"};
        // The loop goes by documents and indexes the vectors unchecked, so callers must pass at
        // least one vector per document.
        for (size_t index = 0; index < corpus.docs.size(); ++index) {
            const auto& doc = corpus.docs[index];
            // The chunk id is the document id with a counter, such as doc1#0, and the chunk holds
            // the whole text, so a hit can be traced straight back to its document.
            file.chunks.push_back({doc.id + "#0", doc.id, doc.title, doc.kind, doc.text});
            file.vectors.push_back(vel::RagVectors::encode(vectors[index]));
        }
        const fs::path path = vel::AppPaths::indexFile(corpus.id);
        // Opening a stream does not create folders, so the parent is made first.
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a run can load it.
        std::ofstream(path) << json(file).dump();
    }

    // The next embedding request answers with these vectors.
    void nextEmbedding(const std::vector<std::vector<float>>& vectors) {
        // Replies are queued, so calls must come in the order of the requests they serve. One call
        // serves one request, and it needs a vector for each text in that request.
        server.enqueue("/api/embed", json{{"body", {{"embeddings", vectors}}}});
    }

    // Three steps include the evaluation as step 2, two leave it out. The new run replaces the
    // fixture's previous one, so a test that makes several cancels the old one or has let it
    // finish.
    std::shared_ptr<RagRun> makeRun(int steps = 3, bool allowUserDocs = false, bool withCorpus = true) {
        auto catalog = std::make_shared<vel::Catalog>();
        // Without the corpus the config still names it, which gives a run whose corpus() is null.
        if (withCorpus) catalog->corpora[corpus.id] = corpus;
        vel::Scenario scenario{
            .id = "academy-rag", .title = "학원 규정 묻고 답하기", .flow = vel::FlowKind::rag};
        for (int step = 0; step < steps; ++step)
            scenario.steps.push_back({"단계 " + std::to_string(step), ""});
        // The config is copied into the scenario, so the flag has to be set on the member first.
        config.allowUserDocs = allowUserDocs;
        scenario.config = config;
        quarn::ModelPlan plan;
        plan.main = mainTag;
        plan.embed = embedTag;
        plan.context = 8192;
        hub = std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server.baseURL()), false,
                                               true);
        auto made = vel::DemoRunFactory::make(scenario, vel::RunContext{.catalog = catalog, .hub = hub});
        // The cast gives null if the factory made another kind of run; the first test asserts on
        // that.
        run = std::dynamic_pointer_cast<RagRun>(made);
        // The run takes the engine held at this moment. A test that swaps the member afterwards
        // must call setAnswerer again.
        if (run) run->setAnswerer(engine);
        return run;
    }

    StepStatus status(int step) const { return run->state().statusOf(step); }
    // Gives the logged calls by name in order, which lets a test see both what was done and that a
    // failed step left no entry.
    std::vector<std::string> calls() const {
        std::vector<std::string> whats;
        for (const auto& call : run->state().calls().get())
            whats.push_back(call.what);
        return whats;
    }

    quarntest::TempDir dir;
    std::shared_ptr<quarn::ThreadMainQueue> queue;
    // Members are destroyed in reverse order, so the run, the hub and the engine are gone before
    // this server.
    fakeollama::FakeOllama server{fakeollama::FakeOllama::withModels({embedTag, mainTag})};
    // The id has to equal the corpus named in config, since the catalog is filled under this id
    // and the run finds its corpus by the other.
    vel::Corpus corpus{.id = "academy-handbook", .title = "한빛수학학원 안내문 모음"};
    vel::RagConfig config{.corpus = "academy-handbook",
                          .examples = {"보강이 되나요?", "환불은 어떻게 해요?"},
                          .userExamples = std::vector<std::string>{"이 문서의 요점은?"},
                          .allowUserDocs = false,
                          .instructions = "너는 학원 상담 직원이다."};
    // The scripted answer comes in two pieces that the run must join, and it cites passage 1,
    // which verify looks for.
    std::shared_ptr<quarntest::FakeEngine> engine = std::make_shared<quarntest::FakeEngine>(
        std::vector<quarntest::FakeEngine::Turn>{quarntest::FakeEngine::answer({"보강은 ", "됩니다 [1]."})});
    std::shared_ptr<vel::EngineHub> hub;
    std::shared_ptr<RagRun> run;
};

TEST_F(RagFlow, FactoryMakesTheRunWithTheFirstExample) {
    ASSERT_TRUE(makeRun());
    // The question starts as the first of the scenario's examples, not as one of those meant for
    // the presenter's own documents.
    EXPECT_EQ(run->question().get(), "보강이 되나요?");
    ASSERT_TRUE(run->corpus());
    EXPECT_TRUE(run->skips(0));
    EXPECT_FALSE(run->skips(1));
    EXPECT_FALSE(run->skips(2));
}

TEST_F(RagFlow, RefusesBelowTheMinimumOnlyOnTheSampleCorpus) {
    struct Case {
        float best;
        bool refused;
    };
    // The limit is inclusive: a best score of 0.29 is refused and 0.3 is answered.
    for (const Case& test : {Case{0.29F, true}, Case{0.3F, false}}) {
        storeIndex({scored(test.best), scored(0.1F), scored(0.05F)});
        makeRun();
        // Both cases share one engine, so its requests are counted from here on and not from zero.
        const size_t asked = engine->requests().size();
        // The query lies on axis 0, so each chunk scores exactly the number given to scored().
        nextEmbedding({axis(0, 2)});
        run->run(0);
        run->run(1);
        ASSERT_TRUE(status(1).isDone()) << status(1).error;
        EXPECT_EQ(run->refused().get(), test.refused) << test.best;
        // A refusal is written without asking the model at all, so the count stays where it was.
        EXPECT_EQ(engine->requests().size() - asked, test.refused ? 0U : 1U);
        const auto log = run->state().calls().get();
        // The refusal is logged as an answer too, after the search, so the log has two entries
        // either way.
        ASSERT_EQ(log.size(), 2U);
        EXPECT_EQ(log[1].what, "답변");
        if (test.refused) {
            EXPECT_EQ(run->answer().get(),
                      "자료에 없습니다. 한빛수학학원 안내문 모음에서 질문과 가까운 내용을 찾지 못했습니다.");
            // No answering engine took part, so the entry carries the embedder's label and no
            // time.
            EXPECT_EQ(log[1].label.id, run->embedder().label().id);
            EXPECT_EQ(log[1].usage.totalSeconds, 0);
        } else {
            EXPECT_EQ(log[1].label.id, engine->engineLabel.id);
        }
        run->cancelAll();
    }
}

TEST_F(RagFlow, RefusalNamesTheSampleOnlyWithoutACorpus) {
    storeIndex({scored(0.1F), scored(0.1F), scored(0.1F)});
    // The index file is there and only the catalog entry is missing, so the search works, but the
    // refusal has no corpus title to name and uses a general phrase.
    makeRun(3, false, false);
    EXPECT_FALSE(run->corpus());
    nextEmbedding({axis(0, 2)});
    run->run(0);
    run->run(1);
    EXPECT_EQ(run->answer().get(),
              "자료에 없습니다. 사내 규정 문서에서 질문과 가까운 내용을 찾지 못했습니다.");
    // Without a corpus the test does nothing and succeeds.
    run->run(2);
    EXPECT_TRUE(status(2).isDone());
    EXPECT_TRUE(run->evals().get().empty());
}

TEST_F(RagFlow, SearchesFourBestOnePerDocumentAndWritesTheRequest) {
    // Scores 0.5, 0.9 and 0.7 must put doc1 first, doc2 next and doc0 last. With one hit per
    // document, three documents give three hits though four are allowed.
    storeIndex({scored(0.5F), scored(0.9F), scored(0.7F)});
    makeRun();
    nextEmbedding({axis(0, 2)});
    run->run(0);
    ASSERT_TRUE(status(0).isDone()) << status(0).error;
    const auto hits = run->hits().get();
    ASSERT_EQ(hits.size(), 3U);
    EXPECT_EQ(hits[0].chunk.doc, "doc1");
    EXPECT_EQ(hits[2].chunk.doc, "doc0");
    run->run(1);
    ASSERT_TRUE(status(1).isDone()) << status(1).error;
    const auto request = engine->requests().back();
    EXPECT_EQ(request.temperature, 0.2);
    // No limit is set on the length of the answer.
    EXPECT_FALSE(request.maxTokens);
    EXPECT_EQ(
        *request.system,
        "너는 학원 상담 직원이다. 아래 자료만 근거로 답한다. 근거는 [1]처럼 번호로 인용한다. 자료에 없는 "
        "내용이면 '자료에 없습니다'라고 말한다. 한국어로 3~6문장.");
    // Passages are numbered by rank and not by document: [1] is 문서 1 with 0.9 and [3] is 문서 0 with
    // 0.5. A citation in the answer refers to these numbers.
    EXPECT_EQ(request.messages.back().content,
              "자료:\n[1] 문서 1 (규정)\n안내문 1의 본문\n\n[2] 문서 2 (규정)\n안내문 2의 본문\n\n[3] 문서 0 "
              "(규정)\n안내문 0의 본문\n\n질문: 보강이 되나요?");
    EXPECT_EQ(run->answer().get(), "보강은 됩니다 [1].");
    // The progress text must be cleared once the answer is complete, or the screen would still
    // show it as being written.
    EXPECT_FALSE(run->writing().get());
    EXPECT_TRUE(run->answeredOnce().get());
    // Turns are recorded only where the presenter's documents are allowed.
    EXPECT_TRUE(run->turns().get().empty());
}

TEST_F(RagFlow, AnswerWithoutPassagesSearchesFirst) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    makeRun();
    nextEmbedding({axis(0, 2)});
    // Step 0 is left out on purpose. Step 1 finds no passages, runs the search itself and uses up
    // the queued embedding, so both calls are logged.
    run->run(1);
    ASSERT_TRUE(status(1).isDone()) << status(1).error;
    EXPECT_EQ(calls(), (std::vector<std::string>{"검색", "답변"}));
}

TEST_F(RagFlow, BlankQuestionFailsAndChangesNothing) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    makeRun();
    nextEmbedding({axis(0, 2)});
    run->run(0);
    run->run(1);
    const auto answer = run->answer().get();
    // With an argument question() sets the field, without one it gives the observable. White space
    // alone counts as no question.
    run->question(" \n\t ");
    // No embedding is queued for this call, as the step has to fail before it sends a request. The
    // earlier answer and passages stay in place.
    run->run(0);
    EXPECT_EQ(status(0).error, "질문을 입력하세요");
    EXPECT_EQ(run->answer().get(), answer);
    EXPECT_EQ(run->hits().get().size(), 3U);
}

TEST_F(RagFlow, EmbeddingWithoutVectorsFailsAndKeepsThePassages) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    makeRun();
    nextEmbedding({axis(0, 2)});
    run->run(0);
    const auto hits = run->hits().get();
    // The model server's client refuses an answer without one vector per text before the run sees it.
    nextEmbedding({});
    run->run(0);
    EXPECT_EQ(status(0).error, "임베딩 응답을 읽지 못했다");
    EXPECT_EQ(run->hits().get(), hits);
    // The failed search adds no entry, so the one left is from the first search.
    EXPECT_EQ(calls(), std::vector<std::string>{"검색"});
}

TEST_F(RagFlow, MissingIndexFailsAndIsTriedAgain) {
    makeRun();
    run->run(0);
    EXPECT_EQ(status(0).error, "검색 색인이 없다 — 먼저 준비하세요");
    EXPECT_FALSE(run->index().get());
    // The index appears after the first failure and the same run finds it, so a missing file must
    // not be remembered as final.
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    nextEmbedding({axis(0, 2)});
    run->run(0);
    EXPECT_TRUE(status(0).isDone()) << status(0).error;
}

TEST_F(RagFlow, EngineFailingMidStreamKeepsThePartialAnswer) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    makeRun();
    // The turn sends two pieces and then throws, so the failure comes when part of the answer is
    // already on the screen.
    quarntest::FakeEngine::Turn broken;
    broken.events = {quarn::TextEvent::delta("보강은 "), quarn::TextEvent::delta("다음 주")};
    broken.error = std::make_exception_ptr(quarn::QuarnError("모델 서버가 끊겼다"));
    engine = std::make_shared<quarntest::FakeEngine>(std::vector<quarntest::FakeEngine::Turn>{broken});
    // makeRun attached the earlier engine, so the failing one has to be handed over explicitly.
    run->setAnswerer(engine);
    nextEmbedding({axis(0, 2)});
    run->run(0);
    run->run(1);
    EXPECT_EQ(status(1).error, "모델 서버가 끊겼다");
    EXPECT_FALSE(run->writing().get());
    // Both pieces received before the error stay. The step still counts as failed: the answer is
    // not logged and the run is not marked as having answered.
    EXPECT_EQ(run->answer().get(), "보강은 다음 주");
    EXPECT_EQ(calls(), std::vector<std::string>{"검색"});
    EXPECT_FALSE(run->answeredOnce().get());
}

TEST_F(RagFlow, WritingNamesTheEngineAndPassageCount) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    makeRun();
    std::vector<std::optional<std::string>> seen;
    // The engine looks at the run while it streams.
    struct Watching : quarntest::FakeEngine {
        std::function<void()> onStream;
        void stream(const quarn::TextRequest& request, const EventHandler& onEvent,
                    const quarn::CancelToken& token) const override {
            // The hook runs before the first piece is sent, so the progress text has to be set
            // before the engine is asked.
            onStream();
            FakeEngine::stream(request, onEvent, token);
        }
    };
    auto watching = std::make_shared<Watching>();
    watching->addTurn(quarntest::FakeEngine::answer({"답 [1]"}));
    // The value is copied at that moment, since the run clears it when the answer ends and a later
    // look would find nothing.
    watching->onStream = [&] { seen.push_back(run->writing().get()); };
    run->setAnswerer(watching);
    nextEmbedding({axis(0, 2)});
    run->run(0);
    run->run(1);
    ASSERT_EQ(seen.size(), 1U);
    // The text joins the engine's own label with the number of passages found, here one for each
    // of the three documents.
    EXPECT_EQ(seen[0], "Fake engine가 근거 3개를 읽고 답을 쓰는 중");
}

TEST_F(RagFlow, AnswersThroughTheHubsMainEngine) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    server.update([](json& script) {
        // The reply is chosen by a phrase of the scenario's instructions, so a match also shows
        // that the system text reached the model through the hub.
        script["answers"] = json::array(
            {{{"id", "rag"}, {"when", {{"system", "학원 상담 직원"}}}, {"content", "네, 됩니다 [1]."}}});
    });
    makeRun();
    // Taking the scripted engine away leaves the run with the main engine of its hub, whose label
    // must then appear in the log.
    run->setAnswerer(nullptr);
    nextEmbedding({axis(0, 2)});
    run->run(0);
    run->run(1);
    ASSERT_TRUE(status(1).isDone()) << status(1).error;
    EXPECT_EQ(run->answer().get(), "네, 됩니다 [1].");
    EXPECT_EQ(run->state().calls().get().back().label.id, hub->mainLocalEngine()->label().id);
}

TEST_F(RagFlow, EvaluationGradesRanksAndSavesTheReport) {
    const size_t count = 6;
    corpus.docs.clear();
    for (size_t index = 0; index < count; ++index) {
        const std::string id = "d" + std::to_string(index);
        corpus.docs.push_back(
            {.id = id, .title = "자료 " + std::to_string(index), .kind = "규정", .text = "본문"});
    }
    // Questions whose answers rank 1, 2, 5 and none; one names two documents.
    corpus.evals = {{"첫째?", {"d0"}},
                    {"둘째?", {"d1"}},
                    {"다섯째?", {"d2"}},
                    {"없음?", {"missing"}},
                    {"둘 중?", {"d5", "d4"}}};
    std::vector<std::vector<float>> vectors;
    // Each document has an axis of its own, so component i of a query is the score of document i.
    for (size_t index = 0; index < count; ++index)
        vectors.push_back(axis(index, count));
    storeIndex(vectors);
    makeRun();
    // In the second query d1 has 0.5 behind 0.9, so rank 2. In the third d2 has 0.1 behind 0.9,
    // 0.8, 0.7 and 0.6, so rank 5. The fourth asks for a document that is not in the index. In the
    // last, d5 with 0.9 comes before d4 with 0.3, and the better of the two counts.
    nextEmbedding({{1, 0, 0, 0, 0, 0},
                   {0.9F, 0.5F, 0, 0, 0, 0},
                   {0.9F, 0.8F, 0.1F, 0.7F, 0.6F, 0},
                   {1, 0, 0, 0, 0, 0},
                   {0, 0, 0, 0, 0.3F, 0.9F}});
    // The evaluation runs without a question having been answered, which is why the example at the
    // end of the report has no answer under it.
    quarntest::runAsIfAfter(*run, 2);
    ASSERT_TRUE(status(2).isDone()) << status(2).error;
    const auto evals = run->evals().get();
    ASSERT_EQ(evals.size(), 5U);
    EXPECT_EQ(evals[0].rank, 1);
    EXPECT_EQ(evals[0].line(), "→ 자료 0");
    EXPECT_EQ(evals[1].rank, 2);
    EXPECT_EQ(evals[1].line(), "→ 자료 1 (2번째로 찾음)");
    EXPECT_EQ(evals[2].rank, 5);
    // Rank 5 is found, but it lies outside the four passages given to the model, so the line says
    // that it was not used.
    EXPECT_EQ(evals[2].line(), "→ 자료 2 (5번째라 답에 쓰지 못함)");
    EXPECT_FALSE(evals[3].rank);
    EXPECT_FALSE(evals[3].found);
    EXPECT_EQ(evals[3].line(), "답이 들어 있는 자료를 못 찾음");
    EXPECT_EQ(evals[4].rank, 1);
    EXPECT_EQ(evals[4].found, "자료 5");
    // The first and the last question have rank 1. The summary adds the one at rank 2 and leaves
    // out rank 5 and the missing one, which gives 3.
    EXPECT_EQ(run->firstCount(), 2);
    EXPECT_EQ(run->evalSummary(), 3);
    EXPECT_EQ(run->evalVerdict(), "AI가 질문 5개 중 3개에서만 답이 들어 있는 자료를 찾아왔습니다. 찾지 못한 "
                                  "2개는 답이 틀릴 수 있습니다.");
    EXPECT_EQ(run->evalCommentary(),
              "2개는 첫 번째로, 1개는 2~4번째로 찾았습니다. AI는 찾아온 자료 4개를 함께 읽고 "
              "답하므로, 4번째 안에 들면 맞힌 것으로 칩니다.");
    // All five questions go out in one embedding request and make one entry in the log.
    EXPECT_EQ(calls(), std::vector<std::string>{"질문 5개로 시험"});
    const auto folder = run->state().folder().get();
    ASSERT_TRUE(folder);
    EXPECT_EQ(
        quarntest::readFile(*folder / "검색-시험.md"),
        "# 검색 시험 — 한빛수학학원 안내문 모음\n\n정답 문서 1위 2/5 · 상위 4 안 3/5\n\n| 질문 | 정답 순위 "
        "|\n|---|"
        "---|\n| 첫째? | 1위 |\n| 둘째? | 2위 |\n| 다섯째? | 5위 |\n| 없음? | 없음 |\n| 둘 중? | 1위 |\n\n## "
        "예시 질문\n\n**보강이 되나요?**\n\n\n");
    EXPECT_TRUE(run->showsEvaluation());
}

TEST(RagEvals, SummaryTexts) {
    // A title is set just when there is a rank, which matches what the evaluation itself gives for
    // a question without a hit.
    auto ranked = [](std::vector<std::optional<int>> ranks) {
        std::vector<vel::RagEval> evals;
        for (auto rank : ranks)
            evals.push_back({.question = "q",
                             .rank = rank,
                             .found = rank ? std::optional<std::string>("t") : std::nullopt});
        return evals;
    };
    EXPECT_EQ(vel::RagEvals::verdict({}), "");
    EXPECT_EQ(vel::RagEvals::commentary({}), "");
    // When every question ranks first, the explanation about four passages is left out as there is
    // nothing to explain.
    EXPECT_EQ(vel::RagEvals::commentary(ranked({1, 1})), "모두 첫 번째로 찾았습니다.");
    EXPECT_EQ(vel::RagEvals::verdict(ranked({1, 3})),
              "AI가 질문 2개 모두에서 답이 들어 있는 자료를 찾아왔습니다.");
    // Neither rank 5 nor a miss is within the first four, so there is no success to comment on.
    EXPECT_EQ(vel::RagEvals::commentary(ranked({5, std::nullopt})), "");
    // Rank 3 is counted and rank 7 is passed over without a word.
    EXPECT_EQ(vel::RagEvals::commentary(ranked({3, 7})),
              "1개는 2~4번째로 찾았습니다. AI는 찾아온 자료 4개를 함께 읽고 답하므로, 4번째 안에 들면 맞힌 "
              "것으로 칩니다.");
}

TEST_F(RagFlow, SelfCheckNeedsCitationsAndEightyFivePercent) {
    struct Case {
        int found;
        std::string answer;
        bool passed;
    };
    // With twenty questions each is worth 5 percent, so 85 percent falls exactly on 17 and the
    // next lower result is 16, or 80 percent.
    const size_t count = 20;
    corpus.docs.clear();
    for (size_t index = 0; index < count; ++index)
        corpus.docs.push_back(
            {.id = "d" + std::to_string(index), .title = "자료", .kind = "규정", .text = "본문"});
    corpus.evals.clear();
    for (size_t index = 0; index < count; ++index)
        corpus.evals.push_back({"질문 " + std::to_string(index), {"d" + std::to_string(index)}});
    std::vector<std::vector<float>> vectors;
    for (size_t index = 0; index < count; ++index)
        vectors.push_back(axis(index, count));
    storeIndex(vectors);
    // The last two cases find every document, so only the answer can fail them: one cites passage
    // 5 when four were given, the other cites nothing.
    for (const Case& test : {Case{17, "근거는 [2]입니다.", true}, Case{16, "근거는 [2]입니다.", false},
                             Case{20, "[5]에 따르면 됩니다.", false}, Case{20, "자료에 없습니다.", false}}) {
        makeRun();
        // Questions found come back first, the others sixth: five stronger axes before their own.
        std::vector<std::vector<float>> queries;
        for (size_t index = 0; index < count; ++index) {
            std::vector<float> query = axis(index, count);
            // A question past the limit keeps 0.1 on its own axis while five others get 1, which
            // puts its document sixth. The remainder wraps round the end: question 18 strengthens
            // 19, 0, 1, 2 and 3.
            if (static_cast<int>(index) >= test.found) {
                query[index] = 0.1F;
                for (size_t other = 1; other <= 5; ++other)
                    query[(index + other) % count] = 1.0F;
            }
            queries.push_back(query);
        }
        // This single vector serves the search of step 0; the twenty for the evaluation are queued
        // after it and used by step 2.
        nextEmbedding({axis(0, count)});
        run->run(0);
        // Each case needs another answer, and the new run still holds the engine of the case
        // before, so a new one is made and attached.
        engine = std::make_shared<quarntest::FakeEngine>(
            std::vector<quarntest::FakeEngine::Turn>{quarntest::FakeEngine::answer({test.answer})});
        run->setAnswerer(engine);
        run->run(1);
        nextEmbedding(queries);
        run->run(2);
        ASSERT_TRUE(status(2).isDone()) << status(2).error;
        EXPECT_EQ(run->evalSummary(), test.found);
        const auto verdict = run->verify();
        EXPECT_EQ(verdict.passed, test.passed) << test.found << " " << test.answer;
        // Both counts are equal because a document here ranks either first or sixth, never
        // between.
        EXPECT_EQ(verdict.lines[0], "시험 질문: 1위 " + std::to_string(test.found) + "/20 · 상위 4 안 " +
                                        std::to_string(test.found) + "/20");
        EXPECT_EQ(verdict.lines[1], "질문: 보강이 되나요?");
        // The query lies on axis 0, so the first document scores 1 and the rest 0. Four are listed
        // because zero scores still fill the passages up to the limit.
        EXPECT_EQ(verdict.lines[2], "근거: 자료(1.00), 자료(0.00), 자료(0.00), 자료(0.00)");
        run->cancelAll();
    }
}

TEST_F(RagFlow, SelfCheckCutsTheAnswerTo160CharactersOnOneLine) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    // Two steps leave out the evaluation, so its line is missing from the verdict and the answer
    // moves up to index 2.
    makeRun(2);
    std::string longAnswer = "첫 줄 [1]\n";
    // The size is in bytes: each added line has 23, so 43 lines are added, and their more than 300
    // characters are well beyond the cut.
    while (longAnswer.size() < 1000)
        longAnswer += "가나다라마바사\r\n";
    engine = std::make_shared<quarntest::FakeEngine>(
        std::vector<quarntest::FakeEngine::Turn>{quarntest::FakeEngine::answer({longAnswer})});
    run->setAnswerer(engine);
    nextEmbedding({axis(0, 2)});
    run->run(0);
    run->run(1);
    const auto verdict = run->verify();
    ASSERT_EQ(verdict.lines.size(), 3U);
    // Without an evaluation the citation in the answer is enough to pass.
    EXPECT_TRUE(verdict.passed);
    const std::string line = verdict.lines[2];
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    // The expected text gives the length in bytes, so the cut falls between syllables when the two
    // agree.
    EXPECT_EQ(line.substr(0, std::string("답: 첫 줄 [1] 가나다").size()), "답: 첫 줄 [1] 가나다");
    // The limit counts characters as a reader sees them, and the label in front of the answer is
    // not part of the 160.
    EXPECT_EQ(vel::graphemes(line.substr(std::string("답: ").size())).size(), 160U);
}

TEST_F(RagFlow, OwnDocumentsReplaceTheSampleAndAreNeverRefused) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    makeRun(2, true);
    const std::vector<vel::Corpus::Doc> docs{{"a.txt", "a", "TXT", "첫 문서"},
                                             {"b.txt", "b", "TXT", "둘째 문서"},
                                             {"c.txt", "c", "TXT", "셋째 문서"}};
    // The in-memory index: its embedding request answers with low scores for every chunk.
    nextEmbedding({scored(0.05F), scored(0.04F), scored(0.03F)});
    // The call returns when the index is ready, so its results can be checked straight away. The
    // index is held in memory and replaces the one loaded from the sample.
    run->indexUserDocuments(docs);
    EXPECT_FALSE(run->indexing().get());
    EXPECT_EQ(run->userDocs().get(), docs);
    EXPECT_EQ(run->question().get(), "이 문서의 요점은?");
    EXPECT_EQ(run->examples(), std::vector<std::string>{"이 문서의 요점은?"});
    EXPECT_EQ(calls(), std::vector<std::string>{"내 문서 3개 색인"});
    // The best score will be 0.05, far below the 0.3 that the sample corpus demands, and the
    // answer must still be written.
    nextEmbedding({axis(0, 2)});
    run->run(0);
    run->run(1);
    ASSERT_TRUE(status(1).isDone()) << status(1).error;
    EXPECT_FALSE(run->refused().get());
    EXPECT_EQ(run->hits().get().size(), 3U);
    // Turns are kept because this scenario allows the presenter's documents.
    ASSERT_EQ(run->turns().get().size(), 1U);
    EXPECT_EQ(run->turns().get()[0].answer, "보강은 됩니다 [1].");
    EXPECT_FALSE(run->showsEvaluation());

    // Going back to the sample drops everything that came from the documents: index, passages,
    // turns and question. Both steps wait again, so an old answer cannot pass for one about the
    // sample.
    run->clearUserDocuments();
    EXPECT_TRUE(run->userDocs().get().empty());
    EXPECT_FALSE(run->index().get());
    EXPECT_EQ(run->question().get(), "보강이 되나요?");
    EXPECT_TRUE(run->turns().get().empty());
    EXPECT_TRUE(run->hits().get().empty());
    EXPECT_EQ(status(0), StepStatus::waiting());
    EXPECT_EQ(status(1), StepStatus::waiting());
}

// The presenter types the next question while the answer streams: the record and the prompt keep the
// question that was searched.
TEST_F(RagFlow, TheRecordedTurnKeepsTheSearchedQuestionWhileTheFieldChanges) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    makeRun(2, true);
    nextEmbedding({scored(0.05F), scored(0.04F), scored(0.03F)});
    run->indexUserDocuments({{"a.txt", "a", "TXT", "첫 문서"},
                             {"b.txt", "b", "TXT", "둘째 문서"},
                             {"c.txt", "c", "TXT", "셋째 문서"}});
    struct Typing : quarntest::FakeEngine {
        std::function<void()> onStream;
        void stream(const quarn::TextRequest& request, const EventHandler& onEvent,
                    const quarn::CancelToken& token) const override {
            onStream();
            FakeEngine::stream(request, onEvent, token);
        }
    };
    auto typing = std::make_shared<Typing>();
    typing->addTurn(quarntest::FakeEngine::answer({"요점은 보강입니다 [1]."}));
    // The field changes from inside step 1, after the prompt has been built and before the first
    // piece arrives.
    typing->onStream = [&] { run->question("다음에 물을 것"); };
    run->setAnswerer(typing);
    nextEmbedding({axis(0, 2)});
    run->run(0);
    // The search fixes the question here. The prompt and the recorded turn must take it from this
    // copy and not from the field.
    EXPECT_EQ(run->searched().get(), "이 문서의 요점은?");
    run->run(1);
    ASSERT_TRUE(status(1).isDone()) << status(1).error;
    EXPECT_EQ(run->question().get(), "다음에 물을 것");
    EXPECT_EQ(run->searched().get(), "이 문서의 요점은?");
    ASSERT_EQ(run->turns().get().size(), 1U);
    EXPECT_EQ(run->turns().get()[0].question, "이 문서의 요점은?");
    EXPECT_EQ(run->turns().get()[0].answer, "요점은 보강입니다 [1].");
    // at() throws if no request was made, so a missing prompt cannot be read as an empty one.
    const auto prompt = typing->requests().at(0).messages.back().content;
    EXPECT_TRUE(prompt.ends_with("질문: 이 문서의 요점은?")) << prompt;
}

TEST_F(RagFlow, OwnDocumentsGiveSixPassagesSeveralPerDocument) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    makeRun(2, true);
    std::string longText;
    // Twenty lines of 150 letters, each with another letter, give one document long enough for
    // more than six chunks with differing texts.
    for (int line = 0; line < 20; ++line)
        longText += std::string(150, static_cast<char>('a' + line)) + "\n";
    const vel::Corpus::Doc doc{"long.md", "long", "MD", longText};
    // The number of vectors comes from the chunker itself, as the reply must hold one for every
    // chunk; all score alike.
    nextEmbedding(std::vector<std::vector<float>>(vel::Chunker::chunks(doc).size(), scored(0.5F)));
    run->indexUserDocuments({doc});
    // With six chunks or fewer the limit would never be reached and the check below would prove
    // nothing.
    ASSERT_GT(run->index().get()->chunks().size(), 6U);
    nextEmbedding({axis(0, 2)});
    run->run(0);
    // All six come from one document, so neither the limit of four nor the rule of one hit per
    // document from the sample corpus applies here.
    EXPECT_EQ(run->hits().get().size(), 6U);
}

TEST_F(RagFlow, FailedIndexingKeepsTheSource) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    makeRun(2, true);
    server.enqueue("/api/embed", json{{"status", 500}, {"body", {{"error", "embedding failed"}}}});
    // Indexing is not a step, so its failure reaches the caller as an exception instead of ending
    // up in a status.
    EXPECT_NE(quarntest::failureOf([&] {
                  run->indexUserDocuments({{"a.txt", "a", "TXT", "본문"}});
              }),
              "(no error)");
    // The failure must leave the indexing flag down, the documents unchanged and the log empty, so
    // the source in use stays as it was.
    EXPECT_FALSE(run->indexing().get());
    EXPECT_TRUE(run->userDocs().get().empty());
    EXPECT_TRUE(run->state().calls().get().empty());
}

// A document already in use is not added again; one whose text changed joins under an id of its own, as the
// search keeps one hit per id, and the documents of one name are titled with their extension, the one in use
// too, so that cards and citations tell them apart.
TEST_F(RagFlow, MergingAddsOnlyNewIdAndTextPairs) {
    const vel::Corpus::Doc a{"a.txt", "a", "TXT", "하나"};
    const vel::Corpus::Doc changed{"a.txt", "a", "TXT", "바뀐 하나"};
    const vel::Corpus::Doc again{"a.txt", "a", "TXT", "또 바뀐 하나"};
    const vel::Corpus::Doc b{"b.txt", "b", "TXT", "둘"};
    // The leading dot of a file name does not start an extension, so the counter goes to the very
    // end of this id and not in front of the dot.
    const vel::Corpus::Doc hidden{"sub/.hidden", "sub/.hidden", "TXT", "숨은"};
    const vel::Corpus::Doc aTitled{"a.txt", "a.txt", "TXT", "하나"};
    // One document is already held and the other is offered twice; both repeats are dropped by id
    // and text.
    EXPECT_EQ(RagRun::addUserDocuments({a, b, b}, {a}), (std::vector<vel::Corpus::Doc>{a, b}));
    // The first changed text becomes (2) and the next one (3), while the repeated one is
    // recognised although its id has been altered by then. The held document keeps its id and
    // changes just its title.
    EXPECT_EQ(RagRun::addUserDocuments({changed, again, changed}, {a}),
              (std::vector<vel::Corpus::Doc>{aTitled,
                                             {"a (2).txt", "a (2).txt", "TXT", "바뀐 하나"},
                                             {"a (3).txt", "a (3).txt", "TXT", "또 바뀐 하나"}}));
    EXPECT_EQ(
        RagRun::addUserDocuments({{"sub/.hidden", "sub/.hidden", "TXT", "또 숨은"}}, {hidden}),
        (std::vector<vel::Corpus::Doc>{hidden, {"sub/.hidden (2)", "sub/.hidden (2)", "TXT", "또 숨은"}}));
    // The changed file dropped once more is the one already added under its counter.
    const std::vector<vel::Corpus::Doc> held{aTitled, {"a (2).txt", "a (2).txt", "TXT", "바뀐 하나"}};
    EXPECT_EQ(RagRun::addUserDocuments({changed}, held), held);
    // The text equals that of the held (2), but x is no counter, so this is a file of its own and
    // joins as the third.
    EXPECT_EQ(RagRun::addUserDocuments({{"a (x).txt", "a (x)", "TXT", "바뀐 하나"}}, held).size(), 3U);
    // Another kind of one name, dropped later: each is titled with its extension.
    EXPECT_EQ(RagRun::addUserDocuments({{"안내문.pdf", "안내문", "PDF", "넷"}},
                                       {{"안내문.docx", "안내문", "DOCX", "셋"}}),
              (std::vector<vel::Corpus::Doc>{{"안내문.docx", "안내문.docx", "DOCX", "셋"},
                                             {"안내문.pdf", "안내문.pdf", "PDF", "넷"}}));
}

TEST_F(RagFlow, ResettingCancelsTheWorkTaskAndMakesEveryStepWait) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    makeRun(2, true);
    // Step 0's embedding is held until released, so the work task is under way when the documents change.
    server.enqueue("/api/embed",
                   json{{"lines", json::array({json{{"embeddings", {axis(0, 2)}}}})}, {"hold", 0}});
    // The step runs in the background while this thread changes the documents; the callback lets
    // the work go on whenever it is asked.
    auto work = run->startWork(0, [] { return true; });
    // Until the server holds step 0's request, so that the documents' request gets the next reply.
    while (server.requests("/api/embed").empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    nextEmbedding({scored(0.5F)});
    // The documents change while step 0 still waits for its reply, which is the moment under test.
    run->indexUserDocuments({{"a.txt", "a", "TXT", "본문"}});
    // The old reply is let go only now, so it reaches a task that has already been cancelled.
    server.release();
    // The statuses are read after the task has ended, otherwise a late change to done could slip
    // past the checks.
    work.wait();
    EXPECT_NE(status(0), StepStatus::done());
    EXPECT_NE(status(1), StepStatus::done());
    EXPECT_EQ(run->userDocs().get().size(), 1U);
}

TEST_F(RagFlow, ShowsEvaluationOnlyAfterAnAnswerOnThreeSteps) {
    storeIndex({scored(0.8F), scored(0.1F), scored(0.1F)});
    makeRun(3);
    // Neither a fresh run nor a finished search is enough; the evaluation appears once an answer
    // has been written.
    EXPECT_FALSE(run->showsEvaluation());
    nextEmbedding({axis(0, 2)});
    run->run(0);
    EXPECT_FALSE(run->showsEvaluation());
    run->run(1);
    EXPECT_TRUE(run->showsEvaluation());
    // The second run reads the same stored index but has no evaluation step, so even a finished
    // answer must not bring it up.
    makeRun(2);
    nextEmbedding({axis(0, 2)});
    run->run(0);
    run->run(1);
    EXPECT_FALSE(run->showsEvaluation());
}

} // namespace
