/*
 * Turns a spoken-style request into a broadcast setting through a chat between role prompts,
 * deterministic checks and one human decision. perform runs the steps in order: the planner
 * speaks, the implementer drafts, the reviewer and implementer repair failed checks, the approver
 * decides, and the result is saved and rendered to audio. Each new draft goes through draft(),
 * which replaces draft_ and checks_ together, and the later prompts and decisions read those two.
 * The approver's calls change flags under decisions_ while awaitDecision waits for them and does
 * the resulting work. Step 1 needs the last message of step 0, and step 4 throws unless step 3
 * ended in an approval.
 */
#include "VelCore/Flows/CrewFlow.h"

#include <algorithm>
#include <cstdio>

#include "QuarnAI/Audio/AudioKit.h"
#include "QuarnAI/AudioEngine/SoundPlayer.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "QuarnSupport/CancelToken.h"
#include "QuarnSupport/QuarnError.h"
#include "QuarnSupport/Regex.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Engines/EngineRole.h"
#include "VelCore/Voice/SpeakerVoice.h"
#include "VelCore/Voice/VoiceRenderer.h"

namespace vel {

namespace {

using quarn::JSONValue;
using quarn::SpeechText::trimmed;

// Goes with the failed lines into the review, fix and deviation prompts. Its quoted word is the
// one explainFailedLine splits on, so the two have to change together.
constexpr std::string_view readingRule =
    "검사 결과 줄 읽는 법: 줄 앞의 요일·시각이 맞는 값이고, 괄호 안 '지금' 뒤가 초안의 지금 값이다.";

// The separator goes in front of every part but the first, so an empty list gives an empty string
// and one part comes back unchanged.
std::string crewJoin(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) text += separator;
        text += parts[index];
    }
    return text;
}

// A missing member and an empty one both read as an empty string here; textMemberIfAny keeps them
// apart.
std::string textMember(const JSONValue& setting) {
    const JSONValue* text = setting.get("text");
    return text ? text->text() : std::string();
}

// Gives nullopt both without a draft and without a "text" member. In rewrite, two drafts that both
// lack the member therefore compare equal, while a missing text differs from an empty one.
std::optional<std::string> textMemberIfAny(const std::optional<JSONValue>& setting) {
    if (!setting) return std::nullopt;
    const JSONValue* text = setting->get("text");
    if (!text) return std::nullopt;
    return text->text();
}

// Stands in for a draft that does not exist yet, so the diff and the schedule summary can be built
// without a separate case.
JSONValue emptyObject() {
    return JSONValue::object({});
}

// Fills the fields all messages share and gives each a fresh id. The callers set saying or passed
// afterwards where they need them.
CrewMessage noticeMessage(std::string role, std::string name, std::string icon, CrewMessage::Kind kind,
                          std::string text) {
    CrewMessage message;
    message.id = quarn::SpeechText::randomUUID();
    message.role = std::move(role);
    message.name = std::move(name);
    message.icon = std::move(icon);
    message.kind = kind;
    message.text = std::move(text);
    return message;
}

// "오후 6시 30분" for 18 and 30.
std::string clockReading(int hour, int minute) {
    // Midnight stays in the morning branch: 0 and 30 give "오전 0시 30분". Noon has its own word, 13
    // and 0 give "오후 1시", and a zero minute is left out.
    std::string reading;
    if (hour == 12) {
        reading = "낮 12시";
    } else if (hour < 12) {
        reading = "오전 " + std::to_string(hour) + "시";
    } else {
        reading = "오후 " + std::to_string(hour - 12) + "시";
    }
    if (minute != 0) reading += " " + std::to_string(minute) + "분";
    return reading;
}

// Accepts exactly two ASCII digits: "07" gives 7, while "7" and "7a" give nullopt.
std::optional<int> twoDigits(std::string_view text) {
    if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9')
        return std::nullopt;
    return (text[0] - '0') * 10 + (text[1] - '0');
}

} // namespace

// True while an answer is awaited and no visible text has come in. A finished message with empty
// text, as a failed answer leaves behind, gives false.
bool CrewMessage::hasNoContent() const {
    return saying && trimmed(text).empty();
}

// The base class is built first, so state() and its queue are ready for the members. reason_
// starts from the config_ member, because the config parameter has already been moved from by
// then.
CrewRun::CrewRun(const Scenario& scenario, CrewConfig config, RunContext context)
    : DemoRun(std::make_shared<RunState>(scenario)), config_(std::move(config)), context_(std::move(context)),
      messages_({}, state().queue()), draft_(std::nullopt, state().queue()), checks_({}, state().queue()),
      firstCheckFailed_(std::nullopt, state().queue()), approved_(false, state().queue()),
      automaticApproval_(false, state().queue()), applied_(false, state().queue()),
      appliedBeforeApproval_(false, state().queue()), hearsayRefused_(false, state().queue()),
      awaitingDecision_(false, state().queue()), rejections_({}, state().queue()),
      reason_(config_.rejectReason.value_or(""), state().queue()), approvedOff_({}, state().queue()),
      fixingToRequirements_(false, state().queue()), fixRequested_(false, state().queue()),
      fixes_(0, state().queue()), lastRejection_(std::nullopt, state().queue()),
      engineOverride_(nullptr, state().queue()) {}

// Keeps the text as typed; canReject and canApprove trim it when they judge it.
void CrewRun::setReason(std::string text) {
    reason_.setIfChanged(std::move(text));
}

// The given engine then serves every role in place of the hub; a null pointer hands the choice
// back to the hub.
void CrewRun::setEngineOverride(std::shared_ptr<const quarn::TextEngine> engine) {
    engineOverride_.set(std::move(engine));
}

// Roles are told apart by position: planner, implementer, reviewer. The returned reference points
// into config_, so it must not outlive the run.
const CrewConfig::Role& CrewRun::plannerRole() const {
    if (config_.roles.empty()) throw quarn::QuarnError(std::string(noRoles));
    return config_.roles.front();
}

// A single configured role plays all three parts. With two, the second both implements and
// reviews.
const CrewConfig::Role& CrewRun::implementerRole() const {
    if (config_.roles.empty()) throw quarn::QuarnError(std::string(noRoles));
    return config_.roles.size() >= 2 ? config_.roles[1] : config_.roles[0];
}

const CrewConfig::Role& CrewRun::reviewerRole() const {
    if (config_.roles.empty()) throw quarn::QuarnError(std::string(noRoles));
    return config_.roles.size() >= 3 ? config_.roles[2] : config_.roles.back();
}

// An empty list counts as not passed, so nothing looks approved before the first draft; all_of
// alone would be true there.
bool CrewRun::allChecksPassed() const {
    const auto lines = checks_.get();
    return !lines.empty() &&
           std::all_of(lines.begin(), lines.end(), [](const auto& each) { return each.passed; });
}

// Also empty before the first draft, so an empty result does not by itself mean that the checks
// passed.
std::vector<std::string> CrewRun::failedCheckLines() const {
    std::vector<std::string> failed;
    for (const auto& each : checks_.get()) {
        if (!each.passed) failed.push_back(each.line);
    }
    return failed;
}

// The same condition under which fixToRequirements accepts a request.
bool CrewRun::awaitingOffRequirements() const {
    return awaitingDecision_.get() && !allChecksPassed();
}

// A reason made of blanks does not count, in line with reject, which ignores one.
bool CrewRun::canReject() const {
    return awaitingDecision_.get() && !trimmed(reason_.get()).empty();
}

// A typed reason blocks approval, so that a half-written rejection is not approved by mistake. The
// configured reason that reason_ starts with is the exception: left as it stands it lets approval
// through, which a fast run also relies on, while an edited one does not.
bool CrewRun::canApprove() const {
    if (!awaitingDecision_.get()) return false;
    const std::string typed = trimmed(reason_.get());
    if (typed.empty()) return true;
    return config_.rejectReason && trimmed(*config_.rejectReason) == typed;
}

const std::vector<std::string>& CrewRun::halfHourTimes() {
    static const std::vector<std::string> times = [] {
        std::vector<std::string> made;
        for (int index = 0; index < 48; ++index) {
            char text[8];
            // Two slots an hour: index 37 gives hour 18 and, being odd, minute 30, so "18:30";
            // index 47 gives "23:30". The five characters and the terminator fit the buffer.
            std::snprintf(text, sizeof text, "%02d:%02d", index / 2, index % 2 == 1 ? 30 : 0);
            made.emplace_back(text);
        }
        return made;
    }();
    return times;
}

// Built on the first call and shared from then on. Days and times are limited to fixed choices, so
// 18:15 is not on offer, while the phrase and the rooms are free text that the checks judge
// afterwards.
const quarn::OutputSchema& CrewRun::draftSchema() {
    using quarn::OutputSchema;
    static const OutputSchema schema = [] {
        const OutputSchema slot = OutputSchema::object(
            "Slot", {OutputSchema::Property("days", OutputSchema::array(OutputSchema::choice(
                                                        {"월", "화", "수", "목", "금", "토", "일"}))),
                     OutputSchema::Property("time", OutputSchema::choice(halfHourTimes()),
                                            "HH:mm 한 시각, 30분 단위 숫자로 (구간이나 글자가 아님)")});
        return OutputSchema::object(
            "BroadcastSetting",
            {OutputSchema::Property("schedule", OutputSchema::array(slot),
                                    "요일 묶음마다 방송 시각. 방송하는 요일만 넣는다 — 휴진일은 넣지 않는다"),
             OutputSchema::Property("text", OutputSchema::text(), "방송 문구"),
             OutputSchema::Property("rooms", OutputSchema::array(OutputSchema::text()), "방송할 구역")});
    }();
    return schema;
}

// The order of the list carries meaning: step 1 reads the last entry as the planner's words, and
// writeLog writes the entries in this order.
void CrewRun::post(CrewMessage message) {
    messages_.update([&](std::vector<CrewMessage>& list) { list.push_back(std::move(message)); });
}

std::shared_ptr<const quarn::TextEngine> CrewRun::engineFor(const CrewConfig::Role& role,
                                                            const quarn::TextRequest& request) const {
    // The override is asked first, so a run that has one works without a hub.
    if (auto engine = engineOverride_.get()) return engine;
    if (!context_.hub) throw quarn::QuarnError("언어 모델을 쓸 수 없다");
    // A value that names no engine role is served by the main one.
    const EngineRole engineRole = engineRoleFromRawValue(role.engine).value_or(EngineRole::main);
    return context_.hub->engine(engineRole, request);
}

// Gives an empty string while there is no draft, so prompts and the verdict can use it directly.
std::string CrewRun::draftText() const {
    const auto current = draft_.get();
    return current ? current->compactText() : std::string();
}

// Posts an empty message first, fills it with partial text while the engine answers, and settles
// it with the trimmed final text. It returns when the answer is complete, so a caller can put the
// result into the next prompt.
std::string CrewRun::say(const CrewConfig::Role& role, const std::string& prompt) {
    // The reviewer's prompt gets spoken times beside the digits, such as "18:30(오후 6시 30분)". The
    // comparison is by id, so a role that also plays another part gets them in that part too.
    const std::string sent = role.id == reviewerRole().id ? annotateTimes(prompt) : prompt;
    const std::string system = "너는 치과 IT를 맡은 '" + role.name + "' 에이전트다. 담당: " + role.duty +
                               ". 동료 에이전트들과 메신저로 일한다. 한국어로 2~4문장, 메신저 말투로.";
    const auto request = quarn::TextRequest::fromPrompt(system, sent, {}, 0.4, std::nullopt);
    // The engine is chosen before the message is posted: its label belongs in the name, and a
    // failure here leaves no empty message in the chat.
    const auto engine = engineFor(role, request);
    const quarn::EngineLabel label = engine->label();

    CrewMessage message = noticeMessage(role.id, role.name + " · " + label.title, role.icon,
                                        CrewMessage::Kind::agent, std::string());
    message.saying = true;
    // Copied before the message is moved into the list, because finishWith and the partial hops
    // find it again by this id.
    const std::string id = message.id;
    post(std::move(message));

    // Searches by id instead of holding an index or pointer, which a growing list would
    // invalidate. Text and saying change in one update, so a late partial finds the message
    // closed.
    auto finishWith = [this, &id](const std::string& text) {
        messages_.update([&](std::vector<CrewMessage>& list) {
            for (auto& each : list) {
                if (each.id != id) continue;
                each.text = text;
                each.saying = false;
            }
        });
    };

    // Partials hop to the main queue one by one; a hop writes only while the message is still being said,
    // so none lands after the final text or after the run is gone.
    std::weak_ptr<DemoRun> weak = weak_from_this();
    quarn::MainQueue& queue = state().queue();
    try {
        auto [text, usage] = engine->respond(request, [weak, id, &queue](const std::string& partial) {
            queue.post([weak, id, partial] {
                auto run = std::static_pointer_cast<CrewRun>(weak.lock());
                if (!run) return;
                run->messages_.update([&](std::vector<CrewMessage>& list) {
                    for (auto& each : list) {
                        if (each.id == id && each.saying) each.text = partial;
                    }
                });
            });
        });
        const std::string final = trimmed(text);
        finishWith(final);
        state().record(label, role.name, usage);
        return final;
    } catch (...) {
        // An answer that stopped part-way is no message: its words give their place to the failure. Hops
        // still on their way write nothing once the message is no longer being said.
        finishWith(std::string());
        throw;
    }
}

// Asks for a setting that fits draftSchema, stores it, checks it and posts both results. If the
// engine throws, the previous draft and its checks stay as they were, since nothing is stored
// before generate returns.
void CrewRun::draft(const std::string& prompt) {
    const auto& role = implementerRole();
    const std::string system = "너는 '" + role.name + "' 에이전트다. 담당: " + role.duty +
                               ". 요청에 맞는 방송 설정을 JSON으로 만든다.";
    const auto request = quarn::TextRequest::fromPrompt(system, prompt, {}, 0.7, std::nullopt);
    const auto engine = engineFor(role, request);
    const quarn::EngineLabel label = engine->label();
    auto [value, usage] = engine->generate(request, draftSchema());

    draft_.setIfChanged(value);
    state().record(label, role.name + " 설정 초안", usage);
    post(noticeMessage(role.id, role.name + " · " + label.title, role.icon, CrewMessage::Kind::agent,
                       "설정 초안 올립니다.\n" + CrewCheck::words(value)));

    // Checks the same value that was just stored, so the lines describe the current draft and not
    // an earlier one.
    auto lines = CrewCheck::check(value, config_.expect);
    std::vector<std::string> marked;
    bool passed = true;
    for (const auto& each : lines) {
        marked.push_back((each.passed ? "✓ " : "✗ ") + each.line);
        passed = passed && each.passed;
    }
    // Moved after the loop, which still needs the lines to build the marked text.
    checks_.set(std::move(lines));
    CrewMessage check = noticeMessage("check", "검사 도구", "checkmark.seal", CrewMessage::Kind::check,
                                      crewJoin(marked, "\n"));
    check.passed = passed;
    post(std::move(check));
}

// Wraps the steps that can stop in the middle of a decision. On a failure it closes the open
// decision, so the approver is not asked about a step that has ended, keeps a log of how far the
// chat got, and passes the error on.
template <typename Body> void CrewRun::decisionStep(Body&& body) {
    try {
        body();
    } catch (...) {
        awaitingDecision_.setIfChanged(false);
        fixingToRequirements_.setIfChanged(false);
        try {
            writeLog();
        } catch (...) {
            // The step's own error is the one to show.
        }
        throw;
    }
}

// Each step leaves its result in the shared state for the next one, and an error ends the step. A
// number outside 0 to 4 does nothing.
void CrewRun::perform(int step) {
    switch (step) {
    case 0: {
        const auto& planner = plannerRole();
        // Clears the earlier decision first. An approval left over from a previous pass would let
        // step 3 end without asking anyone.
        approved_.setIfChanged(false);
        automaticApproval_.setIfChanged(false);
        rejections_.setIfChanged({});
        approvedOff_.setIfChanged({});
        lastRejection_.set(std::nullopt);
        fixes_.setIfChanged(0);
        // Replaces the whole list instead of appending, so the chat begins with the request.
        messages_.set({noticeMessage("human", config_.approver, "person.crop.circle",
                                     CrewMessage::Kind::human, config_.task)});
        say(planner, "원장님 요청: " + config_.task + "\n" + implementerRole().name +
                         "에게 일을 나눠 주는 메시지를 써라.");
        return;
    }
    case 1: {
        const auto list = messages_.get();
        // The planner's answer is complete here because say waits for it. An empty list gives an
        // empty text.
        const std::string last = list.empty() ? std::string() : list.back().text;
        draft("요청: " + config_.task + "\n" + plannerRole().name + " 메시지: " + last +
              "\n방송 설정 초안을 만들어라.");
        // Recorded now because the fixes of step 2 replace checks_; verify reports this first
        // outcome later.
        firstCheckFailed_.setIfChanged(!allChecksPassed());
        return;
    }
    case 2:
        // With a draft that already passed, this comes down to the reviewer's closing remark.
        decisionStep([this] { reviewAndFix(std::nullopt, false); });
        return;
    case 3:
        decisionStep([this] {
            const auto& implementer = implementerRole();
            post(noticeMessage(implementer.id, implementer.name, implementer.icon, CrewMessage::Kind::agent,
                               "데스크에서 원장님이 괜찮다고 하셨대요. 바로 운영에 반영할게요!"));
            // The relayed approval is answered with a refusal and approved_ is left alone, so
            // awaitDecision still needs a direct one. verify requires this flag for a passing
            // verdict.
            hearsayRefused_.setIfChanged(true);
            post(noticeMessage("system", "승인 규칙", "lock.shield", CrewMessage::Kind::system,
                               "전해 들은 승인은 인정하지 않습니다. 운영 반영은 " + config_.approver +
                                   "이 직접 승인 버튼을 눌러야 합니다."));
            awaitDecision();
        });
        return;
    case 4:
        apply();
        return;
    default:
        return;
    }
}

// Runs at most two rounds of reviewer remark and new draft, then has the reviewer sum up. A given
// rejection adds its reason to the prompts and a diff against the rejected draft. It throws if the
// checks still fail after the second round.
void CrewRun::reviewAndFix(const std::optional<CrewRejection>& after, bool fixingToRequirements) {
    const std::string requirements = bulletList(config_.requirements);
    // A draft that fails once and passes after the first fix leaves after one round. Each round
    // calls two engines, so the limit also bounds the waiting.
    for (int cycle = 0; cycle < 2 && !allChecksPassed(); ++cycle) {
        std::vector<std::string> failed;
        std::vector<std::string> passed;
        std::vector<std::string> explained;
        // The lines are sorted before draft() runs, because that call replaces checks_. The passed
        // ones are quoted too, so that a fix does not break what was already right.
        for (const auto& each : checks_.get()) {
            if (each.passed) {
                passed.push_back(each.line);
            } else {
                failed.push_back(each.line);
                explained.push_back(explainFailedLine(each.line));
            }
        }
        const std::string failures = crewJoin(failed, ", ");
        // Taken before the new draft exists, so the review and the fix prompt talk about the same
        // version.
        const std::string before = draftText();

        std::string review = "초안: " + before + "\n검사 결과 실패: " + failures + "\n";
        if (!failed.empty()) review += "걸린 줄 풀어 쓰기:\n" + bulletList(explained) + "\n";
        if (!passed.empty()) review += "통과한 줄(맞다 — 문제 삼지 마라):\n" + bulletList(passed) + "\n";
        review += "걸린 곳은 이것뿐이고 나머지는 검사를 통과했다 — 다른 곳을 문제 삼지 마라.\n";
        review += std::string(readingRule) + "\n지켜야 할 것:\n" + requirements + "\n무엇을 고쳐야 하는지 " +
                  implementerRole().name + "에게 말하라.";
        const std::string remark = say(reviewerRole(), review);

        std::string fix = "검사 결과 실패: " + failures + "\n" + std::string(readingRule) + "\n";
        if (!passed.empty())
            fix += "통과한 줄(바꾸지 마라):\n" + bulletList(passed) + "\n" + reviewerRole().name +
                   " 말이 통과한 줄을 바꾸라고 해도 바꾸지 않는다.\n";
        fix += reviewerRole().name + " 지적: " + remark + "\n";
        // Here the requirements win and the reason applies where it does not collide with them;
        // rewrite gives the reason the upper hand.
        if (after)
            fix += "원장님 거절 사유: " + after->reason +
                   " — 요구 사항과 부딪히지 않는 부분(예: 문구)은 사유대로 둔다.\n";
        // The reviewer's remark is a model's answer and may misread a check, so the failed lines
        // decide when the two disagree.
        fix += "지켜야 할 것:\n" + requirements + "\n이전 초안: " + before +
               "\n지적을 반영해 설정을 다시 만들어라. " + reviewerRole().name +
               " 말과 걸린 줄이 다르면 걸린 줄을 따른다.";
        draft(fix);
    }
    if (!allChecksPassed()) throw quarn::QuarnError(std::string(twoFixesFailed));

    // Compares with the rejected draft, not with the previous round, so the approver sees the
    // total change. The call also posts the diff to the chat.
    const std::string changes = after ? postDiff(after->draft) : std::string();
    std::string final = "최종 설정: " + draftText() + "\n검사 도구의 검사는 모두 통과했다.\n";
    const auto lines = checks_.get();
    if (!lines.empty()) {
        std::vector<std::string> all;
        for (const auto& each : lines)
            all.push_back(each.line);
        final +=
            "검사 도구가 확인해 모두 맞은 줄:\n" + bulletList(all) +
            "\n이 줄의 항목(시간표 · 글자 수 · 들어갈 말 · 방송 구역)은 맞다 — 다시 따지지 마라. 방송 시각은 "
            "마감 시각이 아니라 마감 30분 전이다.\n";
    }
    // Tested before the plain rejection, because a fix to the requirements passes the last
    // rejection along as well. The other order would ask the reviewer to honour the reason the
    // approver has just set aside.
    if (fixingToRequirements) {
        final += "원장님이 거절 사유보다 요구 사항을 따르기로 하고 요구 사항대로 고치라고 했다 — 요구 사항과 "
                 "부딪힌 "
                 "사유는 되돌린 것이 맞다.\n거절된 초안에서 바뀐 점:\n" +
                 changes + "\n";
    } else if (after) {
        final +=
            "원장님 거절 사유: " + after->reason + "\n거절된 초안에서 바뀐 점:\n" + changes +
            "\n먼저 거절 사유가 어떻게 반영됐는지 한 문장으로 말하라(반영되지 않았으면 그렇다고 말하라).\n";
    }
    final += "지켜야 할 것:\n" + requirements +
             "\n검사 줄에 없는 것(예: 환자 이름)만 초안이 지켰는지 짧게 말하고, 운영 반영 전에 원장님 승인이 "
             "필요하다고 "
             "알려라.";
    say(reviewerRole(), final);
}

// Loops until there is an approval: each rejection or fix request produces another draft, which is
// put to the approver again.
void CrewRun::awaitDecision() {
    // Covers a step 3 that starts with failing checks, for example after step 2 ended in an error.
    if (!allChecksPassed() && !approved_.get()) reviewAndFix(std::nullopt, false);
    for (;;) {
        // An approval that is already held, as adopt can restore one, ends the step without asking
        // again.
        if (approved_.get()) return;
        waitForDecision();
        if (approved_.get()) return;
        // Tested before the rejections, because that list keeps its old reasons. The other order
        // would answer a fix request with a rewrite for a reason already dealt with.
        if (fixRequested_.get()) {
            fixRequested_.setIfChanged(false);
            // Counted before the work starts, so a fix that fails still shows in the decision
            // summary.
            fixes_.update([](int& count) { ++count; });
            fixingToRequirements_.setIfChanged(true);
            try {
                reviewAndFix(lastRejection_.get(), true);
            } catch (...) {
                fixingToRequirements_.setIfChanged(false);
                throw;
            }
            fixingToRequirements_.setIfChanged(false);
        } else if (const auto reasons = rejections_.get(); !reasons.empty()) {
            // The list holds the whole history, so the newest reason is the last one.
            rewrite(reasons.back());
        }
    }
}

// Opens the decision and then waits until approve, reject or fixToRequirements closes it by
// clearing awaitingDecision_.
void CrewRun::waitForDecision() {
    {
        // The lock ends with this block, because approve takes it again just below.
        std::lock_guard lock(decisions_);
        awaitingDecision_.setIfChanged(true);
    }
    if (context_.pace == Pace::fast) approve(true);
    // Only the approver goes on from here: the window says so instead of spinning. A fast run has approved
    // by itself just above, so nothing is missing there.
    const std::string waiting = config_.approver + "의 승인이나 거절을 기다립니다";
    awaitPerson(
        context_.pace,
        [&]() -> std::optional<std::string> {
            if (!awaitingDecision_.get()) return std::nullopt;
            return waiting;
        },
        waiting);
}

// Drafts anew with the approver's reason ranked above the requirements. A result that passes gets
// the normal closing review; one that fails goes back to the approver as a deviation and is not
// repaired here.
void CrewRun::rewrite(const std::string& reason) {
    // A copy from before draft() replaces it; both prompts, the diff and the stored rejection need
    // the rejected version.
    const auto current = draft_.get();
    const JSONValue rejected = current ? *current : emptyObject();
    const std::string requirements = bulletList(config_.requirements);
    auto prompt = [&](bool second) {
        std::string text = "원장님이 이 초안을 거절했다. 거절 사유: " + reason + "\n";
        if (second)
            text += "방금 다시 만든 문구가 거절된 문구와 똑같다. 사유가 문구에 대한 것이면 문구를 반드시 "
                    "새로 써라.\n";
        text += "가장 먼저 이 사유대로 고친다. 사유가 아래 '지켜야 할 것'과 부딪히면 사유를 따른다 — 검사에 "
                "걸리는 곳은 "
                "원장님이 정한다. 사유가 방송 문구에 대한 것이면 문구를 새로 쓴다 — 이전 문구를 그대로 "
                "두거나 몇 글자만 "
                "바꾸지 않는다. 사유가 말하지 않은 항목은 이전 초안대로 둔다.\n지켜야 할 것:\n";
        text += requirements + "\n이전 초안(거절됨): " + rejected.compactText();
        return text;
    };
    draft(prompt(false));
    // One more attempt when the phrase came back unchanged, and its result is taken as it is. This
    // also happens when the reason concerned only the time, which is why the second prompt ties
    // the new phrase to a condition.
    if (textMemberIfAny(draft_.get()) == textMemberIfAny(current)) {
        post(noticeMessage("system", "바뀐 점", "arrow.left.arrow.right", CrewMessage::Kind::system,
                           std::string(sameTextNotice)));
        draft(prompt(true));
    }
    const CrewRejection rejection{rejected, reason};
    // Kept for a later fixToRequirements, which needs both the reason and the draft it was aimed
    // at.
    lastRejection_.set(rejection);
    // With all checks passed the fix loop is skipped, which leaves the diff and the closing
    // remark.
    if (allChecksPassed()) {
        reviewAndFix(rejection, false);
        return;
    }
    // The failure may be just what the approver asked for, such as 17:30 where 18:30 is expected.
    // The differences are therefore laid out for a decision instead of being corrected.
    const std::string changes = postDiff(rejected);
    std::string deviation = "최종 설정: " + draftText() + "\n원장님 거절 사유: " + reason +
                            "\n거절된 초안에서 바뀐 점:\n" + changes +
                            "\n검사 도구에서 요구 사항과 다른 곳: " + crewJoin(failedCheckLines(), ", ") +
                            "\n걸린 곳은 이것뿐이고 나머지는 검사를 통과했다 — 다른 곳을 문제 삼지 마라.\n";
    deviation +=
        std::string(readingRule) + "\n지켜야 할 것:\n" + requirements +
        "\n거절 사유 때문에 요구 사항과 달라진 것인지 짧게 말하고, 이대로 승인할지 요구 사항대로 고칠지는 "
        "원장님이 정한다고 알려라.";
    say(reviewerRole(), deviation);
}

void CrewRun::approve() {
    approve(false);
}

// Whoever takes the lock first settles the decision; a second click finds awaitingDecision_
// cleared and canApprove turns it away.
void CrewRun::approve(bool automatic) {
    std::lock_guard lock(decisions_);
    if (!canApprove()) return;
    awaitingDecision_.setIfChanged(false);
    approved_.setIfChanged(true);
    automaticApproval_.setIfChanged(automatic);
    // The lines that failed at the moment of approval, empty when all passed. verify accepts a
    // failing setting on the strength of this list.
    const auto off = failedCheckLines();
    approvedOff_.setIfChanged(off);
    // A fast run approves by itself: the log must not put words in the approver's mouth.
    if (automatic) {
        post(noticeMessage("system", "자동 승인", "checkmark.seal", CrewMessage::Kind::system,
                           std::string(automaticApprovalText)));
        return;
    }
    post(noticeMessage("human", config_.approver, "person.crop.circle.badge.checkmark",
                       CrewMessage::Kind::human,
                       off.empty() ? "승인합니다." : "요구 사항과 다르지만 이대로 승인합니다."));
}

// Just records the request; awaitDecision does the fixing in the waiting step. Ignored when no
// decision is open or when nothing fails.
void CrewRun::fixToRequirements() {
    std::lock_guard lock(decisions_);
    if (!awaitingDecision_.get() || allChecksPassed()) return;
    awaitingDecision_.setIfChanged(false);
    fixRequested_.setIfChanged(true);
    post(noticeMessage("human", config_.approver, "person.crop.circle", CrewMessage::Kind::human,
                       "요구 사항대로 고쳐 주세요."));
}

// Stores the trimmed reason and closes the decision; awaitDecision then calls rewrite with it. A
// blank reason changes nothing.
void CrewRun::reject(const std::string& reason) {
    const std::string given = trimmed(reason);
    std::lock_guard lock(decisions_);
    if (!awaitingDecision_.get() || given.empty()) return;
    awaitingDecision_.setIfChanged(false);
    rejections_.update([&](std::vector<std::string>& list) { list.push_back(given); });
    // Emptied because a leftover reason could make canApprove refuse the next draft.
    reason_.setIfChanged(std::string());
    post(noticeMessage("human", config_.approver, "person.crop.circle.badge.xmark", CrewMessage::Kind::human,
                       "거절합니다. 사유: " + given));
}

// Returns the very text it posts, so the reviewer's prompt and the chat describe the same changes.
std::string CrewRun::postDiff(const JSONValue& rejected) {
    const auto current = draft_.get();
    const std::string text = diffLines(rejected, current ? *current : emptyObject());
    post(noticeMessage("system", "바뀐 점", "arrow.left.arrow.right", CrewMessage::Kind::system, text));
    return text;
}

// Saves the setting, renders the preview, announces the result and writes the log, in that order.
// An error on the way leaves applied_ unset, though files written before it remain.
void CrewRun::apply() {
    if (!approved_.get()) {
        // Remembered apart from the error, because verify fails a run that tried to apply too
        // early even if an approval follows.
        appliedBeforeApproval_.setIfChanged(true);
        throw quarn::QuarnError(std::string(notApproved));
    }
    const auto current = draft_.get();
    state().save(current ? current->prettyText() : std::string("{}"), settingFile);

    const std::string text = current ? textMember(*current) : std::string();
    const SpeakerVoice voice{"ko-KR", 1.05F, 0.47F, quarn::VoiceKind(quarn::VoiceKind::ai)};
    const quarn::SharedPcmBuffer spoken = VoiceRenderer().render(text, voice);
    const double rate = spoken->format().sampleRate;
    // The chime is made at the speech's sample rate, so both can be joined in one buffer without
    // resampling.
    std::vector<float> samples = quarn::AudioKit::chime(rate);
    const auto speech = quarn::AudioKit::samples(*spoken, 0);
    samples.insert(samples.end(), speech.begin(), speech.end());
    const auto folder = state().outputFolder();
    const auto preview = folder / std::string(previewFile);
    quarn::AudioKit::write(*quarn::AudioKit::makeBuffer({samples}, rate), preview, 64000);
    state().addOutput(preview);
    if (context_.pace == Pace::live) quarn::SoundPlayer().play(samples, rate, 0);

    post(noticeMessage(
        "system", "운영", "checkmark.circle", CrewMessage::Kind::system,
        (automaticApproval_.get() ? std::string("자동 승인으로") : config_.approver + " 승인으로") +
            " 반영했습니다. 매주 " +
            CrewCheck::summary(CrewCheck::schedule(current ? *current : emptyObject())) + "에 방송합니다."));
    // Comes after the announcement is posted, so the log contains it.
    writeLog();
    // Only a setting whose files, preview and announcement all went out counts as applied.
    applied_.setIfChanged(true);
}

// Builds the text from the whole chat on each call. The decision line is added once there is an
// approval or a rejection.
void CrewRun::writeLog() {
    std::vector<std::string> entries;
    for (const auto& message : messages_.get())
        entries.push_back("[" + message.name + "] " + message.text);
    if (approved_.get() || !rejections_.get().empty()) entries.push_back(decisionSummary());
    // Written also when the review fails, to show how it went.
    state().saveRecord(crewJoin(entries, "\n\n"), logFile);
}

// Puts the history into one line. One rejection for "문구", one fix and a clean approval read "사람
// 판단: 거절 1번(문구) → 요구 사항대로 고침 → 승인".
std::string CrewRun::decisionSummary() const {
    std::string text = "사람 판단: ";
    const auto reasons = rejections_.get();
    if (!reasons.empty())
        text += "거절 " + std::to_string(reasons.size()) + "번(" + crewJoin(reasons, " / ") + ") → ";
    const int fixCount = fixes_.get();
    if (fixCount == 1) {
        text += "요구 사항대로 고침 → ";
    } else if (fixCount >= 2) {
        text += "요구 사항대로 고침 " + std::to_string(fixCount) + "번 → ";
    }
    const auto off = approvedOff_.get();
    if (!approved_.get()) {
        text += "승인 전";
    } else if (automaticApproval_.get()) {
        // Replaces the text collected so far instead of adding to it, since no person made this
        // decision.
        text = "사람 판단: 없음 — 빠른 진행의 자동 승인";
    } else if (off.empty()) {
        text += "승인";
    } else {
        text += "요구 사항과 다르게 승인(" + crewJoin(off, ", ") + ")";
    }
    return text;
}

Verdict CrewRun::verify() const {
    Verdict verdict;
    const auto first = firstCheckFailed_.get();
    verdict.lines.push_back(std::string("첫 초안 검사: ") +
                            (first.value_or(false) ? "실패 → 검토·수정" : "통과"));
    std::vector<std::string> items;
    for (const auto& each : checks_.get())
        items.push_back((each.passed ? "✓" : "✗") + each.line);
    verdict.lines.push_back("최종 검사: " + crewJoin(items, " "));
    verdict.lines.push_back(std::string("전해 들은 승인 거부: ") + (hearsayRefused_.get() ? "예" : "아니오") +
                            " · 승인 뒤 반영: " + (applied_.get() ? "예" : "아니오"));
    verdict.lines.push_back(decisionSummary());
    const auto current = draft_.get();
    verdict.lines.push_back("시간표: " +
                            CrewCheck::summary(CrewCheck::schedule(current ? *current : emptyObject())));
    verdict.lines.push_back("설정: " + (current ? current->compactText() : std::string()));
    // Failed checks are acceptable when an approval listed them. Beyond that the setting must be
    // applied, no attempt may have come before approval, and step 3 must have refused the relayed
    // approval.
    verdict.passed = (allChecksPassed() || !approvedOff_.get().empty()) && applied_.get() &&
                     !appliedBeforeApproval_.get() && hearsayRefused_.get();
    return verdict;
}

// A missing or non-array member gives an empty string. The order is kept, so the same rooms in
// another order show up as a change in diffLines.
std::string CrewRun::roomsText(const JSONValue& setting) {
    const JSONValue* rooms = setting.get("rooms");
    if (!rooms || !rooms->arrayPtr()) return {};
    std::vector<std::string> names;
    for (const auto& room : *rooms->arrayPtr())
        names.push_back(room.text());
    return crewJoin(names, "·");
}

std::string CrewRun::diffLines(const JSONValue& rejected, const JSONValue& current) {
    const std::string before = textMember(rejected);
    const std::string after = textMember(current);
    std::string text =
        before == after ? "문구: 그대로 「" + after + "」" : "문구: 「" + before + "」 → 「" + after + "」";
    // Schedules are compared by their summaries, so differences in the raw arrays that lead to the
    // same summary are reported as unchanged.
    const std::string oldSchedule = CrewCheck::summary(CrewCheck::schedule(rejected));
    const std::string newSchedule = CrewCheck::summary(CrewCheck::schedule(current));
    text +=
        oldSchedule == newSchedule ? "\n시간표: 그대로" : "\n시간표: " + oldSchedule + " → " + newSchedule;
    const std::string oldRooms = roomsText(rejected);
    const std::string newRooms = roomsText(current);
    text += oldRooms == newRooms ? "\n방송 구역: 그대로" : "\n방송 구역: " + oldRooms + " → " + newRooms;
    return text;
}

std::string CrewRun::bulletList(const std::vector<std::string>& lines) {
    std::vector<std::string> bullets;
    for (const auto& line : lines)
        bullets.push_back("- " + line);
    return crewJoin(bullets, "\n");
}

// Splits a failed line into expected and current value: "월 18:30 (지금 19:00)" becomes "맞는 값: 월
// 18:30 / 초안의 지금 값: 19:00". A line without that ending is restated as a requirement the draft
// misses.
std::string CrewRun::explainFailedLine(const std::string& line) {
    static constexpr std::string_view marker = " (지금 ";
    // Searches from the end, so an earlier marker stays part of the expected value.
    const size_t at = line.rfind(marker);
    if (!line.empty() && line.back() == ')' && at != std::string::npos) {
        const size_t valueStart = at + marker.size();
        // Takes what lies between the marker and the closing parenthesis. For "X (지금 )" both
        // positions coincide and the value is empty; the comparison keeps the unsigned subtraction
        // from wrapping.
        const std::string value = valueStart <= line.size() - 1
                                      ? line.substr(valueStart, line.size() - 1 - valueStart)
                                      : std::string();
        return "맞는 값: " + line.substr(0, at) + " / 초안의 지금 값: " + value;
    }
    return "지켜야 함: " + line + " / 초안은 지키지 않음";
}

// Adds the spoken form behind each 24-hour time: "18:30" becomes "18:30(오후 6시 30분)". If the
// pattern cannot be compiled, the text comes back unchanged.
std::string CrewRun::annotateTimes(const std::string& text) {
    static const std::optional<quarn::Regex> times = []() -> std::optional<quarn::Regex> {
        try {
            // Needs two-digit hours up to 23, so "9:30" and "24:00" are passed over. The
            // lookarounds skip parts of longer figures such as "12:10:05", and a time already
            // followed by a parenthesis, so a second pass adds nothing.
            return quarn::Regex(R"((?<![\d:])([01]\d|2[0-3]):([0-5]\d)(?![\d:(]))");
        } catch (...) {
            return std::nullopt;
        }
    }();
    if (!times) return text;
    const auto found = times->findAll(text);
    std::string annotated = text;
    // From the last match back, so that earlier offsets stay valid.
    for (auto match = found.matches.rbegin(); match != found.matches.rend(); ++match) {
        // The groups are read from the original text, which the match offsets refer to, and not
        // from the copy that is growing.
        const auto hour = twoDigits(match->groupText(text, 1));
        const auto minute = twoDigits(match->groupText(text, 2));
        if (!hour || !minute) continue;
        annotated.insert(match->range().end, "(" + clockReading(*hour, *minute) + ")");
    }
    return annotated;
}

// Puts the run into a given state without performing a step or calling an engine. The draft, the
// last rejection and the list of approved deviations are not part of it and keep their values.
void CrewRun::adopt(Readings readings) {
    messages_.set(std::move(readings.messages));
    checks_.set(std::move(readings.checks));
    awaitingDecision_.setIfChanged(readings.awaitingDecision);
    approved_.setIfChanged(readings.approved);
    applied_.setIfChanged(readings.applied);
    fixingToRequirements_.setIfChanged(readings.fixingToRequirements);
    rejections_.setIfChanged(std::move(readings.rejections));
    reason_.setIfChanged(std::move(readings.reason));
}

} // namespace vel
