/*
 * Checks the small records behind an agent run without any model or server: how answer times are
 * compared, when a skill is saved or asked again, how skills are matched, named and stored, and
 * how the export is titled. These functions decide from the lists they are given, so hand-made
 * turns and skills are enough. The order within a list carries meaning: the earliest answer is the
 * one compared with, while the latest matching skill wins.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "VelCore/Flows/AgentFlow.h"
#include "VelCore/Flows/AgentRecords.h"

namespace {

using vel::AgentSkill;
using vel::AgentTurn;
using vel::AnswerTime;
using vel::SkillMark;
using vel::SkillReplay;

// The seconds include the load time, as AnswerTime subtracts one from the other. The single step
// gives the turn something that can be saved as a skill.
AgentTurn doneTurn(std::string id, std::string question, double seconds, double load = 0,
                   std::optional<std::string> skill = std::nullopt) {
    AgentTurn turn;
    turn.id = std::move(id);
    turn.question = std::move(question);
    turn.done = true;
    turn.seconds = seconds;
    turn.loadSeconds = load;
    turn.skill = std::move(skill);
    // Reads turn.id, because the parameter has already been moved from.
    turn.steps.push_back({"s-" + turn.id, {"summary", nlohmann::json::object()}, quarn::JSONValue::Object{}});
    return turn;
}

AgentSkill skillOf(std::string name, std::string question, std::optional<std::string> turn = std::nullopt) {
    return AgentSkill{
        std::move(name), "", {{"summary", nlohmann::json::object()}}, std::move(question), std::move(turn)};
}

TEST(AgentRecords, TimingComparesWithTheEarliestFirstAnswerAndMentionsLoadFromOneSecond) {
    const auto first = doneTurn("a", "질문", 4.5, 0.5);
    // The same question once trimmed, but given later, so its 9 seconds must not become the basis
    // of the comparison.
    const auto later = doneTurn("b", " 질문\n", 9.0, 0.0);
    const auto replay = doneTurn("c", "질문", 1.75, 0.25, "스킬");
    const std::vector<AgentTurn> turns{first, later, replay};
    const auto compared = AnswerTime::of(replay, turns);
    // Load time is taken out of both sides: 4.5 - 0.5 = 4.0 and 1.75 - 0.25 = 1.5. The last number
    // is the load of both together, 0.75.
    EXPECT_EQ(compared, (AnswerTime{AnswerTime::Kind::compared, 4.0, 1.5, 0.75}));
    EXPECT_EQ(compared.description(), "⏱ 처음 4.0초 → 스킬 1.5초");
    // The limit of one second is held against the number itself and not its rounded text, so 0.95
    // is left out.
    EXPECT_EQ((AnswerTime{AnswerTime::Kind::compared, 3.0, 1.0, 0.95}).description(),
              "⏱ 처음 3.0초 → 스킬 1.0초");
    EXPECT_EQ((AnswerTime{AnswerTime::Kind::compared, 3.0, 1.0, 1.0}).description(),
              "⏱ 처음 3.0초 → 스킬 1.0초 (모델 올리기 1.0초 제외)");
    // A turn's own time is shown whole, with the half second of loading still in it.
    EXPECT_EQ(AnswerTime::of(first, turns).description(), "⏱ 4.5초");
    AgentTurn asking = first;
    asking.done = false;
    EXPECT_EQ(AnswerTime::of(asking, turns).description(), std::nullopt);
    // Not found in the list, or first in it: only its own time.
    EXPECT_EQ(AnswerTime::of(replay, {replay}).kind, AnswerTime::Kind::took);
}

TEST(AgentRecords, ReplayDecisionAndSkillMarks) {
    const auto first = doneTurn("a", "질문", 2);
    EXPECT_EQ(SkillReplay::decide({}, {}).kind, SkillReplay::Kind::nothing);
    EXPECT_EQ(SkillReplay::decide({first}, {}), (SkillReplay{SkillReplay::Kind::save, first, ""}));
    // Skills exist but no turn has used one, so the question of the last skill is to be asked.
    EXPECT_EQ(SkillReplay::decide({first}, {skillOf("x", "옛 질문"), skillOf("y", "새 질문")}),
              (SkillReplay{SkillReplay::Kind::ask, std::nullopt, "새 질문"}));
    // A turn answered with a skill is already there, so neither saving nor asking is left to do.
    EXPECT_EQ(SkillReplay::decide({first, doneTurn("b", "질문", 1, 0, "y")}, {skillOf("y", "새 질문")}).kind,
              SkillReplay::Kind::nothing);

    EXPECT_EQ(SkillMark::of(first, {}).kind, SkillMark::Kind::save);
    EXPECT_EQ(SkillMark::of(first, {skillOf("앞", "질문", "a"), skillOf("뒤", "질문", "a")}),
              (SkillMark{SkillMark::Kind::saved, "뒤"}));
    // An answer that itself came from a skill is not offered for saving again.
    EXPECT_EQ(SkillMark::of(doneTurn("c", "질문", 1, 0, "뒤"), {}).kind, SkillMark::Kind::none);
}

TEST(AgentRecords, SkillsMatchTrimmedQuestionsAndCodeWithAnOptionalTurn) {
    const std::vector<AgentSkill> skills{skillOf("옛", "질문"), skillOf("새", "질문")};
    EXPECT_EQ(AgentSkill::lastMatching("  질문\n", skills)->name, "새");
    EXPECT_FALSE(AgentSkill::lastMatching("다른 질문", skills));
    // The proposed name is trimmed first. "대사" and "대사 2" are taken, so counting goes on to 3.
    EXPECT_EQ(AgentSkill::uniqueName(" 대사 ", "q", {"대사", "대사 2"}), "대사 3");
    // Without a proposed name the question is used just as it stands, spaces included.
    EXPECT_EQ(AgentSkill::uniqueName(std::nullopt, " q ", {}), " q ");

    const AgentSkill skill{"대사",
                           "",
                           {{"summary", nlohmann::json::object()}, {"card_fees", nlohmann::json::object()}},
                           "q",
                           std::nullopt};
    EXPECT_EQ(skill.exportLine(), "- **대사** — : summary → card_fees");
    const nlohmann::json coded = skill;
    // An absent turn is left out of the JSON and not written as null.
    EXPECT_FALSE(coded.contains("turn"));
    EXPECT_EQ(coded.get<AgentSkill>(), skill);
    // The turn may be missing, as shown above; the missing description is what makes reading fail.
    EXPECT_THROW(nlohmann::json::parse(R"({"name": "a", "calls": [], "question": "q"})").get<AgentSkill>(),
                 nlohmann::json::exception);
}

TEST(AgentRecords, ExportTitleFollowsTheSkin) {
    EXPECT_EQ(vel::AgentRun::exportTitle(vel::AgentConfig::Skin::terminal, "rarir 치과"),
              (std::pair<std::string, std::string>{"# rarir 치과 병원 전용 CLI 기록", "병원-CLI-기록.md"}));
    EXPECT_EQ(vel::AgentRun::exportTitle(vel::AgentConfig::Skin::chat, "rarir 치과").second, "회계-대화.md");
}

} // namespace
