/*
 * Holds the display rules of a document question-answering screen: which cards and buttons are
 * available for given step statuses, and the texts with their counts. Sample mode and document
 * mode have separate card rules, both driven by the statuses of the searching and answering steps.
 * In document mode the visibility of the current card also decides whether a past turn is drawn
 * large, so it has to be worked out first and passed on. Everything is computed from the
 * arguments, without stored state.
 */
#include "Dravik/Model/Screens/RagLook.h"

#include <algorithm>
#include <cmath>

#include "QuarnSupport/Format.h"
#include "VelCore/Run/Graphemes.h"

namespace dravik::RagLook {

std::string sampleTitle(const std::optional<vel::Corpus>& corpus) {
    return corpus ? corpus->title : "샘플";
}

size_t sampleCount(const std::optional<vel::Corpus>& corpus) {
    return corpus ? corpus->docs.size() : 0;
}

bool askAllowed(bool stepRunning, bool indexing, std::string_view question) {
    if (stepRunning || indexing) return false;
    // Only spaces and tabs count as blank here; a line break is a character of the question.
    return question.find_first_not_of(" \t") != std::string_view::npos;
}

bool returnAsks(bool stepRunning, bool indexing) {
    return !stepRunning && !indexing;
}

bool answerCardShown(std::string_view answer, const vel::StepStatus& answering) {
    return !answer.empty() || answering.kind == vel::StepStatus::Kind::running;
}

// A failed search with answering still waiting matches no case, so the card goes away.
bool currentCardShown(const vel::StepStatus& searching, const vel::StepStatus& answering) {
    using Kind = vel::StepStatus::Kind;
    // The evidence found stays up until its answer is written, and when the writing failed: a done step's
    // result stays.
    return searching.kind == Kind::running || answering.kind == Kind::running ||
           (searching.kind == Kind::done &&
            (answering.kind == Kind::waiting || answering.kind == Kind::failed));
}

// These two conditions also open currentCardShown, so the card is up whenever this holds. Whether
// anything has been written yet is not tested here and is left to the caller.
bool stillSearching(const vel::StepStatus& searching, const vel::StepStatus& answering) {
    return searching.kind == vel::StepStatus::Kind::running ||
           answering.kind == vel::StepStatus::Kind::running;
}

SampleArea sampleArea(size_t hits, std::string_view answer) {
    // Hits outrank the answer: passages show with or without one. Without hits, an existing answer
    // suppresses the start hint.
    if (hits > 0) return SampleArea::passages;
    return answer.empty() ? SampleArea::hint : SampleArea::nothing;
}

std::string hintText(bool documentMode, size_t userDocuments) {
    if (!documentMode) return "질문을 고르고 [시작]을 누르세요";
    if (userDocuments == 0) {
        return "질문을 고르고 [시작]을 누르면 샘플 규정에서 찾습니다.\n고객 문서로 하려면 위에 끌어다 놓거나 "
               "[파일 관리자에서 고르기…]를 누르세요";
    }
    return "질문을 고르고 [시작]을 누르면 넣은 문서 " + std::to_string(userDocuments) + "개에서 찾습니다";
}

std::string sampleSubtitle(size_t count) {
    return "샘플 · 문서 " + std::to_string(count) + "개";
}

std::string documentSubtitle(const vel::Corpus::Doc& doc) {
    // Counts graphemes rather than bytes, since a single Korean syllable takes three bytes in
    // UTF-8 and would inflate the figure.
    return doc.kind + " · " + quarn::Format::grouped(static_cast<int64_t>(vel::graphemes(doc.text).size())) +
           "자";
}

std::string moreDocuments(size_t count) {
    // The early return also keeps the unsigned subtraction below from wrapping. With a limit of 8,
    // 8 documents give an empty text and 20 give "외 12개".
    if (count <= sourceGridLimit) return {};
    return "외 " + std::to_string(count - sourceGridLimit) + "개";
}

// The first match wins: work under way, then a drag held over the zone, then the last drop's
// problem, then the invitation. A new drag therefore hides an old problem while it hovers.
std::string dropLabel(bool indexing, bool targeted, bool hasDocuments, const std::string& problem) {
    if (indexing) return "이 컴퓨터 안에서 색인하는 중…";
    if (targeted) return hasDocuments ? "놓으면 이 문서를 더합니다" : "놓으면 샘플 대신 이 문서에 묻습니다";
    if (!problem.empty()) return problem;
    if (!hasDocuments)
        return "고객 문서나 폴더를 여기에 끌어다 놓으세요 (txt·md·pdf·docx·rtf, 여러 개도 됩니다)";
    return "더 넣을 문서나 폴더를 여기에 끌어다 놓으세요";
}

std::string pickerLabel(bool hasDocuments) {
    return hasDocuments ? "파일 관리자에서 더 고르기…" : "파일 관리자에서 고르기…";
}

bool sourceTakesDrops(bool indexing, bool stepRunning) {
    return !indexing && !stepRunning;
}

bool backAllowed(bool stepRunning) {
    return !stepRunning;
}

std::string leftOutLine(const vel::LeftOutFile& file) {
    return file.name + " — " + file.reason;
}

std::optional<size_t> latestTurn(size_t turns, bool currentCardShown) {
    // Zero turns must leave here, because the unsigned subtraction below would wrap. Three turns
    // give index 2.
    if (currentCardShown || turns == 0) return std::nullopt;
    return turns - 1;
}

std::string passageTitle(size_t position, std::string_view title) {
    return "[" + std::to_string(position) + "] " + std::string(title);
}

double scoreFill(float score) {
    // NaN fails every ordering comparison, so it is handled apart instead of relying on the
    // argument order of std::max. Scores above 1 pass through unchanged.
    if (std::isnan(score)) return 0;
    return std::max(0.0, static_cast<double>(score));
}

std::string sourcesTitle(size_t hits) {
    return "찾은 근거 " + std::to_string(hits) + "개";
}

std::string writingLine(std::string_view writing, double seconds) {
    // Converting NaN or an infinity to an integer is undefined, so both become 0, as do negative
    // times. The cast drops the fraction: 2.9 reads as 2 seconds.
    const auto whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    return std::string(writing) + "… " + std::to_string(whole) + "초";
}

size_t examCount(const std::optional<vel::Corpus>& corpus, const std::vector<vel::RagEval>& evals) {
    // Once results exist, their number is used even if it differs from the corpus's, so the count
    // matches what was tested.
    if (!evals.empty()) return evals.size();
    return corpus ? corpus->evals.size() : 0;
}

std::string examTitle(size_t count) {
    return "질문 " + std::to_string(count) + "개로 시험";
}

std::string examIntro(size_t count) {
    return "질문 하나를 맞힌 것만으로는 우연일 수 있습니다. 그래서 마지막 단계에서 질문 " +
           std::to_string(count) + "개로 시험합니다.";
}

std::vector<std::string> examSteps(size_t count) {
    // The same number goes into the first two lines, so they cannot disagree.
    const std::string n = std::to_string(count);
    return {"실제로 물을 법한 질문 " + n +
                "개를 준비했습니다. 질문마다 답이 들어 있는 자료를 사람이 미리 정해 두었습니다.",
            "AI가 " + n + "개를 한꺼번에 찾아봅니다.",
            "AI가 찾아온 자료가 사람이 정해 둔 정답과 같은지 채점합니다."};
}

std::string examRunning(size_t count) {
    return "AI가 질문 " + std::to_string(count) + "개를 찾아보는 중…";
}

std::string examOutOf(size_t count) {
    return "/ " + std::to_string(count) + " 맞힘";
}

SystemColor examScoreColor(const std::vector<vel::RagEval>& evals) {
    // The size is cast to int to match the signed count it is compared with. One question missed
    // out of five is enough for orange.
    const bool everyFound = vel::RagEvals::withinTopFour(evals) == static_cast<int>(evals.size());
    return everyFound ? SystemColor::green : SystemColor::orange;
}

} // namespace dravik::RagLook
