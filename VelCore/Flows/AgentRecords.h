#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "QuarnAI/Engines/ToolCall.h"
#include "QuarnSupport/JSONValue.h"

namespace vel {

// One tool call made while answering, with the ledger tool's result.
struct AgentStep {
    std::string id{};
    quarn::ToolCall call{};
    quarn::JSONValue result{};

    bool operator==(const AgentStep&) const = default;
    size_t hash() const;
};

// One question and what answered it.
struct AgentTurn {
    std::string id{};
    // As asked, not trimmed.
    std::string question{};
    std::vector<AgentStep> steps{};
    // The text so far while it streams; the trimmed final answer once done.
    std::string answer{};
    // The saved skill whose calls were replayed for this turn.
    std::optional<std::string> skill{};
    bool done = false;
    // Number tokens of the final answer that no tool result of the turn backs, in answer order.
    std::vector<std::string> unverified{};
    // Monotonic seconds from start to end; only for a turn that ended done.
    std::optional<double> seconds{};
    // Model load time reported by the turn's engine calls.
    double loadSeconds = 0;
    // From the start of the turn until it ends in any way.
    bool asking = false;
    // Why a turn ended without an answer (the tool limit), kept with the turn so that it stays readable
    // after the run's message has moved on.
    std::optional<std::string> notice{};

    bool operator==(const AgentTurn&) const = default;
    // Asking and nothing but white space answered yet.
    bool isWaiting() const;
};

// A saved procedure: the tool calls of an answered turn, replayed for the same question.
struct AgentSkill {
    std::string name{};
    std::string description{};
    std::vector<quarn::ToolCall> calls{};
    std::string question{};
    // The id of the turn it was saved from.
    std::optional<std::string> turn{};

    bool operator==(const AgentSkill&) const = default;
    size_t hash() const;

    // The suggestion trimmed, or the question when that is empty, made unique with " 2", " 3", ...
    static std::string uniqueName(const std::optional<std::string>& suggestion, const std::string& question,
                                  const std::vector<std::string>& taken);
    // The newest skill whose trimmed question equals the trimmed `question`.
    static std::optional<AgentSkill> lastMatching(const std::string& question,
                                                  const std::vector<AgentSkill>& skills);
    // "- **name** — description: a → b"
    std::string exportLine() const;
};

// "turn" is written only when present and may be missing; the other keys are required.
void to_json(nlohmann::json& json, const AgentSkill& skill);
void from_json(const nlohmann::json& json, AgentSkill& skill);

// What the third step of the scenario replays.
struct SkillReplay {
    enum class Kind { save, ask, nothing };
    Kind kind = Kind::nothing;
    // For `save`.
    std::optional<AgentTurn> turn{};
    // For `ask`.
    std::string question{};

    bool operator==(const SkillReplay&) const = default;
    static SkillReplay decide(const std::vector<AgentTurn>& turns, const std::vector<AgentSkill>& skills);
};

// The timing shown under a turn.
struct AnswerTime {
    enum class Kind { took, compared, none };
    Kind kind = Kind::none;
    // `took`: the turn's seconds. `compared`: the first answer's seconds without load time.
    double first = 0;
    double skill = 0;
    double load = 0;

    bool operator==(const AnswerTime&) const = default;
    bool isCompared() const { return kind == Kind::compared; }
    static AnswerTime of(const AgentTurn& turn, const std::vector<AgentTurn>& turns);
    // "⏱ 3.2초", "⏱ 처음 4.1초 → 스킬 1.3초 (모델 올리기 2.0초 제외)"; absent for `none`.
    std::optional<std::string> description() const;
};

// The skill control under a turn.
struct SkillMark {
    enum class Kind { saved, none, save };
    Kind kind = Kind::none;
    // For `saved`.
    std::string name{};

    bool operator==(const SkillMark&) const = default;
    static SkillMark of(const AgentTurn& turn, const std::vector<AgentSkill>& skills);
};

// White space and line breaks cut from both ends.
std::string trimmedAgentText(const std::string& text);

} // namespace vel
