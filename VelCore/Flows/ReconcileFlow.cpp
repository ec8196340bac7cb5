/*
 * Reconciles scanned document pages with a list of records: Tesseract reads each page, the main
 * language model reads it again when the parse is not valid, and each row is then paired with a
 * record or sent to review with a reason. The steps hand their results on through the observables:
 * step 0 clears the pages, step 1 fills pages_ in page order and scores the reading, step 2 turns
 * its rows into matches_ and orphans_, and step 3 saves both as Markdown. The order matters,
 * because pairing works on whatever rows pages_ holds and the report on whatever the pairing left.
 * The sample set's printed rows and planted mismatches only score the run and have no influence on
 * a pairing.
 */
#include "VelCore/Flows/ReconcileFlow.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "QuarnAI/Engines/OutputSchema.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Regex.h"
#include "QuarnSupport/Stopwatch.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/DocParsers.h"
#include "VelCore/Flows/PagesAhead.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/SampleLoader.h"

namespace vel {

namespace {

using Clock = std::chrono::steady_clock;

using quarn::secondsSince;

// A page's file must stay inside the sample set's folder.
bool isPlainFileName(std::string_view name) {
    // A slash would lead into another folder, "." and ".." name folders themselves, and a NUL byte
    // would end the path early once it reaches the system as a C string. "page1.png" passes,
    // "../page1.png" does not.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The separator stands only between parts: three parts get two separators, and an empty list gives
// an empty text.
std::string reconcileJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

// Compares by canonical equivalence, so a Hangul syllable stored as one code point equals the same
// syllable stored as separate jamo, which a byte comparison would tell apart.
bool sameText(std::string_view a, std::string_view b) {
    return quarn::Unicode::canonicallyEqual(a, b);
}

// Cuts between the characters that graphemes() yields and not between bytes: a Hangul syllable
// takes three bytes in UTF-8, so a byte cut could leave a broken one. A text of `count` characters
// or fewer comes back unchanged.
std::string firstCharacters(std::string_view text, size_t count) {
    const std::vector<std::string> characters = graphemes(text);
    if (characters.size() <= count) return std::string(text);
    std::string cut;
    for (size_t index = 0; index < count; ++index)
        cut += characters[index];
    return cut;
}

// A total that includes 10% tax is eleven times the tax, so it divides by 11: 100,000 + 10,000 =
// 110,000. Amounts under 11,000 are refused even when they divide, such as 5,500.
bool isInvoiceCandidate(int64_t amount) {
    return amount >= 11'000 && amount % 11 == 0;
}

// "name=value" per column in ascending name order.
std::string debugRow(const DocRow& row) {
    std::vector<std::string> parts;
    for (const auto& [name, value] : row.values)
        parts.push_back(name + "=" + value.text());
    return reconcileJoined(parts, " ");
}

// A single-record answer is the object itself and gives exactly one row, without values if the
// answer is no object. Otherwise the rows come from the "rows" array, and a missing or differently
// typed "rows" gives none.
std::vector<DocRow> rowsOfAnswer(const quarn::JSONValue& answer, bool single) {
    auto rowOf = [](const quarn::JSONValue& element) {
        DocRow row;
        if (const auto* members = element.objectPtr()) row.values = *members;
        return row;
    };
    if (single) return {rowOf(answer)};
    std::vector<DocRow> rows;
    const quarn::JSONValue* list = answer.get("rows");
    if (!list || !list->arrayPtr()) return rows;
    for (const auto& element : *list->arrayPtr())
        rows.push_back(rowOf(element));
    return rows;
}

// The most similar record by the column, the earlier on ties.
std::optional<size_t> mostSimilar(const DocRow& row, const std::vector<DocRow>& records,
                                  const std::vector<size_t>& candidates, std::string_view column) {
    std::optional<size_t> best;
    // Starts below zero so that a candidate with similarity 0 still wins over having no candidate
    // at all.
    double bestSimilarity = -1;
    for (size_t index : candidates) {
        const double similarity = DocParsers::similarity(row.text(column), records[index].text(column));
        if (similarity > bestSimilarity) {
            best = index;
            bestSimilarity = similarity;
        }
    }
    return best;
}

} // namespace

// The switch has no default, so a compiler can warn when a new method lacks a name; the return
// after it covers a value outside the enumeration.
std::string_view methodName(PageRead::Method method) {
    switch (method) {
    case PageRead::Method::waiting:
        return "waiting";
    case PageRead::Method::vision:
        return "vision";
    case PageRead::Method::ai:
        return "ai";
    case PageRead::Method::failed:
        return "failed";
    }
    return "waiting";
}

// Compares against methodName() instead of keeping a second table, so both directions agree. A new
// method has to join this list as well, or its name is not recognized. The match is exact: "AI"
// gives nothing.
std::optional<PageRead::Method> methodNamed(std::string_view raw) {
    for (auto method : {PageRead::Method::waiting, PageRead::Method::vision, PageRead::Method::ai,
                        PageRead::Method::failed}) {
        if (methodName(method) == raw) return method;
    }
    return std::nullopt;
}

// The base class is constructed first, so state() already holds the RunState whose queue the
// observables are given. `config` and `context` are moved from here, which is why the body reads
// config_.
ReconcileRun::ReconcileRun(const Scenario& scenario, ReconcileConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      pages_({}, state().queue()), current_(std::nullopt, state().queue()), matches_({}, state().queue()),
      orphans_({}, state().queue()), readSeconds_(0, state().queue()),
      visionAccuracy_(std::nullopt, state().queue()), finalAccuracy_(std::nullopt, state().queue()),
      falseConfirmations_(0, state().queue()), plantedCaught_(0, state().queue()) {
    try {
        scans_ = loadSample<ScanSet>(config_.sampleSet, ScanSet::fileName);
    } catch (...) {
        // A run made before the samples were prepared fails every step with its own text.
        return;
    }
    const std::filesystem::path folder = AppPaths::samples() / AppPaths::safeName(config_.sampleSet);
    std::vector<PageRead> pages;
    // Keeps the order of the sample set, so an index into pages_ is also the index into
    // scans_->pages. scoreAccuracy(), match() and verify() rely on this to find a page's printed
    // rows.
    for (const auto& page : scans_->pages) {
        PageRead read;
        read.page = page;
        // A refused name leaves the url empty. Nothing fails here; recognize() throws for that
        // page when step 1 comes to it.
        if (isPlainFileName(page.file)) read.url = folder / page.file;
        pages.push_back(std::move(read));
    }
    pages_.set(std::move(pages));
}

int ReconcileRun::confirmedCount() const {
    const auto rows = matches_.get();
    return static_cast<int>(std::count_if(rows.begin(), rows.end(),
                                          [](const MatchRow& row) { return row.status.isConfirmed(); }));
}

// Includes the entry match() adds for a page without rows. The reports subtract from
// readRowCount() instead: with 10 matches, 7 of them confirmed and 1 from an unread page, this
// gives 3, while they show 2 to review and 1 unread page.
int ReconcileRun::reviewCount() const {
    return static_cast<int>(matches_.get().size()) - confirmedCount();
}

// A match without values is taken for a page that gave no rows, so it does not count as a row.
int ReconcileRun::readRowCount() const {
    const auto rows = matches_.get();
    return static_cast<int>(std::count_if(rows.begin(), rows.end(),
                                          [](const MatchRow& row) { return !row.row.values.empty(); }));
}

// Counts matches and not pages, so it is 0 until match() has run.
int ReconcileRun::unreadPageCount() const {
    return static_cast<int>(matches_.get().size()) - readRowCount();
}

// Includes pages whose second reading gave no usable rows, since they keep the method `ai` too.
int ReconcileRun::aiReadPages() const {
    const auto pages = pages_.get();
    return static_cast<int>(std::count_if(pages.begin(), pages.end(), [](const PageRead& page) {
        return page.method == PageRead::Method::ai;
    }));
}

// The index is checked against the list being changed, so one out of range leaves the pages as
// they are.
void ReconcileRun::updatePage(int index, const std::function<void(PageRead&)>& change) {
    pages_.update([&](std::vector<PageRead>& pages) {
        if (index >= 0 && index < static_cast<int>(pages.size())) change(pages[static_cast<size_t>(index)]);
    });
}

void ReconcileRun::perform(int step) {
    // Stops every step when the samples could not be loaded, which lets step 1 dereference scans_
    // below without a check of its own.
    if (!scans_) throw quarn::QuarnError(std::string(noSamples));
    switch (step) {
    case 0:
        // Drops the last pairing together with the rows it was made from, so no old result stands
        // beside pages that are waiting again.
        matches_.set({});
        orphans_.setIfChanged({});
        // Each page keeps its `page` and `url`, because step 1 loads the image from them.
        pages_.update([](std::vector<PageRead>& pages) {
            for (auto& page : pages) {
                page.method = PageRead::Method::waiting;
                page.rows.clear();
                page.visionRows.clear();
            }
        });
        return;
    case 1: {
        // Taken before the recognition tasks start, so readSeconds_ is the elapsed time of the
        // whole step and not the sum of the pages' seconds, which overlap when pages are
        // recognized side by side.
        const auto started = Clock::now();
        // A snapshot: the recognition tasks work on their own copy of this list, while readPage()
        // goes on changing pages_.
        const auto pages = pages_.get();
        const int count = static_cast<int>(pages.size());
        // Tesseract reads the pages ahead on every core; the rest takes them one after another, in order.
        PagesAhead<Recognized> ahead(pages.size(), [pages](size_t index) { return recognize(pages[index]); });
        for (int index = 0; index < count; ++index) {
            // Checked before each page, so a cancelled run stops at the next page at the latest,
            // before that page's parse or model call begins.
            quarn::CancelToken::current().throwIfCancelled();
            // Zero-based, unlike the page numbers in texts and records. After a failure or
            // cancellation it still names the page where reading stopped, since it is cleared only
            // after the last one.
            current_.setIfChanged(index);
            try {
                // Pages are taken in ascending order, so the month that reReadWithAI() puts into a
                // prompt can build on the pages before it.
                readPage(index, ahead.take(static_cast<size_t>(index)));
            } catch (const quarn::CancellationError&) {
                // Passed on unchanged; the handler below would otherwise mark the page as failed
                // and could report a cancelled run as an unreadable page.
                throw;
            } catch (const std::exception& error) {
                // The pages before keep what was read; this one keeps what Tesseract made of it.
                updatePage(index, [&](PageRead& read) {
                    read.method = PageRead::Method::failed;
                    // readPage() stores visionRows before it asks the model, so a failed model
                    // call leaves Tesseract's rows here. A page that failed before parsing has
                    // none after step 0.
                    read.rows = read.visionRows;
                });
                // The new error below puts the page number before the text. Without carrying the
                // flag over, a refusal would turn into an ordinary failure; an exception of
                // another type counts as no refusal.
                const auto* refusal = dynamic_cast<const quarn::QuarnError*>(&error);
                // Ends the step at the first page that fails: the pages after it are not read, and
                // neither the reading time nor the accuracies are updated.
                throw quarn::QuarnError(std::to_string(index + 1) +
                                            "쪽을 읽지 못했어요: " + quarn::QuarnError::describe(error),
                                        refusal && refusal->isRefusal);
            }
        }
        current_.setIfChanged(std::nullopt);
        readSeconds_.setIfChanged(secondsSince(started));
        // Scored after the last page, so the percentages cover the whole set.
        scoreAccuracy(*scans_);
        return;
    }
    case 2:
        match();
        return;
    case 3:
        writeMarkdown();
        return;
    default:
        return;
    }
}

// Works from its argument alone and touches no state of the run, so it can run for several pages
// at once on other threads. Whatever it makes is handed over in the returned value.
ReconcileRun::Recognized ReconcileRun::recognize(const PageRead& page) {
    const auto started = Clock::now();
    // The url is empty when the constructor refused the file name; the error names that file.
    if (page.url.empty()) throw quarn::QuarnError("이미지를 열지 못했다: " + page.page.file);
    Recognized recognized;
    recognized.image = quarn::OCREngine::loadImage(page.url);
    recognized.lines = quarn::OCREngine::recognizeText(recognized.image);
    // Covers loading and recognition. readPage() moves its own start back by this much.
    recognized.seconds = secondsSince(started);
    return recognized;
}

// Recognizes the page on the calling thread, then goes on like step 1. An index out of range or a
// run without samples returns without a word, before the list is indexed.
void ReconcileRun::readPage(int index) {
    const auto pages = pages_.get();
    if (index < 0 || index >= static_cast<int>(pages.size()) || !scans_) return;
    readPage(index, recognize(pages[static_cast<size_t>(index)]));
}

// Parses the recognized lines and accepts a valid result, or passes the page on to the model. The
// start is moved back by the recognition time: 2 s of recognition followed by 0.5 s here counts as
// 2.5 s, while any wait of the finished lines for their turn is left out.
void ReconcileRun::readPage(int index, Recognized recognized) {
    // The page's reading began when its recognition did, on whichever thread that ran.
    const auto started = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(recognized.seconds));
    // Step 1 calls this overload directly, so the checks of the other one do not cover it.
    if (index < 0 || index >= static_cast<int>(pages_.get().size()) || !scans_) return;
    const quarn::Image& image = recognized.image;
    const std::vector<quarn::OCRLine>& lines = recognized.lines;
    const ParsedPage parsed = DocParsers::parse(lines, scans_->templateName);
    // Stored before the parse is judged. It stays Tesseract's own result after the model replaces
    // `rows`, which is what lets scoreAccuracy() compare the two and gives a failed page something
    // to fall back on.
    updatePage(index, [&](PageRead& read) { read.visionRows = parsed.rows; });
    quarn::Usage usage;
    usage.totalSeconds = secondsSince(started);
    // Recorded for valid and invalid parses alike. A page that goes on to the model gets a second
    // record, so the two engines' work stays apart.
    state().record(quarn::EngineLabel::vision(), std::to_string(index + 1) + "쪽 읽기", usage, index + 1);

    if (parsed.valid) {
        // Method, rows and time change in one update, so an observer does not see the method
        // `vision` together with the rows from before.
        updatePage(index, [&](PageRead& read) {
            read.method = PageRead::Method::vision;
            read.rows = parsed.rows;
            read.seconds = secondsSince(started);
        });
        return;
    }
    // Set before the model is asked, so the reason for the second reading is kept even if that
    // reading throws. reReadWithAI() appends to this list.
    updatePage(index, [&](PageRead& read) { read.problems = parsed.problems; });
    reReadWithAI(index, started, image, lines, scans_->templateName, scans_->columns);
}

// Sends the reduced photo, Tesseract's lines and a schema to the main model, then drops
// implausible rows, corrects invoice amounts and stores the rest. Throws when the JPEG cannot be
// made, when there is no hub or when the model call fails; the page's rows are untouched until the
// answer is complete.
void ReconcileRun::reReadWithAI(int index, Clock::time_point started, const quarn::Image& image,
                                const std::vector<quarn::OCRLine>& lines, const std::string& templateName,
                                const std::vector<quarn::FieldSpec>& columns) {
    // These two templates hold one record per sheet, so the answer is the record itself; the
    // others answer with an object holding "rows". Schema, prompt and rowsOfAnswer() must all get
    // the same value, or the answer is unpacked in the wrong shape.
    const bool single = templateName == "receipt" || templateName == "taxInvoice";
    const quarn::OutputSchema schema =
        single ? quarn::FieldSpec::outputSchema(columns, "Record")
               : quarn::OutputSchema::object(
                     "Page",
                     {quarn::OutputSchema::Property(
                         "rows", quarn::OutputSchema::array(quarn::FieldSpec::outputSchema(columns, "Row")),
                         "문서의 행, 위에서 아래 순서", false)});

    const auto jpeg = quarn::OCREngine::jpegData(image, 1800, 0.85);
    // Must come before the request, which dereferences the JPEG.
    if (!jpeg) throw quarn::QuarnError("이미지를 줄이지 못했다");

    std::vector<DocRow> readSoFar;
    for (const auto& page : pages_.get()) {
        // Takes only pages whose Tesseract parse was valid. Rows from the model stay out, so a
        // year it misread does not feed the month given to later pages.
        if (page.method == PageRead::Method::vision)
            readSoFar.insert(readSoFar.end(), page.rows.begin(), page.rows.end());
    }
    std::vector<std::string> hints;
    for (const auto& line : lines) {
        // The prompt tells the model to prefer these lines where digits are blurred, so lines of
        // low confidence must not get in.
        if (line.confidence > 0.3f) hints.push_back(line.text);
    }
    const std::string prompt =
        ocrPrompt(single, config_.documentTitle, columns, dominantMonth(readSoFar), hints);
    const quarn::TextRequest request =
        quarn::TextRequest::fromPrompt(config_.instructions, prompt, {*jpeg}, 0, std::nullopt);
    // Checked only here because a page with a valid parse needs no model: a run without a hub
    // works until the first page that has to be read again.
    if (!context_.hub) throw quarn::QuarnError("언어 모델을 쓸 수 없다");
    const auto engine = context_.hub->engine(EngineRole::main, request);
    const auto [answer, usage] = engine->generate(request, schema);

    // Can leave no rows at all, which the update below notes as a problem of the page.
    std::vector<DocRow> rows = DocParsers::plausible(rowsOfAnswer(answer, single), templateName);
    bool corrected = false;
    if (templateName == "taxInvoice") {
        std::vector<DocRow> fixed;
        for (const auto& row : rows)
            fixed.push_back(fixInvoiceAmounts(row, lines));
        // fixInvoiceAmounts() returns a row unchanged when there is nothing to correct, so
        // comparing the lists tells whether the note about corrected amounts belongs on the page.
        corrected = fixed != rows;
        rows = std::move(fixed);
    }
    updatePage(index, [&](PageRead& read) {
        if (corrected) read.problems.push_back("금액을 사진의 합계로 교정");
        // An answer without usable rows (another shape, or rows that were all implausible) is no reading.
        if (rows.empty()) read.problems.push_back(std::string(noRowsRead));
        read.rows = rows;
        read.method = PageRead::Method::ai;
    });
    state().record(engine->label(), std::to_string(index + 1) + "쪽 다시 읽기(흐림)", usage, index + 1);
    // Set last and measured from the start handed in, so the page's time covers recognition,
    // parsing and the model's answer.
    updatePage(index, [&](PageRead& read) { read.seconds = secondsSince(started); });
}

// Builds the prompt from its arguments alone. The paragraphs about the period and the recognized
// text are added only when there is something to put in them.
std::string ReconcileRun::ocrPrompt(bool single, std::string_view documentTitle,
                                    const std::vector<quarn::FieldSpec>& columns,
                                    const std::optional<std::string>& period,
                                    const std::vector<std::string>& hints) {
    std::vector<std::string> names;
    // Each column appears as name(title), tying the key the schema asks for to the column's
    // readable title.
    for (const auto& column : columns)
        names.push_back(column.name + "(" + column.title + ")");
    const std::string columnList = reconcileJoined(names, ", ");
    std::string prompt;
    if (single) {
        prompt =
            "이 " + std::string(documentTitle) + " 한 장을 읽어 칸을 채워라. 칸은 " + columnList +
            " 순서다. 금액은 숫자만(영수증은 결제한 총액), 날짜는 YYYY-MM-DD. 보이지 않는 칸은 빈 문자열.\n" +
            quarn::FieldSpec::promptLines(columns);
    } else {
        // Heading and total lines are ruled out because match() would treat each as a row of its
        // own and look for its record.
        prompt = "이 " + std::string(documentTitle) + " 이미지를 읽어 rows에 넣어라. 행마다 칸은 " +
                 columnList +
                 " 순서다. 머리글 줄과 합계 줄은 넣지 않는다. 금액은 숫자만, 날짜는 YYYY-MM-DD. 비어 있거나 "
                 "'-'인 칸은 빈 문자열.";
    }
    // The period is a month such as 2024-03, but the sentence uses it only to settle an unclear
    // year; month and day are still read from the photo.
    if (period) {
        prompt += "\n이 서류는 " + *period + " 기간의 것이다. 날짜가 흐려 연도가 다르게 보이면 " + *period +
                  "의 연도로 읽어라.";
    }
    // The joined lines are cut to 2000 characters from the front, so on a long page the last lines
    // are the ones missing.
    if (!hints.empty()) {
        prompt +=
            "\n문자 판독기가 이 사진에서 읽은 글자다. 숫자가 사진에서 흐리면 이 판독을 우선하라(일부 줄은 "
            "빠졌거나 틀릴 수 있다):\n" +
            firstCharacters(reconcileJoined(hints, "\n"), 2000);
    }
    return prompt;
}

// The month most dates fall in, as YYYY-MM: 2024-03-05, 2024-03-20 and 2024-04-01 give 2024-03,
// while one date in each month gives 2024-04. Without a well-formed date there is none, and the
// prompt then names no period.
std::optional<std::string> ReconcileRun::dominantMonth(const std::vector<DocRow>& rows) {
    static const quarn::Regex month("^[0-9]{4}-[0-9]{2}\\z");
    std::map<std::string, int> counts;
    for (const auto& row : rows) {
        const std::string date = row.text("date");
        // Seven characters are needed for a year and month, so "2024-3" is skipped here.
        // "2024-3-5" is long enough, but its first seven characters, "2024-3-", fail the pattern.
        if (graphemes(date).size() <= 6) continue;
        const std::string head = firstCharacters(date, 7);
        if (month.contains(head)) ++counts[head];
    }
    std::optional<std::string> best;
    int bestCount = 0;
    // Ascending order: a later month with an equal count replaces an earlier one.
    for (const auto& [text, count] : counts) {
        if (count >= bestCount) {
            best = text;
            bestCount = count;
        }
    }
    return best;
}

// Lets a total found in Tesseract's lines overrule the amounts of the row and derives supply and
// tax from it. The value labelled as the total comes first, then the largest fitting amount on the
// sheet. Without either, the row comes back as it was.
DocRow ReconcileRun::fixInvoiceAmounts(const DocRow& row, const std::vector<quarn::OCRLine>& lines) {
    // A digit followed by at least three more digits or commas: "110,000" is found, "999" is not.
    static const quarn::Regex amounts("[0-9][0-9,]{3,}");
    std::optional<int64_t> photoTotal;
    // Even the labelled value has to pass as a total with tax; a misread one is ignored and the
    // search over all lines begins.
    if (auto printed = DocParsers::value("합계금액", lines)) {
        if (auto total = DocParsers::number(*printed); total && isInvoiceCandidate(*total))
            photoTotal = total;
    }
    if (!photoTotal) {
        // Approval and registration numbers are long digit runs that can be divisible by 11 too.
        for (const auto& line : lines) {
            // Spaces are removed for the label test only, so a label printed with gaps between its
            // syllables is recognized too. The amounts are searched in the line as it was read.
            std::string compact;
            for (char c : line.text) {
                if (c != ' ') compact.push_back(c);
            }
            if (compact.find("승인번호") != std::string::npos ||
                compact.find("등록번호") != std::string::npos)
                continue;
            // The largest candidate wins because supply can pass the test as well: with 1,100,000
            // + 110,000 = 1,210,000 all three divide by 11, and only the largest is the total.
            for (const auto& match : amounts.findAll(line.text).matches) {
                std::string digits;
                for (char c : match.range().in(line.text)) {
                    if (c != ',') digits.push_back(c);
                }
                auto amount = DocParsers::number(digits);
                if (amount && isInvoiceCandidate(*amount) && (!photoTotal || *amount > *photoTotal))
                    photoTotal = amount;
            }
        }
    }
    if (!photoTotal) return row;

    // A missing or non-integer amount counts as 0. Three zeros would agree with each other, but
    // never with a photo total, which is at least 11,000.
    auto integer = [&row](std::string_view column) -> int64_t {
        auto value = row.value(column);
        return value ? value->intValue().value_or(0) : 0;
    };
    const int64_t supply = integer("supply");
    const int64_t tax = integer("tax");
    const int64_t total = integer("total");
    int64_t tenTimesTax = 0;
    int64_t sum = 0;
    // Holds when supply is ten times the tax and both add up to the total. The amounts can come
    // from a model's answer and be of any size, so the arithmetic is checked: signed overflow
    // would be undefined, and here it just counts as inconsistent.
    const bool consistent = !__builtin_mul_overflow(tax, 10, &tenTimesTax) && supply == tenTimesTax &&
                            !__builtin_add_overflow(supply, tax, &sum) && sum == total;
    // Agreement within the row is not enough: amounts that fit each other but differ from the
    // photo's total are replaced too.
    if (consistent && total == *photoTotal) return row;

    DocRow fixed = row;
    // The total divides by 11, so nothing is rounded and the parts add up again: 1,210,000 gives
    // 110,000 tax and 1,100,000 supply. Dividing before multiplying also keeps the product below
    // the total.
    fixed.values["supply"] = *photoTotal / 11 * 10;
    fixed.values["tax"] = *photoTotal / 11;
    fixed.values["total"] = *photoTotal;
    return fixed;
}

// Compares Tesseract's rows and the final rows with the same printed rows. The number of cells
// depends on the printed rows alone, so it is added up once and serves both shares: 30 and 39 hits
// in 40 cells give 0.75 and 0.975.
void ReconcileRun::scoreAccuracy(const ScanSet& scans) {
    const auto pages = pages_.get();
    int visionHits = 0;
    int finalHits = 0;
    int cells = 0;
    for (size_t index = 0; index < pages.size(); ++index) {
        const std::vector<DocRow> truth =
            index < scans.pages.size() ? scans.pages[index].rows : std::vector<DocRow>{};
        visionHits += amountHits(pages[index].visionRows, truth, scans.columns).first;
        const auto [hits, count] = amountHits(pages[index].rows, truth, scans.columns);
        finalHits += hits;
        cells += count;
    }
    // Without amount cells there is no share to state, so both become absent instead of dividing
    // by zero; verify() does not pass then.
    if (cells >= 1) {
        visionAccuracy_.setIfChanged(static_cast<double>(visionHits) / cells);
        finalAccuracy_.setIfChanged(static_cast<double>(finalHits) / cells);
    } else {
        visionAccuracy_.setIfChanged(std::nullopt);
        finalAccuracy_.setIfChanged(std::nullopt);
    }
}

// Pairs each printed row with the remaining read row that agrees in the most columns, then counts
// the integer columns that are equal. A skipped or swapped row therefore does not spoil the ones
// after it. The second number is printed rows times integer columns: 3 rows with 2 such columns
// give 6, however much was read.
std::pair<int, int> ReconcileRun::amountHits(const std::vector<DocRow>& read,
                                             const std::vector<DocRow>& truth,
                                             const std::vector<quarn::FieldSpec>& columns) {
    std::vector<const quarn::FieldSpec*> amountColumns;
    for (const auto& column : columns) {
        if (column.type == quarn::FieldSpec::FieldType::integer) amountColumns.push_back(&column);
    }
    auto textOf = [](const DocRow& row, const std::string& name) { return row.text(name); };
    // A missing or non-integer value reads as 0, so it agrees with a printed 0.
    auto integerOf = [](const DocRow& row, const std::string& name) -> int64_t {
        auto value = row.value(name);
        return value ? value->intValue().value_or(0) : 0;
    };
    // A copy to remove from, so that one read row cannot serve two printed rows.
    std::vector<DocRow> left = read;
    int hits = 0;
    for (const auto& expected : truth) {
        // Printed rows left without a partner add no hits, but they still count in the number of
        // cells returned.
        if (left.empty()) continue;
        auto agreement = [&](const DocRow& row) {
            int same = 0;
            for (const auto& column : columns) {
                if (textOf(row, column.name) == textOf(expected, column.name)) ++same;
            }
            return same;
        };
        size_t best = 0;
        int bestAgreement = agreement(left[0]);
        for (size_t index = 1; index < left.size(); ++index) {
            const int same = agreement(left[index]);
            // Strictly greater, so the earlier row wins a tie. Some row is chosen even when no
            // column agrees.
            if (same > bestAgreement) {
                best = index;
                bestAgreement = same;
            }
        }
        // Copied before the erase, which would shift other rows under a reference.
        const DocRow chosen = left[best];
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(best));
        for (const auto* column : amountColumns) {
            if (integerOf(chosen, column->name) == integerOf(expected, column->name)) ++hits;
        }
    }
    return {hits, static_cast<int>(truth.size() * amountColumns.size())};
}

// match() compares these keys with those of the planted mismatches, so both have to be built in
// the same form. Templates without a case here are treated as receipts, as in compare().
std::string ReconcileRun::rowKey(const DocRow& row, std::string_view templateName) {
    if (templateName == "insurance") return ScanSet::claimKey(row);
    if (templateName == "taxInvoice") return ScanSet::taxInvoiceKey(row);
    return ScanSet::receiptKey(row);
}

// True for 2023-03-05 and 2024-03-05, false for two equal dates. Texts that are not ten characters
// long are never a match, so an empty or shortened date does not pair anything.
bool ReconcileRun::sameDayOtherYear(std::string_view a, std::string_view b) {
    const std::vector<std::string> left = graphemes(a);
    const std::vector<std::string> right = graphemes(b);
    if (left.size() != 10 || right.size() != 10) return false;
    return std::equal(left.begin() + 4, left.end(), right.begin() + 4) &&
           !std::equal(left.begin(), left.begin() + 4, right.begin());
}

std::string ReconcileRun::dateCheckReason(const DocRow& row, const DocRow& record) {
    return "날짜 확인 (서류 " + row.text("date") + " · 기록 " + record.text("date") + ")";
}

// Finds the record for a row among those still unpaired. An index without a reason confirms the
// row, an index with a reason pairs it but sends it to review, and no index means no record fits.
// Only the first difference found is reported, and the index holds only until the list changes.
std::pair<std::optional<size_t>, std::optional<std::string>>
ReconcileRun::compare(const DocRow& row, const std::vector<DocRow>& records, std::string_view templateName) {
    using Result = std::pair<std::optional<size_t>, std::optional<std::string>>;
    auto firstWhere =
        [&records](const std::function<bool(const DocRow&)>& qualifies) -> std::optional<size_t> {
        for (size_t index = 0; index < records.size(); ++index) {
            if (qualifies(records[index])) return index;
        }
        return std::nullopt;
    };
    auto allWhere = [&records](const std::function<bool(const DocRow&)>& qualifies) {
        std::vector<size_t> found;
        for (size_t index = 0; index < records.size(); ++index) {
            if (qualifies(records[index])) found.push_back(index);
        }
        return found;
    };
    auto won = [](int64_t amount) { return quarn::Format::grouped(amount) + "원"; };

    if (templateName == "taxInvoice") {
        // The total is left out of the condition on purpose of the check below: a record with the
        // same date and a similar supplier but another total is reported as a differing amount and
        // not as missing.
        const auto sameDay = firstWhere([&](const DocRow& record) {
            return sameText(record.text("date"), row.text("date")) &&
                   DocParsers::similarity(record.text("supplier"), row.text("supplier")) > 0.6;
        });
        if (sameDay) {
            const DocRow& record = records[*sameDay];
            if (row.intValue("total") != record.intValue("total"))
                return Result{sameDay, "금액 다름 (계산서 " + won(row.intValue("total")) + " · 장부 " +
                                           won(record.intValue("total")) + ")"};
            if (DocParsers::similarity(row.text("supplier"), record.text("supplier")) < 0.99)
                return Result{sameDay, "상호 확인"};
            return Result{sameDay, std::nullopt};
        }
        // Tried only when no record has the same date. A similar supplier or an equal total is
        // enough, since the result goes to review for its date in either case.
        const auto otherYear = firstWhere([&](const DocRow& record) {
            return sameDayOtherYear(row.text("date"), record.text("date")) &&
                   (DocParsers::similarity(record.text("supplier"), row.text("supplier")) > 0.6 ||
                    record.intValue("total") == row.intValue("total"));
        });
        if (otherYear) return Result{otherYear, dateCheckReason(row, records[*otherYear])};
        return Result{std::nullopt, "장부에 없음"};
    }

    if (templateName == "insurance") {
        auto sameClaim = [&](const DocRow& record) {
            return sameText(record.text("code"), row.text("code")) &&
                   record.intValue("claim") == row.intValue("claim");
        };
        // Several claims can share date, code and amount, so all of them are collected and the
        // closest name decides. A name that still differs does not prevent the pairing; it becomes
        // the reason for review.
        const auto sameDay =
            mostSimilar(row, records, allWhere([&](const DocRow& record) {
                            return sameText(record.text("date"), row.text("date")) && sameClaim(record);
                        }),
                        "name");
        if (sameDay) {
            const DocRow& record = records[*sameDay];
            if (DocParsers::similarity(row.text("name"), record.text("name")) < 0.99)
                return Result{sameDay, "이름 확인 (서류 '" + row.text("name") + "' · 기록 '" +
                                           record.text("name") + "')"};
            if (row.intValue("paid") != record.intValue("paid"))
                return Result{sameDay, "지급금액 다름 (서류 " + won(row.intValue("paid")) + " · 기록 " +
                                           won(record.intValue("paid")) + ")"};
            if (!sameText(row.text("reason"), record.text("reason")))
                return Result{sameDay, "조정사유 확인 ('" + row.text("reason") + "')"};
            return Result{sameDay, std::nullopt};
        }
        // The same choice by name among records of another year, again ending in review for the
        // date.
        const auto otherYear = mostSimilar(
            row, records, allWhere([&](const DocRow& record) {
                return sameDayOtherYear(row.text("date"), record.text("date")) && sameClaim(record);
            }),
            "name");
        if (otherYear) return Result{otherYear, dateCheckReason(row, records[*otherYear])};
        return Result{std::nullopt, "원내 기록에 없음"};
    }

    // Card receipts, and any other template.
    if (records.empty()) return Result{std::nullopt, "카드 내역에 없음"};
    std::optional<size_t> found;
    // The approval number is the first thing to pair by. A blank one is skipped, because it would
    // equal the blank number of an unrelated record.
    if (!row.text("approval").empty()) {
        found = firstWhere(
            [&](const DocRow& record) { return sameText(record.text("approval"), row.text("approval")); });
    }
    if (!found) {
        // Used when the number is blank or unknown to the records. Date and amount must both
        // agree, and the first such record wins.
        found = firstWhere([&](const DocRow& record) {
            return sameText(record.text("date"), row.text("date")) &&
                   record.intValue("amount") == row.intValue("amount");
        });
    }
    if (!found) {
        const auto otherYear = firstWhere([&](const DocRow& record) {
            return sameDayOtherYear(row.text("date"), record.text("date")) &&
                   record.intValue("amount") == row.intValue("amount");
        });
        if (otherYear) return Result{otherYear, dateCheckReason(row, records[*otherYear])};
        return Result{std::nullopt, "카드 내역에 없음"};
    }
    const DocRow& record = records[*found];
    // A differing amount, like the differing date below, can only occur for a pair made by
    // approval number; the search by date and amount already requires both to be equal.
    if (row.intValue("amount") != record.intValue("amount"))
        return Result{found, "금액 다름 (영수증 " + won(row.intValue("amount")) + " · 카드 " +
                                 won(record.intValue("amount")) + ")"};
    if (!sameText(row.text("date"), record.text("date"))) return Result{found, "날짜 다름"};
    if (DocParsers::similarity(row.text("merchant"), record.text("merchant")) < 0.99)
        return Result{found, "가맹점 확인 (영수증 '" + row.text("merchant") + "' · 카드 '" +
                                 record.text("merchant") + "')"};
    return Result{found, std::nullopt};
}

// Pairs rows in page order, each with at most one record, so an earlier row has first choice and a
// record cannot confirm two rows. What is left over becomes the orphans. The planted mismatches
// are then counted against the result.
void ReconcileRun::match() {
    if (!scans_) return;
    const ScanSet& scans = *scans_;
    const std::string& templateName = scans.templateName;
    // A copy that shrinks as rows are paired; the sample set keeps its full list, so the step can
    // run again.
    std::vector<DocRow> records = scans.records;
    std::vector<MatchRow> rows;
    const auto pages = pages_.get();
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::vector<DocRow>* printed = i < scans.pages.size() ? &scans.pages[i].rows : nullptr;
        for (size_t j = 0; j < pages[i].rows.size(); ++j) {
            const DocRow& row = pages[i].rows[j];
            MatchRow matched;
            matched.id = quarn::SpeechText::randomUUID();
            matched.page = static_cast<int>(i);
            matched.row = row;
            // The key comes from the printed row at the same position on the page. A row beyond
            // the printed ones has no key and counts neither as a false confirmation nor as a
            // caught mismatch.
            if (printed && j < printed->size()) matched.truthKey = rowKey((*printed)[j], templateName);
            auto [index, reason] = compare(row, records, templateName);
            if (index) {
                // Copied before the erase, which invalidates the index compare() returned.
                matched.record = records[*index];
                records.erase(records.begin() + static_cast<std::ptrdiff_t>(*index));
            }
            matched.status.reason = std::move(reason);
            rows.push_back(std::move(matched));
        }
        // A page that gave no rows goes to review as a problem of its own.
        if (pages[i].rows.empty()) {
            MatchRow unread;
            unread.id = quarn::SpeechText::randomUUID();
            unread.page = static_cast<int>(i);
            // The row stays without values, which is how readRowCount() and markdown() tell this
            // entry from a row that was read.
            unread.status.reason = std::string(noRowsRead);
            rows.push_back(std::move(unread));
        }
    }

    std::set<std::string> planted;
    for (const auto& mismatch : scans.mismatches)
        planted.insert(mismatch.key);
    int falseConfirmations = 0;
    for (const auto& row : rows) {
        // Counts rows confirmed although their printed row carries a planted difference. A single
        // one keeps verify() from passing.
        if (row.status.isConfirmed() && row.truthKey && planted.contains(*row.truthKey)) ++falseConfirmations;
    }
    int caught = 0;
    for (const auto& mismatch : scans.mismatches) {
        bool isCaught = false;
        // A missing document has no row to look at, so it is caught when its record is left
        // unpaired. The other kinds are caught when the row with that key went to review.
        if (mismatch.kind == "missingDocument") {
            isCaught = std::any_of(records.begin(), records.end(), [&](const DocRow& record) {
                return rowKey(record, templateName) == mismatch.key;
            });
        } else {
            isCaught = std::any_of(rows.begin(), rows.end(), [&](const MatchRow& row) {
                return row.truthKey == mismatch.key && !row.status.isConfirmed();
            });
        }
        if (isCaught) ++caught;
    }
    // Rows and records are moved away here, so the counting above has to be finished first.
    matches_.set(std::move(rows));
    orphans_.setIfChanged(std::move(records));
    falseConfirmations_.setIfChanged(falseConfirmations);
    plantedCaught_.setIfChanged(caught);
}

// Replaces the results as a whole without running a step. Nothing is recomputed, so the accuracies
// and counts handed in must belong to the pages and matches beside them.
void ReconcileRun::adopt(Readings readings) {
    pages_.set(std::move(readings.pages));
    current_.setIfChanged(readings.current);
    matches_.set(std::move(readings.matches));
    orphans_.setIfChanged(std::move(readings.orphans));
    readSeconds_.setIfChanged(readings.readSeconds);
    visionAccuracy_.setIfChanged(readings.visionAccuracy);
    finalAccuracy_.setIfChanged(readings.finalAccuracy);
    falseConfirmations_.setIfChanged(readings.falseConfirmations);
    plantedCaught_.setIfChanged(readings.plantedCaught);
}

// Describes the state at the time of the call; before match() has run, the review table has a
// heading and no rows.
std::string ReconcileRun::markdown() const {
    const auto pages = pages_.get();
    const auto matches = matches_.get();
    const auto orphans = orphans_.get();
    // Counts of rows read; a page that gave none is said apart, not counted as a row.
    const int confirmed = confirmedCount();
    const int read = readRowCount();
    const int review = read - confirmed;
    const int unread = unreadPageCount();
    const auto vision = visionAccuracy_.get();
    const auto final = finalAccuracy_.get();
    // Without rows the division is by 1, giving a share of 0 instead of 0/0. With 45 of 50 rows
    // confirmed the share is 0.9.
    const double divisor = read == 0 ? 1.0 : static_cast<double>(read);

    std::string text = "# " + config_.documentTitle + " 대조 결과\n\n";
    text += "- 페이지 " + std::to_string(pages.size()) + "쪽 · 행 " + std::to_string(read) + "개 · 읽기 " +
            quarn::Format::duration(readSeconds_.get()) + "\n";
    text += "- 자동 확정 " + std::to_string(confirmed) + "개 (" +
            quarn::Format::percent(confirmed / divisor, 1) + ") · 확인 필요 " + std::to_string(review) + "개" +
            (unread > 0 ? " · 행을 읽지 못한 쪽 " + std::to_string(unread) + "쪽" : std::string()) + "\n";
    if (vision && final) {
        text += "- 금액 칸 정확도: Tesseract만 " + quarn::Format::percent(*vision, 1) + " · Tesseract+AI " +
                quarn::Format::percent(*final, 1) + "\n";
    }
    text += "\n## 확인 필요\n\n| 쪽 | 행 | 이유 |\n|---|---|---|\n";
    for (const auto& row : matches) {
        if (row.status.isConfirmed()) continue;
        std::vector<std::string> values;
        // A page without rows has no values to show, only its problem.
        if (scans_ && !row.row.values.empty()) {
            // At most the first three columns of the template are shown, enough to recognize the
            // row.
            for (size_t index = 0; index < scans_->columns.size() && index < 3; ++index)
                values.push_back(row.row.text(scans_->columns[index].name));
        }
        // Confirmed rows were skipped above; the dereference relies on each remaining one carrying
        // a reason, as match() and compare() give it.
        text += "| " + std::to_string(row.page + 1) + " | " + reconcileJoined(values, " · ") + " | " +
                *row.status.reason + " |\n";
    }
    if (!orphans.empty()) {
        text += "\n## " + config_.recordsTitle + "에만 있음 (서류 없음)\n\n";
        // A record can also be left over because its document is on a page that gave no rows, so
        // those pages are named before the list.
        std::vector<std::string> unread;
        for (size_t index = 0; index < pages.size(); ++index) {
            if (pages[index].rows.empty()) unread.push_back(std::to_string(index + 1) + "쪽");
        }
        if (!unread.empty()) {
            text += "> " + reconcileJoined(unread, ", ") + "에서 " + std::string(noRowsRead) +
                    ": 아래 기록 중에는 그 쪽에 서류가 있는 것도 있을 수 있습니다.\n\n";
        }
        for (const auto& record : orphans) {
            std::vector<std::string> parts;
            for (const auto& [name, value] : record.values)
                parts.push_back(name + ": " + value.text());
            text += "- " + reconcileJoined(parts, ", ") + "\n";
        }
    }
    return text;
}

void ReconcileRun::writeMarkdown() {
    state().save(markdown(), resultFile);
}

// Changes nothing: it puts the current results into lines and decides whether the run passed. The
// page lines need the sample set, since they compare with its printed rows.
Verdict ReconcileRun::verify() const {
    const auto pages = pages_.get();
    const auto matches = matches_.get();
    const auto vision = visionAccuracy_.get();
    const auto final = finalAccuracy_.get();
    const int confirmed = confirmedCount();
    const int read = readRowCount();
    const int review = read - confirmed;
    const int unread = unreadPageCount();
    const int aiPages = aiReadPages();
    const int falseConfirmations = falseConfirmations_.get();

    Verdict verdict;
    verdict.lines.push_back(std::to_string(pages.size()) + "쪽 · " + std::to_string(read) +
                            "행 · AI가 다시 읽은 쪽 " + std::to_string(aiPages) + " · 읽기 " +
                            quarn::Format::duration(readSeconds_.get()));
    verdict.lines.push_back("자동 확정 " + std::to_string(confirmed) + " · 확인 필요 " + std::to_string(review) +
                            (unread > 0 ? " · 행을 읽지 못한 쪽 " + std::to_string(unread) : std::string()) +
                            " · 서류 없는 기록 " + std::to_string(orphans_.get().size()));
    if (vision && final) {
        verdict.lines.push_back("금액 칸 정확도: Tesseract만 " + quarn::Format::percent(*vision, 1) +
                                " · Tesseract+AI " + quarn::Format::percent(*final, 1));
    }
    verdict.lines.push_back("심어 둔 차이 " + std::to_string(scans_ ? scans_->mismatches.size() : 0) +
                            "개 중 잡은 것 " + std::to_string(plantedCaught_.get()) + " · 잘못 확정 " +
                            std::to_string(falseConfirmations));
    if (scans_) {
        // The variable only has to exist; its value is not looked at, so an empty one turns the
        // extra lines on too.
        const bool debug = std::getenv("VEL_DEBUG") != nullptr;
        for (size_t i = 0; i < pages.size(); ++i) {
            const PageRead& page = pages[i];
            const std::vector<DocRow> printed =
                i < scans_->pages.size() ? scans_->pages[i].rows : std::vector<DocRow>{};
            const int hits = amountHits(page.rows, printed, scans_->columns).first;
            std::string line = "  " + std::to_string(i + 1) + "쪽 " + std::string(rawValue(page.page.level)) +
                               " · " + std::string(methodName(page.method)) + " · 행 " +
                               std::to_string(page.rows.size()) + "/" + std::to_string(printed.size()) +
                               " · 금액 맞음 " + std::to_string(hits);
            if (!page.problems.empty()) {
                // Shows two problems at most; the minimum keeps the range inside a shorter list.
                std::vector<std::string> first(
                    page.problems.begin(), page.problems.begin() + std::min<size_t>(2, page.problems.size()));
                line += " · " + reconcileJoined(first, "; ");
            }
            verdict.lines.push_back(std::move(line));
            if (debug && hits < static_cast<int>(printed.size())) {
                // Up to three pairs, limited by the shorter list. They are set side by side by
                // position, while the hits above come from the pairing by agreement, so a skipped
                // row shifts what is shown here.
                const size_t shown = std::min({size_t{3}, page.rows.size(), printed.size()});
                for (size_t r = 0; r < shown; ++r) {
                    verdict.lines.push_back("     읽음 " + debugRow(page.rows[r]) + "\n     정답 " +
                                            debugRow(printed[r]));
                }
            }
        }
    }
    // Passing takes an amount accuracy of at least 0.98, no false confirmation and at least one
    // match. 49 of 50 cells is just enough, 48 is not, and an absent accuracy fails. The number of
    // planted mismatches caught is reported but does not decide.
    verdict.passed = final && *final >= 0.98 && falseConfirmations == 0 && !matches.empty();
    return verdict;
}

} // namespace vel
