/*
 * Answers questions about a ledger by running the tools a model asks for and feeding the results
 * back until it replies in text. Step 0 only checks that the ledger loaded, step 1 asks, and step
 * 2 saves or replays a skill and then exports the conversation. A question enters through
 * `answer`, which appends a turn, tries the saved skills first and otherwise runs tool cycles.
 * Later changes reach the turn by its id through `changeTurn`, so streamed text, tool steps and
 * timing meet in one observable list, while `busy` counts the operations under way.
 */
#include "VelCore/Flows/AgentFlow.h"

#include <algorithm>
#include <exception>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Engines/ChatMessage.h"
#include "QuarnAI/Engines/TextRequest.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Checks/NumberCheck.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Run/Graphemes.h"
#include "VelCore/Run/MarkdownText.h"
#include "VelCore/Run/SampleLoader.h"
#include "VelCore/Samples/LedgerData.h"

namespace vel {
namespace {

using quarn::JSONValue;
using quarn::OutputSchema;

constexpr std::string_view agentNoLedger = "회계 데이터가 없다 — 먼저 준비하세요";
constexpr std::string_view agentToolLimitMessage = "도구를 6번 불렀지만 답을 쓰지 못했어요 — 다시 물어보세요";
// Offered to the model as one more choice beside the skill names, and used as the pick when the
// reply has none.
constexpr std::string_view agentNoSkillChoice = "없음";

// The ledger of the sample set; a set that is not prepared or does not decode leaves the run without tools,
// and the first step says so.
std::optional<LedgerTools> agentLedgerTools(const AgentConfig& config) {
    try {
        return LedgerTools(loadSample<LedgerData>(config.sampleSet, LedgerData::fileName));
    } catch (...) {
        return std::nullopt;
    }
}

// The separator goes only between names, so an empty list gives an empty string.
std::string agentCallNames(const std::vector<quarn::ToolCall>& calls, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < calls.size(); ++index)
        text +=
            (index > 0 ? std::string(separator) : std::string()) + LedgerTools::shownName(calls[index].name);
    return text;
}

// Copies the calls with their arguments but without their results, so a skill made from them runs
// the tools again.
std::vector<quarn::ToolCall> agentCallsOf(const AgentTurn& turn) {
    std::vector<quarn::ToolCall> calls;
    for (const auto& step : turn.steps)
        calls.push_back(step.call);
    return calls;
}

// Only this turn's tool results back the numbers of its answer.
std::vector<std::string> agentUnbackedNumbers(const std::string& answer,
                                              const std::vector<AgentStep>& steps) {
    // The inputs are the same compact texts the model was given as tool results, so a figure is
    // compared with what the model actually read.
    std::vector<std::string> inputs;
    for (const auto& step : steps)
        inputs.push_back(step.result.compactText());
    return NumberCheck::unknownNumbers(answer, inputs);
}

std::string agentJoined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < texts.size(); ++index)
        text += (index > 0 ? std::string(separator) : std::string()) + texts[index];
    return text;
}

// The first `count` user-perceived characters of UTF-8 text: a cut never splits an emoji or a syllable.
std::string agentFirstCharacters(const std::string& text, size_t count) {
    const auto characters = graphemes(text);
    std::string cut;
    // Text with fewer characters than `count` comes back whole.
    for (size_t index = 0; index < characters.size() && index < count; ++index)
        cut += characters[index];
    return cut;
}

std::string agentOneLine(std::string text) {
    std::string flat;
    for (size_t index = 0; index < text.size(); ++index) {
        // Skipping the '\r' of a "\r\n" pair makes one space of it: "a\r\nb" becomes "a b", while
        // "a\n\nb" keeps two spaces.
        if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') ++index;
        flat += text[index] == '\n' || text[index] == '\r' ? ' ' : text[index];
    }
    return flat;
}

} // namespace

// The parameter `config` is moved from in the first member initializer, so the later ones read
// `this->config`. That works because `config` is declared before `tools` and `question` and is
// therefore already built.
AgentRun::AgentRun(const Scenario& scenario, AgentConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config(std::move(config)), context(std::move(context)),
      tools(agentLedgerTools(this->config)),
      question(this->config.examples.empty() ? std::string() : this->config.examples.front()), busy(0) {}

// The date comes from the ledger when there is one, so that "today" in a question fits the data
// and not the machine's clock. The stored default stands in only without a ledger.
std::string AgentRun::systemPrompt() const {
    return "너는 " + config.org + "의 회계 비서다. 오늘은 " +
           (tools ? tools->today : std::string(StoredDefaults::ledgerToday)) +
           "이고, 데이터는 2026년 7~9월이다. "
           "숫자는 반드시 도구로 구한다. 도구 결과에 없는 숫자를 만들지 않는다. 금액은 원 단위 그대로 또는 "
           "만원 단위로 반올림해 말한다. "
           "답은 한국어로 짧게(3~6문장), 원인과 다음에 할 일을 말한다.";
}

std::vector<std::pair<std::string, std::string>> AgentRun::overview() const {
    if (!tools) return {};
    return tools->dayOverview(overviewDay);
}

// Both parts are needed: a direct answer or a skill being saved raises `busy` without being one of
// the run's steps.
bool AgentRun::isBusy() const {
    return busy.get() > 0 || state().isRunning();
}

SkillMark AgentRun::skillMark(const AgentTurn& turn) const {
    return SkillMark::of(turn, skills.get());
}

AnswerTime AgentRun::answerTime(const AgentTurn& turn) const {
    return AnswerTime::of(turn, turns.get());
}

// Step 0 has no branch of its own: passing the ledger check is all it does. In the fast pace step
// 1 answers the configured examples in order, and one that throws ends the step before the rest.
// Otherwise it answers whatever `question` holds at that moment.
void AgentRun::perform(int step) {
    if (!tools) throw quarn::QuarnError(std::string(agentNoLedger));
    if (step == 1) {
        if (context.pace == Pace::fast) {
            for (const auto& example : config.examples)
                answer(example);
        } else {
            answer(question.get());
        }
    } else if (step == 2) {
        replaySkill();
    }
}

quarn::Task<void> AgentRun::ask(const std::string& text) {
    // A launched action that has not begun its answer yet counts as under way too, so that two quick
    // presses cannot both start one.
    // A question of only spaces would reach the model as an empty bubble.
    if (trimmedAgentText(text).empty() || busy.get() > 0 || state().isRunning() ||
        state().launchedCount() > 0)
        return {};
    // Set before the launch because step 1 takes its text from `question`, not from the argument.
    question.setIfChanged(text);
    // The shared pointer held by the task keeps the run alive until the body has ended.
    auto self = std::static_pointer_cast<AgentRun>(shared_from_this());
    return launch([self, text] {
        RunState& state = self->state();
        // The first question goes through the steps (their statuses show it); a scenario with fewer steps
        // than the check and the question is answered directly.
        if (state.stepCount() >= 2) {
            if (state.statusOf(0).kind == StepStatus::Kind::waiting) self->run(0);
            // Step 1 answers the question itself, so returning here keeps it from being answered a
            // second time below.
            if (state.statusOf(1).kind == StepStatus::Kind::waiting) {
                self->run(1);
                return;
            }
        }
        // Clears the message of an earlier failure so that it does not stand beside the new
        // answer.
        if (state.message().get()) state.setMessage(std::nullopt);
        try {
            // Outside a step nothing else reports a failure, so it becomes the run's message here.
            // A cancellation ends quietly.
            self->answer(text);
        } catch (const quarn::CancellationError&) {
        } catch (...) {
            state.setMessage("답하지 못했어요 — " + quarn::QuarnError::describe(std::current_exception()));
        }
    });
}

quarn::Task<void> AgentRun::saveSkill(const AgentTurn& turn) {
    if (busy.get() > 0 || state().isRunning() || state().launchedCount() > 0) return {};
    // Raised on the caller's side, before the task starts, so a second press is refused at once.
    // `nameSkill` adds its own count, so a save takes `busy` from 0 to 1, then 2, 1 and back to 0.
    busy.update([](int& count) { ++count; });
    auto self = std::static_pointer_cast<AgentRun>(shared_from_this());
    return launch([self, turn] {
        try {
            self->nameSkill(turn);
        } catch (const quarn::CancellationError&) {
        } catch (...) {
            self->state().setMessage("스킬로 저장하지 못했어요 — " +
                                     quarn::QuarnError::describe(std::current_exception()));
        }
        // Reached after a failed naming too, since both handlers above swallow the exception.
        // Without this the run would stay busy and refuse further questions.
        self->busy.update([](int& count) { --count; });
    });
}

// Looks the turn up by id on each change, because appending to the vector can move its elements
// and would break a kept reference. An unknown id changes nothing.
void AgentRun::changeTurn(const std::string& turnId, const std::function<void(AgentTurn&)>& change) {
    turns.update([&](std::vector<AgentTurn>& list) {
        for (auto& turn : list) {
            if (turn.id == turnId) {
                change(turn);
                return;
            }
        }
    });
}

void AgentRun::streamInto(const std::string& turnId, const std::string& text) {
    changeTurn(turnId, [&](AgentTurn& turn) {
        // Replaces the answer instead of appending, since each piece carries the whole text so
        // far.
        if (turn.asking && !turn.done) turn.answer = text;
    });
}

void AgentRun::addLoad(const std::string& turnId, const quarn::Usage& usage) {
    // One question can take several model calls, so their load times add up: 1.5 s for the skill
    // pick and 0.5 s for the answer give 2.0 s. A call that reports no load time counts as 0.
    const double load = usage.loadSeconds.value_or(0);
    changeTurn(turnId, [load](AgentTurn& turn) { turn.loadSeconds += load; });
}

// Opens a turn, fills it on the calling thread and closes it on both the normal and the failing
// path. A failed question stays in the list with `done` false, and the exception goes on to the
// caller. Without a ledger it returns before adding a turn.
void AgentRun::answer(const std::string& text) {
    if (!tools) return;
    busy.update([](int& count) { ++count; });
    // Taken before the skill search, so the turn's time includes a model call spent on picking a
    // skill.
    const auto startedAt = Clock::now();
    AgentTurn turn;
    turn.id = quarn::SpeechText::randomUUID();
    turn.question = text;
    turn.asking = true;
    // Copied out because `turn` is moved into the list on the next line. From here on the id is
    // the only handle to it.
    const std::string turnId = turn.id;
    turns.update([&](std::vector<AgentTurn>& list) { list.push_back(std::move(turn)); });
    try {
        if (auto skill = findSkill(text, turnId)) {
            answerWithSkill(text, *skill, turnId);
        } else {
            runToolCycles(text, turnId);
        }
    } catch (...) {
        finish(turnId, startedAt);
        busy.update([](int& count) { --count; });
        throw;
    }
    finish(turnId, startedAt);
    busy.update([](int& count) { --count; });
}

// Each cycle sends the whole conversation again and grows it: a question, a reply with two calls
// and their two results make four messages for the next cycle. It ends with the first reply that
// asks for no tool, or when the cycle limit is reached.
void AgentRun::runToolCycles(const std::string& text, const std::string& turnId) {
    // Takes the plan's main local model directly. Asking for the main role could give the
    // on-device model instead.
    const auto engine = context.hub->localEngine(context.hub->plan().main);
    std::vector<quarn::ChatMessage> conversation{quarn::ChatMessage::user(text)};
    const quarn::CancelToken token = quarn::CancelToken::current();
    for (int cycle = 0;; ++cycle) {
        quarn::TextRequest request;
        request.system = systemPrompt();
        request.messages = conversation;
        request.temperature = 0.1;
        request.tools = LedgerTools::toolSpecs();
        // The presenter's question about the ledger: an amount alone answers it.
        request.asked = quarn::AnswerText::Asked::answer;
        // The same rule as TextEngine::respond: only what a person reads is shown or saved, and a final
        // answer without it, cut short or looping fails the question.
        const auto reply = engine->respondOrCall(
            request, [&](const std::string& soFar) { streamInto(turnId, soFar); }, token);
        // Checked before the reply is recorded or its tools run, so a cancelled question adds
        // nothing more to the turn.
        token.throwIfCancelled();
        const std::vector<quarn::ToolCall>& pending = reply.calls;
        state().record(engine->label(), pending.empty() ? "답 쓰기" : "도구 고르기", reply.usage);
        addLoad(turnId, reply.usage);

        const std::string& cycleText = reply.text;
        if (pending.empty()) {
            // Text, `done` and the number check are set in one change, so an observer does not see
            // a finished turn without its check. Setting `done` also makes `streamInto` drop later
            // pieces.
            changeTurn(turnId, [&](AgentTurn& turn) {
                turn.answer = trimmedAgentText(cycleText);
                turn.done = true;
                turn.unverified = agentUnbackedNumbers(turn.answer, turn.steps);
            });
            return;
        }
        // Text that came along with tool calls is not the answer, so it leaves the screen. The
        // model still sees it, because the assistant message below keeps it.
        changeTurn(turnId, [](AgentTurn& turn) { turn.answer.clear(); });
        // The assistant message with its calls has to come before the tool results, so that the
        // model can tell which request each result belongs to.
        quarn::ChatMessage assistant = quarn::ChatMessage::assistant(cycleText);
        assistant.toolCalls = pending;
        conversation.push_back(std::move(assistant));
        for (const auto& call : pending) {
            AgentStep step{quarn::SpeechText::randomUUID(), call, tools->call(call.name, call.arguments)};
            quarn::ChatMessage result;
            result.role = quarn::ChatMessage::Role::tool;
            // Read before `step` is moved into the turn below.
            result.content = step.result.compactText();
            result.toolName = call.name;
            conversation.push_back(std::move(result));
            changeTurn(turnId, [&](AgentTurn& turn) { turn.steps.push_back(std::move(step)); });
        }
        // The limit counts cycles, not calls: cycles 0 to 5 may each run several tools. The check
        // comes after the tools, so the last cycle's steps are still shown on the turn. `done`
        // stays false, and the notice lets `replaySkill` show the reason again.
        if (cycle == maxToolCycles - 1) {
            changeTurn(turnId, [](AgentTurn& turn) { turn.notice = std::string(agentToolLimitMessage); });
            state().setMessage(std::string(agentToolLimitMessage));
            return;
        }
    }
}

void AgentRun::finish(const std::string& turnId, Clock::time_point startedAt) {
    const double seconds = std::chrono::duration<double>(Clock::now() - startedAt).count();
    changeTurn(turnId, [seconds](AgentTurn& turn) {
        // Cleared for failed and stopped turns too, while the time is kept only for a turn that
        // got its answer.
        turn.asking = false;
        if (turn.done) turn.seconds = seconds;
    });
}

void AgentRun::nameSkill(const AgentTurn& turn) {
    // A turn without tool calls has no procedure to save, so it adds no skill and asks no model.
    if (turn.steps.empty()) return;
    busy.update([](int& count) { ++count; });
    try {
        const auto calls = agentCallsOf(turn);
        const OutputSchema schema = OutputSchema::object(
            "Skill", {OutputSchema::Property("name", OutputSchema::text(OutputSchema::Empty::allowed),
                                             "짧은 이름, 예: '카드 매출 대사'"),
                      OutputSchema::Property("description", OutputSchema::text(OutputSchema::Empty::allowed),
                                             "어떤 질문에 쓰는 절차인지 한 문장")});
        const auto request = quarn::TextRequest::fromPrompt(
            "너는 업무 절차에 이름을 붙이는 사람이다. 한국어로 짧게.",
            "질문: " + turn.question + "\n쓴 도구: " + agentCallNames(calls, ", ") +
                "\n이 절차에 이름과 설명을 붙여라.",
            {}, 0.2, std::nullopt);
        // Passing the request lets the hub fall back to the main local engine when the fast one
        // cannot take it.
        const auto engine = context.hub->engine(EngineRole::fast, request);
        const auto [value, usage] = engine->generate(request, schema);
        std::optional<std::string> suggestion;
        if (const JSONValue* name = value.get("name")) suggestion = name->text();
        const JSONValue* description = value.get("description");
        // The names in use are gathered inside the same update that appends the skill, so the new
        // name is checked against the very list it joins. Names have to differ because `findSkill`
        // turns the model's pick back into a skill by name alone.
        skills.update([&](std::vector<AgentSkill>& list) {
            std::vector<std::string> taken;
            for (const auto& skill : list)
                taken.push_back(skill.name);
            // A missing name still leads to a skill, since `uniqueName` also gets the question. A
            // missing description, or one that is not whole, is stored as empty text.
            list.push_back(AgentSkill{AgentSkill::uniqueName(suggestion, turn.question, taken),
                                      description && quarn::AnswerText::isWhole(description->text())
                                          ? description->text()
                                          : std::string(),
                                      calls, turn.question, turn.id});
        });
        state().record(engine->label(), "스킬 이름 짓기", usage);
    } catch (...) {
        busy.update([](int& count) { --count; });
        throw;
    }
    busy.update([](int& count) { --count; });
}

// Tries the match that needs no model first and asks the fast model only when that fails and there
// are skills to choose from. An engine error is not caught here, so it fails the question instead
// of falling back to tool cycles.
std::optional<AgentSkill> AgentRun::findSkill(const std::string& text, const std::string& turnId) {
    const auto saved = skills.get();
    if (auto match = AgentSkill::lastMatching(text, saved)) return match;
    if (saved.empty()) return std::nullopt;

    std::vector<std::string> choices, lines;
    for (const auto& skill : saved) {
        choices.push_back(skill.name);
        lines.push_back("- " + skill.name + ": " + skill.description + " (예: " + skill.question + ")");
    }
    choices.emplace_back(agentNoSkillChoice);
    // A pick that says nothing is no skill: the question is answered without one.
    const OutputSchema schema = OutputSchema::object(
        "Pick",
        {OutputSchema::Property("skill", OutputSchema::choice(choices, OutputSchema::Empty::allowed))});
    const auto request = quarn::TextRequest::fromPrompt(
        "질문에 맞는 저장된 절차가 있으면 그 이름을, 없으면 '없음'을 고른다.",
        "저장된 절차:\n" + agentJoined(lines, "\n") + "\n\n질문: " + text, {}, 0, std::nullopt);
    const auto engine = context.hub->engine(EngineRole::fast, request);
    const auto [value, usage] = engine->generate(request, schema);
    state().record(engine->label(), "저장된 스킬 찾기", usage);
    addLoad(turnId, usage);
    const JSONValue* pick = value.get("skill");
    const std::string picked = pick ? pick->text() : std::string(agentNoSkillChoice);
    // "없음" normally equals no skill name, so the loop runs out and the question goes to the tool
    // cycles.
    for (const auto& skill : saved) {
        if (skill.name == picked) return skill;
    }
    return std::nullopt;
}

// Runs the saved calls in their saved order with their saved arguments, so the model chooses no
// tools and is asked only once, to write the answer. The new question affects the wording of that
// answer but not which figures are fetched.
void AgentRun::answerWithSkill(const std::string& text, const AgentSkill& skill, const std::string& turnId) {
    changeTurn(turnId, [&](AgentTurn& turn) { turn.skill = skill.name; });
    std::vector<std::string> results;
    for (const auto& call : skill.calls) {
        AgentStep step{quarn::SpeechText::randomUUID(), call, tools->call(call.name, call.arguments)};
        results.push_back("도구 " + call.name + " 결과: " + step.result.compactText());
        changeTurn(turnId, [&](AgentTurn& turn) { turn.steps.push_back(std::move(step)); });
    }
    auto request = quarn::TextRequest::fromPrompt(
        systemPrompt(), "질문: " + text + "\n\n" + agentJoined(results, "\n") + "\n\n이 결과만으로 답하라.",
        {}, 0.1, std::nullopt);
    request.asked = quarn::AnswerText::Asked::answer;
    // This request carries no tools, so the main role will do here, and that may be the on-device
    // model.
    const auto engine = context.hub->engine(EngineRole::main, request);
    const auto [response, usage] =
        engine->respond(request, [&](const std::string& soFar) { streamInto(turnId, soFar); });
    // The init-capture gives the lambda an ordinary reference to `response`, because capturing a
    // structured binding by default is not accepted by every compiler.
    changeTurn(turnId, [&, &response = response](AgentTurn& turn) {
        turn.answer = trimmedAgentText(response);
        turn.done = true;
        turn.unverified = agentUnbackedNumbers(turn.answer, turn.steps);
    });
    state().record(engine->label(), "스킬로 답 쓰기", usage);
    addLoad(turnId, usage);
}

// When the decision is to save, it names the turn's procedure and then asks the same question
// again, now with the new skill in the list. When it is to ask, it only answers the given
// question. With neither, the step just exports. If naming throws, the repeat is skipped.
void AgentRun::replaySkill() {
    const SkillReplay replay = SkillReplay::decide(turns.get(), skills.get());
    std::exception_ptr failure;
    try {
        if (replay.kind == SkillReplay::Kind::save) {
            nameSkill(*replay.turn);
            answer(replay.turn->question);
        } else if (replay.kind == SkillReplay::Kind::ask) {
            answer(replay.question);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // Stands outside the try block above, so a conversation that cannot be written fails the
        // step.
        exportConversation();
        // The step's start cleared the run's message; a question still left without an answer keeps
        // saying why until the presenter asks again.
        if (const auto all = turns.get(); !all.empty() && all.back().notice && !all.back().done)
            state().setMessage(*all.back().notice);
        return;
    }
    // The conversation so far is still handed out; the step fails with what went wrong first.
    try {
        exportConversation();
    } catch (...) {
    }
    std::rethrow_exception(failure);
}

std::pair<std::string, std::string> AgentRun::exportTitle(AgentConfig::Skin skin, const std::string& org) {
    if (skin == AgentConfig::Skin::terminal) return {"# " + org + " 병원 전용 CLI 기록", "병원-CLI-기록.md"};
    return {"# " + org + " 회계 비서 대화", "회계-대화.md"};
}

// Builds the Markdown from copies of both lists taken at the start, so a change during the loop
// does not mix into the text. Failed and stopped turns are exported as well, with the steps they
// reached and whatever answer text they hold.
void AgentRun::exportConversation() {
    const auto [title, fileName] = exportTitle(config.skin, config.org);
    const auto allTurns = turns.get();
    const auto allSkills = skills.get();
    std::string text = title + "\n\n";
    for (const auto& turn : allTurns) {
        text += "## " + turn.question + "\n\n";
        if (turn.skill) text += "> 스킬 사용: " + *turn.skill + "\n\n";
        for (const auto& step : turn.steps)
            text +=
                "- 도구 `" + LedgerTools::shownName(step.call.name) + "` " + step.result.compactText() + "\n";
        text += "\n" + markdownContent(turn.answer) + "\n\n";
        // Turns without a timing description simply lack this line.
        if (auto timing = AnswerTime::of(turn, allTurns).description()) text += "> " + *timing + "\n\n";
        if (!turn.unverified.empty())
            text += "> 도구 결과에 없는 숫자: " + agentJoined(turn.unverified, ", ") + "\n\n";
    }
    if (!allSkills.empty()) {
        std::vector<std::string> lines;
        for (const auto& skill : allSkills)
            lines.push_back(skill.exportLine());
        text += "## 저장된 스킬\n\n" + agentJoined(lines, "\n") + "\n";
    }
    state().save(text, fileName);
}

// Writes two lines for each turn and passes only if there is at least one turn and each has both a
// tool step and an answer. Two turns, one of them stopped at the limit with no answer, give four
// lines and a failed verdict. Numbers without a source are listed but do not fail it.
Verdict AgentRun::verify() const {
    const auto allTurns = turns.get();
    Verdict verdict{!allTurns.empty(), {}};
    for (const auto& turn : allTurns) {
        std::string tag;
        if (turn.skill) {
            tag = "스킬 '" + *turn.skill + "'";
        } else {
            tag = "도구 " + agentCallNames(agentCallsOf(turn), ", ");
        }
        std::string first = "Q " + turn.question + " → " + tag;
        if (auto timing = AnswerTime::of(turn, allTurns).description()) first += "  " + *timing;
        // The cut comes first and the line breaks are flattened afterwards, so a "\r\n" inside the
        // kept part still becomes one space.
        std::string second = "   A " + agentOneLine(agentFirstCharacters(turn.answer, 150));
        if (!turn.unverified.empty())
            second += "  [도구에 없는 숫자: " + agentJoined(turn.unverified, ", ") + "]";
        verdict.lines.push_back(std::move(first));
        verdict.lines.push_back(std::move(second));
        if (turn.steps.empty() || turn.answer.empty()) verdict.passed = false;
    }
    // Only the fast pace demands that a skill was used again. In other paces a conversation
    // without one can still pass.
    if (context.pace == Pace::fast &&
        std::ranges::none_of(allTurns, [](const AgentTurn& turn) { return turn.skill.has_value(); })) {
        verdict.lines.emplace_back("스킬을 다시 쓰지 못함");
        verdict.passed = false;
    }
    return verdict;
}

} // namespace vel
