/*
 * Holds the logic of the assistant's turns and the skills saved from them: hashing, naming, JSON
 * conversion, and what to display beside an answer. The functions keep no state; they take the
 * lists of turns and skills and work out their result anew each time. The order of those lists
 * carries meaning: later skills win over earlier ones, and a replayed turn is timed against a turn
 * that stands before it. Questions are matched after trimming, so blanks around them do not
 * matter.
 */
#include "VelCore/Flows/AgentRecords.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

#include "QuarnAI/Engines/AnswerText.h"
#include "QuarnAI/Speech/SpeechText.h"
#include "VelCore/Flows/AgentLedgerTools.h"
#include "VelCore/Run/MarkdownText.h"

namespace vel {
namespace {

// The shifted seed makes the result depend on order, so the same calls in another sequence
// normally hash differently. As std::hash promises equal values only within one run, these hashes
// are not fit for storing.
size_t agentMixHash(size_t seed, size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

std::string agentSecondsText(double seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f초", seconds);
    return buffer;
}

} // namespace

std::string trimmedAgentText(const std::string& text) {
    return quarn::SpeechText::trimmed(text);
}

size_t AgentStep::hash() const {
    size_t seed = std::hash<std::string>()(id);
    seed = agentMixHash(seed, call.hash());
    return agentMixHash(seed, result.hash());
}

// An answer of blanks alone still counts as waiting.
bool AgentTurn::isWaiting() const {
    return asking && trimmedAgentText(answer).empty();
}

size_t AgentSkill::hash() const {
    size_t seed = std::hash<std::string>()(name);
    seed = agentMixHash(seed, std::hash<std::string>()(description));
    for (const auto& call : calls)
        seed = agentMixHash(seed, call.hash());
    seed = agentMixHash(seed, std::hash<std::string>()(question));
    // The 1 added to a present turn sets an ordinary hash apart from the 0 that stands for no
    // turn.
    return agentMixHash(seed, turn ? std::hash<std::string>()(*turn) + 1 : 0);
}

std::string AgentSkill::uniqueName(const std::optional<std::string>& suggestion, const std::string& question,
                                   const std::vector<std::string>& taken) {
    std::string base = suggestion ? trimmedAgentText(*suggestion) : std::string();
    // A missing or blank suggestion, or one that isWhole rejects, gives way to the question.
    if (!quarn::AnswerText::isWhole(base)) base = question;
    auto isTaken = [&](const std::string& name) { return std::ranges::find(taken, name) != taken.end(); };
    if (!isTaken(base)) return base;
    // Numbering starts at 2, as the bare name is the first: with "A" and "A 2" taken, the result
    // is "A 3". The list is finite, so a free number always turns up.
    for (size_t number = 2;; ++number) {
        std::string candidate = base + " " + std::to_string(number);
        if (!isTaken(candidate)) return candidate;
    }
}

std::optional<AgentSkill> AgentSkill::lastMatching(const std::string& question,
                                                   const std::vector<AgentSkill>& skills) {
    const std::string wanted = trimmedAgentText(question);
    // Searched from the back, so the skill saved last wins when several share a question. The
    // caller receives a copy.
    for (auto skill = skills.rbegin(); skill != skills.rend(); ++skill) {
        if (trimmedAgentText(skill->question) == wanted) return *skill;
    }
    return std::nullopt;
}

std::string AgentSkill::exportLine() const {
    // The name and description a model gave stay on the skill's one line.
    std::string line = "- **" + markdownCell(name) + "** — " + markdownCell(description) + ": ";
    for (size_t index = 0; index < calls.size(); ++index)
        line += (index > 0 ? " → " : "") + LedgerTools::shownName(calls[index].name);
    return line;
}

void to_json(nlohmann::json& json, const AgentSkill& skill) {
    json = nlohmann::json{{"name", skill.name},
                          {"description", skill.description},
                          {"calls", skill.calls},
                          {"question", skill.question}};
    if (skill.turn) json["turn"] = *skill.turn;
}

void from_json(const nlohmann::json& json, AgentSkill& skill) {
    json.at("name").get_to(skill.name);
    json.at("description").get_to(skill.description);
    json.at("calls").get_to(skill.calls);
    json.at("question").get_to(skill.question);
    // Cleared first, because the target may be a reused object that still holds a turn, while the
    // key is absent for a skill without one.
    skill.turn.reset();
    if (json.contains("turn") && !json.at("turn").is_null()) skill.turn = json.at("turn").get<std::string>();
}

SkillReplay SkillReplay::decide(const std::vector<AgentTurn>& turns, const std::vector<AgentSkill>& skills) {
    // One finished replay anywhere ends the suggestions, so this test precedes the others.
    const bool replayed =
        std::ranges::any_of(turns, [](const AgentTurn& turn) { return turn.skill && turn.done; });
    if (replayed) return {};
    if (skills.empty()) {
        for (const auto& turn : turns) {
            // Picks the earliest finished turn that used tools and did not itself come from a
            // skill.
            if (turn.done && !turn.skill && !turn.steps.empty()) return {Kind::save, turn, {}};
        }
        return {};
    }
    return {Kind::ask, std::nullopt, skills.back().question};
}

AnswerTime AnswerTime::of(const AgentTurn& turn, const std::vector<AgentTurn>& turns) {
    if (!turn.done || !turn.seconds) return {};
    const AnswerTime took{Kind::took, *turn.seconds, 0, 0};
    if (!turn.skill) return took;
    const auto position =
        std::ranges::find_if(turns, [&](const AgentTurn& other) { return other.id == turn.id; });
    // A turn that is unknown or comes first has nothing before it to compare with, so only its own
    // time is given.
    if (position == turns.end() || position == turns.begin()) return took;
    const std::string question = trimmedAgentText(turn.question);
    for (auto earlier = turns.begin(); earlier != position; ++earlier) {
        if (earlier->skill || !earlier->done || !earlier->seconds) continue;
        if (trimmedAgentText(earlier->question) != question) continue;
        // Loading time is taken off both sides, and clamped at 0. A first run of 12.0 seconds with
        // 5.0 of loading against a replay of 3.0 without any gives 7.0, 3.0 and a load of 5.0.
        return {Kind::compared, std::max(0.0, *earlier->seconds - earlier->loadSeconds),
                std::max(0.0, *turn.seconds - turn.loadSeconds), earlier->loadSeconds + turn.loadSeconds};
    }
    return took;
}

std::optional<std::string> AnswerTime::description() const {
    switch (kind) {
    case Kind::took:
        return "⏱ " + agentSecondsText(first);
    case Kind::compared: {
        std::string text = "⏱ 처음 " + agentSecondsText(first) + " → 스킬 " + agentSecondsText(skill);
        // Load times below one second are subtracted too, but not mentioned.
        if (load >= 1.0) text += " (모델 올리기 " + agentSecondsText(load) + " 제외)";
        return text;
    }
    case Kind::none:
        break;
    }
    return std::nullopt;
}

SkillMark SkillMark::of(const AgentTurn& turn, const std::vector<AgentSkill>& skills) {
    if (!turn.done || turn.skill || turn.steps.empty()) return {};
    for (auto skill = skills.rbegin(); skill != skills.rend(); ++skill) {
        // A skill without a turn never matches here, as an empty optional is unequal to any value.
        if (skill->turn == turn.id) return {Kind::saved, skill->name};
    }
    return {Kind::save, {}};
}

} // namespace vel
