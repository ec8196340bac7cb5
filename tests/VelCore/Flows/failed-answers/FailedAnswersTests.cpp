// One scenario of every flow kind played headless (`dravikctl run --pace fast --all`) on the stand-ins with
// their model answers spoiled one way per row: blank, blank fields, control characters only, a flood, an
// answer cut off mid-stream, not JSON. A failed answer is no result: the step that asked fails, no later
// step ends done on it, no file holds its text, nothing is spoken from it, and the run ends "verify failed"
// with exit 1. A row that spoils answers the kind never asks for (a flow without structured answers and
// the not-JSON row) plays to "verify passed" as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QuarnAI/Engines/AnswerText.h"
#include "common/ScenarioFixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

enum class Spoil { blank, blankFields, controls, flood, cut, notJSON };

const char* spoilName(Spoil spoil) {
    switch (spoil) {
    case Spoil::blank:
        return "blank";
    case Spoil::blankFields:
        return "blankFields";
    case Spoil::controls:
        return "controls";
    case Spoil::flood:
        return "flood";
    case Spoil::cut:
        return "cut";
    case Spoil::notJSON:
        return "notJSON";
    }
    return "?";
}

constexpr const char* cutMark = "⟪끊김⟫ ";
constexpr const char* floodPiece = "범람 ";
const std::string onlyControls("\x00\x01\x07\x1b\x7f", 5);

// Every string of a JSON value changed by `change`.
json mapStrings(const json& value, const std::function<std::string(const std::string&)>& change) {
    if (value.is_string()) return change(value.get<std::string>());
    if (value.is_array() || value.is_object()) {
        json copy = value;
        for (auto& element : copy)
            element = mapStrings(element, change);
        return copy;
    }
    return value;
}

// The answer entry spoiled as the row says; a text answer and a structured (JSON) one are told apart by
// their content.
json spoiled(json answer, Spoil spoil) {
    json& content = answer["content"];
    const bool structured = content.is_object() || content.is_array();
    switch (spoil) {
    case Spoil::blank:
        content = " \u3000\n\t ";
        break;
    case Spoil::blankFields:
        if (structured)
            content = mapStrings(content, [](const std::string&) { return std::string(" \u3000 "); });
        break;
    case Spoil::controls:
        content = structured ? mapStrings(content, [](const std::string&) { return onlyControls; })
                             : json(onlyControls);
        break;
    case Spoil::flood:
        // Far past any answer's bound, sent in large pieces.
        content = floodPiece;
        answer["repeat"] = 100000;
        answer["stream"] = {{"chunk", 8192}};
        break;
    case Spoil::cut:
        content = structured ? mapStrings(content, [](const std::string& text) { return cutMark + text; })
                             : json(cutMark + content.get<std::string>());
        answer["cut"] = true;
        break;
    case Spoil::notJSON:
        if (structured) content = "JSON이 아닌 그냥 글입니다.";
        break;
    }
    return answer;
}

std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stand-in server's script as scripts/stand-ins writes it, with every answer spoiled and one more
// answer for whatever no answer fits: the server reads it on each start.
class SpoiledScript {
  public:
    SpoiledScript(const fs::path& target, Spoil spoil) : target_(target) {
        const fs::path source(QUARN_SOURCE_DIR);
        json script = json::parse(fileText(source / "tests/fixtures/stand-in-answers.json"));
        const json catalog = json::parse(fileText(source / "QuarnAI/Resources/model-catalog.json"));
        json models = json::array();
        for (const auto& model : catalog["models"]) {
            if (model.value("runtime", "ollama") == "ollama") models.push_back(json{{"name", model["id"]}});
        }
        script["models"] = models;
        pristine_ = script.dump(1);
        for (auto& answer : script["answers"])
            answer = spoiled(answer, spoil);
        script["answers"].push_back(
            spoiled({{"id", "spoiled/any"}, {"when", json::object()}, {"content", "스탠드인"}}, spoil));
        write(script.dump(1));
    }
    ~SpoiledScript() { write(pristine_); }
    SpoiledScript(const SpoiledScript&) = delete;
    SpoiledScript& operator=(const SpoiledScript&) = delete;

  private:
    void write(const std::string& text) {
        const fs::path temporary = target_.string() + ".tmp";
        std::ofstream(temporary, std::ios::binary) << text;
        fs::rename(temporary, target_);
    }

    fs::path target_;
    std::string pristine_;
};

struct Row {
    std::string scenario;
    // Rows that spoil no answer this scenario asks for: it plays to "verify passed".
    std::set<Spoil> plays{};
    // Rows whose answers the flow takes as fields it may leave empty and flags (a cell not read, nothing
    // found): no step fails, the self-check does, and no file holds the spoiled text.
    std::set<Spoil> flags{};
};

// One scenario of each flow kind that asks a model while it plays (the search and the judge are
// left to their own tests: their answers come from an index and from answers prepared before).
const std::vector<Row>& kinds() {
    static const std::vector<Row> table{
        // One model on the plan: no comparison of opinions, the one structured answer.
        {"dental-report", {Spoil::blankFields, Spoil::notJSON}},
        {"academy-feedback"},
        // A caption the model could not translate stays in Korean in the file, and the check says so.
        {"academy-live",
         {},
         {Spoil::blank, Spoil::blankFields, Spoil::controls, Spoil::flood, Spoil::cut, Spoil::notJSON}},
        {"academy-compare", {Spoil::blankFields, Spoil::notJSON}},
        {"sales-translate"},
        // The poster's copy falls back to the catalog's when the model's cannot be used.
        {"cafe-poster", {Spoil::blankFields, Spoil::notJSON}},
        {"sales-ppe"},
        {"cafe-voice", {Spoil::blankFields, Spoil::notJSON}},
        {"cafe-writing", {Spoil::blankFields, Spoil::notJSON}},
        // A note's blank field is flagged, not filled.
        {"dental-call", {}, {Spoil::blankFields, Spoil::controls}},
        {"dental-consult", {}, {Spoil::blankFields, Spoil::controls}},
        {"dental-insurance", {}, {Spoil::blankFields, Spoil::controls}},
        {"dental-broadcast", {Spoil::blankFields, Spoil::notJSON}},
        {"sales-tbm"},
        {"dental-consent"},
        // The skill's name falls back to the question when the model's is empty.
        {"dental-agent", {Spoil::blankFields}},
        {"dental-redact", {}, {Spoil::blankFields, Spoil::controls}},
        {"dental-crew"},
        {"sales-ocr", {Spoil::blankFields, Spoil::notJSON}},
        {"sales-review", {}, {Spoil::blankFields}},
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
        for (Spoil spoil :
             {Spoil::blank, Spoil::blankFields, Spoil::controls, Spoil::flood, Spoil::cut, Spoil::notJSON})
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

    const quarntest::ScenarioFixture& fixture = quarntest::ScenarioFixture::shared();
};

TEST_P(FailedAnswers, LeaveNoResultBehind) {
    const Case& c = GetParam();
    const std::string& scenario = c.row.scenario;
    const auto before = fixture.lastRunFolder(scenario);
    quarntest::ProgramResult result;
    {
        SpoiledScript script(fixture.data() / "stand-ins" / "ollama-script.json", c.spoil);
        result = fixture.run(scenario);
    }
    const std::string& out = result.standardOutput;
    SCOPED_TRACE(out + result.standardError);
    EXPECT_EQ(fixture.strays(), "");

    if (c.row.plays.contains(c.spoil)) {
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_NE(out.find("verify\tpassed\n"), std::string::npos);
        return;
    }
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(out.find("verify\tfailed\n"), std::string::npos);
    EXPECT_EQ(out.find("verify\tpassed"), std::string::npos);

    // After the first failed step no step ends done: each later one says what it waits for.
    const auto steps = stepLines(out);
    ASSERT_FALSE(steps.empty());
    size_t failed = steps.size();
    for (size_t index = 0; index < steps.size(); ++index) {
        if (failed == steps.size() && steps[index].status.starts_with("failed: ")) failed = index;
    }
    const bool flags = c.row.flags.contains(c.spoil);
    if (flags) {
        EXPECT_EQ(failed, steps.size()) << "the flow flags what it could not use";
    } else {
        ASSERT_LT(failed, steps.size()) << "no step failed";
    }
    for (size_t index = failed + 1; index < steps.size(); ++index)
        EXPECT_NE(steps[index].status, "done") << "step " << index + 1 << " " << steps[index].title;

    // No file of the run holds the failed answer's text, a blank or a control character; every file is
    // listed, and nothing was spoken.
    const auto folder = fixture.lastRunFolder(scenario);
    if (!folder || folder == before) return;
    const auto listed = listedOutputs(out);
    for (const auto& entry : fs::recursive_directory_iterator(*folder)) {
        if (!entry.is_regular_file()) continue;
        const fs::path file = entry.path().lexically_normal();
        EXPECT_TRUE(listed.contains(file)) << file << " is left in the run folder unlisted";
        if (!flags) EXPECT_FALSE(isAudio(file)) << file << " speaks a failed answer";
        if (!isText(file)) continue;
        const std::string text = fileText(file);
        EXPECT_FALSE(quarn::AnswerText::isBlank(text)) << file << " is blank";
        EXPECT_EQ(quarn::AnswerText::withoutControls(text), text) << file << " holds control characters";
        EXPECT_EQ(text.find(cutMark), std::string::npos) << file << " holds an answer that was cut off";
        EXPECT_EQ(text.find(std::string(floodPiece) + floodPiece), std::string::npos)
            << file << " holds the flood";
    }
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
    return quarntest::scenarioTestName(info.param.row.scenario) + "_" + spoilName(info.param.spoil);
}

INSTANTIATE_TEST_SUITE_P(Catalog, FailedAnswers, testing::ValuesIn(cases()), caseName);

} // namespace
