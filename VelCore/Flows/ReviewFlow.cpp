/*
 * Drives a contract review through two calls to the main engine. The first call returns structured
 * judgements, which become findings only after checks on their coverage and on the reasons given.
 * The second call is prompted with the risky findings alone and streams the negotiation points
 * into the summary, after which both are written out as one Markdown report. Findings and summary
 * are the state the steps share, so the clause review has to succeed before the negotiation step
 * has anything to work from. The verdict compares the findings with the risk levels stored in the
 * contract's own sections.
 */
#include "VelCore/Flows/ReviewFlow.h"

#include <algorithm>
#include <utility>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnSupport/Format.h"
#include "QuarnSupport/JSONValue.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/MarkdownText.h"
#include "VelCore/Run/RunState.h"

namespace vel {

namespace {

std::string reviewJoined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

// An absent member becomes an empty string instead of an error, so an incomplete item still turns
// into a finding and is judged by the checks that follow.
std::string reviewMemberText(const quarn::JSONValue& object, std::string_view key) {
    const quarn::JSONValue* member = object.get(key);
    return member ? member->text() : std::string();
}

// The one definition of risky, shared by the issue check, the negotiation prompt and the verdict.
// The match is exact: an empty or unknown level counts as not risky.
bool isRiskyLevel(std::string_view risk) {
    return risk == "높음" || risk == "중간";
}

} // namespace

// The base class is built first, which is why state() can already supply the queue for both
// observables. The body must use the member context_, since the parameter has been moved from.
ReviewRun::ReviewRun(const Scenario& scenario, ReviewConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      findings_({}, state().queue()), summary_(std::string(), state().queue()) {
    if (!context_.catalog) return;
    try {
        // Only a QuarnError is absorbed here; any other exception leaves the constructor.
        document_ = context_.catalog->document(config_.document);
    } catch (const quarn::QuarnError&) {
        // The run still shows; every step then says the contract is missing.
    }
}

const std::vector<std::string>& ReviewRun::riskLevels() {
    static const std::vector<std::string> levels{"높음", "중간", "낮음", "없음"};
    return levels;
}

std::optional<ReviewFinding> ReviewRun::finding(std::string_view sectionID) const {
    for (const auto& finding : findings_.get()) {
        if (finding.section == sectionID) return finding;
    }
    return std::nullopt;
}

// Limits each item to this contract's section ids and the known risk levels. An empty issue is
// allowed because a harmless clause has none; that a risky one needs a reason is checked
// afterwards by unstatedIssue.
quarn::OutputSchema ReviewRun::schema(const VelDocument& contract, const std::string& party) {
    using quarn::OutputSchema;
    std::vector<std::string> ids;
    for (const auto& section : contract.sections)
        ids.push_back(section.id);
    OutputSchema item =
        OutputSchema::object("Item", {
                                         {"section", OutputSchema::choice(std::move(ids)), "조항 id"},
                                         {"risk", OutputSchema::choice(riskLevels())},
                                         {"issue", OutputSchema::text(OutputSchema::Empty::allowed),
                                          party + "에게 무엇이 문제인지 한 문장"},
                                         {"suggestion", OutputSchema::text(OutputSchema::Empty::allowed),
                                          "고칠 문장 제안, 없으면 빈 문자열"},
                                     });
    return OutputSchema::object("Review",
                                {{"items", OutputSchema::array(std::move(item)), "모든 조항에 하나씩"}});
}

std::optional<std::string> ReviewRun::missingReviews(const VelDocument& contract,
                                                     const std::vector<ReviewFinding>& findings) {
    std::vector<std::string> missing;
    for (const auto& section : contract.sections) {
        // Counts matches instead of looking for one, so a clause reviewed twice fails just like a
        // clause not reviewed at all.
        const auto reviews =
            std::count_if(findings.begin(), findings.end(),
                          [&](const ReviewFinding& finding) { return finding.section == section.id; });
        if (reviews != 1) missing.push_back(section.title.value_or(section.id));
    }
    const size_t total = contract.sections.size();
    // The size has to be compared too: with 8 clauses each reviewed once plus a ninth item naming
    // an unknown section, nothing is missing, yet 9 differs from 8.
    if (missing.empty() && findings.size() == total) return std::nullopt;
    // With more findings than clauses, the message gives the two totals, such as 8 and 9, instead
    // of a list of clauses.
    if (missing.empty() || findings.size() > total)
        return "조항 " + std::to_string(total) + "개에 검토가 " + std::to_string(findings.size()) +
               "개 왔어요 — 조항마다 하나여야 해요. 다시 해 보세요";
    return "조항 검토가 " + std::to_string(total) + "개 중 " + std::to_string(total - missing.size()) +
           "개뿐이에요 (빠진 조항: " + reviewJoined(missing, ", ") + ") — 다시 해 보세요";
}

std::optional<std::string> ReviewRun::unstatedIssue(const std::vector<ReviewFinding>& findings) {
    for (size_t index = 0; index < findings.size(); ++index) {
        const auto& finding = findings[index];
        // The index doubles as the position in the model's answer because reviewClauses adds one
        // finding per item and skips none.
        if (isRiskyLevel(finding.risk) && !quarn::AnswerText::isWhole(finding.issue))
            return "items[" + std::to_string(index) + "].issue";
    }
    return std::nullopt;
}

std::string ReviewRun::reviewPrompt(const VelDocument& contract, const ReviewConfig& config) {
    std::vector<std::string> blocks;
    for (const auto& section : contract.sections) {
        // The bracketed id is the value the schema accepts as "section", so the model can copy it
        // from here.
        blocks.push_back("[" + section.id + "] " + section.title.value_or("") + "\n" + section.text);
    }
    return config.party + " 입장에서 다음 계약서의 조항마다 위험도를 판단하라. 점검 항목: " +
           reviewJoined(config.checklist, ", ") + ".\n\n" + contract.title + "\n\n" +
           reviewJoined(blocks, "\n\n");
}

// Keeps the findings in their given order and leaves the ranking to the model. With no risky
// finding, the instruction is followed by an empty list.
std::string ReviewRun::negotiationPrompt(const std::vector<ReviewFinding>& findings,
                                         const std::string& party) {
    std::vector<std::string> lines;
    for (const auto& finding : findings) {
        if (!isRiskyLevel(finding.risk)) continue;
        lines.push_back("[" + finding.section + " · " + finding.risk + "] " + finding.issue + " → " +
                        finding.suggestion);
    }
    return "다음 검토 결과로 " + party +
           "가 계약 전에 협상할 포인트를 우선순위대로 3~5개 써라. 각 포인트는 한두 문장.\n\n" +
           reviewJoined(lines, "\n");
}

std::string ReviewRun::report(const VelDocument& contract, const std::string& party,
                              const std::vector<ReviewFinding>& findings, const std::string& summary) {
    std::string text = "# " + contract.title + " — 검토 (" + party +
                       " 입장)\n\n> 법률 자문이 아닙니다. 시연용 가상 계약서입니다.\n\n## 협상 포인트\n\n" +
                       markdownContent(summary) + "\n\n## 조항별\n\n";
    // Follows the contract's order, not the model's. A clause without a finding keeps its text,
    // shows "-" as its risk and gets no issue or suggestion lines.
    for (const auto& section : contract.sections) {
        const ReviewFinding* found = nullptr;
        for (const auto& finding : findings) {
            if (finding.section == section.id) {
                found = &finding;
                break;
            }
        }
        text += "### " + section.title.value_or(section.id) + " — " +
                (found ? markdownCell(found->risk) : "-") + "\n\n" + section.text + "\n\n";
        if (found)
            text += "- 문제: " + markdownContent(found->issue) +
                    "\n- 제안: " + markdownContent(found->suggestion) + "\n";
        text += "\n";
    }
    return text;
}

// The reference points into this run's own document_, which is set only during construction, so it
// stays valid as long as the run does.
const VelDocument& ReviewRun::requireDocument() const {
    if (!document_) throw quarn::QuarnError("계약서가 없다");
    return *document_;
}

void ReviewRun::perform(int step) {
    // Checked before the step number, so a missing contract fails every step, including those that
    // do nothing else here.
    const VelDocument& contract = requireDocument();
    if (step == 1) reviewClauses(contract);
    if (step == 2) writeNegotiationPoints(contract);
}

void ReviewRun::reviewClauses(const VelDocument& contract) {
    const auto request = quarn::TextRequest::fromPrompt(config_.instructions, reviewPrompt(contract, config_),
                                                        {}, 0.2, std::nullopt);
    const auto engine = context_.hub->engine(EngineRole::main, request);
    const auto [answer, usage] = engine->generate(request, schema(contract, config_.party));
    std::vector<ReviewFinding> findings;
    // An answer without an "items" array leaves the list empty, and missingReviews then reports
    // the clauses as unreviewed.
    if (const auto* items = answer.get("items"); items && items->arrayPtr()) {
        for (const auto& item : *items->arrayPtr()) {
            findings.push_back(ReviewFinding{reviewMemberText(item, "section"),
                                             reviewMemberText(item, "risk"), reviewMemberText(item, "issue"),
                                             reviewMemberText(item, "suggestion")});
        }
    }
    // Every clause is promised one review: a clause left out would read as reviewed and harmless.
    if (auto shortfall = missingReviews(contract, findings)) throw quarn::QuarnError(*shortfall);
    if (auto unstated = unstatedIssue(findings)) throw engine->emptyAnswer(*unstated);
    // Published only after both checks pass; a rejected answer leaves the earlier findings
    // untouched and records no usage.
    findings_.setIfChanged(std::move(findings));
    state().record(engine->label(), "조항 검토", usage);
}

void ReviewRun::writeNegotiationPoints(const VelDocument& contract) {
    const auto request = quarn::TextRequest::fromPrompt(
        config_.instructions, negotiationPrompt(findings_.get(), config_.party), {}, 0.2, std::nullopt);
    const auto engine = context_.hub->engine(EngineRole::main, request);
    // The callback receives the whole text so far, so each call replaces the summary instead of
    // appending. If the engine throws, the partial text stays visible but nothing is recorded or
    // saved.
    const auto [text, usage] =
        engine->respond(request, [this](const std::string& textSoFar) { summary_.setIfChanged(textSoFar); });
    summary_.setIfChanged(text);
    state().record(engine->label(), "협상 포인트", usage);
    state().save(report(contract, config_.party, findings_.get(), text), "계약서-검토.md");
}

Verdict ReviewRun::verify() const {
    if (!document_) return {.passed = false, .lines = {"문서 없음"}};
    int risky = 0;
    int flagged = 0;
    for (const auto& section : document_->sections) {
        // Only clauses whose stored truth is risky enter the rate. Rating a harmless clause as
        // risky therefore does not lower it.
        if (!section.truth) continue;
        const quarn::JSONValue* expected = section.truth->get("risk");
        if (!expected || !isRiskyLevel(expected->text())) continue;
        ++risky;
        // Either risky level is enough: a clause expected as "높음" but rated "중간" counts as
        // flagged.
        if (auto found = finding(section.id); found && isRiskyLevel(found->risk)) ++flagged;
    }
    // A contract with no risky clause scores 1.0, which also avoids dividing by zero.
    const double rate = risky == 0 ? 1.0 : static_cast<double>(flagged) / risky;
    const auto findings = findings_.get();
    auto countOf = [&findings](std::string_view risk) {
        return std::count_if(findings.begin(), findings.end(),
                             [risk](const ReviewFinding& finding) { return finding.risk == risk; });
    };
    const std::string summary = summary_.get();
    Verdict verdict;
    // With 4 risky clauses, 3 flagged gives 0.75 and passes, while 2 gives 0.5 and fails. An empty
    // summary fails whatever the rate.
    verdict.passed = rate >= 0.7 && !summary.empty();
    verdict.lines = {
        "위험 조항 " + std::to_string(risky) + "개 중 " + std::to_string(flagged) + "개 표시 (" +
            quarn::Format::percent(rate, 0) + ")",
        "높음 " + std::to_string(countOf("높음")) + " · 중간 " + std::to_string(countOf("중간")) +
            " · 낮음 " + std::to_string(countOf("낮음")),
        "협상 포인트: " + oneLinePrefix(summary, 120),
    };
    return verdict;
}

} // namespace vel
