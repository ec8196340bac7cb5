/*
 * Finds the personal data of one catalog document and masks it. The pattern rules run over the
 * text first, then a model is asked for what has no fixed form, and both add to one observed span
 * list. The masking step reads that list to write the masked text and a list of findings, so it
 * needs the finding step before it. Verification compares the same list and the masked text with
 * the answers stored in the document.
 */
#include "VelCore/Flows/RedactFlow.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Unicode.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/MarkdownText.h"
#include "VelCore/Run/RunState.h"

namespace vel {

namespace {

// Strips spaces and tabs only; a line break at either end stays. The result is a view into the
// argument, so the caller must keep that text alive or copy it, as findSpans does.
std::string_view redactTrimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Builds the result in one pass from left to right, so inserted text is not searched again and a
// mask that contains the searched text cannot loop. With "X" replaced by "**", "aXbX" becomes
// "a**b**".
void redactReplaceEvery(std::string& text, std::string_view what, std::string_view with) {
    // An empty search text is found at every position and would never move the copy position on,
    // so the loop would not end.
    if (what.empty()) return;
    std::string result;
    size_t copied = 0;
    for (size_t found = text.find(what); found != std::string::npos; found = text.find(what, copied)) {
        result.append(text, copied, found - copied);
        result += with;
        copied = found + what.size();
    }
    // Each match moves the copy position by at least one byte, so zero here means nothing was
    // found and the text stays as it is.
    if (copied == 0) return;
    result.append(text, copied, std::string::npos);
    text = std::move(result);
}

// These names must equal the category names in PIIRules::table() byte for byte. Verification holds
// answers of these kinds to the stricter test: the rules themselves must have found them.
bool isRedactRuleCategory(std::string_view category) {
    return category == "주민등록번호" || category == "전화번호" || category == "이메일" ||
           category == "계좌번호" || category == "차량번호" || category == "카드번호";
}

std::string redactJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

} // namespace

// The base class receives the new run state first, so its queue exists when the observed members
// are built on it. The selection starts at 0, the first document that could be loaded.
RedactRun::RedactRun(const Scenario& scenario, RedactConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      selected_(0, state().queue()), spans_({}, state().queue()), masked_(std::string(), state().queue()) {
    // Without a catalog the document list stays empty, and perform then throws for every step.
    if (!context_.catalog) return;
    // The selected index counts in documents_, not in the configured ids: when the second of three
    // ids is missing, index 1 means the third.
    for (const auto& id : config_.documents) {
        try {
            documents_.push_back(context_.catalog->document(id));
        } catch (const quarn::QuarnError&) {
            // An id the catalog lacks is left out of the choice.
        }
    }
}

std::optional<VelDocument> RedactRun::selectedDocument() const {
    const int index = selected_.get();
    // An index outside the list gives no document instead of an error. With an empty list even the
    // initial 0 is outside.
    if (index < 0 || static_cast<size_t>(index) >= documents_.size()) return std::nullopt;
    return documents_[static_cast<size_t>(index)];
}

const quarn::EngineLabel& RedactRun::ruleEngine() {
    static const quarn::EngineLabel label{.id = "rules.pii",
                                          .title = "규칙 검사",
                                          .detail = "정규식 · 형식이 정해진 번호",
                                          .kind = quarn::EngineLabel::Kind::vision};
    return label;
}

const std::string& RedactRun::modelSystemText() {
    static const std::string text =
        "너는 개인정보 보호 담당자다. 문서에서 사람을 알아볼 수 있는 정보를 빠짐없이 찾는다.";
    return text;
}

// The model is told to copy each value as written because findSpans drops a value that does not
// occur in the document byte for byte. It is told to leave out the numbers because the rules have
// already run by then.
std::string RedactRun::modelPrompt(std::string_view text) {
    return "다음 문서에서 사람 이름, 주소, 생년월일, 병명(예: 디스크·고혈압·불면증·우울증 등 질환명), 다니는 "
           "회사·학교(직장) 이름 같은 개인정보를 문서에 나온 그대로 찾아라.\n"
           "주의: 문서에 **여러 사람**이 있을 수 있다 — 의뢰인뿐 아니라 상대방·당사자·배우자·제3자 모두의 "
           "이름과 "
           "주소를 찾는다. 같은 종류 정보가 여러 개면 모두 찾는다.\n"
           "주소는 '시·구·로/길·번지·동·호수'까지 **전체를 통째로** 찾는다 — 일부만 쓰지 마라.\n"
           "회사·학교는 **지금 다니는 곳뿐 아니라 이전 직장·전에 다닌 학교**도 모두 찾는다.\n"
           "건강·편의 자리에 나오는 질환명(디스크·고혈압 등)도 병명으로 찾는다.\n"
           "전화번호·주민등록번호·이메일·계좌번호는 이미 찾았으니 빼라.\n\n" +
           std::string(text);
}

// Of these categories PIIRules::mask has its own form for 이름 and 주소; the others end in its general
// run of asterisks. Renaming one of the two here would silently move its values to that general
// form.
quarn::OutputSchema RedactRun::schema() {
    using quarn::OutputSchema;
    OutputSchema span = OutputSchema::object(
        "Span",
        {
            // An item that says nothing (or "없음") is no finding; the list itself may be empty.
            {"text", OutputSchema::text(OutputSchema::Empty::blanked), "문서에 나온 그대로"},
            {"category", OutputSchema::choice({"이름", "주소", "생년월일", "병명", "회사·학교", "기타"},
                                              OutputSchema::Empty::blanked)},
        });
    return OutputSchema::object("PII", {{"items", OutputSchema::array(std::move(span))}});
}

std::string RedactRun::maskedText(std::string text, const std::vector<PIISpan>& spans) {
    // A long span must be replaced before a shorter one inside it. With the spans "12-34" and
    // "12-34-56", masking the short one first would change the text so that the long one is no
    // longer found, and its last part would stay readable. The stable sort keeps spans of equal
    // length in the order found.
    std::vector<PIISpan> longestFirst = spans;
    std::stable_sort(longestFirst.begin(), longestFirst.end(), [](const PIISpan& a, const PIISpan& b) {
        return quarn::Unicode::graphemeCount(a.text) > quarn::Unicode::graphemeCount(b.text);
    });
    for (const auto& span : longestFirst)
        redactReplaceEvery(text, span.text, PIIRules::mask(span.text, span.category));
    return text;
}

// Each line gives the finder, the category, the found text and its masked form. The mask is
// computed again by the same function maskedText uses, so the list shows what stands in the masked
// document.
std::string RedactRun::findingsList(const std::vector<PIISpan>& spans) {
    std::vector<std::string> lines;
    for (const auto& span : spans) {
        lines.push_back("- [" + span.by + "] " + markdownCell(span.category) + ": " +
                        markdownCell(span.text) + " → " +
                        markdownCell(PIIRules::mask(span.text, span.category)));
    }
    return redactJoined(lines, "\n");
}

// Steps count from zero. Step 0 and any step other than 1 and 2 only check that a document is
// chosen; the text is fetched anew each time.
void RedactRun::perform(int step) {
    const auto document = selectedDocument();
    if (!document) throw quarn::QuarnError("문서가 없다");
    const std::string text = document->fullText();
    if (step == 1) findSpans(text);
    if (step == 2) maskAndSave(*document, text);
}

// The rules must come first: their spans replace the list of an earlier run, and the model's
// values are then tested against them. If the engine throws, the rule spans are already published
// and stay.
void RedactRun::findSpans(const std::string& text) {
    const auto started = std::chrono::steady_clock::now();
    PIIRules::Findings found = PIIRules::findAll(text);
    spans_.set(std::move(found.spans));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    state().record(ruleEngine(), "번호 찾기", quarn::Usage{.totalSeconds = seconds});
    // A rule that ran out of time does not fail the step; its findings so far are used and the
    // presenter is told which categories may be incomplete.
    if (!found.timedOut.empty()) {
        state().addPresenterAlert("규칙 검사가 시간 안에 끝나지 않아 찾은 데까지만 씁니다: " +
                                  redactJoined(found.timedOut, ", "));
    }

    // The 0 is the temperature.
    const auto request =
        quarn::TextRequest::fromPrompt(modelSystemText(), modelPrompt(text), {}, 0, std::nullopt);
    const auto engine = context_.hub->engine(EngineRole::main, request);
    const auto [answer, usage] = engine->generate(request, schema());
    state().record(engine->label(), "이름·주소 찾기", usage);
    const auto* items = answer.get("items");
    // An answer without a list of items ends the step normally with the rule spans alone; the
    // model's usage has been recorded by then.
    if (!items || !items->arrayPtr()) return;
    for (const auto& item : *items->arrayPtr()) {
        const quarn::JSONValue* member = item.get("text");
        const std::string raw = member ? member->text() : std::string();
        const std::string value(redactTrimmed(raw));
        // Drops empty values and single characters. A one-character span would be replaced
        // wherever that character occurs in the document.
        if (quarn::Unicode::graphemeCount(value) < 2) continue;
        // Masking works by searching for the span's text, so a value the model reworded or
        // invented would mask nothing.
        if (text.find(value) == std::string::npos) continue;
        // The list is read again for each item so that repeats within one answer are caught too. A
        // value inside an accepted span is dropped: with "010-1234-5678" accepted, "1234-5678"
        // adds nothing. A longer value that contains an accepted one is kept, and the
        // longest-first order in maskedText handles the pair.
        const auto accepted = spans_.get();
        const bool known = std::any_of(accepted.begin(), accepted.end(), [&value](const PIISpan& span) {
            return span.text.find(value) != std::string::npos;
        });
        if (known) continue;
        const quarn::JSONValue* categoryMember = item.get("category");
        std::string category = categoryMember ? categoryMember->text() : std::string();
        // The answer is brought into the schema's shape, so a missing or empty category arrives as an empty
        // text.
        if (category.empty()) category = "기타";
        spans_.update([&](std::vector<PIISpan>& spans) {
            spans.push_back(PIISpan{value, std::move(category), std::string(byModel)});
        });
    }
}

void RedactRun::maskAndSave(const VelDocument& document, const std::string& text) {
    const auto spans = spans_.get();
    // The saved file is taken from the observed field, so the screen and the file show the same
    // text.
    masked_.setIfChanged(maskedText(text, spans));
    state().save(masked_.get(), document.title + "-가림.txt");
    state().save(findingsList(spans), "찾은-개인정보.md");
}

// Judges the last results without running anything. Without a chosen document it returns a default
// verdict.
Verdict RedactRun::verify() const {
    const auto document = selectedDocument();
    if (!document) return {};
    struct Answer {
        std::string text;
        std::string category;
    };
    std::vector<Answer> answers;
    // A document without a truth list leaves no answers. Recall then counts as 1.0 and the rule
    // counts are 0 of 0, so the verdict passes.
    if (document->truth && document->truth->arrayPtr()) {
        for (const auto& element : *document->truth->arrayPtr()) {
            const quarn::JSONValue* text = element.get("text");
            const quarn::JSONValue* category = element.get("category");
            answers.push_back(
                {text ? text->text() : std::string(), category ? category->text() : std::string()});
        }
    }
    const auto spans = spans_.get();
    const std::string masked = masked_.get();
    size_t found = 0;
    size_t ruleAnswers = 0;
    size_t ruleAnswersByRules = 0;
    std::vector<std::string> leftOver;
    for (const auto& answer : answers) {
        // Recall is lenient: an answer counts as found when a span contains it or it contains a
        // span, so half an address is enough here.
        const bool isFound = std::any_of(spans.begin(), spans.end(), [&answer](const PIISpan& span) {
            return span.text.find(answer.text) != std::string::npos ||
                   answer.text.find(span.text) != std::string::npos;
        });
        if (isFound) ++found;
        if (isRedactRuleCategory(answer.category)) {
            ++ruleAnswers;
            // The rule test is strict: a span found by the rules must have exactly the answer's
            // text. Its category is not compared.
            const bool byRules = std::any_of(spans.begin(), spans.end(), [&answer](const PIISpan& span) {
                return span.by == PIIRules::byRules && span.text == answer.text;
            });
            if (byRules) ++ruleAnswersByRules;
        }
        // Answers still readable in the masked text are listed for the presenter but do not change
        // whether the verdict passes.
        if (masked.find(answer.text) != std::string::npos) leftOver.push_back(answer.text);
    }
    const double recall =
        answers.empty() ? 1.0 : static_cast<double>(found) / static_cast<double>(answers.size());
    const auto countBy = [&spans](std::string_view by) {
        return std::count_if(spans.begin(), spans.end(), [by](const PIISpan& span) { return span.by == by; });
    };
    Verdict verdict;
    // Both conditions must hold. With 10 answers, 9 found pass the recall limit and 8 do not; one
    // rule answer missed by the rules fails the run even at full recall.
    verdict.passed = recall >= 0.9 && ruleAnswersByRules == ruleAnswers;
    verdict.lines = {
        "정답 개인정보 " + std::to_string(answers.size()) + "개 중 " + std::to_string(found) + "개 찾음 (" +
            quarn::Format::percent(recall, 0) + ") · 규칙 " + std::to_string(ruleAnswersByRules) + "/" +
            std::to_string(ruleAnswers),
        "찾은 것: 규칙 " + std::to_string(countBy(PIIRules::byRules)) + " · AI " +
            std::to_string(countBy(byModel)),
        leftOver.empty() ? std::string("가린 문서에 남은 것 없음")
                         : "남은 것: " + redactJoined(leftOver, ", "),
    };
    return verdict;
}

} // namespace vel
