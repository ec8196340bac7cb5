#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnAI/Ollama/OllamaEmbedder.h"
#include "QuarnSupport/Observable.h"
#include "VelCore/Catalog/Corpus.h"
#include "VelCore/Catalog/Flows/RagConfig.h"
#include "VelCore/Catalog/Scenario.h"
#include "VelCore/Rag/DocumentDrop.h"
#include "VelCore/Rag/VectorIndex.h"
#include "VelCore/Run/DemoRun.h"
#include "VelCore/Run/RunContext.h"

namespace vel {

// The retrieval test's result for one test question.
struct RagEval {
    std::string question{};
    // Ids of the documents that hold the answer.
    std::vector<std::string> expected{};
    // 1-based position of the first hit from an expected document; absent when none of the hits is.
    std::optional<int> rank{};
    // That hit's title; present exactly when `rank` is.
    std::optional<std::string> found{};

    // The result of `question` from its hits, best first.
    static RagEval grade(std::string question, std::vector<std::string> expected,
                         const std::vector<RagHit>& hits);
    // A question counts as answered when its document is among the passages an answer is written from.
    bool isFound() const { return rank && *rank <= 4; }
    // The result line of the screen.
    std::string line() const;

    bool operator==(const RagEval&) const = default;
};

// Summaries of a test's results, shared by the run and its screen.
namespace RagEvals {
// Results ranked first.
int firstCount(const std::vector<RagEval>& evals);
// Results ranked 1 to 4.
int withinTopFour(const std::vector<RagEval>& evals);
// How many questions found their document ("" without results).
std::string verdict(const std::vector<RagEval>& evals);
// How they were found ("" when none was).
std::string commentary(const std::vector<RagEval>& evals);
} // namespace RagEvals

// One answered question of the conversation record.
struct RagTurn {
    std::string id{};
    std::string question{};
    std::string answer{};
    std::vector<RagHit> hits{};
    bool refused = false;

    bool operator==(const RagTurn&) const = default;
};

// The document question-answering run: step 0 finds the passages nearest to the question, step 1 has the
// main model answer from them alone with numbered citations (or refuses when even the best passage of the
// sample corpus is far), step 2, where the scenario has it, grades retrieval on the corpus's test questions.
// The presenter's own documents replace the sample corpus once indexed in memory.
//
// Steps run as blocking work on the run's tasks; the fields are observables any thread may read and the
// screen writes `question` from the main thread.
class RagRun : public DemoRun {
  public:
    // Below this best score the sample corpus is taken not to hold the answer.
    static constexpr float minimumScore = 0.3F;
    static constexpr double temperature = 0.2;
    static constexpr double passingShare = 0.85;
    static constexpr std::string_view noReadableDocument = "놓은 것 중에 읽을 수 있는 문서가 없어요";
    static constexpr std::string_view indexingFailed = "문서를 색인하지 못했어요: ";

    RagRun(const Scenario& scenario, RagConfig config, RunContext context);

    const RagConfig& config() const { return config_; }
    const RunContext& context() const { return context_; }
    // The scenario's sample corpus; absent when the catalog has none of that id.
    const std::optional<Corpus>& corpus() const { return corpus_; }

    const quarn::Observable<std::string>& question() const { return question_; }
    void question(std::string text) { question_.setIfChanged(std::move(text)); }
    // The question the current passages were found for: what the answer and its record pair with, whatever
    // the field holds meanwhile. Empty before a search.
    const quarn::Observable<std::string>& searched() const { return searched_; }
    const quarn::Observable<std::vector<RagHit>>& hits() const { return hits_; }
    const quarn::Observable<std::string>& answer() const { return answer_; }
    const quarn::Observable<bool>& refused() const { return refused_; }
    const quarn::Observable<std::vector<RagEval>>& evals() const { return evals_; }
    const quarn::Observable<std::vector<Corpus::Doc>>& userDocs() const { return userDocs_; }
    const quarn::Observable<bool>& indexing() const { return indexing_; }
    // Why the last drop added nothing (no readable document, or its indexing failed); empty otherwise.
    const quarn::Observable<std::string>& dropProblem() const { return dropProblem_; }
    // Every file of the last drop that was not read, with the reason, whether or not others were.
    const quarn::Observable<std::vector<LeftOutFile>>& leftOut() const { return leftOut_; }
    // What the model is doing while it writes; absent otherwise.
    const quarn::Observable<std::optional<std::string>>& writing() const { return writing_; }
    const quarn::Observable<std::vector<RagTurn>>& turns() const { return turns_; }
    const quarn::Observable<bool>& answeredOnce() const { return answeredOnce_; }
    // What step 0 searches: the corpus index once loaded, or the presenter's documents.
    const quarn::Observable<std::shared_ptr<const VectorIndex>>& index() const { return index_; }

    // Writes the answers in place of the hub's engine (tests, a chosen model).
    void setAnswerer(std::shared_ptr<const quarn::TextEngine> engine);

    // The suggested questions of the current source.
    std::vector<std::string> examples() const;
    // The embedder of the hub's plan.
    quarn::OllamaEmbedder embedder() const;
    // Whether the screen offers the retrieval test: a scenario of three steps, answered once or past step
    // 1, on the sample corpus.
    bool showsEvaluation() const;

    int firstCount() const { return RagEvals::firstCount(evals_.get()); }
    int evalSummary() const { return RagEvals::withinTopFour(evals_.get()); }
    std::string evalVerdict() const { return RagEvals::verdict(evals_.get()); }
    std::string evalCommentary() const { return RagEvals::commentary(evals_.get()); }

    // The refusal for a sample corpus far from the question.
    std::string refusalText() const;

    // Step bodies.
    void retrieve();
    void writeAnswer();
    void runEvaluation();

    // `current` with each of `added` that it does not hold yet (isSameDocument), an id it already has
    // given a counter (withDistinctIds), and a title they share titled by the id (withDistinctTitles);
    // changes nothing.
    static std::vector<Corpus::Doc> addUserDocuments(const std::vector<Corpus::Doc>& added,
                                                     const std::vector<Corpus::Doc>& current);
    // Indexes `docs` in memory and, once that worked, makes them the source: questions, passages, answers,
    // turns and test results start over. Blocking; throws what the embedder throws, keeping the source.
    void indexUserDocuments(const std::vector<Corpus::Doc>& docs);
    // Main thread. Back to the sample corpus, which the next search loads again. The way back wins over a
    // drop under way: that drop is cancelled and whatever it would still bring is dropped.
    void clearUserDocuments();
    // Main thread. Takes a drop of the presenter's documents: `read` (the file reading, run off the main
    // thread in a task of the run) gives them, they are added to the current ones and indexed there, and
    // back on the main thread they become the source. The source counts as indexing from this call until
    // then, so a second drop meanwhile is refused instead of merging from the same old documents. False,
    // doing nothing, while indexing or a step runs. Nothing read changes nothing; a failed indexing keeps
    // the current documents; either is said in `dropProblem`; the files left out are in `leftOut`.
    bool takeDocuments(std::function<DocumentDrop()> read);
    // The question of the current source, and every result cleared; the work task is cancelled and every
    // step waits again.
    void resetAnswers();

    // The corpus index, loaded on first use and kept.
    std::shared_ptr<const VectorIndex> loadIndex();

    void perform(int step) override;
    Verdict verify() const override;
    // The answer searches for itself when nothing was found yet; the test report holds the answer.
    std::vector<int> buildsOn(int step) const override;
    bool skips(int step) const override;

  private:
    // What a drop's task hands to the main thread.
    struct DropEnd;
    void endDrop(const DropEnd& end);
    // Makes `docs`, indexed as `index`, the source, and starts the answers over.
    void adoptUserDocuments(const std::vector<Corpus::Doc>& docs, std::shared_ptr<const VectorIndex> index);

    RagConfig config_;
    RunContext context_;
    std::optional<Corpus> corpus_;
    // Set from the main thread, read by the answering step.
    mutable std::mutex answererMutex_;
    std::shared_ptr<const quarn::TextEngine> answerer_;

    quarn::Observable<std::string> question_;
    quarn::Observable<std::string> searched_;
    quarn::Observable<std::vector<RagHit>> hits_;
    quarn::Observable<std::string> answer_;
    quarn::Observable<bool> refused_;
    quarn::Observable<std::vector<RagEval>> evals_;
    quarn::Observable<std::vector<Corpus::Doc>> userDocs_;
    quarn::Observable<bool> indexing_;
    quarn::Observable<std::string> dropProblem_;
    quarn::Observable<std::vector<LeftOutFile>> leftOut_;
    quarn::Observable<std::optional<std::string>> writing_;
    quarn::Observable<std::vector<RagTurn>> turns_;
    quarn::Observable<bool> answeredOnce_;
    quarn::Observable<std::shared_ptr<const VectorIndex>> index_;
    // The drop whose task holds `indexing`, and that task; main thread.
    uint64_t drops_ = 0;
    std::optional<quarn::Task<void>> dropTask_;
};

} // namespace vel
