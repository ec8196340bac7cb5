#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dravik/Model/Visual/SymbolNames.h"
#include "VelCore/Catalog/Corpus.h"
#include "VelCore/Flows/RagFlow.h"
#include "VelCore/Run/StepStatus.h"

namespace dravik {

// The document question-answering screen's rules and texts, from what its run holds. Any thread.
namespace RagLook {

// The sample's name and document count on the source card ("샘플" and 0 without a corpus).
std::string sampleTitle(const std::optional<vel::Corpus>& corpus);
size_t sampleCount(const std::optional<vel::Corpus>& corpus);

// The ask button: no step running, no indexing, and a question that is more than spaces and tabs.
bool askAllowed(bool stepRunning, bool indexing, std::string_view question);
// Return in the question field asks a blank question too (the run then says what is missing), but never
// while a step runs or documents are being indexed: that would start a second search under the first.
bool returnAsks(bool stepRunning, bool indexing);

// Sample mode: the answer card shows once step 1 runs or there is an answer.
bool answerCardShown(std::string_view answer, const vel::StepStatus& answering);
// Document mode: the current question's card shows while step 0 or step 1 runs, and with the evidence
// found after step 0 until step 1 has written its answer (also when writing it failed).
bool currentCardShown(const vel::StepStatus& searching, const vel::StepStatus& answering);
// Document mode: the card's "finding paragraphs" row may show (a step runs and nothing is written yet).
bool stillSearching(const vel::StepStatus& searching, const vel::StepStatus& answering);

// What the sample area shows below the answer card.
enum class SampleArea { passages, hint, nothing };
SampleArea sampleArea(size_t hits, std::string_view answer);

// The start hint of each mode.
std::string hintText(bool documentMode, size_t userDocuments);

// A passage row: "[n] title" and the bar's fill out of 1 (floored at 0); its score reads as similarityText.
std::string passageTitle(size_t position, std::string_view title);
double scoreFill(float score);
// The open sources block's heading: "찾은 근거 4개".
std::string sourcesTitle(size_t hits);

// The writing row: the progress text and the whole seconds since it last changed.
std::string writingLine(std::string_view writing, double seconds);

// The source card of document mode.
// Documents the grid shows; the rest are counted below it.
inline constexpr size_t sourceGridLimit = 8;
// "샘플 · 문서 12개".
std::string sampleSubtitle(size_t count);
// "MD · 1,234자": the kind and the document's characters, grouped.
std::string documentSubtitle(const vel::Corpus::Doc& doc);
// "외 12개" for the documents beyond the grid; empty when the grid shows them all.
std::string moreDocuments(size_t count);
// The drop zone's hint; `problem` (why the last drop added nothing) when there is one and nothing is
// under way.
std::string dropLabel(bool indexing, bool targeted, bool hasDocuments, const std::string& problem = {});
// The file-manager button.
std::string pickerLabel(bool hasDocuments);
inline constexpr std::string_view pickerMessage = "고객 문서나 폴더를 고르세요 (txt · md · pdf · docx · rtf)";
// The file types the documents are read from, as the dialog's filter.
inline constexpr std::string_view pickerFilter = "문서 (*.txt *.md *.csv *.pdf *.docx *.doc *.rtf *.html)";
// Drops and the file-manager button wait while the source is being indexed or a step runs.
bool sourceTakesDrops(bool indexing, bool stepRunning);
// The way back to the sample waits only for a running step: a drop under way gives way to it.
bool backAllowed(bool stepRunning);
// A line of the drop zone for a file the last drop left out: "표.xlsx — 읽을 수 있는 형식이 아니에요 (…)".
std::string leftOutLine(const vel::LeftOutFile& file);

// Document mode's history: the turn drawn large with its sources open (the newest), none while the
// current question's card shows.
std::optional<size_t> latestTurn(size_t turns, bool currentCardShown);

// The exam panel.
// Test questions: the results' number once there are results, else the corpus's.
size_t examCount(const std::optional<vel::Corpus>& corpus, const std::vector<vel::RagEval>& evals);
std::string examTitle(size_t count);
std::string examIntro(size_t count);
// The three numbered lines of the explanation.
std::vector<std::string> examSteps(size_t count);
std::string examRunning(size_t count);
std::string examOutOf(size_t count);
// Green when every question found its document, orange otherwise.
SystemColor examScoreColor(const std::vector<vel::RagEval>& evals);
inline constexpr std::string_view examRowHint = "질문을 누르면 왼쪽에서 그 질문의 AI 답을 볼 수 있습니다.";

} // namespace RagLook

} // namespace dravik
