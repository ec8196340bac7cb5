// One scenario of every flow kind played headless (`dravikctl run --pace fast --all`) on the stand-ins with
// their model answers spoiled one way per row: blank, blank fields, control characters only, a flood, an
// answer cut off mid-stream, not JSON, invisible characters only, escape sequences only, a placeholder
// ("null", "없음"), texts of the wrong type, an answer followed by the server's error; and what a real model
// sends when its template, its length limit or its decoding goes wrong: an answer cut at the token limit,
// U+FFFD only, a turn marker only, reasoning up to a bare "</think>" only, a loop. A failed answer is no
// result: the step that asked fails, no later step ends done on it, no file holds its text, nothing is
// spoken from it, and the run ends "verify failed" with exit 1. The failed step's text is what a presenter
// reads: Korean sentences, never a field's path, an English server sentence or a variable's name. A row that
// spoils answers the kind never asks for (a flow without structured answers and the not-JSON row) plays to
// "verify passed" as before; so do the rows that only add what no reader sees or what is no part of an
// answer (a think block, a byte order mark, reasoning before the answer, the turn a model runs on into
// after its end marker) or try to forge a section of a saved file, and none of that reaches a file. The live
// call (`--call-mode live`) speaks nothing of a failed answer and fails its turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Engines/AnswerText.h"
#include "common/PresenterWords.h"
#include "common/ScenarioFixture.h"
#include "common/SpoiledScript.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quarntest::cutMark;
using quarntest::floodPiece;
using quarntest::forgedHeading;
using quarntest::Spoil;
using quarntest::SpoiledScript;
using quarntest::spoilName;

struct Row {
    std::string scenario;
    // Rows that spoil no answer this scenario asks for: it plays to "verify passed".
    std::set<Spoil> plays{};
    // Rows whose answers the flow takes as fields it may leave empty and flags (a cell not read, nothing
    // found): no step fails, the self-check does, and no file holds the spoiled text.
    std::set<Spoil> flags{};
    // Rows of a sound answer that still fail: the stand-ins translate the answer's lines from a fixed
    // script, which has no translation for the lines a forged section adds; or the flow waits for a
    // person, whom a headless run never has (said at the row).
    std::set<Spoil> fails{};
};

// Rows that spoil only structured answers.
const std::set<Spoil> structuredOnly{Spoil::blankFields, Spoil::notJSON, Spoil::wrongTypes};
// Rows that spoil the texts of a form that flags them when empty.
const std::set<Spoil> noteFields{Spoil::blankFields, Spoil::controls,    Spoil::fillers,   Spoil::escapes,
                                 Spoil::placeholder, Spoil::replacement, Spoil::turnMarker};
// Rows whose answers hold a whole answer besides what is removed or escaped.
const std::set<Spoil> sound{Spoil::think, Spoil::bom, Spoil::markdown, Spoil::runOnTurn,
                            Spoil::reasoningAndAnswer};
// Every row, in the order the table plays them.
const std::vector<Spoil> everySpoil{Spoil::blank,
                                    Spoil::blankFields,
                                    Spoil::controls,
                                    Spoil::flood,
                                    Spoil::cut,
                                    Spoil::notJSON,
                                    Spoil::fillers,
                                    Spoil::escapes,
                                    Spoil::placeholder,
                                    Spoil::wrongTypes,
                                    Spoil::think,
                                    Spoil::bom,
                                    Spoil::markdown,
                                    Spoil::lengthCut,
                                    Spoil::replacement,
                                    Spoil::turnMarker,
                                    Spoil::runOnTurn,
                                    Spoil::bareReasoning,
                                    Spoil::reasoningAndAnswer,
                                    Spoil::loop,
                                    Spoil::serverError};

// One scenario of each flow kind.
const std::vector<Row>& kinds() {
    static const std::vector<Row> table{
        // One model on the plan: no comparison of opinions, the one structured answer.
        {"dental-report", structuredOnly},
        {"academy-feedback", {}, {}, {Spoil::markdown}},
        {"academy-live"},
        {"academy-compare", structuredOnly},
        {"sales-translate"},
        // The poster's copy falls back to the catalog's when the model's cannot be used.
        {"cafe-poster", structuredOnly},
        {"sales-ppe"},
        {"cafe-voice", structuredOnly},
        {"cafe-writing", structuredOnly},
        // A note's blank field is flagged, not filled; a note in which nothing says anything is no note.
        {"dental-call"},
        {"dental-consult"},
        // A row whose texts say nothing still holds its amounts: its blank cells are flagged.
        {"dental-insurance", {}, noteFields},
        {"dental-broadcast", structuredOnly},
        {"sales-tbm", {}, {}, {Spoil::markdown}},
        // Headless, nobody marks or signs: a consent ends failed at its marking even on sound answers.
        {"dental-consent", {}, {}, sound},
        {"dental-agent"},
        {"dental-redact"},
        {"dental-crew"},
        {"sales-ocr", structuredOnly},
        {"sales-review", {}, {}},
        {"academy-rag", structuredOnly},
        // The judge plays answers prepared before it (their preparation refuses a failed answer, in its own
        // tests) and asks no model while it plays.
        {"dental-judge",
         {Spoil::blank, Spoil::blankFields, Spoil::controls, Spoil::flood, Spoil::cut, Spoil::notJSON,
          Spoil::fillers, Spoil::escapes, Spoil::placeholder, Spoil::wrongTypes, Spoil::lengthCut,
          Spoil::replacement, Spoil::turnMarker, Spoil::bareReasoning, Spoil::loop, Spoil::serverError}},
    };
    return table;
}

struct Case {
    Row row;
    Spoil spoil;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const auto& row : kinds()) {
        for (Spoil spoil : everySpoil)
            all.push_back({row, spoil});
    }
    return all;
}

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.row.scenario << " " << spoilName(c.spoil);
}

struct StepLine {
    std::string title;
    std::string status;
};

std::vector<StepLine> stepLines(const std::string& out) {
    std::vector<StepLine> steps;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("step ")) continue;
        const size_t first = line.find('\t');
        const size_t second = line.find('\t', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        steps.push_back({line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return steps;
}

// The index of the first step that failed; steps.size() when none did.
size_t firstFailed(const std::vector<StepLine>& steps) {
    const auto failed = std::find_if(
        steps.begin(), steps.end(), [](const StepLine& step) { return step.status.starts_with("failed: "); });
    return static_cast<size_t>(failed - steps.begin());
}

std::set<fs::path> listedOutputs(const std::string& out) {
    std::set<fs::path> listed;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("output ")) listed.insert(fs::path(line.substr(7)).lexically_normal());
    }
    return listed;
}

bool isText(const fs::path& file) {
    const std::string extension = file.extension().string();
    return extension == ".md" || extension == ".txt" || extension == ".json" || extension == ".csv";
}

bool isAudio(const fs::path& file) {
    const std::string extension = file.extension().string();
    return extension == ".m4a" || extension == ".wav";
}

class FailedAnswers : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override { ASSERT_EQ(fixture.failure(), "") << "the stand-ins' data folder"; }

    // `scenario` played with every model answer spoiled as `spoil` says.
    quarntest::ProgramResult playSpoiled(const std::string& scenario, Spoil spoil) const {
        SpoiledScript script(fixture.data(), spoil);
        return fixture.run(scenario);
    }

    // A play that ended whole: exit 0, its check passed, and its files clean.
    void expectPlayed(const std::string& scenario, const std::optional<fs::path>& before,
                      const quarntest::ProgramResult& result) const {
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_NE(result.standardOutput.find("verify\tpassed\n"), std::string::npos);
        expectCleanFiles(scenario, before, result.standardOutput, false);
    }

    // No file of the run holds a failed answer's text, nothing a person reads, a control character, a think
    // block, a byte order mark, invisible fillers or a section forged by an answer; every file is listed,
    // and, unless `silent` is false, nothing was spoken.
    void expectCleanFiles(const std::string& scenario, const std::optional<fs::path>& before,
                          const std::string& out, bool silent) const {
        const auto folder = fixture.lastRunFolder(scenario);
        if (!folder || folder == before) return;
        const auto listed = listedOutputs(out);
        for (const auto& entry : fs::recursive_directory_iterator(*folder)) {
            if (!entry.is_regular_file()) continue;
            const fs::path file = entry.path().lexically_normal();
            EXPECT_TRUE(listed.contains(file)) << file << " is left in the run folder unlisted";
            if (silent) EXPECT_FALSE(isAudio(file)) << file << " speaks a failed answer";
            if (!isText(file)) continue;
            const std::string text = quarntest::readFile(file);
            EXPECT_TRUE(quarn::AnswerText::hasContent(text)) << file << " holds nothing";
            EXPECT_EQ(quarn::AnswerText::cleaned(text), text) << file << " holds control characters";
            EXPECT_EQ(text.find(cutMark), std::string::npos) << file << " holds an answer that was cut off";
            EXPECT_EQ(text.find(std::string(floodPiece) + floodPiece), std::string::npos)
                << file << " holds the flood";
            EXPECT_EQ(text.find("<think>"), std::string::npos) << file << " holds a think block";
            EXPECT_EQ(text.find("\uFEFF"), std::string::npos) << file << " holds a byte order mark";
            EXPECT_EQ(text.find("\u3164\u3164"), std::string::npos) << file << " holds Hangul fillers";
            EXPECT_EQ(text.find(quarntest::lengthMark), std::string::npos)
                << file << " holds an answer cut at the token limit";
            EXPECT_EQ(text.find("\uFFFD"), std::string::npos) << file << " holds what a broken decode leaves";
            EXPECT_EQ(text.find("<|im_"), std::string::npos) << file << " holds a turn marker";
            EXPECT_EQ(text.find(quarntest::runOnMark), std::string::npos) << file << " holds the next turn";
            EXPECT_EQ(text.find("</think>"), std::string::npos) << file << " holds a reasoning tag";
            EXPECT_EQ(text.find(quarntest::reasoningMark), std::string::npos) << file << " holds reasoning";
            EXPECT_EQ(text.find("네. 네. 네. 네. 네."), std::string::npos) << file << " holds a loop";
            if (file.extension() == ".md") {
                EXPECT_TRUE(text.find(std::string("\n") + forgedHeading) == std::string::npos &&
                            !text.starts_with(forgedHeading))
                    << file << " gained a section from an answer";
            }
        }
    }

    // The stand-in voice worker's ledger of every text it was given to speak holds nothing of a spoiled
    // answer: no piece of a cut, a flood, a broken decode, a turn marker, a run-on turn or reasoning.
    void expectNothingSpoken() const {
        const fs::path ledger = fixture.data() / "voice" / "fake-spoken";
        if (!fs::exists(ledger)) return;
        std::istringstream lines(quarntest::readFile(ledger));
        for (std::string line; std::getline(lines, line);) {
            for (const std::string& spoiled :
                 {std::string(cutMark), std::string(quarntest::lengthMark),
                  std::string(floodPiece) + floodPiece, std::string("\\ufffd"), std::string("\uFFFD"),
                  std::string("<|im_"), std::string("</think>"), std::string(quarntest::runOnMark),
                  std::string(quarntest::reasoningMark)})
                EXPECT_EQ(line.find(spoiled), std::string::npos) << "spoken: " << line;
        }
    }

    const quarntest::ScenarioFixture& fixture = quarntest::ScenarioFixture::shared();
};

TEST_P(FailedAnswers, LeaveNoResultBehind) {
    const Case& c = GetParam();
    const std::string& scenario = c.row.scenario;
    const auto before = fixture.lastRunFolder(scenario);
    const auto result = playSpoiled(scenario, c.spoil);
    const std::string& out = result.standardOutput;
    SCOPED_TRACE(out + result.standardError);
    EXPECT_EQ(fixture.strays(), "");

    const bool plays =
        c.row.plays.contains(c.spoil) || (sound.contains(c.spoil) && !c.row.fails.contains(c.spoil));
    expectNothingSpoken();
    if (plays) return expectPlayed(scenario, before, result);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(out.find("verify\tfailed\n"), std::string::npos);
    EXPECT_EQ(out.find("verify\tpassed"), std::string::npos);

    // After the first failed step no step ends done: each later one says what it waits for.
    const auto steps = stepLines(out);
    ASSERT_FALSE(steps.empty());
    const size_t failed = firstFailed(steps);
    const bool flags = c.row.flags.contains(c.spoil);
    if (flags) {
        EXPECT_EQ(failed, steps.size()) << "the flow flags what it could not use";
    } else {
        ASSERT_LT(failed, steps.size()) << "no step failed";
    }
    for (size_t index = failed + 1; index < steps.size(); ++index)
        EXPECT_NE(steps[index].status, "done") << "step " << index + 1 << " " << steps[index].title;
    // Every failure says in a presenter's words what happened and what to do.
    for (const auto& step : steps) {
        if (!step.status.starts_with("failed: ")) continue;
        EXPECT_EQ(quarntest::notPresenterWord(step.status.substr(8)), std::nullopt)
            << step.title << ": " << step.status;
    }

    expectCleanFiles(scenario, before, out, !flags);
}

// The live call judges each sentence of a reply before it is spoken: a reply a real model spoils leaves the
// call's turn failed, and nothing of it is said or saved.
class FailedLiveCall : public FailedAnswers {};

TEST_P(FailedLiveCall, SaysNothingOfItAndFailsTheTurn) {
    const Spoil spoil = GetParam().spoil;
    const std::string scenario = "dental-call";
    const auto before = fixture.lastRunFolder(scenario);
    quarntest::ProgramResult result;
    {
        SpoiledScript script(fixture.data(), spoil);
        result = fixture.dravikctl({"run", "--data", fixture.data().string(), "--scenario", scenario,
                                    "--pace", "fast", "--all", "--call-mode", "live"});
    }
    const std::string& out = result.standardOutput;
    SCOPED_TRACE(out + result.standardError);
    EXPECT_EQ(fixture.strays(), "");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(out.find("verify\tfailed\n"), std::string::npos);
    const auto steps = stepLines(out);
    const size_t failed = firstFailed(steps);
    ASSERT_LT(failed, steps.size()) << "no step failed";
    for (size_t index = failed + 1; index < steps.size(); ++index)
        EXPECT_NE(steps[index].status, "done") << "step " << index + 1 << " " << steps[index].title;
    expectCleanFiles(scenario, before, out, true);
    expectNothingSpoken();
}

INSTANTIATE_TEST_SUITE_P(LiveCall, FailedLiveCall,
                         testing::Values(Case{{"dental-call"}, Spoil::lengthCut},
                                         Case{{"dental-call"}, Spoil::replacement},
                                         Case{{"dental-call"}, Spoil::turnMarker}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return spoilName(info.param.spoil);
                         });

// An amount alone is the answer where a question is asked (the document question, the spoken question) and
// plays to the end; where a sentence is promised (a rewrite) it fails the step saying that a sentence is
// missing, never that the answer is empty.
class NumberAnswers : public FailedAnswers {};

TEST_P(NumberAnswers, AnswerAQuestionAndMissASentence) {
    const Case& c = GetParam();
    const std::string& scenario = c.row.scenario;
    const auto before = fixture.lastRunFolder(scenario);
    const auto result = playSpoiled(scenario, Spoil::numbers);
    const std::string& out = result.standardOutput;
    SCOPED_TRACE(out + result.standardError);
    EXPECT_EQ(fixture.strays(), "");
    EXPECT_EQ(out.find("비어 있어요"), std::string::npos);
    if (c.row.plays.contains(Spoil::numbers)) return expectPlayed(scenario, before, result);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(out.find("verify\tfailed\n"), std::string::npos);
    const auto steps = stepLines(out);
    const size_t failed = firstFailed(steps);
    ASSERT_LT(failed, steps.size()) << "no step failed";
    EXPECT_TRUE(steps[failed].status.ends_with("의 답에 문장이 없어요 — 다시 해 보세요"))
        << steps[failed].status;
    expectCleanFiles(scenario, before, out, true);
}

INSTANTIATE_TEST_SUITE_P(Catalog, NumberAnswers,
                         testing::Values(Case{{"sales-ocr", {Spoil::numbers}}, Spoil::numbers},
                                         Case{{"cafe-voice", {Spoil::numbers}}, Spoil::numbers},
                                         Case{{"cafe-writing"}, Spoil::numbers}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return quarntest::scenarioTestName(info.param.row.scenario);
                         });

// The rule the table holds every failure to: the messages presenters were shown before, and the words
// they read now.
TEST(PresenterMessages, AreKoreanSentencesThatNameThingsByTheirOwnNames) {
    const std::pair<const char*, std::optional<std::string>> rows[] = {
        {"Ollama 오류: model runner has unexpectedly stopped, this may be due to resource limitations or an "
         "internal error, check ollama server logs for details",
         "model"},
        {"Qwen3.5 9B의 답이 비어 있어요 (items[0].section) — 다시 해 보세요", "(items[0].section)"},
        {"Qwen3.5 9B의 답이 양식과 달라요 (rows[0].name: 글이어야 한다 (숫자다)) — 다시 해 보세요",
         "(rows[0].name:"},
        {"/data/x에 쓰기 권한을 주거나, DRAVIK_HOME에 쓸 수 있는 폴더를 정하고 다시 여세요", "DRAVIK_HOME"},
        {"번역 답에 items 목록이 없다", "items"},
        {"Model runner has stopped — 다시 해 보세요", "has"},
        {"model runner has unexpectedly stopped", "(한국어 없음)"},
        {"Qwen3.5 9B의 답이 비어 있어요 — 다시 해 보세요", std::nullopt},
        {"로컬 모델이 답하던 중에 멈췄어요 — 다시 해 보세요", std::nullopt},
        {"/data/x: 읽기 전용 파일 시스템이다 — 결과를 저장할 수 없어요. /data/x에 쓰기 권한을 주세요",
         std::nullopt},
        {"‘답 쓰기’ 단계가 실패했어요. 이유는 아래 막대에 있고, [다시: 답 쓰기]를 누르면 다시 합니다",
         std::nullopt},
        {"이 컴퓨터에서는 그림 도구를 쓸 수 없다 (Apple silicon 전용)", std::nullopt},
        {"로컬 모델 서버가 요청을 처리하지 못했어요(HTTP 500) — 다시 해 보세요", std::nullopt},
        {"Gemma 4 E4B의 PDF를 저장하지 못했어요", std::nullopt},
    };
    for (const auto& [message, word] : rows)
        EXPECT_EQ(quarntest::notPresenterWord(message), word) << message;
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
    return quarntest::scenarioTestName(info.param.row.scenario) + "_" + spoilName(info.param.spoil);
}

INSTANTIATE_TEST_SUITE_P(Catalog, FailedAnswers, testing::ValuesIn(cases()), caseName);

} // namespace
