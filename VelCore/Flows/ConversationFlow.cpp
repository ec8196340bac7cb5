/*
 * Takes a sample recording or a microphone dictation to a transcript, has the main model fill the
 * form's fields from it, and writes the result as Markdown and PDF. The steps pass data on through
 * shared observables: prepare clears them, transcribe fills the listening state's transcript,
 * writeNote reads that and sets note_, and save reads both. They have to run in that order, and a
 * step that finds its input empty throws a QuarnError. verify reads the same state to judge the
 * run, while stop, called from outside the running step, ends a dictation early and lets the step
 * go on with what was heard.
 */
#include "VelCore/Flows/ConversationFlow.h"

#include <chrono>
#include <utility>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnSupport/AtomicWrite.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Checks/MoneyCheck.h"
#include "VelCore/Drawing/PDFWriter.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/NoteMarkdown.h"
#include "VelCore/Run/RunState.h"
#include "VelCore/Voice/NeuralVoice.h"
#include "VelCore/Voice/VoiceEngineLabels.h"

namespace vel {

namespace {

constexpr double conversationTemperature = 0.2;
// Bounds how late transcribe notices the end of a dictation: about a tenth of a second.
constexpr auto micPollInterval = std::chrono::duration<double>(0.1);

std::vector<SampleRecording> loadRecordings(const ConversationConfig& config, const RunContext& context) {
    std::vector<SampleRecording> loaded;
    // Without a catalog the list is empty, and prepare then accepts just the microphone.
    if (!context.catalog) return loaded;
    for (const auto& id : config.recordings) {
        try {
            loaded.push_back(SampleRecording::load(id, config.sampleSet, *context.catalog));
        } catch (const std::exception&) {
            // An unprepared recording is simply not offered.
        }
    }
    return loaded;
}

// Cuts by grapheme rather than by byte, so a Hangul syllable or a combined character is not split
// in the middle. A text shorter than `count` comes back whole.
std::string conversationPrefix(std::string_view text, size_t count) {
    std::string prefix;
    const auto characters = graphemes(text);
    for (size_t index = 0; index < characters.size() && index < count; ++index)
        prefix += characters[index];
    return prefix;
}

// A text block of the document: regular face, full opacity, 8 pt after it.
void drawTextBlock(PDFWriter& writer, const std::string& text, double size, double gray) {
    // An empty field therefore leaves its heading in the document with nothing below it.
    if (text.empty()) return;
    StyledText styled;
    styled.runs.push_back(TextRun{text, PDFWriter::font(false, std::nullopt), size, gray, std::nullopt});
    writer.draw(styled, PDFWriter::margin, PDFWriter::textWidth, 8);
}

void drawField(PDFWriter& writer, const quarn::FieldSpec& field, const quarn::JSONValue& value) {
    using Type = quarn::FieldSpec::FieldType;
    // Headers and cells both follow the field's column order, not the order of members in the
    // answer. A value that is no array gives a table with headers and no rows.
    if (field.type == Type::table) {
        std::vector<std::string> headers;
        const auto columns = field.columns.value_or(std::vector<quarn::FieldSpec>{});
        for (const auto& column : columns)
            headers.push_back(column.title);
        std::vector<std::vector<std::string>> rows;
        if (const auto* elements = value.arrayPtr()) {
            for (const auto& element : *elements) {
                std::vector<std::string> row;
                for (const auto& column : columns) {
                    const auto* cell = element.get(column.name);
                    // A missing cell becomes an empty string, so the row keeps as many cells as
                    // there are headers and later values stay under their own column.
                    row.push_back(cell ? cell->text() : std::string());
                }
                rows.push_back(std::move(row));
            }
        }
        writer.table(headers, rows, std::nullopt, 9);
    } else if (field.type == Type::list) {
        std::vector<std::string> items;
        if (const auto* elements = value.arrayPtr()) {
            for (const auto& element : *elements)
                items.push_back(element.text());
        }
        writer.bullets(items);
    } else {
        drawTextBlock(writer, value.text(), 10.5, 0.08);
    }
}

} // namespace

ConversationRun::ConversationRun(const Scenario& scenario, ConversationConfig config, RunContext context,
                                 ListeningOptions listening)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      listening_(Listening::make(state().queue(), std::move(listening))), recordings_({}, state().queue()),
      selected_(0, state().queue()), useMic_(false, state().queue()), note_(std::nullopt, state().queue()),
      partial_(std::string(), state().queue()), errorRates_({}, state().queue()),
      writer_(std::nullopt, state().queue()), pdf_(std::nullopt, state().queue()),
      micFinished_(false, state().queue()) {
    // Reads the members because the constructor's parameters have been moved from by now. The
    // loading happens once, during construction.
    recordings_.set(loadRecordings(config_, context_));
}

std::optional<SampleRecording> ConversationRun::selectedRecording() const {
    // Works on one copy of the list, so the bounds check and the access see the same elements even
    // if another thread changes the observable between them.
    const auto list = recordings_.get();
    const int index = selected_.get();
    // The negative test comes first, since -1 cast to size_t would be a huge number. The index
    // counts loaded recordings, which can be fewer than the configured ones.
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return std::nullopt;
    return list[static_cast<size_t>(index)];
}

std::string ConversationRun::transcriptText() const {
    // The text is built anew at each call from the transcript and the current microphone and
    // recording choice. With no recording selected, labeledText gets an empty label map.
    const auto transcript = listening_->transcript().get();
    if (useMic_.get()) return transcript.plainText();
    const auto recording = selectedRecording();
    return transcript.labeledText(recording ? recording->labels() : std::map<int, std::string>{});
}

NotePane ConversationRun::pane() const {
    // Checked first because partial_ keeps its last text after the note is done; testing it
    // earlier would hold the pane on the streaming view.
    if (note_.get()) return pdf_.get() ? NotePane::pdf : NotePane::note;
    // A partial answer with nothing a reader sees (a blank answer) is none.
    if (quarn::AnswerText::hasContent(partial_.get())) return NotePane::streaming;
    return writer_.get() ? NotePane::writing : NotePane::hint;
}

quarn::OutputSchema ConversationRun::schema() const {
    return quarn::FieldSpec::outputSchema(config_.noteTemplate, "Note");
}

std::string ConversationRun::documentTitle() const {
    const auto recording = selectedRecording();
    return recording ? config_.saveTitle + " — " + recording->script.title : config_.saveTitle;
}

std::string ConversationRun::notePrompt(const std::vector<quarn::FieldSpec>& fields,
                                        const std::string& transcript) {
    // The prompt asks for numbers exactly as heard, with a "(확인 필요)" mark behind those that do not
    // fit their context, and for empty strings where the call says nothing. verify depends on the
    // latter: it reports required fields left blank, which a guessed value would hide.
    return std::string("다음은 녹음을 받아쓴 것이다. 양식의 항목에 맞춰 정리하라. ") +
           "받아쓴 글은 음성 인식 결과라 숫자·이름이 틀릴 수 있다. 숫자는 받아쓴 그대로 쓰되, 앞뒤 "
           "말(합계·다른 "
           "금액·날짜)과 맞지 않으면 그 숫자 뒤에 '(확인 필요)'를 붙인다. 고쳐 쓰지 않는다." +
           " " + "통화에 나오지 않은 항목은 빈 문자열로 둔다. 날짜·시각·이름·금액을 짐작해서 채우지 않는다." +
           "\n\n항목:\n" + quarn::FieldSpec::promptLines(fields) + "\n\n받아쓴 글:\n" + transcript;
}

// Builds a marked copy by recursion, so strings nested in table rows and lists are reached too.
// Values that are neither string, array nor object fall through to the last return unchanged.
quarn::JSONValue ConversationRun::markAmounts(const quarn::JSONValue& note, const std::set<double>& amounts) {
    if (const auto* text = note.stringPtr()) return quarn::JSONValue(MoneyCheck::markUnknown(*text, amounts));
    if (const auto* elements = note.arrayPtr()) {
        quarn::JSONValue::Array marked;
        for (const auto& element : *elements)
            marked.push_back(markAmounts(element, amounts));
        return quarn::JSONValue(std::move(marked));
    }
    if (const auto* members = note.objectPtr()) {
        quarn::JSONValue::Object marked;
        // Keys are copied as they are, because pdfDocument and verify look members up by field
        // name.
        for (const auto& [key, value] : *members)
            marked.emplace(key, markAmounts(value, amounts));
        return quarn::JSONValue(std::move(marked));
    }
    return note;
}

std::string ConversationRun::markdown(const std::string& title, const quarn::JSONValue& note,
                                      const std::vector<quarn::FieldSpec>& fields,
                                      const std::string& transcript) {
    // The `vel::` is needed: inside the class, the plain name finds this member function and hides
    // the namespace's.
    return "# " + title + "\n\n" + vel::markdown(note, fields) + "\n\n---\n\n## 받아쓴 글\n\n" + transcript;
}

std::string ConversationRun::pdfDocument(const std::string& title, const quarn::JSONValue& note,
                                         const std::vector<quarn::FieldSpec>& fields,
                                         const std::string& transcript) {
    PDFWriter writer(title, footerText);
    // The form decides order and completeness: a field absent from the note still gets its heading
    // and is drawn from a default value, and members of the note that are not in the form are left
    // out.
    for (const auto& field : fields) {
        writer.heading(field.title, 2);
        const auto* value = note.get(field.name);
        drawField(writer, field, value ? *value : quarn::JSONValue());
    }
    writer.heading("받아쓴 글", 2);
    drawTextBlock(writer, transcript, 8.5, 0.45);
    return writer.finish();
}

void ConversationRun::perform(int step) {
    // Exceptions from a step pass through to the caller. Step numbers outside 0 to 3 do nothing.
    switch (step) {
    case 0:
        prepare();
        break;
    case 1:
        transcribe();
        break;
    case 2:
        writeNote();
        break;
    case 3:
        save();
        break;
    default:
        break;
    }
}

void ConversationRun::prepare() {
    // Clears all results of an earlier run first, so that a step failing later cannot leave an old
    // note or PDF on show or in reach of save.
    note_.setIfChanged(std::nullopt);
    partial_.setIfChanged(std::string());
    errorRates_.setIfChanged({});
    writer_.setIfChanged(std::nullopt);
    pdf_.setIfChanged(std::nullopt);
    listening_->reset();
    // The microphone needs nothing here; it is opened in transcribe.
    if (useMic_.get()) return;
    const auto recording = selectedRecording();
    if (!recording) throw quarn::QuarnError(NeuralVoice::missingRecordings("녹음"));
    // At live pace the recording is loaded now and started by play() in transcribe. At any other
    // pace, transcribe hands the file to listen() itself.
    if (context_.pace == Pace::live) listening_->prepare(recording->url, recording->channels());
}

void ConversationRun::transcribe() {
    const bool mic = useMic_.get();
    if (mic) {
        // Must come before the loop: an earlier dictation or a call to stop() leaves the flag
        // true, and the loop would then end at once.
        micFinished_.setIfChanged(false);
        listening_->startMic();
        try {
            // Ends when the dictation is finished, when the listening was stopped under the step, or when
            // the step is cancelled: nothing else ever sets `micFinished`.
            while (!micFinished_.get() && listening_->isActive().get())
                quarn::sleepFor(micPollInterval);
        } catch (...) {
            // A cancelled step leaves no microphone open.
            listening_->stop();
            throw;
        }
        listening_->stopMic();
    } else if (const auto recording = selectedRecording()) {
        if (context_.pace == Pace::live)
            listening_->play();
        else
            listening_->listen(recording->url, recording->channels(), Pace::fast);
        // Rates exist just for recordings with a known text. Otherwise the map stays empty from
        // prepare, and verify has no rate to judge.
        if (recording->truth) errorRates_.setIfChanged(listening_->errorRates(*recording->truth));
    }
    quarn::Usage usage;
    // Recorded before the check for an empty transcript, so the listening time is noted even when
    // the step fails because nothing was heard.
    usage.totalSeconds = listening_->seconds().get();
    state().record(VoiceEngineLabels::speechNow(), mic ? "마이크 받아쓰기" : "실시간 받아쓰기", usage);
    if (transcriptText().empty()) throw quarn::QuarnError("들린 말이 없어요");
}

void ConversationRun::writeNote() {
    const std::string transcript = transcriptText();
    // A note written from nothing would be the model's invention, saved as a record of the consultation.
    if (transcript.empty()) throw quarn::QuarnError(noTranscriptText);
    const auto request =
        quarn::TextRequest::fromPrompt(config_.instructions, notePrompt(config_.noteTemplate, transcript), {},
                                       conversationTemperature, std::nullopt);
    const auto engine = context_.hub->engine(EngineRole::main, request);
    // Emptied before writer_ is set, so pane() reports writing until the first visible text of
    // this answer arrives, not the remains of an earlier one.
    partial_.setIfChanged(std::string());
    writer_.setIfChanged(engine->label());
    // shared_from_this needs the run to be owned by a shared_ptr and gives the base type, hence
    // the cast. A weak pointer keeps the queued updates from prolonging the run's life.
    std::weak_ptr<ConversationRun> weak = std::static_pointer_cast<ConversationRun>(shared_from_this());
    quarn::MainQueue& queue = state().queue();
    std::pair<quarn::JSONValue, quarn::Usage> answer;
    try {
        // Partial texts may come from the engine's own thread; each one reaches the run on the main queue,
        // and a run that is gone by then is left alone.
        answer = engine->generate(
            request, schema(),
            [weak, &queue](const std::string& soFar) {
                queue.post([weak, soFar] {
                    if (auto run = weak.lock()) run->partial_.setIfChanged(soFar);
                });
            },
            quarn::CancelToken::current());
    } catch (...) {
        // Cleared on failure and cancellation too, since writer_ is meant to be set only during
        // the writing. The exception then goes on to the caller.
        writer_.setIfChanged(std::nullopt);
        throw;
    }
    // The amounts to mark are taken from the transcript, not from the model's answer. When there
    // are none, the answer is stored as it came.
    const auto suspects = MoneyCheck::sumSentences(transcript);
    // The note is set before writer_ is cleared. In the reverse order, an answer without partial
    // texts would send pane() back to the hint for a moment.
    note_.setIfChanged(suspects.empty() ? answer.first : markAmounts(answer.first, suspects));
    state().record(engine->label(), "정리", answer.second);
    writer_.setIfChanged(std::nullopt);
}

void ConversationRun::save() {
    const auto note = note_.get();
    if (!note) throw quarn::QuarnError("정리한 내용이 없다");
    // Title and transcript are read once and used for both files, so the two agree even if the
    // selection changes during the save.
    const std::string title = documentTitle();
    const std::string transcript = transcriptText();
    if (transcript.empty()) throw quarn::QuarnError(noTranscriptText);
    // The configured title names both files; made plain so that it cannot lead out of the run folder.
    state().save(markdown(title, *note, config_.noteTemplate, transcript),
                 AppPaths::plainFileName(config_.saveTitle + ".md"));
    const std::string bytes = pdfDocument(title, *note, config_.noteTemplate, transcript);
    const auto location = state().outputFolder() / AppPaths::plainFileName(config_.saveTitle + ".pdf");
    // Atomic like every other output: a crash never leaves a truncated PDF listed.
    quarn::writeAtomically(location, bytes);
    // Listed after the write has succeeded, and pdf_ is set last, so the pane turns to the PDF
    // when the file is already there. If drawing or writing fails, the Markdown saved above
    // remains.
    state().addOutput(location);
    pdf_.setIfChanged(location);
}

Verdict ConversationRun::verify() const {
    Verdict verdict;
    // Starts as passed, and the checks below can only turn it to false; one failure is not undone
    // by a later success, and the remaining lines are still collected.
    verdict.passed = true;
    const auto recording = selectedRecording();
    const auto labels = recording ? recording->labels() : std::map<int, std::string>{};
    for (const auto& [channel, rate] : errorRates_.get()) {
        const auto label = labels.find(channel);
        // A channel without a label is reported by its number.
        const std::string name = label != labels.end() ? label->second : std::to_string(channel);
        verdict.lines.push_back("받아쓰기 오류율 " + name + ": " + quarn::Format::percent(rate, 1));
        // A rate exactly at the limit still passes.
        if (rate > config_.errorRateLimit()) verdict.passed = false;
    }
    if (transcriptText().empty()) {
        verdict.passed = false;
        verdict.lines.push_back("받아쓴 글 없음");
    }
    const auto note = note_.get();
    if (!note) {
        verdict.passed = false;
        verdict.lines.push_back("정리 없음");
    } else {
        std::vector<std::string> blank;
        for (const auto& field : config_.noteTemplate) {
            // Fields marked as not required are passed over, and so are boolean ones, whatever the
            // note holds for them.
            if (field.required == false || field.type == quarn::FieldSpec::FieldType::boolean) continue;
            const auto* value = note->get(field.name);
            // A member missing from the note counts the same as one that is present but blank.
            if (!value || value->isBlank()) blank.push_back(field.title);
        }
        if (!blank.empty()) {
            std::string joined;
            for (const auto& title : blank)
                joined += (joined.empty() ? "" : ", ") + title;
            verdict.lines.push_back("빈 항목: " + joined);
            verdict.passed = false;
        }
        // An excerpt of the first form field, at most 80 graphemes long, for the reader of the
        // verdict. It has no effect on passing.
        if (!config_.noteTemplate.empty()) {
            const auto& first = config_.noteTemplate.front();
            const auto* value = note->get(first.name);
            verdict.lines.push_back(first.title + ": " +
                                    conversationPrefix(value ? value->text() : std::string(), 80));
        }
    }
    std::string saved;
    // Lists file names without their folders. This line reports only; an empty list does not fail
    // the verdict here.
    for (const auto& output : state().outputs().get())
        saved += (saved.empty() ? "" : ", ") + output.filename().string();
    verdict.lines.push_back("저장: " + saved);
    return verdict;
}

void ConversationRun::stop() {
    // Either of these two calls ends the polling loop in transcribe. That step then closes the
    // microphone and succeeds if the transcript holds any text.
    micFinished_.setIfChanged(true);
    listening_->stop();
}

} // namespace vel
