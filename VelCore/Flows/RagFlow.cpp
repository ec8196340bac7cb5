/*
 * Answers questions from indexed documents: it embeds the question, searches for close passages,
 * has a language model write an answer that cites them by number, and tests the search on
 * questions whose right documents are known. retrieve leaves searched_ and hits_ for writeAnswer,
 * so the answer belongs to the question that was searched, not to the text field. Dropped
 * documents are read and indexed in a task of their own and swapped in by endDrop, which resets
 * all answers. Whether userDocs_ is empty decides the search size, the refusal and whether the
 * evaluation runs.
 */
#include "VelCore/Flows/RagFlow.h"

#include <algorithm>
#include <chrono>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Stopwatch.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Rag/RagIndex.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/MarkdownText.h"
#include "VelCore/Run/RunState.h"

namespace vel {

namespace {

using Clock = std::chrono::steady_clock;

using quarn::secondsSince;

// The embedder's calls carry only their duration.
quarn::Usage timeOnly(double seconds) {
    return quarn::Usage{.totalSeconds = seconds};
}

} // namespace

// MARK: - Test results

RagEval RagEval::grade(std::string question, std::vector<std::string> expected,
                       const std::vector<RagHit>& hits) {
    // The first hit from any expected document decides the rank, counted from 1. Hits from a, b, c
    // with {c, b} expected give rank 2. Positions count passages, so several from one document
    // each take a place. Without a match, rank and found stay empty.
    RagEval result{.question = std::move(question), .expected = std::move(expected)};
    for (size_t position = 0; position < hits.size(); ++position) {
        const auto& doc = hits[position].chunk.doc;
        if (std::find(result.expected.begin(), result.expected.end(), doc) == result.expected.end()) continue;
        result.rank = static_cast<int>(position) + 1;
        result.found = hits[position].chunk.title;
        break;
    }
    return result;
}

// The evaluation looks deeper than the four passages counted as usable, so a rank of 7 is reported
// as found but too late for the answer.
std::string RagEval::line() const {
    if (!rank) return "답이 들어 있는 자료를 못 찾음";
    const std::string title = "→ " + found.value_or("");
    if (*rank == 1) return title;
    if (*rank <= 4) return title + " (" + std::to_string(*rank) + "번째로 찾음)";
    return title + " (" + std::to_string(*rank) + "번째라 답에 쓰지 못함)";
}

namespace RagEvals {

// An empty rank is unequal to 1, so questions without a match are not counted.
int firstCount(const std::vector<RagEval>& evals) {
    return static_cast<int>(
        std::count_if(evals.begin(), evals.end(), [](const RagEval& e) { return e.rank == 1; }));
}

int withinTopFour(const std::vector<RagEval>& evals) {
    return static_cast<int>(
        std::count_if(evals.begin(), evals.end(), [](const RagEval& e) { return e.isFound(); }));
}

std::string verdict(const std::vector<RagEval>& evals) {
    const int total = static_cast<int>(evals.size());
    const int found = withinTopFour(evals);
    // Checked before the comparison below, because 0 of 0 would otherwise read as a full success.
    // With 8 questions and 6 found, the last sentence reports 2 missing.
    if (total == 0) return {};
    if (found == total)
        return "AI가 질문 " + std::to_string(total) + "개 모두에서 답이 들어 있는 자료를 찾아왔습니다.";
    return "AI가 질문 " + std::to_string(total) + "개 중 " + std::to_string(found) +
           "개에서만 답이 들어 있는 자료를 찾아왔습니다. 찾지 못한 " + std::to_string(total - found) +
           "개는 답이 틀릴 수 있습니다.";
}

// With 10 results, 7 first and 2 later, the text names the 7 and the 2; the missed one is left to
// verdict. The test for first > 0 keeps an empty list from being called all first.
std::string commentary(const std::vector<RagEval>& evals) {
    const int first = firstCount(evals);
    if (first > 0 && first == static_cast<int>(evals.size())) return "모두 첫 번째로 찾았습니다.";
    const int later = withinTopFour(evals) - first;
    std::string parts;
    if (first > 0) parts = std::to_string(first) + "개는 첫 번째로";
    if (later > 0) {
        if (!parts.empty()) parts += ", ";
        parts += std::to_string(later) + "개는 2~4번째로";
    }
    // Nothing was found within the top four, so there is nothing to explain.
    if (parts.empty()) return {};
    return parts +
           " 찾았습니다. AI는 찾아온 자료 4개를 함께 읽고 답하므로, 4번째 안에 들면 맞힌 것으로 칩니다.";
}

} // namespace RagEvals

// MARK: - The run

RagRun::RagRun(const Scenario& scenario, RagConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      question_(config_.examples.empty() ? std::string() : config_.examples.front(), state().queue()),
      searched_({}, state().queue()), hits_({}, state().queue()), answer_({}, state().queue()),
      refused_(false, state().queue()), evals_({}, state().queue()), userDocs_({}, state().queue()),
      indexing_(false, state().queue()), leftOut_({}, state().queue()),
      writing_(std::nullopt, state().queue()), turns_({}, state().queue()),
      answeredOnce_(false, state().queue()), index_(nullptr, state().queue()) {
    // Without a catalog corpus_ stays empty too; the refusal then uses a general source name and
    // the evaluation does nothing.
    if (context_.catalog) {
        try {
            corpus_ = context_.catalog->corpus(config_.corpus);
        } catch (...) {
            // A scenario whose corpus is missing still searches an index stored under its id.
        }
    }
}

// The mutex is shared with writeAnswer, which may be running in a step. A null engine returns the
// choice to the hub. An answer under way keeps the engine it started with.
void RagRun::setAnswerer(std::shared_ptr<const quarn::TextEngine> engine) {
    std::lock_guard lock(answererMutex_);
    answerer_ = std::move(engine);
}

// With the user's own documents and no examples configured for them the list is empty, and
// resetAnswers then empties the question.
std::vector<std::string> RagRun::examples() const {
    if (userDocs_.get().empty()) return config_.examples;
    return config_.userExamples.value_or(std::vector<std::string>{});
}

// Needs context_.hub to be set; retrieval, indexing and the evaluation all go through here.
quarn::OllamaEmbedder RagRun::embedder() const {
    return context_.hub->embedder();
}

// Scenarios with fewer than three steps have no evaluation, and the test questions belong to the
// corpus, not to the user's documents. Otherwise it appears once an answer exists or the
// evaluation step has left its waiting state.
bool RagRun::showsEvaluation() const {
    const RunState& run = state();
    if (run.stepCount() < 3) return false;
    if (!userDocs_.get().empty()) return false;
    return answeredOnce_.get() || run.statusOf(1).isDone() ||
           run.statusOf(2).kind != StepStatus::Kind::waiting;
}

std::string RagRun::refusalText() const {
    const std::string source = corpus_ ? corpus_->title : "사내 규정 문서";
    return "자료에 없습니다. " + source + "에서 질문과 가까운 내용을 찾지 못했습니다.";
}

// index_ holds either the stored index or the one built from the user's documents. Setting it to
// null, as clearUserDocuments does, makes the next call load the stored one again.
std::shared_ptr<const VectorIndex> RagRun::loadIndex() {
    if (auto held = index_.get()) return held;
    auto loaded = RagIndex::load(config_.corpus);
    index_.set(loaded);
    return loaded;
}

// All checks on the input come before the first write, so an empty question or a running indexing
// leaves the previous results in place.
void RagRun::retrieve() {
    const std::string asked = quarn::SpeechText::trimmed(question_.get());
    if (asked.empty()) throw quarn::QuarnError("질문을 입력하세요");
    if (indexing_.get()) throw quarn::QuarnError("문서를 색인하는 중입니다. 끝나면 다시 눌러 주세요");
    // Typing on while the step runs changes the field, not the question being answered.
    searched_.setIfChanged(asked);
    answer_.setIfChanged({});
    const auto index = loadIndex();
    // Started after loadIndex, so the recorded time covers embedding and search but not loading
    // the index from storage.
    const auto start = Clock::now();
    const quarn::OllamaEmbedder embedding = embedder();
    const auto vectors = embedding.embed({asked}, VectorIndex::embedBatch);
    if (vectors.empty()) throw quarn::QuarnError("질문을 임베딩하지 못했다");
    // The user's own documents are searched for 6 passages, the corpus for 4. The evaluation
    // passes the same last argument as the corpus search here.
    const bool ownDocuments = !userDocs_.get().empty();
    hits_.setIfChanged(ownDocuments ? index->search(vectors.front(), 6, false)
                                    : index->search(vectors.front(), 4, true));
    state().record(embedding.label(), "검색", timeOnly(secondsSince(start)));
}

// Can run without retrieve having been called: it searches itself when there are no hits. After a
// refusal or a finished answer it sets answeredOnce_ and may add a turn; a failed engine call
// leaves before both.
void RagRun::writeAnswer() {
    if (hits_.get().empty()) retrieve();
    const std::vector<RagHit> passages = hits_.get();
    const bool ownDocuments = !userDocs_.get().empty();

    // The first passage stands for how close the search came. Below minimumScore the question is
    // refused without asking the language model; a score equal to it is still answered. The user's
    // own documents are not held to this limit.
    if (!ownDocuments && !passages.empty() && passages.front().score < minimumScore) {
        refused_.setIfChanged(true);
        answer_.setIfChanged(refusalText());
        state().record(embedder().label(), "답변", timeOnly(0));
    } else {
        refused_.setIfChanged(false);
        std::string sources;
        // Numbered from 1, as "[1] title (kind)" with the text below it. The instructions ask for
        // the same numbers as citations, and verify searches the answer for them.
        for (size_t position = 0; position < passages.size(); ++position) {
            const auto& chunk = passages[position].chunk;
            if (position > 0) sources += "\n\n";
            sources += "[" + std::to_string(position + 1) + "] " + chunk.title + " (" + chunk.kind + ")\n" +
                       chunk.text;
        }
        const std::string system =
            config_.instructions +
            " 아래 자료만 근거로 답한다. 근거는 [1]처럼 번호로 인용한다. 자료에 없는 내용이면 "
            "'자료에 없습니다'라고 말한다. 한국어로 3~6문장.";
        // Uses searched_, the question the passages were found for; question_ may have been edited
        // since.
        const std::string prompt = "자료:\n" + sources + "\n\n질문: " + searched_.get();
        auto request = quarn::TextRequest::fromPrompt(system, prompt, {}, temperature, std::nullopt);
        // A question put to the documents: a date or an amount alone answers it.
        request.asked = quarn::AnswerText::Asked::answer;
        // Only the pointer is copied under the lock. Holding the lock through respond would make
        // setAnswerer wait for the whole answer.
        std::shared_ptr<const quarn::TextEngine> engine;
        {
            std::lock_guard lock(answererMutex_);
            engine = answerer_;
        }
        if (!engine) engine = context_.hub->engine(EngineRole::main, request);
        const quarn::EngineLabel label = engine->label();

        // Empties the previous answer before the status line announces a new one.
        answer_.setIfChanged({});
        writing_.setIfChanged(label.title + "가 근거 " + std::to_string(passages.size()) +
                              "개를 읽고 답을 쓰는 중");
        try {
            auto [text, usage] =
                engine->respond(request, [this](const std::string& soFar) { answer_.setIfChanged(soFar); });
            // The returned text replaces whatever the last streamed piece left in answer_.
            answer_.setIfChanged(std::move(text));
            state().record(label, "답변", usage);
        } catch (...) {
            // What streamed so far stays on screen.
            writing_.setIfChanged(std::nullopt);
            // Passed on so that the step fails; the half-written answer is not added to turns_.
            throw;
        }
        writing_.setIfChanged(std::nullopt);
    }

    // A refusal counts as an answer as well.
    answeredOnce_.setIfChanged(true);
    if (config_.allowUserDocs) {
        // A turn copies question, answer, passages and refusal as they stand now, so later
        // questions do not change it.
        RagTurn turn{.id = quarn::SpeechText::randomUUID(),
                     .question = searched_.get(),
                     .answer = answer_.get(),
                     .hits = hits_.get(),
                     .refused = refused_.get()};
        turns_.update([&turn](std::vector<RagTurn>& turns) { turns.push_back(std::move(turn)); });
    }
}

// Without a corpus, or with the user's own documents in use, there is nothing to grade against:
// old results are cleared and no report is written.
void RagRun::runEvaluation() {
    if (!corpus_ || !userDocs_.get().empty()) {
        evals_.setIfChanged({});
        return;
    }
    const auto index = loadIndex();
    const auto start = Clock::now();
    std::vector<std::string> questions;
    for (const auto& test : corpus_->evals)
        questions.push_back(test.q);
    const quarn::OllamaEmbedder embedding = embedder();
    // All test questions go to the embedder in one call; vectors[i] is then paired with the test
    // at the same position.
    const auto vectors = embedding.embed(questions, VectorIndex::embedBatch);

    std::vector<RagEval> results;
    // Stops at the shorter list if fewer vectors come back. The totals below count graded
    // questions, so they stay consistent with the results.
    for (size_t position = 0; position < std::min(vectors.size(), corpus_->evals.size()); ++position) {
        const auto& test = corpus_->evals[position];
        // Takes 10 hits although only the top four count, so that a near miss can be shown with
        // its rank.
        results.push_back(RagEval::grade(test.q, test.expect, index->search(vectors[position], 10, true)));
    }
    evals_.setIfChanged(results);
    state().record(embedding.label(), "질문 " + std::to_string(results.size()) + "개로 시험",
                   timeOnly(secondsSince(start)));

    const std::string total = std::to_string(results.size());
    std::string report = "# 검색 시험 — " + corpus_->title + "\n\n정답 문서 1위 " +
                         std::to_string(RagEvals::firstCount(results)) + "/" + total + " · 상위 4 안 " +
                         std::to_string(RagEvals::withinTopFour(results)) + "/" + total +
                         "\n\n| 질문 | 정답 순위 |\n|---|---|\n";
    for (const auto& result : results) {
        report += "| " + result.question + " | " +
                  (result.rank ? std::to_string(*result.rank) + "위" : "없음") + " |\n";
    }
    // Adds the current question and answer to the report, falling back to the text field when
    // nothing has been searched yet.
    report += "\n## 예시 질문\n\n**" +
              markdownCell(searched_.get().empty() ? question_.get() : searched_.get()) + "**\n\n" +
              markdownContent(answer_.get()) + "\n";
    state().save(report, "검색-시험.md");
}

// Drops documents that are already in use and repeats within the added ones. Adding A, A and B
// while B is in use leaves a single A. The first of several equal documents is kept.
std::vector<Corpus::Doc> RagRun::addUserDocuments(const std::vector<Corpus::Doc>& added,
                                                  const std::vector<Corpus::Doc>& current) {
    std::vector<Corpus::Doc> fresh;
    for (const auto& doc : added) {
        const auto same = [&](const Corpus::Doc& other) { return isSameDocument(other, doc); };
        if (std::none_of(current.begin(), current.end(), same) &&
            std::none_of(fresh.begin(), fresh.end(), same))
            fresh.push_back(doc);
    }
    // The current documents come first and keep their ids; the new ones get ids that differ from
    // these.
    std::vector<Corpus::Doc> merged = current;
    for (auto& doc : withDistinctIds(std::move(fresh), current))
        merged.push_back(std::move(doc));
    // The documents already in use are told apart from the new ones as well.
    return withDistinctTitles(std::move(merged));
}

// userDocs_ must be set before resetAnswers, which picks the first question through examples() and
// so depends on it.
void RagRun::adoptUserDocuments(const std::vector<Corpus::Doc>& docs,
                                std::shared_ptr<const VectorIndex> index) {
    index_.set(std::move(index));
    userDocs_.setIfChanged(docs);
    resetAnswers();
}

// Indexes on the calling thread and passes failures on. The old documents and index are replaced
// only once the new index is built, so a failure leaves them in use.
void RagRun::indexUserDocuments(const std::vector<Corpus::Doc>& docs) {
    indexing_.setIfChanged(true);
    const auto start = Clock::now();
    const quarn::OllamaEmbedder embedding = embedder();
    std::shared_ptr<const VectorIndex> built;
    try {
        built = VectorIndex::build(docs, embedding);
    } catch (...) {
        // Lowered on failure too; otherwise retrieve and takeDocuments would keep refusing.
        indexing_.setIfChanged(false);
        throw;
    }
    adoptUserDocuments(docs, std::move(built));
    state().record(embedding.label(), "내 문서 " + std::to_string(docs.size()) + "개 색인",
                   timeOnly(secondsSince(start)));
    indexing_.setIfChanged(false);
}

// What a drop's task hands back to the main thread. The task fills it and endDrop reads it after
// the task has ended, so it needs no lock; both share ownership.
struct RagRun::DropEnd {
    std::vector<LeftOutFile> leftOut;
    // The documents to use and their index; none when nothing was read or the indexing failed.
    std::vector<Corpus::Doc> docs;
    // endDrop goes by this pointer: null means that the documents in use stay.
    std::shared_ptr<const VectorIndex> index;
    // Set together with the index, so endDrop may dereference it whenever index is not null.
    std::optional<quarn::EngineLabel> embeddedBy;
    double seconds = 0;
    // Stays empty on success and is shown as it is, which also clears an earlier message.
    std::string problem;
};

// Returns false and changes nothing while another drop is being indexed or a step runs. Otherwise
// it returns true at once and the outcome arrives through endDrop. The run must be owned by a
// shared_ptr, because the task keeps it alive through self.
bool RagRun::takeDocuments(std::function<DocumentDrop()> read) {
    if (indexing_.get() || state().isRunning()) return false;
    indexing_.setIfChanged(true);
    dropProblem_.setIfChanged({});
    leftOut_.setIfChanged({});
    // Each drop gets a number of its own. The end of the task is accepted only while drops_ still
    // equals it, so raising the counter is enough to make a drop obsolete.
    const uint64_t drop = ++drops_;
    auto self = std::static_pointer_cast<RagRun>(shared_from_this());
    auto end = std::make_shared<DropEnd>();
    // held is a copy of the documents at the start of the drop; the task merges into that copy and
    // does not touch userDocs_.
    auto task = launch([self, end, held = userDocs_.get(), read = std::move(read)] {
        DocumentDrop dropped = read();
        end->leftOut = std::move(dropped.leftOut);
        // The rejected files were stored before this return, so the screen can still list them
        // when nothing was readable.
        if (dropped.docs.empty()) {
            end->problem = std::string(noReadableDocument);
            return;
        }
        auto merged = addUserDocuments(dropped.docs, held);
        const auto start = Clock::now();
        const quarn::OllamaEmbedder embedding = self->embedder();
        try {
            end->index = VectorIndex::build(merged, embedding);
        } catch (const quarn::CancellationError&) {
            // A cancelled drop is not a failed one and must not leave a problem text, so it skips
            // the general handler below.
            throw;
        } catch (...) {
            // The documents in use stay; the screen says why the new ones did not join them.
            end->problem =
                std::string(indexingFailed) + quarn::QuarnError::describe(std::current_exception());
            return;
        }
        end->docs = std::move(merged);
        end->embeddedBy = embedding.label();
        end->seconds = secondsSince(start);
    });
    // On the main thread, as the way back is, so that one of them comes last. Also when the task was
    // cancelled before it began.
    task.then(quarn::MainQueue::shared(),
              [weak = std::weak_ptr<RagRun>(self), drop, end](quarn::Outcome<void>) {
                  // Held weakly, so waiting for the task does not by itself keep the run alive.
                  auto run = weak.lock();
                  // The way back or a later drop came first: this drop's end is not shown.
                  if (run && run->drops_ == drop) run->endDrop(*end);
              });
    // Kept so that clearUserDocuments can cancel the task.
    dropTask_ = task;
    return true;
}

// Runs on the main queue. The rejected files and the problem are shown whether or not there is a
// new index; documents and answers change only when there is one.
void RagRun::endDrop(const DropEnd& end) {
    dropTask_.reset();
    leftOut_.setIfChanged(end.leftOut);
    if (end.index) {
        adoptUserDocuments(end.docs, end.index);
        // Measured in the drop's task, which the screen's button started.
        auto origin = CallOrigin::bind(CallOrigin::button());
        state().record(*end.embeddedBy, "내 문서 " + std::to_string(end.docs.size()) + "개 색인",
                       timeOnly(end.seconds));
    }
    dropProblem_.setIfChanged(end.problem);
    // Lowered last: until then retrieve refuses, so no question is searched while the documents
    // and their index are being swapped.
    indexing_.setIfChanged(false);
}

void RagRun::clearUserDocuments() {
    // A drop under way ends unseen.
    ++drops_;
    // The counter is raised before this, so the end of the cancelled task no longer matches its
    // number and cannot bring the documents back.
    if (dropTask_) dropTask_->cancel();
    dropTask_.reset();
    indexing_.setIfChanged(false);
    dropProblem_.setIfChanged({});
    leftOut_.setIfChanged({});
    // The next loadIndex call then loads the scenario's stored index again.
    index_.set(nullptr);
    userDocs_.setIfChanged({});
    resetAnswers();
}

// Expects userDocs_ to hold its new value, because examples() depends on it. Work in progress is
// cancelled before the fields are emptied, and the steps are invalidated from the first on, since
// earlier results came from other documents.
void RagRun::resetAnswers() {
    const auto suggested = examples();
    question_.setIfChanged(suggested.empty() ? std::string() : suggested.front());
    cancelWork();
    answeredOnce_.setIfChanged(false);
    turns_.set({});
    searched_.setIfChanged({});
    hits_.setIfChanged({});
    answer_.setIfChanged({});
    refused_.setIfChanged(false);
    evals_.setIfChanged({});
    state().invalidate(0);
}

void RagRun::perform(int step) {
    switch (step) {
    case 0:
        retrieve();
        break;
    case 1:
        writeAnswer();
        break;
    case 2:
        runEvaluation();
        break;
    default:
        break;
    }
}

// The evaluation and later steps build on the answer. Step 1 names nothing because writeAnswer
// does its own search when there are no hits.
std::vector<int> RagRun::buildsOn(int step) const {
    if (step >= 2) return stepsFrom(1, step);
    return {};
}

bool RagRun::skips(int step) const {
    return step == 0;
}

// Judges the stored results only and starts no search. Without an evaluation the verdict rests on
// the answer alone.
Verdict RagRun::verify() const {
    const auto results = evals_.get();
    const auto passages = hits_.get();
    const std::string answered = answer_.get();
    const int total = static_cast<int>(results.size());
    const int topFour = RagEvals::withinTopFour(results);

    Verdict verdict;
    if (!results.empty()) {
        verdict.lines.push_back("시험 질문: 1위 " + std::to_string(RagEvals::firstCount(results)) + "/" +
                                std::to_string(total) + " · 상위 4 안 " + std::to_string(topFour) + "/" +
                                std::to_string(total));
    }
    verdict.lines.push_back("질문: " + (searched_.get().empty() ? question_.get() : searched_.get()));
    std::string grounds = "근거: ";
    for (size_t position = 0; position < passages.size(); ++position) {
        if (position > 0) grounds += ", ";
        // The score, to two decimals, shows how near each passage was to the question.
        grounds +=
            passages[position].chunk.title + "(" + quarn::Format::decimal(passages[position].score, 2) + ")";
    }
    verdict.lines.push_back(grounds);
    std::string opening;
    const auto characters = graphemes(answered);
    // Cuts at 160 user-perceived characters, so neither a Korean syllable nor a combined emoji is
    // split.
    for (size_t position = 0; position < std::min<size_t>(characters.size(), 160); ++position) {
        const auto& character = characters[position];
        // CR LF is one character; every line break reads as a blank.
        const bool lineBreak = character == "\n" || character == "\r\n" || character == "\r";
        opening += lineBreak ? std::string(" ") : character;
    }
    verdict.lines.push_back("답: " + opening);

    // An answer must cite a passage by number. A refusal passes as well, since it makes no claim
    // that needs a source; an empty answer without a refusal does not.
    const bool grounded = refused_.get() || answered.find("[1]") != std::string::npos ||
                          answered.find("[2]") != std::string::npos ||
                          answered.find("[3]") != std::string::npos ||
                          answered.find("[4]") != std::string::npos;
    // The test for empty results comes first and keeps the division from having a zero total. The
    // cast avoids integer division: 9 of 10 must give 0.9, not 0.
    const bool tested = results.empty() || static_cast<double>(topFour) / total >= passingShare;
    verdict.passed = grounded && tested;
    return verdict;
}

} // namespace vel
