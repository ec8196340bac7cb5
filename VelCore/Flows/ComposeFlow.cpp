/*
 * Writes the configured documents from a list of input facts, then replies to a batch of items,
 * then translates the first document, all within step 1. Each document is checked against the
 * inputs on the way: unsupported values are taken out of JSON and misspelled names are put right,
 * and the findings are kept in maps keyed by the output's id. The tabs, notes and summaries, and
 * finally verify, read those maps. The order matters, since a derived document and the
 * translations read texts written earlier in the same step. Editing the items cancels the running
 * attempt and sends the steps back to waiting.
 */
#include "VelCore/Flows/ComposeFlow.h"

#include <algorithm>

#include "QuarnAI/Engines/EngineLabel.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Engines/Usage.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnAI/Translate/Translator.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Checks/CheckText.h"
#include "VelCore/Checks/NameCheck.h"
#include "VelCore/Checks/NumberCheck.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Flows/ComposeStatusSections.h"
#include "VelCore/Run/MarkdownText.h"
#include "VelCore/Run/NoteMarkdown.h"

namespace vel {

namespace {

constexpr std::string_view composeBatchTab = "batch";
constexpr std::string_view composeTranslationTab = "tr-";
constexpr double composeTemperature = 0.2;

std::string composeJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) out += separator;
        out += parts[index];
    }
    return out;
}

// The search resumes where the last piece was cut, so repeats in a row all go: six backticks minus
// "```" leave nothing. `part` must not be empty, or the loop would not end.
std::string composeRemovingAll(std::string text, std::string_view part) {
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at))
        text.erase(at, part.size());
    return text;
}

// The object particle after a title: "를" after a Hangul syllable without a final consonant, "을" after
// anything else (a Latin letter, a digit, nothing).
std::string_view composeObjectParticle(std::string_view title) {
    const std::string repaired = quarn::Unicode::repairUTF8(title);
    const auto characters = CheckText::characters(repaired);
    if (characters.empty()) return "을";
    // "보고서" ends in 서, whose final is 0, and takes "를"; "생성" ends in 성, which has a final, and
    // takes "을". A character without jamo gives no value and also falls to "을".
    auto jamo = NameCheck::finalJamo(characters.back());
    return jamo && jamo->final == 0 ? "를" : "을";
}

// The pointer leads into `config` and is good only as long as that object; null when no output has
// the id.
const ComposeOutput* composeOutputWithId(const ComposeConfig& config, const std::string& id) {
    for (const auto& output : config.outputs) {
        if (output.id == id) return &output;
    }
    return nullptr;
}

// Returns a copy, not a reference, because callers pass the temporary map an observable's get()
// may hand out. A missing key gives an empty optional, which callers keep apart from an empty
// value.
template <typename Map> auto composeEntry(const Map& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? std::optional<typename Map::mapped_type>() : found->second;
}

// Clears `working` whichever way the step ends.
class ComposeWorkingReset {
  public:
    explicit ComposeWorkingReset(quarn::Observable<std::optional<std::string>>& working)
        : working_(working) {}
    ~ComposeWorkingReset() { working_.setIfChanged(std::nullopt); }
    ComposeWorkingReset(const ComposeWorkingReset&) = delete;
    ComposeWorkingReset& operator=(const ComposeWorkingReset&) = delete;

  private:
    quarn::Observable<std::optional<std::string>>& working_;
};

} // namespace

// Every observable is given the state's queue, so the run's fields and its status are announced on
// the same one.
ComposeRun::ComposeRun(const Scenario& scenario, ComposeConfig config, RunContext context,
                       quarn::MainQueue& queue)
    : DemoRun(std::make_shared<RunState>(scenario, queue)), config_(std::move(config)),
      context_(std::move(context)), translationBackend_(quarn::TranslationBackend::system()),
      texts_({}, state().queue()), valid_({}, state().queue()), fixes_({}, state().queue()),
      dropped_({}, state().queue()), named_({}, state().queue()), matched_({}, state().queue()),
      batch_({}, state().queue()),
      items_(config_.batch ? config_.batch->items : std::vector<std::string>(), state().queue()),
      translations_({}, state().queue()), working_(std::nullopt, state().queue()),
      writer_(nullptr, state().queue()) {}

ComposeRun::~ComposeRun() = default;

// The writer replaces the hub's engine for the documents only; the batch and the translations
// still need the hub. A null engine returns to the hub's choice.
void ComposeRun::setWriter(Engine engine) {
    writer_.set(std::move(engine));
}

void ComposeRun::setTranslationBackend(std::shared_ptr<const quarn::TranslationBackend> backend) {
    // Null means the system's backend, never an empty pointer: translateFirstDocument dereferences
    // it without a check.
    translationBackend_ = backend ? std::move(backend) : quarn::TranslationBackend::system();
}

// MARK: Editing the items

void ComposeRun::addItem(std::string_view text) {
    // The text is trimmed before the tests, so " a " counts as a duplicate of "a". A blank text, a
    // full list or a duplicate leaves everything as it is, and the steps are not restarted.
    std::string item = CheckText::trimmed(text);
    auto list = items_.get();
    if (item.empty() || static_cast<int>(list.size()) >= maxItems) return;
    if (std::find(list.begin(), list.end(), item) != list.end()) return;
    list.push_back(std::move(item));
    setItems(std::move(list));
}

void ComposeRun::updateItem(int index, std::string_view text) {
    std::string item = CheckText::trimmed(text);
    auto list = items_.get();
    // Unchanged text returns early too; otherwise leaving a field without an edit would throw away
    // the finished replies.
    if (index < 0 || index >= static_cast<int>(list.size()) || item.empty() || list[index] == item) return;
    list[index] = std::move(item);
    setItems(std::move(list));
}

void ComposeRun::removeItem(int index) {
    auto list = items_.get();
    if (index < 0 || index >= static_cast<int>(list.size())) return;
    // setItems ignores an empty list, so removing the last item has to go through resetBatch, or
    // the item would stay.
    if (list.size() == 1) {
        resetBatch();
        return;
    }
    list.erase(list.begin() + index);
    setItems(std::move(list));
}

void ComposeRun::setItems(std::vector<std::string> items) {
    if (items.empty()) return;
    items_.setIfChanged(std::move(items));
    // The replies answer the old items, so they go before the steps are reset.
    batch_.set({});
    restartAfterEdit();
}

void ComposeRun::resetBatch() {
    // Leaves no items at all, not the configured ones; composeBatch then throws until an item is
    // added.
    items_.setIfChanged({});
    batch_.set({});
    restartAfterEdit();
}

void ComposeRun::restartAfterEdit() {
    // The running steps and their attempt numbers are noted before cancelAll, because the
    // cancellation may change the statuses. A step without an entry in `runs` counts as attempt 0.
    std::map<int, int> running;
    const auto statuses = state().status().get();
    const auto runs = state().runs().get();
    for (int step = 0; step < static_cast<int>(statuses.size()); ++step) {
        if (statuses[step].kind != StepStatus::Kind::running) continue;
        auto count = runs.find(step);
        running[step] = count == runs.end() ? 0 : count->second;
    }
    cancelAll();
    state().invalidate(0);
    // With nothing running there is no late failure to wait for, and the invalidation alone is
    // enough.
    if (running.empty()) return;
    // The cancelled attempt ends failed ("멈췄어요"); the edit asked for the steps to run again, so it goes
    // back to waiting once it has ended, unless a new attempt began meanwhile.
    std::weak_ptr<DemoRun> weak = weak_from_this();
    // The listener lives in the state, which the run owns, so it holds the run weakly; a strong
    // pointer would make the run keep itself alive.
    statusWatch_ = state().status().subscribe([weak, running](const std::vector<StepStatus>& statuses) {
        auto self = std::static_pointer_cast<ComposeRun>(weak.lock());
        if (!self) return;
        const auto runs = self->state().runs().get();
        bool waitingForEnd = false;
        for (const auto& [step, attempt] : running) {
            if (step >= static_cast<int>(statuses.size())) continue;
            auto count = runs.find(step);
            // An example: step 1 was cancelled in attempt 3. If it fails while the count is still
            // 3, it goes back to waiting; once the count is 4, a failure belongs to the new
            // attempt and stays visible.
            if ((count == runs.end() ? 0 : count->second) != attempt) continue;
            switch (statuses[step].kind) {
            case StepStatus::Kind::running:
                waitingForEnd = true;
                break;
            case StepStatus::Kind::failed:
                self->state().invalidate(step);
                break;
            case StepStatus::Kind::waiting:
            case StepStatus::Kind::done:
                break;
            }
        }
        // The watch ends itself as soon as none of the noted attempts is still running, so later
        // failures are left alone.
        if (!waitingForEnd) self->statusWatch_.cancel();
    });
}

bool ComposeRun::hasCustomItems() const {
    // The order counts in this comparison, and an emptied list is custom as well when the
    // configuration has items.
    return items_.get() != (config_.batch ? config_.batch->items : std::vector<std::string>());
}

// MARK: Derived texts

std::vector<std::pair<std::string, std::string>> ComposeRun::tabs() const {
    // These ids are the values `working` takes during step 1, such as "tr-" and the language code,
    // so a tab can be matched with the work in progress.
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& output : config_.outputs)
        list.emplace_back(output.id, output.title);
    if (config_.batch) list.emplace_back(std::string(composeBatchTab), config_.batch->title);
    if (config_.translate) {
        for (const auto& code : *config_.translate)
            list.emplace_back(std::string(composeTranslationTab) + code,
                              quarn::Translator::languageName(code));
    }
    return list;
}

std::string ComposeRun::guide() const {
    const auto& steps = state().scenario.steps;
    // The text names the button of the second step. With the title "생성" and no languages, a fresh
    // run reads "[시작] → [다음: 생성]을 누르면 AI가 씁니다".
    const std::string title = steps.size() >= 2 ? steps[1].title : "생성";
    const std::string particle(composeObjectParticle(title));
    const size_t languages = config_.translate ? config_.translate->size() : 0;
    const std::string announcement =
        languages == 0 ? "AI가 씁니다"
                       : "AI가 쓰고, 이어서 " + std::to_string(languages) + "개 언어로 번역합니다";
    const auto second = state().statusOf(1);
    switch (second.kind) {
    case StepStatus::Kind::running:
        return "쓰는 중…";
    case StepStatus::Kind::failed:
        return "[다시: " + title + "]" + particle + " 눌러 다시 해 보세요";
    case StepStatus::Kind::waiting:
    case StepStatus::Kind::done:
        break;
    }
    // "[시작]" is mentioned only while the first step has not run; afterwards the next button is the
    // one to press.
    const bool firstWaiting = state().statusOf(0).kind == StepStatus::Kind::waiting;
    return std::string(firstWaiting ? "[시작] → " : "") + "[다음: " + title + "]" + particle + " 누르면 " +
           announcement;
}

std::string ComposeRun::translationStatus() const {
    if (!config_.translate || config_.translate->empty()) return "";
    const auto& codes = *config_.translate;
    const auto working = working_.get();
    for (size_t index = 0; index < codes.size(); ++index) {
        // While the second of three languages is being written, the counter reads (2/3): it is the
        // place in the configured list, not the number finished.
        if (working && *working == std::string(composeTranslationTab) + codes[index]) {
            return quarn::Translator::languageName(codes[index]) + " 번역하는 중 (" +
                   std::to_string(index + 1) + "/" + std::to_string(codes.size()) + ")";
        }
    }
    // The finished message needs a result for every language; after a failure halfway the text
    // stays empty.
    if (translations_.get().size() != codes.size()) return "";
    // A choice is offered only where there is one.
    if (codes.size() == 1) {
        const std::string name = quarn::Translator::languageName(codes.front());
        return name + " 번역 완성 — 위의 " + name + " 탭에서 보세요";
    }
    return "번역 " + std::to_string(codes.size()) + "개 완성 — 위에서 언어를 고르세요";
}

std::string ComposeRun::translationWaitText() const {
    // While step 1 runs, the tab is waiting for its turn behind the documents and the batch; in
    // any other state the general guide tells what to press.
    if (state().statusOf(1).kind == StepStatus::Kind::running) return "번역 차례를 기다리는 중";
    return guide();
}

std::vector<std::pair<std::string, int>> ComposeRun::optionCounts(const quarn::FieldSpec& field,
                                                                  const std::vector<BatchResult>& rows) {
    // Counts keep the order of the field's options and leave out those nobody chose. A row whose
    // value is not among the options is counted nowhere, so the sum can be smaller than the number
    // of rows.
    std::vector<std::pair<std::string, int>> counts;
    if (!field.options) return counts;
    for (const auto& option : *field.options) {
        int count = static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](const BatchResult& row) {
            const auto* member = row.fields.get(field.name);
            return member && member->text() == option;
        }));
        if (count > 0) counts.emplace_back(option, count);
    }
    return counts;
}

int ComposeRun::trueCount(std::string_view name, const std::vector<BatchResult>& rows) {
    // A missing field or one that is not a boolean counts as false.
    return static_cast<int>(std::count_if(rows.begin(), rows.end(), [&](const BatchResult& row) {
        const auto* member = row.fields.get(name);
        return member && member->boolValue().value_or(false);
    }));
}

// MARK: Fact-check notes

std::optional<FactCheckNote> ComposeRun::factCheck(const std::string& id) const {
    // Gathers what composeDocuments found for one output. No note is given when nothing matched,
    // nothing was changed and the JSON did not fail.
    const auto fixes = composeEntry(fixes_.get(), id);
    const auto dropped = composeEntry(dropped_.get(), id);
    const bool changed = (fixes && !fixes->empty()) || (dropped && !dropped->empty());
    const auto validity = composeEntry(valid_.get(), id);
    const auto* output = composeOutputWithId(config_, id);
    // Only a recorded failure counts: an output without an entry in `valid_` has not been written
    // yet and is not reported as broken.
    const bool jsonFailed = validity && !*validity && output && output->kind == ComposeOutput::Kind::json;

    std::vector<std::string> parts;
    const auto named = composeEntry(named_.get(), id);
    if (config_.name && named && *named > 0)
        parts.push_back("이름 '" + *config_.name + "' " + std::to_string(*named) + "곳 확인");
    const auto matched = composeEntry(matched_.get(), id);
    if (matched && *matched > 0) parts.push_back("숫자 " + std::to_string(*matched) + "개 입력과 일치");
    // Numbers are compared on the parsed object alone, so a reply that did not parse has no count,
    // and the note says why.
    if (jsonFailed) parts.emplace_back("JSON 오류라 숫자는 대조하지 못함");

    std::string text;
    if (!parts.empty()) {
        text = "입력과 대조: " + composeJoined(parts, " · ");
    } else if (changed) {
        // Something was corrected or removed and nothing matched, so the note still appears,
        // marked as not clear of findings by the flag below.
        text = "입력과 대조: 그대로 맞은 것 없음";
    } else {
        return std::nullopt;
    }
    return FactCheckNote{std::move(text), !changed && !jsonFailed};
}

std::optional<std::string> ComposeRun::fixSummary(const std::string& id) const {
    if (!config_.name) return std::nullopt;
    const auto fixes = composeEntry(fixes_.get(), id);
    if (!fixes || fixes->empty()) return std::nullopt;
    // The total counts every place, the list names each wrong spelling once: fixes A, A and B give
    // 3곳 with "A, B" before the arrow.
    std::vector<std::string> distinct;
    for (const auto& fix : *fixes) {
        if (std::find(distinct.begin(), distinct.end(), fix) == distinct.end()) distinct.push_back(fix);
    }
    return "이름 " + std::to_string(fixes->size()) + "곳 바로잡음 (" + composeJoined(distinct, ", ") + " → " +
           *config_.name + ")";
}

std::optional<std::string> ComposeRun::droppedSummary(const std::string& id) const {
    const auto dropped = composeEntry(dropped_.get(), id);
    if (!dropped || dropped->empty()) return std::nullopt;
    return "입력에 없는 값 " + std::to_string(dropped->size()) + "개 뺌 (" + composeJoined(*dropped, ", ") +
           ")";
}

// MARK: Steps

std::string ComposeRun::factsList() const {
    // Documents and batch replies both put these lines into their prompts, so they work from the
    // same facts.
    std::vector<std::string> lines;
    lines.reserve(config_.inputs.size());
    for (const auto& input : config_.inputs)
        lines.push_back("- " + input);
    return composeJoined(lines, "\n");
}

void ComposeRun::perform(int step) {
    if (step != 1) return;
    // All results of the last attempt go first, so a failure partway cannot leave old texts beside
    // new ones for verify to count.
    texts_.setIfChanged({});
    valid_.setIfChanged({});
    fixes_.setIfChanged({});
    dropped_.setIfChanged({});
    named_.setIfChanged({});
    matched_.setIfChanged({});
    batch_.set({});
    translations_.setIfChanged({});
    // A named local, so it lives until perform returns or throws; a temporary would clear
    // `working` right here.
    ComposeWorkingReset reset(working_);
    composeDocuments();
    if (config_.batch) composeBatch();
    if (config_.translate && !config_.translate->empty()) translateFirstDocument();
}

void ComposeRun::composeDocuments() {
    const std::string facts = factsList();
    // The numbers in a JSON answer are checked against the input title as well as the inputs, so a
    // figure found only in the title is also known.
    std::vector<std::string> known{config_.inputTitle};
    known.insert(known.end(), config_.inputs.begin(), config_.inputs.end());
    const std::string nameClause = config_.name ? "\n\n이름은 정확히 '" + *config_.name + "'로 쓴다." : "";

    for (const auto& output : config_.outputs) {
        working_.setIfChanged(output.id);
        const bool isJSON = output.kind == ComposeOutput::Kind::json;
        const std::string fileName = output.title + (isJSON ? ".json" : ".md");

        // The plan for next week is taken from a document already written, without asking a model.
        // The source must come earlier in the configured outputs; if its text is not there yet,
        // the output is written by the engine below.
        if (output.derivedNextWeekFrom && isJSON) {
            auto source = composeEntry(texts_.get(), *output.derivedNextWeekFrom);
            if (source) {
                quarn::JSONValue::Array entries;
                const auto owners = StatusSections::owners(config_.inputs);
                for (const auto& item : StatusSections::nextWeekPlan(*source, owners)) {
                    entries.push_back(
                        quarn::JSONValue::object({{"task", item.task}, {"owner", item.owner}, {"due", ""}}));
                }
                const std::string document = quarn::JSONValue(std::move(entries)).prettyText();
                // Valid without parsing, since the text was printed from a JSON value built here;
                // factCheck and verify need the entry.
                valid_.update([&](auto& map) { map[output.id] = true; });
                texts_.update([&](auto& map) { map[output.id] = document; });
                state().save(document, fileName);
                continue;
            }
        }

        std::string prompt = config_.inputTitle + ":\n" + facts + nameClause + "\n\n";
        if (output.latestStatus.value_or(false)) {
            if (auto block = StatusSections::latestStatusBlock(config_.inputs)) prompt += *block + "\n\n";
        }
        prompt += "작성할 것: " + output.title + "\n" + output.instructions;
        if (isJSON) prompt += "\n\nJSON만 출력하라. 설명이나 ``` 표시를 붙이지 마라.";
        const auto request = quarn::TextRequest::fromPrompt(std::string(writerSystem), std::move(prompt), {},
                                                            composeTemperature, std::nullopt);

        // A set writer is used for each document; otherwise the hub picks an engine for the main
        // role, given this request.
        Engine engine = writer_.get();
        if (!engine) {
            if (!context_.hub) throw quarn::QuarnError("글을 쓸 엔진이 없다: " + output.title);
            engine = context_.hub->engine(EngineRole::main, request);
        }
        const std::string id = output.id;
        // Partial text goes into the same entry as the final one, so the tab grows while the model
        // writes. The callback borrows `this` and `id` and must not be called after respond
        // returns.
        auto [answer, usage] = engine->respond(request, [this, &id](const std::string& textSoFar) {
            texts_.update([&](auto& map) { map[id] = textSoFar; });
        });

        std::string document = CheckText::trimmed(answer);
        if (isJSON) {
            // "```json" has to go before "```": the other way round the word "json" would stay in
            // front of the object. "```json {} ```" ends as "{}".
            document = composeRemovingAll(std::move(document), "```json");
            document = CheckText::trimmed(composeRemovingAll(std::move(document), "```"));
            auto value = quarn::JSONValue::extractObject(document);
            // Text that does not parse does not stop the step: it is kept and saved as it came,
            // the output is marked invalid, and verify fails on it.
            valid_.update([&](auto& map) { map[id] = value.has_value(); });
            if (value) {
                auto checked = NumberCheck::checkSentences(known, *value);
                dropped_.update([&](auto& map) { map[id] = checked.removed; });
                matched_.update([&](auto& map) { map[id] = checked.checked; });
                // The text is printed anew from the checked value, so values removed by the check
                // are gone from the tab and the file too.
                document = checked.value.prettyText();
            }
        } else {
            valid_.update([&](auto& map) { map[id] = !document.empty(); });
        }
        // Comes after the number check because that one prints the JSON again; correcting the name
        // earlier would be lost on text rebuilt from the parsed value.
        if (config_.name) {
            auto fixed = NameCheck::fix(document, *config_.name);
            document = std::move(fixed.text);
            fixes_.update([&](auto& map) { map[id] = fixed.fixes; });
            named_.update([&](auto& map) { map[id] = fixed.exact; });
        }
        // Replaces the streamed text with the trimmed and corrected one, which later outputs and
        // the translation then read.
        texts_.update([&](auto& map) { map[id] = document; });
        state().record(engine->label(), output.title, usage);
        // The file holds the model's text as text: a heading or a rule in it stays a line of the answer.
        state().save(isJSON ? document : markdownContent(document), fileName);
    }
}

void ComposeRun::composeBatch() {
    const auto& batch = *config_.batch;
    working_.setIfChanged(std::string(composeBatchTab));
    std::vector<quarn::FieldSpec> answerFields;
    for (const auto& field : batch.fields) {
        // The flag's field is worked out from the answer below, so the model is not asked for it.
        if (!batch.flag || field.name != batch.flag->field) answerFields.push_back(field);
    }
    // Every reply is saved and shown as it comes: a blank one fails the step.
    const auto schema =
        quarn::FieldSpec::outputSchema(answerFields, "Item", quarn::FieldSpec::BlankText::refused);
    const auto items = items_.get();
    if (items.empty()) throw quarn::QuarnError("답글을 쓸 " + batch.title + " 대상이 없습니다");
    if (!context_.hub) throw quarn::QuarnError("답을 쓸 엔진이 없다: " + batch.title);

    // This part is the same for every item; only the item's text is added at the end of the
    // prompt.
    const std::string head = "항목:\n" + quarn::FieldSpec::promptLines(answerFields) + "\n\n" +
                             config_.inputTitle + ":\n" + factsList() + "\n\n" + batch.title + ":\n";
    // Items are answered one after another and each row is shown as soon as it is done. A failure
    // leaves the earlier rows on screen, but the file is written only after the last one.
    for (const auto& item : items) {
        const auto request = quarn::TextRequest::fromPrompt(batch.instructions, head + item, {},
                                                            composeTemperature, std::nullopt);
        const auto engine = context_.hub->engine(EngineRole::main, request);
        auto [value, usage] = engine->generate(request, schema);
        if (batch.flag && value.objectPtr()) {
            auto members = *value.objectPtr();
            // The flag is computed from the model's own value, which stays untouched until the
            // copy with the new member replaces it.
            members[batch.flag->field] = batch.flag->holds(value);
            value = quarn::JSONValue(std::move(members));
        }
        BatchResult row{quarn::SpeechText::randomUUID(), item, std::move(value)};
        batch_.update([&](auto& rows) { rows.push_back(row); });
        state().record(engine->label(), batch.title, usage);
    }

    // Uses all of the batch's fields, the computed flag included, unlike the list the model was
    // given.
    std::vector<std::string> entries;
    for (const auto& row : batch_.get())
        entries.push_back("> " + row.item + "\n\n" + markdown(row.fields, batch.fields));
    state().save(composeJoined(entries, "\n\n---\n\n"), batch.title + ".md");
}

void ComposeRun::translateFirstDocument() {
    if (config_.outputs.empty()) return;
    const auto& first = config_.outputs.front();
    // Reads the corrected text, so this has to run after composeDocuments.
    const auto source = composeEntry(texts_.get(), first.id);
    if (!source) return;
    std::vector<std::string> lines;
    // Blank lines are dropped, the others keep their own spacing: "A\n\nB\n" gives the two lines A
    // and B. The empty rest after the last line break passes through the loop and is skipped.
    size_t start = 0;
    for (;;) {
        size_t end = source->find('\n', start);
        std::string_view line =
            std::string_view(*source).substr(start, end == std::string::npos ? end : end - start);
        if (!CheckText::trimmedSpacesAndTabs(line).empty()) lines.emplace_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!context_.hub) throw quarn::QuarnError("번역할 엔진이 없다: " + first.title);
    const auto engine = context_.hub->localEngine(context_.hub->plan().main);

    for (const auto& code : *config_.translate) {
        working_.setIfChanged(std::string(composeTranslationTab) + code);
        auto result = quarn::Translator::translate(lines, code, engine.get(), *translationBackend_);
        translations_.update([&](auto& list) { list.push_back(result); });
        // The translator may use the device's translation or the engine; the result's route says
        // which, and the record has to name the one that did the work.
        const auto& label = result.route == quarn::TranslationRoute::device
                                ? quarn::EngineLabel::translation()
                                : engine->label();
        // Only the time is known for a translation, so the other measurements keep their defaults.
        state().record(label, quarn::Translator::languageName(code) + " " + std::string(result.route.label()),
                       quarn::Usage{.totalSeconds = result.seconds});
        state().save(markdownContent(composeJoined(result.texts, "\n")), first.title + "-" + code + ".md");
    }
}

// MARK: Self-check

Verdict ComposeRun::verify() const {
    Verdict verdict;
    bool passed = true;
    // Texts and validity are read once, so every line below speaks of the same state of these two
    // maps.
    const auto texts = texts_.get();
    const auto validity = valid_.get();

    for (const auto& output : config_.outputs) {
        const auto text = composeEntry(texts, output.id);
        std::vector<std::string> pieces{
            output.title + ": " + std::to_string(text ? quarn::Unicode::graphemeCount(*text) : 0) + "자"};
        const auto isValid = composeEntry(validity, output.id);
        if (output.kind == ComposeOutput::Kind::json)
            pieces.emplace_back(isValid.value_or(false) ? "JSON 통과" : "JSON 실패");
        if (auto note = factCheck(output.id)) pieces.push_back(note->text);
        if (auto summary = fixSummary(output.id)) pieces.push_back(*summary);
        if (auto summary = droppedSummary(output.id)) pieces.push_back(*summary);
        verdict.lines.push_back(composeJoined(pieces, " · "));
        // A missing entry counts as a failure, so a document that was never written cannot pass.
        if (!isValid.value_or(false)) passed = false;
    }

    if (config_.batch) {
        const size_t rows = batch_.get().size();
        const size_t items = items_.get().size();
        verdict.lines.push_back(config_.batch->title + " " + std::to_string(rows) + "/" +
                                std::to_string(items) + "건" + (hasCustomItems() ? " (직접 넣은 리뷰)" : ""));
        // Each item needs its reply: 2 rows for 3 items read "2/3건" and fail the check.
        if (rows != items) passed = false;
    }

    const auto translations = translations_.get();
    for (const auto& result : translations) {
        verdict.lines.push_back(quarn::Translator::languageName(result.language) + " [" +
                                std::string(result.route.label()) + "]");
    }
    // Languages done before a failure are still listed above, but the verdict fails unless every
    // configured one is there.
    if (config_.translate && translations.size() != config_.translate->size()) passed = false;

    for (const auto& output : config_.outputs) {
        if (!output.statusOf) continue;
        // A missing document is checked as empty text rather than skipped.
        const auto text = composeEntry(texts, output.id).value_or("");
        const auto misplaced = StatusSections::check(text, *output.statusOf);
        if (misplaced.empty()) {
            verdict.lines.push_back("상태 섹션: 업무 " + std::to_string(output.statusOf->size()) +
                                    "개 모두 마지막 상태 한 곳");
            continue;
        }
        passed = false;
        std::vector<std::string> described;
        // Each task found in the wrong place is listed with the sections it stands in, "없음" when
        // it is in none, followed by the section it belongs to.
        for (const auto& [key, sections] : misplaced) {
            const auto expected = composeEntry(*output.statusOf, key).value_or("");
            described.push_back(key + " (" + (sections.empty() ? "없음" : composeJoined(sections, "·")) +
                                ", 맞는 곳 " + expected + ")");
        }
        verdict.lines.push_back("상태 섹션 어긋남: " + composeJoined(described, ", "));
    }
    verdict.passed = passed;
    return verdict;
}

} // namespace vel
