/*
 * Loads a sample set with its prepared answers, collects a person's labels and blind choices, and
 * turns them into scores, a Markdown report and a verdict. Rows, labels, blind codes and shown
 * order live in separate observables joined by call id, and each calculation takes its own
 * snapshots and recomputes from them. The steps depend on their order: loading fills the rows and
 * shown order, judging needs rows, and the report reads what judging left. Both judging by hand
 * and automatic judging write the same label and blind maps, so scoring does not know which was
 * used.
 */
#include "VelCore/Flows/JudgeFlow.h"

#include <algorithm>
#include <utility>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Catalog/SampleSet.h"
#include "VelCore/Run/RunState.h"
#include "VelCore/Samples/SeededRandom.h"

namespace vel {

namespace {

using quarn::FieldSpec;
using quarn::JSONValue;
using LabelMap = std::map<std::string, JSONValue>;

// 2^53 + 1 values, so that the draw scaled by 2^-53 covers 0 … 1 with both ends.
constexpr uint64_t judgeFlipBound = 9007199254740993ULL;
// 2^52, the draw that scales to exactly 0.5. The comparison is strict, so that draw itself does
// not flip.
constexpr uint64_t judgeFlipHalf = 4503599627370496ULL;

// Decides which fields belong on the answer sheet. Completeness, scores and disagreements all go
// through this filter, so a field of another type never holds up a call.
bool isChoiceField(const FieldSpec& field) {
    return field.type == FieldSpec::FieldType::enumeration || field.type == FieldSpec::FieldType::boolean;
}

// The engine's label for a field; absent when the answer or the label is.
const JSONValue* judgeLabelOf(const std::optional<JudgeAnswer>& answer, const std::string& field) {
    // The returned pointer refers into the answer's own label map, so it is usable only while that
    // answer lives and its labels stay unchanged.
    if (!answer) return nullptr;
    auto found = answer->labels.find(field);
    return found == answer->labels.end() ? nullptr : &found->second;
}

// An absent label never matches, not even when the human label is itself an empty JSON value.
bool judgeMatches(const std::optional<JudgeAnswer>& answer, const std::string& field,
                  const JSONValue& human) {
    const JSONValue* label = judgeLabelOf(answer, field);
    return label && *label == human;
}

std::string judgePercent(double fraction) {
    return quarn::Format::percent(fraction, 0);
}

} // namespace

std::string JudgeProgress::line() const {
    std::string text = "판정한 통화 " + std::to_string(complete) + "/" + std::to_string(calls) + "건";
    if (partial >= 1) text += " · 일부만 고른 통화 " + std::to_string(partial) + "건";
    text += " · " + std::to_string(cells) + "칸 기준";
    return text;
}

// The base class is built first, which is why the observables can already take their queue from
// state() here.
JudgeRun::JudgeRun(const Scenario& scenario, JudgeConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      rows_({}, state().queue()), human_({}, state().queue()), blind_({}, state().queue()),
      flipped_({}, state().queue()) {}

// The code is stored as given, without a range check. It refers to the shown position, first or
// second, and not to A or B; blindTally translates it back.
void JudgeRun::setBlind(const std::string& call, int code) {
    if (!takesJudgement()) return;
    blind_.update([&](std::map<std::string, int>& blind) { blind[call] = code; });
}

// The set id is the generator's only input. Draws are taken one after another, so entry n belongs
// to the item at position n of the unsorted set.
std::vector<bool> JudgeRun::flips(const std::string& setID, size_t count) {
    SeededRandom random(setID);
    std::vector<bool> result;
    result.reserve(count);
    for (size_t index = 0; index < count; ++index)
        result.push_back(random.next(judgeFlipBound) < judgeFlipHalf);
    return result;
}

// Everything that can fail because the set or its answers are lacking comes before the observables
// are touched, so such a failure leaves the earlier rows in place.
void JudgeRun::loadPrepared() {
    std::optional<SampleSet> set;
    if (context_.catalog) set = context_.catalog->sampleSet(config_.sampleSet);
    // A context without a catalog ends in the same error as a catalog that does not know the set.
    if (!set) throw quarn::QuarnError("판정 세트가 없다");
    const JudgeResults results = JudgePrep::load(config_.sampleSet);

    const auto fields = choiceFields();
    const auto items = set->items.value_or(std::vector<JudgeItem>{});
    // Drawn by set position, before the rows are sorted, and then kept by call id so that sorting
    // cannot change which answer a call shows first.
    const auto drawn = flips(set->id, items.size());
    std::vector<JudgeRow> rows;
    std::map<std::string, bool> flipped;
    for (size_t index = 0; index < items.size(); ++index) {
        JudgeRow row{.item = items[index]};
        // A call without prepared answers still gets a row, with both sides empty, and a single
        // answer fills only A. verify() does not pass while such a row exists.
        if (auto found = results.answers.find(row.item.id); found != results.answers.end()) {
            if (!found->second.empty()) row.a = found->second[0];
            if (found->second.size() >= 2) row.b = found->second[1];
        }
        for (const auto& field : fields) {
            const JSONValue* a = judgeLabelOf(row.a, field.name);
            const JSONValue* b = judgeLabelOf(row.b, field.name);
            // An absent label is compared as an empty JSON value: absent on both sides counts as
            // agreement, while absent on one side against a real value is a disagreement.
            if ((a ? *a : JSONValue()) != (b ? *b : JSONValue())) row.disagree.push_back(field.title);
        }
        flipped[row.item.id] = drawn[index];
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const JudgeRow& left, const JudgeRow& right) {
        // With calls c1 (agreed), c3 and c2 (both disagreed), the order becomes c2, c3, c1. Ids
        // compare as strings, so "c10" comes before "c2".
        if (left.disagree.empty() != right.disagree.empty()) return !left.disagree.empty();
        return left.item.id < right.item.id;
    });

    // The titles and the count must be read here, because the rows are moved away below.
    const std::string detail =
        (rows.empty() || !rows.front().a ? std::string() : rows.front().a->engineTitle) + " · " +
        (rows.empty() || !rows.front().b ? std::string() : rows.front().b->engineTitle);
    const size_t count = rows.size();
    // Merges by call id and keeps entries of other calls. The shown order is set before the rows,
    // so a reader who sees the new rows can already find it.
    flipped_.update([&](std::map<std::string, bool>& current) {
        for (const auto& [call, flip] : flipped)
            current[call] = flip;
    });
    rows_.set(std::move(rows));
    state().record(
        quarn::EngineLabel{"judge.prep", "미리 만든 판정", detail, quarn::EngineLabel::Kind::ollama},
        "판정 " + std::to_string(count) + "건 불러오기", quarn::Usage{});
}

// Writes a label for every choice field and a blind code for every row, which is what isJudged()
// asks for, so the judging step has nothing left to wait for.
void JudgeRun::autoJudge() {
    const auto rows = rows_.get();
    const auto fields = choiceFields();
    const auto flipped = flipped_.get();
    for (const auto& row : rows) {
        LabelMap labels;
        int hitsA = 0;
        int hitsB = 0;
        for (const auto& field : fields) {
            // Stays an empty JSON value when neither the truth nor A has the field. It is stored
            // all the same, so the call counts as complete, but it gives neither side a hit.
            JSONValue label;
            const JSONValue* truth = row.item.truth ? row.item.truth->get(field.name) : nullptr;
            if (truth) {
                label = *truth;
            } else if (const JSONValue* a = judgeLabelOf(row.a, field.name)) {
                // With A's own label as the reference, A scores a hit on this field and B does so
                // only by agreeing with A.
                label = *a;
            }
            if (judgeMatches(row.a, field.name, label)) ++hitsA;
            if (judgeMatches(row.b, field.name, label)) ++hitsB;
            labels[field.name] = std::move(label);
        }
        human_.update([&](auto& human) { human[row.item.id] = labels; });
        auto flip = flipped.find(row.item.id);
        const bool isFlipped = flip != flipped.end() && flip->second;
        int code = aboutSame;
        // Turns the better answer into its shown position. With 3 hits for A, 2 for B and B shown
        // first, both sides of the comparison are true and the code is secondBetter, which
        // blindTally counts for A again.
        if (hitsA != hitsB) code = (hitsA > hitsB) == isFlipped ? secondBetter : firstBetter;
        setBlind(row.item.id, code);
    }
}

void JudgeRun::setLabel(const std::string& call, const FieldSpec& field, int option) {
    if (!takesJudgement()) return;
    JSONValue value;
    if (field.type == FieldSpec::FieldType::boolean) {
        value = JSONValue(option == 1);
    } else {
        const auto options = field.options.value_or(std::vector<std::string>{});
        // Options count from 1, so the range is checked before the subtraction. Returning here
        // also avoids creating an empty entry for the call in the sheet.
        if (option < 1 || static_cast<size_t>(option) > options.size()) return;
        value = JSONValue(options[static_cast<size_t>(option - 1)]);
    }
    human_.update([&](auto& human) { human[call][field.name] = std::move(value); });
}

std::vector<FieldSpec> JudgeRun::choiceFields() const {
    std::vector<FieldSpec> fields;
    for (const auto& field : config_.fields) {
        if (isChoiceField(field)) fields.push_back(field);
    }
    return fields;
}

// Each score is matches divided by labelled calls: 3 matches among 4 labelled calls give 0.75. A
// row that lacks an engine's answer stays in the divisor and so counts as a miss for that engine.
std::vector<FieldScore> JudgeRun::fieldScores() const {
    const auto rows = rows_.get();
    const auto human = human_.get();
    std::vector<FieldScore> scores;
    for (const auto& field : choiceFields()) {
        int labelled = 0;
        int matchA = 0;
        int matchB = 0;
        for (const auto& row : rows) {
            auto call = human.find(row.item.id);
            if (call == human.end()) continue;
            auto label = call->second.find(field.name);
            if (label == call->second.end()) continue;
            ++labelled;
            if (judgeMatches(row.a, field.name, label->second)) ++matchA;
            if (judgeMatches(row.b, field.name, label->second)) ++matchB;
        }
        // Skipping an unlabelled field avoids a division by zero and keeps it from pulling down
        // the means.
        if (labelled == 0) continue;
        scores.push_back(FieldScore{.field = field.name,
                                    .title = field.title,
                                    .a = static_cast<double>(matchA) / labelled,
                                    .b = static_cast<double>(matchB) / labelled});
    }
    return scores;
}

// Fields weigh the same however many calls were labelled: 1.0 from one call and 0.5 from ten
// average to 0.75.
double JudgeRun::accuracyA() const {
    const auto scores = fieldScores();
    if (scores.empty()) return 0;
    double sum = 0;
    for (const auto& score : scores)
        sum += score.a;
    return sum / static_cast<double>(scores.size());
}

double JudgeRun::accuracyB() const {
    const auto scores = fieldScores();
    if (scores.empty()) return 0;
    double sum = 0;
    for (const auto& score : scores)
        sum += score.b;
    return sum / static_cast<double>(scores.size());
}

// Turns shown positions back into engines. When B was shown first, firstBetter counts for B and
// secondBetter for A; a call without a recorded order is read as A first. Calls without a blind
// choice are left out of all four counts.
BlindTally JudgeRun::blindTally() const {
    const auto rows = rows_.get();
    const auto blind = blind_.get();
    const auto flipped = flipped_.get();
    BlindTally tally;
    for (const auto& row : rows) {
        auto code = blind.find(row.item.id);
        if (code == blind.end()) continue;
        auto flip = flipped.find(row.item.id);
        const bool isFlipped = flip != flipped.end() && flip->second;
        switch (code->second) {
        case firstBetter:
            ++(isFlipped ? tally.bBetter : tally.aBetter);
            break;
        case secondBetter:
            ++(isFlipped ? tally.aBetter : tally.bBetter);
            break;
        case aboutSame:
            ++tally.same;
            break;
        default:
            ++tally.bothWrong;
        }
    }
    return tally;
}

JudgeProgress JudgeRun::progress() const {
    const auto rows = rows_.get();
    const auto human = human_.get();
    const auto fields = choiceFields();
    JudgeProgress progress{.calls = static_cast<int>(rows.size())};
    int started = 0;
    for (const auto& row : rows) {
        auto call = human.find(row.item.id);
        if (call == human.end()) continue;
        int labelled = 0;
        for (const auto& field : fields) {
            if (call->second.contains(field.name)) ++labelled;
        }
        progress.cells += labelled;
        if (labelled == static_cast<int>(fields.size())) ++progress.complete;
        if (!call->second.empty()) ++started;
    }
    // Started calls include the complete ones: 5 started with 3 complete leave 2 partial.
    progress.partial = started - progress.complete;
    return progress;
}

// A call without an entry in the sheet is incomplete even if no choice fields are configured.
bool JudgeRun::isComplete(const std::string& call) const {
    const auto human = human_.get();
    auto found = human.find(call);
    if (found == human.end()) return false;
    for (const auto& field : choiceFields()) {
        if (!found->second.contains(field.name)) return false;
    }
    return true;
}

std::pair<std::string, std::string> JudgeRun::names(const JudgeRow* row) {
    std::string a = row && row->a ? row->a->engineTitle : std::string("A");
    std::string b = row && row->b ? row->b->engineTitle : std::string("B");
    if (a == b) return {a + " (A)", b + " (B)"};
    return {a, b};
}

std::string JudgeRun::nameA() const {
    // The local copy keeps the row alive while names() reads it through the pointer.
    const auto rows = rows_.get();
    return names(rows.empty() ? nullptr : &rows.front()).first;
}

std::string JudgeRun::nameB() const {
    const auto rows = rows_.get();
    return names(rows.empty() ? nullptr : &rows.front()).second;
}

// The column names come from the first row alone and stand for the whole table. The helpers read
// the sheet separately, so the figures belong together only while it does not change, which is why
// the sheet closes before the report step.
std::string JudgeRun::reportText() const {
    const auto rows = rows_.get();
    const auto disagreements =
        std::count_if(rows.begin(), rows.end(), [](const JudgeRow& row) { return !row.disagree.empty(); });
    const std::string a = nameA();
    const std::string b = nameB();
    const BlindTally tally = blindTally();
    std::string text = "# AI 판정 결과\n\n" + progress().line() + " · 엇갈린 통화 " +
                       std::to_string(disagreements) + "건\n\n| 항목 | " + a + " | " + b +
                       " |\n|---|---|---|\n";
    for (const auto& score : fieldScores())
        text += "| " + score.title + " | " + judgePercent(score.a) + " | " + judgePercent(score.b) + " |\n";
    text += "\n블라인드 비교: " + a + " " + std::to_string(tally.aBetter) + " · " + b + " " +
            std::to_string(tally.bBetter) + " · 비슷 " + std::to_string(tally.same) + " · 둘 다 틀림 " +
            std::to_string(tally.bothWrong) + "\n\n이 판정이 우리 병원 전화의 정답지가 됩니다.\n";
    return text;
}

void JudgeRun::writeReport() {
    state().save(reportText(), reportName);
}

bool JudgeRun::takesJudgement() const {
    // The report is written from the sheet the judging step ended with; a judgement after it would show on
    // the screen and never in the file.
    return state().stepCount() <= judgingStep || !state().statusOf(judgingStep).isDone();
}

// True for an empty list of rows, so the judging step checks for rows before it relies on this.
bool JudgeRun::isJudged() const {
    const auto rows = rows_.get();
    const auto blind = blind_.get();
    return std::all_of(rows.begin(), rows.end(),
                       [&](const JudgeRow& row) { return isComplete(row.id()) && blind.contains(row.id()); });
}

// Refused before the step runs and after it ends, so a press at another time cannot set the flag.
bool JudgeRun::finishJudging() {
    if (state().stepCount() <= judgingStep || state().statusOf(judgingStep).kind != StepStatus::Kind::running)
        return false;
    judgingDone_ = true;
    return true;
}

std::optional<std::string> JudgeRun::awaitedJudging() const {
    if (judgingDone_ || isJudged()) return std::nullopt;
    return std::string(awaitedJudgement);
}

void JudgeRun::perform(int step) {
    switch (step) {
    case 0:
        loadPrepared();
        break;
    case judgingStep:
        // What was said during an earlier attempt ends no later one.
        judgingDone_ = false;
        // Without this check an empty set would count as fully judged and the step would end at
        // once.
        if (rows_.get().empty()) throw quarn::QuarnError("판정할 통화가 없어요");
        // Has to run before the wait, which then finds every call judged.
        if (context_.pace == Pace::fast) autoJudge();
        awaitPerson(
            context_.pace, [this] { return awaitedJudging(); },
            "판정은 발표자가 화면에서 골라야 해요 — 데모 창에서 고르세요");
        break;
    case 2:
        writeReport();
        break;
    default:
        break;
    }
}

// Passing needs rows, both answers on each of them and at least one labelled choice field. How
// well the engines did is only reported: an accuracy of 0 does not fail the run.
Verdict JudgeRun::verify() const {
    const auto rows = rows_.get();
    const std::string a = nameA();
    const std::string b = nameB();
    const bool everyRowHasBoth =
        std::all_of(rows.begin(), rows.end(), [](const JudgeRow& row) { return row.a && row.b; });
    const auto disagreements =
        std::count_if(rows.begin(), rows.end(), [](const JudgeRow& row) { return !row.disagree.empty(); });
    const BlindTally tally = blindTally();
    Verdict verdict;
    verdict.passed = !rows.empty() && everyRowHasBoth && !fieldScores().empty();
    verdict.lines = {
        "통화 " + std::to_string(rows.size()) + "건 · 엇갈림 " + std::to_string(disagreements) + "건",
        "정답지와 일치: " + a + " " + judgePercent(accuracyA()) + " · " + b + " " + judgePercent(accuracyB()),
        "블라인드: " + a + " " + std::to_string(tally.aBetter) + " · " + b + " " +
            std::to_string(tally.bBetter) + " · 비슷 " + std::to_string(tally.same) + " · 둘 다 틀림 " +
            std::to_string(tally.bothWrong),
    };
    return verdict;
}

} // namespace vel
