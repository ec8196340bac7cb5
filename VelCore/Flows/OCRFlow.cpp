/*
 * Reads a chosen sample page or a dropped picture into text and tables, scores the tables against
 * known rows, and answers a question from what was read. Each step hands over through the
 * observables: reading fills document_ and then the score, asking needs document_ and produces a
 * streamed answer, a Markdown report and one CSV per table. A changed picture goes through
 * sampleChanged, which empties those results so that none outlives the picture it came from.
 * verify looks only at what the observables hold, so it works equally on a finished run and on a
 * state put in by adopt.
 */
#include "VelCore/Flows/OCRFlow.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/TextEngine.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/DocParsers.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/MarkdownText.h"
#include "VelCore/Run/SampleLoader.h"
#include "VelCore/Run/StreamGate.h"

namespace vel {

namespace {

// A question about the document: "28472000" alone answers it.
constexpr quarn::AnswerText::Asked documentAnswer = quarn::AnswerText::Asked::answer;

// The characters of `text` that carry a numeric value ("12,000원" → "12000").
std::string numericCharacters(std::string_view text) {
    // U8_NEXT moves index past one whole UTF-8 character and gives a negative scalar for malformed
    // bytes, which are dropped. The length is capped because ICU counts in int32_t. The
    // character's own bytes are copied, not a converted value.
    std::string kept;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    for (int32_t index = 0; index < length;) {
        const int32_t start = index;
        UChar32 scalar = 0;
        U8_NEXT(bytes, index, length, scalar);
        if (scalar >= 0 && u_getNumericValue(scalar) != U_NO_NUMERIC_VALUE)
            kept.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(index - start)));
    }
    return kept;
}

// The separator goes between parts only, so an empty list gives an empty string. Empty parts keep
// their place: {"a", "", "b"} with "," gives "a,,b", which holds table columns in position.
std::string ocrJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

// Every cell is quoted, so commas and line breaks inside it cannot split the row. An inner quote
// is doubled: the cell 5" becomes "5""".
std::string csvCell(std::string_view cell) {
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

// The base is built first, which is why state().queue() can already be used by the observables.
// The question starts empty here because its suggestion depends on scans_, which is loaded in the
// body.
OCRRun::OCRRun(const Scenario& scenario, OCRConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      selected_(0, state().queue()), custom_(nullptr, state().queue()),
      document_(std::nullopt, state().queue()), question_(std::string(), state().queue()),
      answer_(std::string(), state().queue()), tableAccuracy_(std::nullopt, state().queue()) {
    try {
        scans_ = loadSample<ScanSet>(config_.sampleSet, ScanSet::fileName);
    } catch (...) {
        // Without the sample set the run still reads a picture the presenter drops.
    }
    // Must follow the loading of scans_: the suggestions depend on the chosen page's name.
    const auto suggested = suggestions();
    question_.set(suggested.empty() ? std::string() : suggested.front());
}

std::vector<ScanSet::Page> OCRRun::pages() const {
    return scans_ ? scans_->pages : std::vector<ScanSet::Page>{};
}

// A dropped picture wins over the selected page and has no name. The index is checked because
// setSelected accepts any number. A file "a/b.png" gives "b".
std::optional<std::string> OCRRun::sampleName() const {
    if (custom_.get()) return std::nullopt;
    const int64_t index = selected_.get();
    if (!scans_ || index < 0 || index >= static_cast<int64_t>(scans_->pages.size())) return std::nullopt;
    return std::filesystem::path(scans_->pages[static_cast<size_t>(index)].file).stem().string();
}

std::vector<std::string> OCRRun::suggestions() const {
    return config_.questionsFor(sampleName());
}

// Looks at the selected page only and ignores a dropped picture, so image() has to check custom_
// first.
std::optional<std::filesystem::path> OCRRun::selectedImageURL() const {
    const int64_t index = selected_.get();
    if (!scans_ || index < 0 || index >= static_cast<int64_t>(scans_->pages.size())) return std::nullopt;
    const std::string& file = scans_->pages[static_cast<size_t>(index)].file;
    return SampleFiles::location(config_.sampleSet, file);
}

// Throws when there is neither a dropped picture nor a valid page, which makes the reading step
// fail with that message.
quarn::Image OCRRun::image() const {
    if (auto picture = custom_.get()) return *picture;
    const auto url = selectedImageURL();
    if (!url) throw quarn::QuarnError(std::string(noSample));
    return quarn::OCREngine::loadImage(*url);
}

void OCRRun::setSelected(int64_t index) {
    if (selected_.setIfChanged(index)) sampleChanged();
}

void OCRRun::setCustom(std::shared_ptr<const quarn::Image> image) {
    if (custom_.setIfChanged(std::move(image))) sampleChanged();
}

void OCRRun::setQuestion(std::string text) {
    question_.setIfChanged(std::move(text));
}

// Runs after the new index or picture is stored, since suggestions() reads both. A question typed
// by the user is replaced by the first suggestion, or emptied when there is none. Step 1 is the
// first one that depends on the picture, hence the argument to invalidate.
void OCRRun::sampleChanged() {
    const auto suggested = suggestions();
    question_.setIfChanged(suggested.empty() ? std::string() : suggested.front());
    document_.setIfChanged(std::nullopt);
    answer_.setIfChanged(std::string());
    tableAccuracy_.setIfChanged(std::nullopt);
    state().invalidate(1);
}

void OCRRun::perform(int step) {
    switch (step) {
    case 0:
        document_.setIfChanged(std::nullopt);
        answer_.setIfChanged(std::string());
        return;
    case 1: {
        const quarn::Image picture = image();
        quarn::OCRDocument read = quarn::OCREngine::recognizeDocument(picture);
        // Counted before read is moved into document_ below.
        const size_t tables = read.tables.size();
        quarn::Usage usage;
        usage.totalSeconds = read.seconds;
        document_.setIfChanged(std::move(read));
        state().record(quarn::EngineLabel::vision(), "문서 인식 (표 " + std::to_string(tables) + "개)",
                       usage);
        // Comes after document_ is set, because measureTable takes the tables from there.
        measureTable();
        return;
    }
    case 2:
        ask();
        return;
    default:
        return;
    }
}

// Needs the document left by step 1 and throws without it. The report and CSV files are written
// only after the engine has answered, so a failed answer leaves no files from this call.
void OCRRun::ask() {
    const auto document = document_.get();
    if (!document) throw quarn::QuarnError("질문할 문서가 없다 — 먼저 문서를 읽으세요");
    std::vector<std::string> tableTexts;
    for (const auto& table : document->tables) {
        // Each table becomes plain text with " | " between cells and one line per row; a blank
        // line separates tables in the prompt.
        std::vector<std::string> rows;
        for (const auto& row : table.rows)
            rows.push_back(ocrJoined(row, " | "));
        tableTexts.push_back(ocrJoined(rows, "\n"));
    }
    const std::string question = question_.get();
    const std::string prompt =
        "문서:\n" + document->text() + "\n\n표:\n" + ocrJoined(tableTexts, "\n\n") + "\n\n질문: " + question;
    quarn::TextRequest request =
        quarn::TextRequest::fromPrompt(std::string(systemText), prompt, {}, 0.2, std::nullopt);
    request.asked = documentAnswer;
    if (!context_.hub) throw quarn::QuarnError("언어 모델을 쓸 수 없다");
    // Chosen after the request is complete, since the hub is given the request as well as the
    // role.
    const auto engine = context_.hub->engine(EngineRole::fast, request);

    // Pieces reach `answer` on the main queue while the run lives; none lands after the final text.
    auto gate = std::make_shared<StreamGate>();
    // Queued pieces hold the run weakly: a piece that arrives after the run is gone finds nothing
    // to lock and is dropped.
    std::weak_ptr<DemoRun> weak = weak_from_this();
    quarn::MainQueue& queue = state().queue();
    std::pair<std::string, quarn::Usage> reply;
    try {
        reply = engine->respond(request, [weak, gate, &queue](const std::string& soFar) {
            // soFar is copied into the posted closure because it is used later, on the queue. It
            // holds the whole text so far, so each piece replaces the answer and is not appended.
            queue.post([weak, gate, soFar] {
                gate->pass([&] {
                    if (auto run = std::static_pointer_cast<OCRRun>(weak.lock()))
                        run->answer_.setIfChanged(soFar);
                });
            });
        });
    } catch (...) {
        // A failed answer is no answer: what streamed is taken back.
        gate->close([this] { answer_.setIfChanged(std::string()); });
        // Passed on so that the step fails; nothing is recorded or saved for this question.
        throw;
    }
    auto& [text, usage] = reply;
    gate->close([this, &text = text] { answer_.setIfChanged(text); });
    state().record(engine->label(), "문서에 질문", usage);

    std::string markdown = "# 문서 인식\n\n" + ocrJoined(document->paragraphs, "\n\n");
    for (size_t index = 0; index < document->tables.size(); ++index) {
        const auto& rows = document->tables[index].rows;
        std::vector<std::string> lines;
        for (size_t row = 0; row < rows.size(); ++row)
            lines.push_back(markdownRow(row, rows[row]));
        markdown += "\n\n## 표 " + std::to_string(index + 1) + "\n\n" + ocrJoined(lines, "\n");
        // Tables are numbered from 1 in both the heading and the file name, so index 0 becomes
        // "표-1.csv".
        const std::filesystem::path file =
            state().outputFolder() / ("표-" + std::to_string(index + 1) + ".csv");
        quarn::writeAtomically(file, csv(rows));
        state().addOutput(file);
    }
    markdown += "\n\n## " + markdownCell(question) + "\n\n" + markdownContent(text) + "\n";
    state().save(markdown, resultFile);
}

// Leaves the selection, the question and the step states as they are. An absent value in results
// clears the matching field.
void OCRRun::adopt(Results results) {
    document_.setIfChanged(std::move(results.document));
    tableAccuracy_.setIfChanged(results.tableAccuracy);
    answer_.setIfChanged(std::move(results.answer));
}

// Row 0 is the header and brings the delimiter line Markdown needs to see a table: {"a", "b"}
// gives "| a | b |" followed by "|---|---|". Other rows are a single line.
std::string OCRRun::markdownRow(size_t index, const std::vector<std::string>& cells) {
    std::string line = "| " + ocrJoined(cells, " | ") + " |";
    if (index == 0) {
        line += "\n|";
        for (size_t cell = 0; cell < cells.size(); ++cell)
            line += cell == 0 ? "---" : "|---";
        line += "|";
    }
    return line;
}

// Rows may differ in length; no padding is added. There is no line break after the last row, and
// an empty table gives an empty string.
std::string OCRRun::csv(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::vector<std::string> cells;
        for (const auto& cell : row)
            cells.push_back(csvCell(cell));
        lines.push_back(ocrJoined(cells, ","));
    }
    return ocrJoined(lines, "\n");
}

// One matching cell is enough, whichever column it is in. A row without cells scores 0.
double OCRRun::itemScore(const std::vector<std::string>& cells, const DocRow& truth) {
    const std::string item = truth.text("item");
    double best = 0;
    for (const auto& cell : cells)
        best = std::max(best, DocParsers::similarity(cell, item));
    return best;
}

// A dropped picture has no truth rows to compare with. On each early return the score stays as it
// was; sampleChanged is what clears it.
void OCRRun::measureTable() {
    const auto document = document_.get();
    const int64_t index = selected_.get();
    if (custom_.get() || !document || !scans_ || index < 0 ||
        index >= static_cast<int64_t>(scans_->pages.size()))
        return;
    if (const auto accuracy =
            tableAccuracyOf(document->tables, scans_->pages[static_cast<size_t>(index)].rows))
        tableAccuracy_.setIfChanged(*accuracy);
}

std::optional<double> OCRRun::tableAccuracyOf(const std::vector<quarn::OCRTable>& tables,
                                              const std::vector<DocRow>& truth) {
    // Only the first truth row is asked for "amount"; it stands for the whole page.
    if (truth.empty() || !truth.front().value("amount")) return std::nullopt;

    std::vector<const std::vector<std::string>*> read;
    for (const auto& table : tables) {
        for (const auto& row : table.rows)
            read.push_back(&row);
    }
    // Each truth row can earn 4 points: one for the item and one for each of three numbers.
    int earned = 0;
    for (const auto& expected : truth) {
        // With no rows read, every truth row earns nothing and the result is 0, not absent: the
        // page could be measured and failed.
        if (read.empty()) continue;
        const std::vector<std::string>* candidate = read.front();
        double score = itemScore(*candidate, expected);
        for (size_t row = 1; row < read.size(); ++row) {
            const double rowScore = itemScore(*read[row], expected);
            // Strictly greater, so the earlier row wins a tie.
            if (rowScore > score) {
                candidate = read[row];
                score = rowScore;
            }
        }
        // Without a convincing item the row's numbers are not looked at, so figures from an
        // unrelated row earn nothing.
        if (score < 0.8) continue;
        std::vector<std::string> reduced;
        for (const auto& cell : *candidate)
            reduced.push_back(numericCharacters(cell));
        int hits = 0;
        for (const char* column : {"qty", "price", "amount"}) {
            const auto value = expected.value(column);
            const std::string wanted = std::to_string(value ? value->intValue().value_or(0) : 0);
            // The whole reduced cell must equal the number: "12,000원" becomes "12000" and matches
            // 12000, while "2 x 500" becomes "2500" and does not match 2. Column order plays no
            // part.
            if (std::find(reduced.begin(), reduced.end(), wanted) != reduced.end()) ++hits;
        }
        earned += 1 + hits;
    }
    // Two truth rows, one complete (4) and one with its item and two numbers (3), give 7 / 8 =
    // 0.875. The division is defined because an empty truth returned earlier.
    return static_cast<double>(earned) / (4.0 * static_cast<double>(truth.size()));
}

Verdict OCRRun::verify() const {
    const auto document = document_.get();
    const auto accuracy = tableAccuracy_.get();
    const std::string answer = answer_.get();
    Verdict verdict;
    verdict.lines.push_back("줄 " + std::to_string(document ? document->lines.size() : 0) + " · 문단 " +
                            std::to_string(document ? document->paragraphs.size() : 0) + " · 표 " +
                            std::to_string(document ? document->tables.size() : 0) + " · " +
                            quarn::Format::duration(document ? document->seconds : 0));
    // An empty line is added when there is no score, so the answer is the third line either way.
    verdict.lines.push_back(accuracy ? "표 칸 정답 일치 " + quarn::Format::percent(*accuracy, 1)
                                     : std::string());
    std::string shown;
    const auto characters = graphemes(answer);
    // Cuts at 100 user-perceived characters, not bytes, so no Korean syllable is split. Line
    // breaks become spaces to keep the answer on one line.
    for (size_t index = 0; index < characters.size() && index < 100; ++index)
        shown +=
            characters[index] == "\n" || characters[index] == "\r\n" ? std::string(" ") : characters[index];
    verdict.lines.push_back("Q " + question_.get() + " → " + shown);
    // The environment variable only adds the first table's rows to the output; it does not affect
    // whether the run passes.
    if (std::getenv("VEL_DEBUG") && document && !document->tables.empty()) {
        for (const auto& row : document->tables.front().rows)
            verdict.lines.push_back("   | " + ocrJoined(row, " | "));
    }
    // A page without a score is not held against the run. With five truth rows, one missed cell is
    // 19 / 20 = 0.95 and still passes; two give 0.9 and fail.
    verdict.passed = document && !document->text().empty() &&
                     quarn::AnswerText::isWhole(answer, documentAnswer) && (!accuracy || *accuracy >= 0.95);
    return verdict;
}

} // namespace vel
