// The prepared answers of a judging set: the answer file, the engines' order, the collection with its
// progress and releases, and the preparation against the stand-in model server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Catalog/ModelInfo.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Engines/EngineHub.h"
#include "VelCore/Judge/JudgePrep.h"
#include "VelCore/Run/AppPaths.h"
#include "common/FakeEngine.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quarn::FieldSpec;
using quarn::JSONValue;

// An engine that hands back one fixed value, as it is, whatever the schema.
class RawEngine : public quarn::TextEngine {
  public:
    explicit RawEngine(JSONValue value) : value_(std::move(value)) {}
    quarn::EngineLabel label() const override { return {"raw", "Raw", "", quarn::EngineLabel::Kind::ollama}; }
    bool supportsVision() const override { return false; }
    bool supportsTools() const override { return false; }
    int64_t inputBudget() const override { return 1'000'000; }
    // Delivers no events; the tests read this engine through generateValue.
    void stream(const quarn::TextRequest&, const EventHandler&, const quarn::CancelToken&) const override {}
    std::pair<JSONValue, quarn::Usage> generateValue(const quarn::TextRequest&, const quarn::OutputSchema&,
                                                     const PartialHandler&,
                                                     const quarn::CancelToken&) const override {
        // Neither the request nor the schema is looked at, which lets a test feed in values a real
        // engine bound by the schema shouldn't give.
        return {value_, quarn::Usage{.totalSeconds = 1.5}};
    }

  private:
    JSONValue value_;
};

// The single form field used throughout. The scripted server answers pick from these options, so
// they fit the form.
FieldSpec intentField() {
    return FieldSpec{.name = "intent",
                     .title = "용건",
                     .type = FieldSpec::FieldType::enumeration,
                     .options = std::vector<std::string>{"새 예약", "예약 변경", "통증 상담"}};
}

// Gives each test a catalog with two local models, one judging set of three calls and one scenario
// that judges it. The server is made on the first call to hub(), so tests that need no model never
// start one.
class JudgePrepTest : public testing::Test {
  protected:
    // The data folder has to be redirected before a test asks for a file path, or answers would
    // land in the real one.
    void SetUp() override {
        ::setenv("DRAVIK_HOME", home.path().c_str(), 1);
        catalog = std::make_shared<vel::Catalog>("/nonexistent/catalog");
        catalog->models.models = {quarn::ModelInfo::ollama("main:1", "주 모델", "family", 1'000'000,
                                                           "license", std::nullopt, false, false, false),
                                  quarn::ModelInfo::ollama("second:1", "둘째 모델", "family", 1'000'000,
                                                           "license", std::nullopt, false, false, false)};
        set.id = "calls";
        set.kind = vel::SampleSet::Kind::judge;
        set.items = std::vector<vel::JudgeItem>{{"c1", "첫 통화", "가나다 예약하고 싶어요"},
                                                {"c2", "둘째 통화", "라마바 이가 아파요"},
                                                {"c3", "셋째 통화", "사아자 시간 바꿀게요"}};
        // The catalog receives a copy. A test that changes `set` later changes what it passes in,
        // not what the catalog holds.
        catalog->sampleSets = {set};
        vel::Scenario scenario{.id = "judge", .title = "판정", .flow = vel::FlowKind::judge};
        // Ties the form to the set by its id "calls". Preparation and the version are given no
        // fields directly, so they find the form through this scenario.
        scenario.config = vel::JudgeConfig{.sampleSet = "calls", .fields = {intentField()}};
        catalog->scenarios = {scenario};
    }
    void TearDown() override { ::unsetenv("DRAVIK_HOME"); }

    std::shared_ptr<vel::EngineHub> hub(const std::string& main, std::optional<std::string> second,
                                        bool apple = false) {
        // One server serves the whole test. A second hub talks to the same one, and its request
        // log keeps growing across both.
        if (!server) {
            json script = fakeollama::FakeOllama::withModels({"main:1", "second:1", "qwen3.5:4b"});
            // The reply is chosen by the model named in the request, so the text of an answer
            // shows which model gave it. The third model has no scripted answer.
            script["answers"] = {
                {{"id", "a"},
                 {"when", {{"model", "main:1"}}},
                 {"content", {{"summary", "주 모델 요약"}, {"intent", "새 예약"}}}},
                {{"id", "b"}, {"when", {{"model", "second:1"}}}, {"content", {{"summary", "둘째 모델 요약"}, {"intent", "통증 상담"}}}}};
            script["stream"] = {{"chunk", 64}, {"seconds", 0}};
            server = std::make_unique<fakeollama::FakeOllama>(std::move(script));
        }
        quarn::ModelPlan plan;
        plan.tier = "t";
        plan.main = main;
        plan.second = std::move(second);
        plan.embed = "embed:1";
        plan.context = 8192;
        return std::make_shared<vel::EngineHub>(catalog, plan, quarn::OllamaClient(server->baseURL()), apple,
                                                true);
    }

    // Counts the requests that asked for a model to be dropped. Needs a hub() call first, since
    // that creates the server.
    int unloads() const {
        int count = 0;
        for (const auto& request : server->requests("/api/generate")) {
            // A request without the key yields null, which doesn't equal 0, so ordinary generate
            // requests aren't counted.
            if (request.json().value("keep_alive", json()) == 0) ++count;
        }
        return count;
    }

    // Builds a complete answer by hand, so file tests need no engine. The fraction in the seconds
    // and the slash in the summary must survive saving and loading.
    static vel::JudgeAnswer answerOf(const std::string& engine, const std::string& intent) {
        return vel::JudgeAnswer{.engine = engine,
                                .engineTitle = engine + " 모델",
                                .summary = "요약 a/b",
                                .labels = {{"intent", JSONValue(intent)}},
                                .seconds = 2.5};
    }

    quarntest::TempDir home;
    std::shared_ptr<vel::Catalog> catalog;
    vel::SampleSet set;
    std::unique_ptr<fakeollama::FakeOllama> server;
};

TEST_F(JudgePrepTest, FileLivesInTheSetFolderWithSlashesAndColonsAsDashes) {
    EXPECT_EQ(vel::JudgePrep::fileURL("a/b:c"), vel::AppPaths::samples() / "a-b-c" / "judge.json");
}

TEST_F(JudgePrepTest, SavingTwiceGivesTheSameSortedBytesAndLoadingGivesTheResultsBack) {
    vel::JudgeResults results{.set = "a/b",
                              .madeAt = std::chrono::sys_seconds(std::chrono::seconds(1'790'000'000)),
                              .answers = {{"c1", {answerOf("x", "새 예약"), answerOf("y", "통증 상담")}}}};
    // Added after "intent" but due before it in the file. As a boolean next to a text, it also
    // checks that labels keep their type.
    results.answers["c1"][0].labels["aaa"] = JSONValue(true);
    vel::JudgePrep::save(results, "a/b");
    const fs::path file = vel::JudgePrep::fileURL("a/b");
    std::ifstream first(file);
    // The whole file is read before the second save replaces it.
    const std::string bytes((std::istreambuf_iterator<char>(first)), {});
    vel::JudgePrep::save(results, "a/b");
    std::ifstream second(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(second)), {}), bytes);

    // Slashes are written escaped, so the set id "a/b" appears in the file as a\/b.
    EXPECT_NE(bytes.find("\"a\\/b\""), std::string::npos);
    EXPECT_NE(bytes.find("\"2026-09-21T"), std::string::npos);
    // Keys must come out in alphabetical order at each level. The closing quote in the searched
    // text keeps "engine" from matching the start of "engineTitle".
    EXPECT_LT(bytes.find("\"answers\""), bytes.find("\"madeAt\""));
    EXPECT_LT(bytes.find("\"madeAt\""), bytes.find("\"set\""));
    EXPECT_LT(bytes.find("\"engine\""), bytes.find("\"engineTitle\""));
    EXPECT_LT(bytes.find("\"labels\""), bytes.find("\"seconds\""));
    EXPECT_LT(bytes.find("\"seconds\""), bytes.find("\"summary\""));
    EXPECT_LT(bytes.find("\"aaa\""), bytes.find("\"intent\""));
    // At least one line break shows that the file is laid out over several lines, not packed into
    // one.
    EXPECT_NE(bytes.find('\n'), std::string::npos);
    // Compares the whole structure, so a field lost or changed on the way through the file would
    // show here.
    EXPECT_EQ(vel::JudgePrep::load("a/b"), results);
}

TEST_F(JudgePrepTest, LoadingRefusesMissingFilesOtherSetsAndOtherDateForms) {
    try {
        vel::JudgePrep::load("calls");
        // Reached only if load didn't throw. FAIL ends the test, since the rest would mean little
        // then.
        FAIL();
    } catch (const quarn::QuarnError& error) {
        EXPECT_STREQ(error.what(), "판정 결과가 없다 — 먼저 준비하세요");
    }
    // Ids that differ in "/" and ":" share a folder; the other set's file is no answer for this one.
    vel::JudgePrep::save({.set = "a/b", .madeAt = std::chrono::sys_seconds{}}, "a/b");
    EXPECT_NO_THROW(vel::JudgePrep::load("a/b"));
    try {
        // "a:b" and "a/b" both lead to folder a-b, so a file is found. The id stored in it is
        // "a/b", and load answers as if there were no file.
        vel::JudgePrep::load("a:b");
        FAIL();
    } catch (const quarn::QuarnError& error) {
        EXPECT_STREQ(error.what(), "판정 결과가 없다 — 먼저 준비하세요");
    }

    const fs::path file = vel::JudgePrep::fileURL("x");
    // Has no "seconds", which makes it incomplete on purpose.
    const json answer{{"engine", "e"}, {"engineTitle", "E"}, {"labels", json::object()}, {"summary", ""}};
    // Each file breaks one thing and is paired with the name the error must contain: a time with
    // fractions, a time with an offset instead of Z, an answer without seconds, a call holding an
    // object instead of a list, and a missing time. In the third case {answer} builds a list of
    // one; in the fourth the bare answer stays an object.
    const std::vector<std::pair<json, std::string>> cases{
        {{{"set", "x"}, {"madeAt", "2026-01-02T03:04:05.250Z"}, {"answers", json::object()}}, "madeAt"},
        {{{"set", "x"}, {"madeAt", "2026-01-02T12:04:05+09:00"}, {"answers", json::object()}}, "madeAt"},
        {{{"set", "x"}, {"madeAt", "2026-01-02T03:04:05Z"}, {"answers", {{"c1", {answer}}}}}, "seconds"},
        {{{"set", "x"}, {"madeAt", "2026-01-02T03:04:05Z"}, {"answers", {{"c1", answer}}}}, "c1"},
        {{{"set", "x"}, {"answers", json::object()}}, "madeAt"},
    };
    for (const auto& [content, field] : cases) {
        // These files are written by hand rather than by save, so the folder has to be made first.
        fs::create_directories(file.parent_path());
        std::ofstream(file) << content.dump();
        try {
            vel::JudgePrep::load("x");
            // ADD_FAILURE lets the loop go on, so the remaining cases are still tried.
            ADD_FAILURE() << content.dump();
        } catch (const quarn::QuarnError& error) {
            const std::string text = error.what();
            // The error must say both which file is bad and where in it, because this text is what
            // someone has to repair it from.
            EXPECT_NE(text.find(file.string()), std::string::npos) << text;
            EXPECT_NE(text.find(field), std::string::npos) << text;
        }
    }
}

TEST_F(JudgePrepTest, TheRequestCarriesTheFormAndTheAnswerKeepsWhatTheEngineGave) {
    // The reply holds the summary, the form's field and one key that nobody asked for.
    quarntest::FakeEngine engine(
        {quarntest::FakeEngine::answer({R"({"summary": "두 문장 요약.", "intent": "새 예약", "bonus": "x"})"},
                                       quarn::Usage{.totalSeconds = 3})});
    const auto answer = vel::JudgePrep::answer(engine, (*set.items)[0], {intentField()});
    EXPECT_EQ(answer.summary, "두 문장 요약.");
    EXPECT_EQ(answer.labels.at("intent"), JSONValue("새 예약"));
    // The summary has its own member and must not turn up a second time among the labels.
    EXPECT_EQ(answer.labels.count("summary"), 0U);
    EXPECT_EQ(answer.engine, "fake");
    EXPECT_EQ(answer.engineTitle, "Fake engine");
    // The time comes from the usage the engine reported, not from a clock in the test.
    EXPECT_EQ(answer.seconds, 3);
    const auto request = engine.requests().at(0);
    EXPECT_EQ(request.system, std::string(vel::JudgePrep::systemText));
    EXPECT_DOUBLE_EQ(request.temperature, 0.1);
    // No limit on the length of the answer is set in the request.
    EXPECT_FALSE(request.maxTokens);
    EXPECT_EQ(vel::JudgePrep::prompt((*set.items)[0], {intentField()}),
              "다음 통화를 요약하고 항목을 분류하라.\n\n항목:\n" + FieldSpec::promptLines({intentField()}) +
                  "\n\n통화:\n가나다 예약하고 싶어요");
    const std::string schema = vel::JudgePrep::schema({intentField()}).shapeText();
    // The summary must come before the form's fields in the schema's text.
    EXPECT_LT(schema.find("summary"), schema.find("intent"));
    // A form's own summary field is the same answer, asked once.
    const FieldSpec formSummary{.name = "summary", .title = "한 줄 요약", .type = FieldSpec::FieldType::text,
                                .required = false};
    const std::string both = vel::JudgePrep::schema({intentField(), formSummary}).shapeText();
    // Searches again from just past the first hit; finding nothing means the name occurs exactly
    // once.
    EXPECT_EQ(both.find("summary", both.find("summary") + 1), std::string::npos) << both;

    // Not an object, or a summary without content: no answer to keep. A summary that is no text is refused
    // naming it.
    for (const auto& value :
         {JSONValue::array({JSONValue("x")}), JSONValue::array({}),
          JSONValue::object({{"summary", JSONValue(" \u3000\n")}, {"intent", JSONValue("새 예약")}}),
          JSONValue::object({{"summary", JSONValue("\u3164\u3164")}, {"intent", JSONValue("새 예약")}}),
          JSONValue::object({{"summary", JSONValue("없음")}, {"intent", JSONValue("새 예약")}})})
        EXPECT_THROW(vel::JudgePrep::answer(RawEngine(value), (*set.items)[0], {intentField()}),
                     quarn::EmptyAnswerError);
    try {
        // The form is empty here, so the numeric summary is the one thing that can be refused.
        vel::JudgePrep::answer(RawEngine(JSONValue::object({{"summary", JSONValue(12)}})), (*set.items)[0],
                               {});
        ADD_FAILURE() << "a number taken as a summary";
    } catch (const quarn::QuarnError& error) {
        // The field is named for the log and the tools, never in the presenter's words.
        EXPECT_NE(error.detail.find("summary: 글이어야 한다 (숫자다)"), std::string::npos) << error.detail;
        EXPECT_EQ(error.message.find("summary"), std::string::npos) << error.message;
    }
}

TEST_F(JudgePrepTest, PreparationAsksEachEngineInTurnReportsAndUnloadsBetween) {
    // Two different models, so the first can be dropped from memory before the second starts.
    auto engines = hub("main:1", "second:1");
    std::vector<std::pair<std::string, double>> reports;
    vel::JudgePrep::prepare(set, *catalog, *engines, [&](const std::string& text, double fraction) {
        reports.emplace_back(text, fraction);
    });
    // Each report comes before its call, so the fraction is the calls already finished out of 2
    // engines times 3 calls. The second engine's first call therefore reports 3/6, and 1.0 is left
    // for the end.
    const std::vector<std::pair<std::string, double>> expected{{"판정 주 모델 1/3", 0.0},
                                                               {"판정 주 모델 2/3", 1.0 / 6},
                                                               {"판정 주 모델 3/3", 2.0 / 6},
                                                               {"판정 둘째 모델 1/3", 3.0 / 6},
                                                               {"판정 둘째 모델 2/3", 4.0 / 6},
                                                               {"판정 둘째 모델 3/3", 5.0 / 6},
                                                               {"완료", 1.0}};
    ASSERT_EQ(reports.size(), expected.size());
    for (size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(reports[index].first, expected[index].first);
        EXPECT_DOUBLE_EQ(reports[index].second, expected[index].second);
    }
    // Only the switch from the first model to the second causes an unload; the last one stays
    // loaded.
    EXPECT_EQ(unloads(), 1);

    const auto results = vel::JudgePrep::load("calls");
    EXPECT_EQ(results.set, "calls");
    ASSERT_EQ(results.answers.size(), 3U);
    const auto& c2 = results.answers.at("c2");
    ASSERT_EQ(c2.size(), 2U);
    // Answers to a call are kept in engine order, so position 0 is the main model and position 1
    // the second.
    EXPECT_EQ(c2[0].engine, "ollama.main:1");
    EXPECT_EQ(c2[0].summary, "주 모델 요약");
    EXPECT_EQ(c2[1].engine, "ollama.second:1");
    EXPECT_EQ(c2[1].labels.at("intent"), JSONValue("통증 상담"));
}

TEST_F(JudgePrepTest, ASetWithoutCallsWritesNoAnswersAndReportsOnlyTheEnd) {
    // Removes the list itself rather than emptying it; a set with no list must behave like one
    // with no calls.
    set.items.reset();
    std::vector<std::string> reports;
    vel::JudgePrep::prepare(set, *catalog, *hub("main:1", "second:1"),
                            [&](const std::string& text, double) { reports.push_back(text); });
    EXPECT_EQ(reports, std::vector<std::string>{"완료"});
    std::ifstream file(vel::JudgePrep::fileURL("calls"));
    const json saved = json::parse(file);
    // The file is still written, with an empty object for the answers. A later load therefore
    // finds a prepared set instead of reporting a missing one.
    EXPECT_EQ(saved.at("answers"), json::object());
}

TEST_F(JudgePrepTest, OneModelForBothRolesAnswersTwiceOrGivesWayToTheMainRole) {
    auto same = hub("main:1", "main:1");
    auto engines = vel::JudgePrep::engines(*same);
    ASSERT_EQ(engines.size(), 2U);
    EXPECT_EQ(engines[0]->label().id, "ollama.main:1");
    EXPECT_EQ(engines[1]->label().id, "ollama.main:1");
    // No progress callback is given, and preparation must cope with that. Both engines use the
    // same model, so nothing is unloaded between them, yet each call still gets two answers.
    vel::JudgePrep::prepare(set, *catalog, *same, {});
    EXPECT_EQ(unloads(), 0);
    EXPECT_EQ(vel::JudgePrep::load("calls").answers.at("c1").size(), 2U);

    // The on-device model plays main on a small plan: B is the main role's engine.
    auto apple = hub("qwen3.5:4b", "qwen3.5:4b", true);
    auto appleEngines = vel::JudgePrep::engines(*apple);
    EXPECT_EQ(appleEngines[0]->label().id, "ollama.qwen3.5:4b");
    // Compared with whatever the hub plays in the main role, so the test needn't know the
    // on-device engine's id. The line after it makes sure the two engines really differ.
    EXPECT_EQ(appleEngines[1]->label().id, apple->engine(vel::EngineRole::main)->label().id);
    EXPECT_NE(appleEngines[1]->label().id, appleEngines[0]->label().id);
}

TEST_F(JudgePrepTest, AFailureOnTheLastCallLeavesTheEarlierFileAsItWas) {
    // Stands for an earlier preparation; its bytes are kept to compare with after the failure.
    vel::JudgePrep::save({.set = "calls", .madeAt = std::chrono::sys_seconds{}}, "calls");
    std::ifstream before(vel::JudgePrep::fileURL("calls"));
    const std::string old((std::istreambuf_iterator<char>(before)), {});

    // One scripted turn has to serve all three calls: b is asked only after a has finished them.
    auto a = std::make_shared<quarntest::FakeEngine>(
        std::vector<quarntest::FakeEngine::Turn>{quarntest::FakeEngine::answer({R"({"summary": "s"})"})});
    auto b = std::make_shared<quarntest::FakeEngine>();
    // Both fakes start out with the id "fake". Another id marks b as a different engine, so a is
    // due for release before b begins.
    b->engineLabel.id = "other";
    b->addTurn(quarntest::FakeEngine::answer({R"({"summary": "s"})"}));
    b->addTurn(quarntest::FakeEngine::answer({R"({"summary": "s"})"}));
    // Placed third, so b fails on the last call, when five of the six answers are already in hand.
    quarntest::FakeEngine::Turn failing;
    failing.error = std::make_exception_ptr(quarn::QuarnError("모델이 멈췄다"));
    b->addTurn(failing);
    int released = 0;
    // Collecting is handed the calls, an empty form, the engines and the callbacks but no set id.
    // It ends with the error, so there are no results to save.
    EXPECT_THROW(vel::JudgePrep::collectAnswers(*set.items, {}, {a, b}, {},
                                                [&](const quarn::TextEngine&) { ++released; }),
                 quarn::QuarnError);
    // The one release is a's, at the switch to b; b's failure adds no second one.
    EXPECT_EQ(released, 1);
    EXPECT_EQ(b->requests().size(), 3U);

    std::ifstream after(vel::JudgePrep::fileURL("calls"));
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), old);
}

TEST_F(JudgePrepTest, TheVersionFollowsTheModelsAndTheJudgingForm) {
    const std::string base = vel::JudgePrep::version(set, *catalog, "main:1", std::string("second:1"));
    // The same inputs must give the same version, or prepared answers would look out of date on
    // each check.
    EXPECT_EQ(base, vel::JudgePrep::version(set, *catalog, "main:1", std::string("second:1")));
    EXPECT_NE(base, vel::JudgePrep::version(set, *catalog, "main:1", std::nullopt));
    // "apple" as the second model counts the same as having no second model at all.
    EXPECT_EQ(vel::JudgePrep::version(set, *catalog, "main:1", std::nullopt),
              vel::JudgePrep::version(set, *catalog, "main:1", std::string("apple")));
    EXPECT_NE(base, vel::JudgePrep::version(set, *catalog, "other:1", std::string("second:1")));

    // Changes only the form, by one more option, while set and models stay as they were. The
    // version must differ, because the old answers were chosen from a shorter list.
    vel::Scenario changed = catalog->scenarios[0];
    auto fields = std::vector<FieldSpec>{intentField()};
    fields[0].options->push_back("보험 문의");
    changed.config = vel::JudgeConfig{.sampleSet = "calls", .fields = fields};
    catalog->scenarios = {changed};
    EXPECT_NE(base, vel::JudgePrep::version(set, *catalog, "main:1", std::string("second:1")));
}

TEST_F(JudgePrepTest, CatalogCheckNamesJudgingSetsThatShareAFolder) {
    // Both copies keep the judging kind and differ only in id. "a:b" and "a/b" map to the same
    // folder a-b, while "calls" has its own and must not be named.
    vel::SampleSet twin = set;
    twin.id = "a:b";
    vel::SampleSet judge = set;
    judge.id = "a/b";
    catalog->sampleSets = {set, twin, judge};
    const auto problems = catalog->problems({});
    // The message lists the ids in sorted order, a/b before a:b, although the catalog holds them
    // the other way round. Other problems may be reported too, so the test looks for this one
    // among them.
    const auto found = std::find(problems.begin(), problems.end(),
                                 std::string("판정 세트의 폴더 a-b를 여러 샘플 세트가 함께 쓴다: a/b, a:b"));
    EXPECT_NE(found, problems.end());
}

} // namespace
