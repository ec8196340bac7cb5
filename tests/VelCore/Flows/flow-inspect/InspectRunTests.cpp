// The photo run: the choice of photo, the per-person rules of the site check, and a described photo
// questioned against a stand-in model server; the site check with real people detection.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Flows/InspectFlow.h"
#include "VelCore/Flows/flow-reconcile/ReconcileTestSupport.h"
#include "common/StepRuns.h"

namespace {

using quarn::JSONValue;
using vel::InspectConfig;
using vel::InspectRun;
using vel::PersonCheck;

// The flags go by position: head visible, hard hat, vest. So person(true, false, true) is a worker
// whose head can be seen without a hard hat and who wears a vest. The box is the same for each
// person made here.
PersonCheck person(bool head, bool helmet, bool vest, std::string note = "작업 중") {
    PersonCheck check;
    check.box = {0.1, 0.1, 0.2, 0.6};
    check.headVisible = head;
    check.helmet = helmet;
    check.vest = vest;
    check.note = std::move(note);
    return check;
}

// The catalog's scenario of that id, from the packages that hold photo scenarios.
vel::Scenario inspectScenario(const std::string& id) {
    // Reads the catalog of the source tree, not a copy, so edits to these files reach the tests.
    // Ids are searched in file order and the first match wins; an unknown id throws, which fails
    // the test with the id in the message.
    for (const char* file : {"cafe.json", "sales.json"}) {
        std::ifstream in(std::filesystem::path(QUARN_SOURCE_DIR) / "catalog" / "scenarios" / file);
        for (const auto& entry : nlohmann::json::parse(in)) {
            if (entry.at("id") == id) return entry.get<vel::Scenario>();
        }
    }
    throw std::runtime_error("no scenario " + id);
}

class InspectFixture : public testing::Test {
  protected:
    std::shared_ptr<InspectRun> makeRun(const std::string& id, const std::string& base,
                                        const std::function<void(InspectConfig&)>& change = {}) {
        // The queue has to exist before a run is built, so this comes first; the sweep tests that
        // build a run by hand do the same.
        reconciletest::ensureMainQueue();
        const vel::Scenario found = inspectScenario(id);
        // A copy of the scenario's config. `change` edits this copy alone, so the run's scenario
        // still holds the shipped one; std::get throws if the scenario is of another kind.
        InspectConfig config = std::get<InspectConfig>(found.config.storage());
        if (change) change(config);
        vel::RunContext context;
        context.hub = reconciletest::hubAt(base);
        // Points at the test's own folder: the images a run opens must first be put there with
        // writeSample or copied, except when a picture is set with setCustom.
        context.catalog = std::make_shared<vel::Catalog>(home.path() / "catalog");
        context.pace = vel::Pace::live;
        return std::make_shared<InspectRun>(found, std::move(config), context);
    }

    // The same scenario and configuration as `run`, at fast pace: step 1 sweeps the samples.
    std::shared_ptr<InspectRun> fastRunOf(const InspectRun& run, const std::string& base) {
        vel::RunContext context;
        context.hub = reconciletest::hubAt(base);
        context.catalog = std::make_shared<vel::Catalog>(home.path() / "catalog");
        context.pace = vel::Pace::fast;
        // Takes the config from `run`, not from the scenario, so edits made through `change` carry
        // over. The new run starts with a state of its own, and `run` is not advanced by it.
        return std::make_shared<InspectRun>(run.state().scenario, run.config(), context);
    }

    void writeSample(const std::string& file) {
        const auto path = home.path() / "catalog" / "images" / file;
        std::filesystem::create_directories(path.parent_path());
        // A flat grey picture in which no person is found, so the sweep's counts and verdicts come
        // from the scripted site answers.
        quarn::OCREngine::writePNG(*quarn::Image::filled(320, 240, 0x808080ff), path);
    }

    // A file that cannot be opened gives an empty text, so a missing output shows up as a failed
    // comparison and not as an exception.
    static std::string fileText(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    reconciletest::DataHome home;
};

TEST(InspectRules, PersonLinesAndTheSitePrompt) {
    // Indexes start at 0 and the printed numbers at 1.
    EXPECT_EQ(InspectRun::personLine(0, person(true, true, false)), "- 1번: 안전모 착용 · 조끼 미착용");
    EXPECT_EQ(InspectRun::personLine(1, person(false, false, false)), "- 2번: 머리가 안 보여 판단 불가");
    // The hard hat flag is true here and still does not count: with the head out of view nothing
    // can be said about it.
    EXPECT_EQ(person(false, true, true).helmetText(), "머리가 안 보여 판단 불가");
    EXPECT_EQ(person(true, false, true).helmetText(), "안전모 미착용");

    const std::vector<quarn::FieldSpec> fields;
    // With no people there is no judged list to hold the model to, so the prompt is the opening
    // and the field lines alone.
    const std::string noOne = InspectRun::sitePrompt({}, fields);
    EXPECT_EQ(noOne,
              "이 작업 현장 사진의 안전 상태를 점검하라.\n항목:\n" + quarn::FieldSpec::promptLines(fields));

    // Persons 1 and 3 lack the hard hat and all three wear the vest, so the prompt names the hard
    // hat with their numbers and tells the model to leave the vest out of `action`.
    const std::string two = InspectRun::sitePrompt(
        {person(true, false, true), person(true, true, true), person(true, false, true)}, fields);
    EXPECT_NE(
        two.find(" 미착용 항목: 안전모(1번·3번). action은 이 항목만 다룬다. 조끼는 전원 착용이므로 언급하지 "
                 "않는다."),
        std::string::npos)
        << two;
    const std::string none = InspectRun::sitePrompt({person(true, true, true)}, fields);
    // With everyone judged and nothing missing, the prompt may say flatly that nothing is missing;
    // the hidden-head case below gets a weaker sentence.
    EXPECT_NE(none.find("\npeople·helmet_missing·vest_missing은 위 판정대로 센다. 미착용이 없다."),
              std::string::npos);
    // A hidden head counts for the vest only, and nobody's hard hat is said to be on.
    const std::string unclear = InspectRun::sitePrompt({person(false, false, false)}, fields);
    EXPECT_NE(unclear.find(" 머리가 안 보여 판단하지 못한 사람: 1번. 이 사람의 안전모는 확인되지 않았으므로 "
                           "verdict는 적합이 아니다."),
              std::string::npos)
        << unclear;
    EXPECT_NE(unclear.find(" 미착용 항목: 조끼(1번). action은 이 항목만 다룬다."), std::string::npos)
        << unclear;
    EXPECT_EQ(unclear.find("안전모는 전원 착용"), std::string::npos) << unclear;
    const std::string hidden =
        InspectRun::sitePrompt({person(false, false, true), person(true, true, true)}, fields);
    EXPECT_NE(hidden.find("판단하지 못한 사람: 1번."), std::string::npos) << hidden;
    // With person 1 not judged, the prompt says that no missing item is confirmed. The flat "미착용이
    // 없다" must not appear, as it would cover the hard hat nobody could see.
    EXPECT_NE(hidden.find(" 확인된 미착용은 없다."), std::string::npos) << hidden;
    EXPECT_EQ(hidden.find("미착용이 없다"), std::string::npos) << hidden;
}

// The verdict follows the people: the model's "적합" over someone who could not be judged is none, and a
// missing hard hat or vest that is known makes the site unfit whatever else could not be judged.
TEST(InspectRules, ASiteWithSomeoneNotJudgedIsNotFit) {
    const auto site = [](const char* verdict) {
        // `people` is 2 whatever the case holds, and `action` is a marker: judging may change the
        // verdict but has to leave this other text as it came.
        return JSONValue::fromJSON(nlohmann::json{{"people", 2}, {"verdict", verdict}, {"action", "없음"}});
    };
    // A known missing item decides first and gives "부적합"; otherwise a hidden head gives "판단 불가";
    // with neither, the model's word stands. In the fourth case person 1 is seen without a hard
    // hat, so the site is unfit, and person 2 is named in brackets though that one's hard hat flag
    // is not counted. With no people there is nothing to overrule the model.
    const struct {
        std::vector<PersonCheck> people;
        const char* said;
        const char* verdict;
    } cases[] = {
        {{person(true, true, true), person(true, true, true)}, "적합", "적합"},
        {{person(true, true, true), person(false, false, true)}, "적합", "판단 불가 (2번 머리가 안 보임)"},
        {{person(false, true, true), person(false, true, true)},
         "적합",
         "판단 불가 (1번·2번 머리가 안 보임)"},
        {{person(true, false, true), person(false, false, true)}, "부적합", "부적합 (2번 머리가 안 보임)"},
        {{person(false, false, true)}, "", "판단 불가 (1번 머리가 안 보임)"},
        // Every head out of view and a vest known to be missing.
        {{person(false, false, false)}, "적합", "부적합 (1번 머리가 안 보임)"},
        {{person(false, true, false), person(false, true, true)},
         "판단 불가",
         "부적합 (1번·2번 머리가 안 보임)"},
        // Known violations over the model's "적합", nobody unseen.
        {{person(true, true, false), person(true, true, true)}, "적합", "부적합"},
        {{person(true, false, true)}, "적합", "부적합"},
        // No one judged: the model's verdict stands.
        {{}, "적합", "적합"},
    };
    for (const auto& item : cases) {
        const auto judged = InspectRun::judged(site(item.said), item.people);
        ASSERT_TRUE(judged);
        EXPECT_EQ((*judged)["verdict"]->text(), item.verdict) << item.said;
        EXPECT_EQ((*judged)["action"]->text(), "없음");
    }
    // A missing vest is known here, but without a site answer there is no record to put a verdict
    // into.
    EXPECT_FALSE(InspectRun::judged(std::nullopt, {person(false, false, false)}));
}

TEST(InspectRules, BooleansAnsweredAsTextFollowTheLenientRules) {
    struct Case {
        const char* answer;
        // What is expected back. Unreadable answers such as "모름" and absent keys fall to the
        // defaults: head visible, no hard hat, no vest. So a doubtful answer neither hides a head
        // nor credits equipment.
        bool head, helmet, vest;
    };
    const std::vector<Case> cases{
        {R"({"head_visible":"아니오","helmet":"네","vest":"yes","note":"n"})", false, true, true},
        {R"({"head_visible":"모름","helmet":"모름","vest":1})", true, false, false},
        {R"({})", true, false, false},
        {R"({"head_visible":true,"helmet":"TRUE","vest":"없음"})", true, true, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.answer);
        const auto parsed = JSONValue::fromJSON(nlohmann::json::parse(each.answer));
        const auto checked = InspectRun::personOf(parsed, {});
        EXPECT_EQ(checked.headVisible, each.head);
        EXPECT_EQ(checked.helmet, each.helmet);
        EXPECT_EQ(checked.vest, each.vest);
        // An id is given even when the answer is empty.
        EXPECT_FALSE(checked.id.empty());
        // The same after the engine brings the answer into the person's shape: a flag left out keeps its
        // default instead of turning false.
        const auto shaped = InspectRun::personOf(InspectRun::personSchema().conform(parsed), {});
        EXPECT_EQ(shaped.headVisible, each.head);
        EXPECT_EQ(shaped.helmet, each.helmet);
        EXPECT_EQ(shaped.vest, each.vest);
    }
}

TEST_F(InspectFixture, CountsPreferThePeopleOverTheSiteAnswer) {
    auto run = makeRun("sales-ppe", "http://127.0.0.1:9");
    const auto site = JSONValue::fromJSON(
        nlohmann::json{{"helmet_missing", 2}, {"vest_missing", 3}, {"verdict", "부적합"}});
    // adopt takes people, site answer and description in that order and puts them in place of a
    // model run, so no server is needed at the address above. With no people the site's own 2 and
    // 3 are used.
    run->adopt({{}, site, {}});
    EXPECT_EQ(run->helmetMissing(), 2);
    EXPECT_EQ(run->vestMissing(), 3);
    EXPECT_EQ(run->summary(), "사람 0 · 안전모 미착용 2 · 조끼 미착용 3 · 판정 부적합");

    run->adopt({{person(true, false, true), person(true, true, true)}, site, {}});
    EXPECT_EQ(run->helmetMissing(), 1) << "the site says 2, the people show 1";
    EXPECT_EQ(run->vestMissing(), 0);

    // A hidden head counts as unclear and not as a missing hard hat, though the flag is false; the
    // vest is still counted. With no site answer the verdict is blank, which leaves the trailing
    // space in the summary.
    run->adopt({{person(false, false, false, "뒤돌아 있음")}, std::nullopt, {}});
    EXPECT_EQ(run->unclearPeople(), 1);
    EXPECT_EQ(run->vestMissing(), 1);
    EXPECT_EQ(run->helmetMissing(), 0);
    EXPECT_EQ(run->summary(), "사람 1 · 안전모 미착용 0 · 조끼 미착용 1 · 판단 불가 1 · 판정 ");
}

TEST_F(InspectFixture, ThePhotoChoiceAndItsSafety) {
    writeSample("site/rack-ok.png");
    auto run = makeRun("sales-ppe", "http://127.0.0.1:9");
    run->adopt({{person(true, true, true)}, std::nullopt, "설명"});
    // Sample 0 is already the choice, so this is no change and the adopted results survive.
    run->setSelected(0);
    auto picture = std::make_shared<const quarn::Image>(*quarn::Image::filled(50, 40));
    EXPECT_EQ(run->people().get().size(), 1u) << "the same sample clears nothing";
    run->setCustom(picture);
    // A new picture makes the earlier findings describe something else, so they are cleared with
    // the change.
    EXPECT_TRUE(run->people().get().empty());
    run->adopt({{person(true, true, true)}, std::nullopt, {}});
    run->setCustom(picture);
    EXPECT_EQ(run->people().get().size(), 1u) << "the same picture object clears nothing";
    EXPECT_EQ(run->question().get(), "사다리 작업에서 더 조심할 점은?");

    run->setCustom(nullptr);
    // Both sources have to be gone for step 0 to lack a photo: the custom picture is removed and
    // no sample is selected.
    run->setSelected(-1);
    run->run(0);
    EXPECT_EQ(run->state().statusOf(0).error, "사진이 없다");
    run->setSelected(0);
    run->run(0);
    ASSERT_TRUE(run->state().statusOf(0).isDone()) << run->state().statusOf(0).error;
    // 320 is the width writeSample gives its pictures, against 50 for the custom one, so the
    // sample was read from disk.
    EXPECT_EQ(run->image().get()->width, 320);

    // Names from the catalog stay inside its images folder.
    for (const char* file : {"../secret.png", "/etc/passwd", "site/../../x.png", ""}) {
        SCOPED_TRACE(file);
        vel::ImageSample sample;
        sample.file = file;
        // The parent step, the absolute path, the climb hidden behind a folder and the empty name
        // end in one error, the same text as for a missing photo.
        try {
            (void)run->sampleURL(sample);
            ADD_FAILURE() << "accepted";
        } catch (const quarn::QuarnError& error) {
            EXPECT_STREQ(error.what(), "사진이 없다");
        }
    }
}

TEST_F(InspectFixture, ADescribedPhotoAnswersEachQuestionOnce) {
    const std::string description = "밝은 카페 안쪽입니다. 나무 탁자 네 개와 창가 자리가 있습니다.";
    // Replies are handed out in order: description, then answer. The third is a spare that would
    // replace the answer if the question were asked twice.
    nlohmann::json script = {{"stream", {{"chunk", 8}, {"seconds", 0}}},
                             {"chat",
                              {{{"content", {description}}},
                               {{"content", {"네, 통로가 넓어 들어갈 수 있어요."}}},
                               {{"content", {"남는 답"}}}}}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({reconciletest::mainModel}, script));
    auto run = makeRun("cafe-space", server.baseURL());
    run->setCustom(std::make_shared<const quarn::Image>(*quarn::Image::filled(200, 150, 0xc0a080ff)));
    EXPECT_EQ(run->question().get(), "유모차가 들어갈 수 있을까요?");
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(1).error << run->state().statusOf(2).error;
    EXPECT_EQ(run->description().get(), description);
    EXPECT_EQ(run->answer().get(), "네, 통로가 넓어 들어갈 수 있어요.");
    const size_t calls = server.requests("/api/chat").size();
    EXPECT_EQ(calls, 2u);
    EXPECT_TRUE(run->verify().passed);

    // Asked again: the stored answer, no second call.
    run->run(2);
    EXPECT_EQ(server.requests("/api/chat").size(), calls);
    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1u);
    // The stored answer still goes into the saved document: heading, description, then the
    // question as a section title.
    EXPECT_EQ(fileText(outputs[0]),
              "# 사진 설명\n\n" + description +
                  "\n\n## 유모차가 들어갈 수 있을까요?\n\n네, 통로가 넓어 들어갈 수 있어요.");

    // No question ever: the question section is still there, empty.
    run->setQuestion("");
    run->run(2);
    EXPECT_TRUE(fileText(outputs[0])
                    .ends_with("\n\n## 유모차가 들어갈 수 있을까요?\n\n네, 통로가 넓어 들어갈 수 있어요."))
        << "an emptied question keeps the answered one";
}

TEST_F(InspectFixture, DescriptionsOfThirtyCharactersFailAndThirtyOnePass) {
    auto run = makeRun("cafe-space", "http://127.0.0.1:9");
    // The limit is more than 30 characters: 30 fail, and 15 + line break + 15 makes 31 and passes.
    // The break counts towards the length and is shown as a space in the check's line.
    run->adopt({{}, std::nullopt, std::string(30, 'a')});
    EXPECT_FALSE(run->verify().passed);
    run->adopt({{}, std::nullopt, std::string(15, 'a') + "\n" + std::string(15, 'b')});
    EXPECT_TRUE(run->verify().passed);
    EXPECT_EQ(run->verify().lines[0], std::string(15, 'a') + " " + std::string(15, 'b'));
}

TEST_F(InspectFixture, AFreshDescribeRunWithoutQuestionsWritesAnEmptySection) {
    nlohmann::json script = {
        {"stream", {{"chunk", 8}, {"seconds", 0}}},
        {"chat", {{{"content", {"사진 속에는 회색 벽만 보입니다. 다른 것은 보이지 않습니다."}}}}}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({reconciletest::mainModel}, script));
    auto run =
        makeRun("cafe-space", server.baseURL(), [](InspectConfig& config) { config.questions.reset(); });
    run->setCustom(std::make_shared<const quarn::Image>(*quarn::Image::filled(200, 150)));
    // Removing the questions leaves an empty question, and step 2 then asks nothing: the script
    // holds one reply and a single call is made.
    EXPECT_EQ(run->question().get(), "");
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(2).error;
    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_TRUE(fileText(outputs[0]).ends_with("\n\n## \n\n")) << fileText(outputs[0]);
    EXPECT_EQ(server.requests("/api/chat").size(), 1u);
}

} // namespace

namespace {

quarn::FieldSpec siteField(const char* name, const char* title, quarn::FieldSpec::FieldType type) {
    quarn::FieldSpec field;
    field.name = name;
    field.title = title;
    field.type = type;
    return field;
}

TEST_F(InspectFixture, TheFastSweepChecksEverySampleAgainstItsExpectedHardHats) {
    using Type = quarn::FieldSpec::FieldType;
    for (const char* file : {"site/a.png", "site/b.png", "site/c.png"})
        writeSample(file);
    // The verdict follows the count, so 0 says "적합" and 1 says "부적합", and the reply agrees with
    // itself. `people` is 0 to fit the blank pictures.
    auto site = [](int helmets) {
        return nlohmann::json{{"people", 0},
                              {"helmet_missing", helmets},
                              {"vest_missing", 0},
                              {"verdict", helmets ? "부적합" : "적합"},
                              {"action", "작업 계속"}}
            .dump();
    };
    // One reply per sample in sweep order: a and b report nobody without a hard hat, c reports
    // one.
    nlohmann::json script = {
        {"stream", {{"chunk", 64}, {"seconds", 0}}},
        {"chat", {{{"content", {site(0)}}}, {{"content", {site(0)}}}, {{"content", {site(1)}}}}}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({reconciletest::mainModel}, script));
    auto run = makeRun("sales-ppe", server.baseURL(), [](InspectConfig& config) {
        config.fields = {siteField("people", "사람 수", Type::integer),
                         siteField("helmet_missing", "안전모 미착용", Type::integer),
                         siteField("vest_missing", "조끼 미착용", Type::integer),
                         siteField("verdict", "판정", Type::text), siteField("action", "조치", Type::text)};
        // Expectations use `helmetMissing` while the model's field is `helmet_missing`; the two
        // spellings are compared with each other. The third sample has no expectation at all.
        config.samples = {
            {"site/a.png", "정상", JSONValue::fromJSON(nlohmann::json{{"helmetMissing", 0}}), {}},
            {"site/b.png", "안전모 없음", JSONValue::fromJSON(nlohmann::json{{"helmetMissing", 1}}), {}},
            {"site/c.png", "기대 없음", std::nullopt, {}}};
    });
    // Blank pictures: nobody is found, so the counts come from the site answers.
    auto fast = fastRunOf(*run, server.baseURL());
    ASSERT_TRUE(fast->runAll()) << fast->state().statusOf(1).error << fast->state().statusOf(2).error;
    const auto checked = fast->checked().get();
    ASSERT_EQ(checked.size(), 3u);
    // a expects 0 and gets 0; b expects 1 and gets 0; c has one missing but nothing to compare
    // with, so it passes.
    EXPECT_TRUE(checked[0].passed);
    EXPECT_FALSE(checked[1].passed) << "expected a missing hard hat, none reported";
    EXPECT_TRUE(checked[2].passed) << "no expectation";
    EXPECT_EQ(checked[2].verdict, "사람 0 · 안전모 미착용 1 · 조끼 미착용 0 · 판정 부적합");
    const auto verdict = fast->verify();
    EXPECT_FALSE(verdict.passed);
    // c counts among the matches, which makes two of three, and a single mismatch is enough to
    // fail the whole check.
    EXPECT_EQ(verdict.lines[0], "샘플 3장 중 기대 판정과 같음 2장");

    const auto calls = fast->state().calls().get();
    ASSERT_FALSE(calls.empty());
    // Finding people is logged as a call of its own ahead of the model's, even when it finds
    // nobody.
    EXPECT_EQ(calls[0].what, "사람 0명 찾기");
    EXPECT_EQ(calls[0].label.id, "apple.vision.people");
    EXPECT_EQ(calls[0].label.title, "OpenCV 사람 찾기");
    const auto outputs = fast->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1u);
    const std::string text = fileText(outputs[0]);
    EXPECT_TRUE(text.starts_with("# 보호구 점검\n\n사람 0 · 안전모 미착용 1")) << text;
    EXPECT_NE(text.find("\n## 샘플 전체\n\n- ✓ 정상: 사람 0"), std::string::npos) << text;

    // Live pace checks only the photo at hand; the sweep's entries stay.
    EXPECT_EQ(run->checked().get().size(), 0u);
    // `run` lent its config alone and was never started, so its list is empty; 0 of 0 is no pass.
    EXPECT_FALSE(run->verify().passed);
    EXPECT_EQ(run->verify().lines, std::vector<std::string>{"샘플 0장 중 기대 판정과 같음 0장"});
}

// The sweep compares the verdict itself: "판단 불가" or a verdict against the hard hats found is no match,
// however the hard hats compare.
TEST_F(InspectFixture, TheFastSweepComparesTheVerdictItself) {
    using Type = quarn::FieldSpec::FieldType;
    for (const char* file : {"site/a.png", "site/b.png", "site/c.png", "site/d.png"})
        writeSample(file);
    // Count and verdict are set apart here, so a reply can contradict itself; that is what the
    // second sample needs.
    auto site = [](int helmets, const char* verdict) {
        return nlohmann::json{{"people", 0},
                              {"helmet_missing", helmets},
                              {"vest_missing", 0},
                              {"verdict", verdict},
                              {"action", "작업 계속"}}
            .dump();
    };
    nlohmann::json script = {{"stream", {{"chunk", 64}, {"seconds", 0}}},
                             {"chat",
                              {{{"content", {site(0, "판단 불가")}}},
                               {{"content", {site(1, "적합")}}},
                               {{"content", {site(0, "적합")}}},
                               {{"content", {site(1, "부적합 (2번 머리가 안 보임)")}}}}}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({reconciletest::mainModel}, script));
    auto run = makeRun("sales-ppe", server.baseURL(), [](InspectConfig& config) {
        config.fields = {siteField("people", "사람 수", Type::integer),
                         siteField("helmet_missing", "안전모 미착용", Type::integer),
                         siteField("vest_missing", "조끼 미착용", Type::integer),
                         siteField("verdict", "판정", Type::text), siteField("action", "조치", Type::text)};
        const auto expect = [](int helmets) {
            return JSONValue::fromJSON(nlohmann::json{{"helmetMissing", helmets}});
        };
        config.samples = {{"site/a.png", "판단 불가", expect(0), {}},
                          {"site/b.png", "적합이라는 미착용", expect(1), {}},
                          {"site/c.png", "적합", expect(0), {}},
                          {"site/d.png", "부적합", expect(1), {}}};
    });
    auto fast = fastRunOf(*run, server.baseURL());
    ASSERT_TRUE(fast->runAll()) << fast->state().statusOf(1).error << fast->state().statusOf(2).error;
    const auto checked = fast->checked().get();
    ASSERT_EQ(checked.size(), 4u);
    // a has the expected 0 but no decision, and b has the expected 1 but calls the site fit, so
    // both miss. d matches although its verdict carries a bracketed note: the decision is
    // compared, not the full text.
    EXPECT_EQ(std::vector<bool>({checked[0].passed, checked[1].passed, checked[2].passed, checked[3].passed}),
              std::vector<bool>({false, false, true, true}));
    // With nobody found there is no one to overrule the model, so its verdict appears unchanged.
    EXPECT_EQ(checked[0].verdict, "사람 0 · 안전모 미착용 0 · 조끼 미착용 0 · 판정 판단 불가");
    const auto verdict = fast->verify();
    EXPECT_FALSE(verdict.passed);
    EXPECT_EQ(verdict.lines[0], "샘플 4장 중 기대 판정과 같음 2장");
}

// A sweep that stops at a sample (the model failed) does not pass on the samples checked before it.
TEST_F(InspectFixture, ASweepThatFailsPartwayFailsItsCheck) {
    using Type = quarn::FieldSpec::FieldType;
    for (const char* file : {"site/a.png", "site/b.png"})
        writeSample(file);
    const std::string fine = nlohmann::json{
        {"people", 0},
        {"helmet_missing", 0},
        {"vest_missing", 0},
        {"verdict", "적합"},
        {"action", "작업 계속"}}.dump();
    // The second reply is an error, so the sweep stops at b with a already recorded.
    nlohmann::json script = {{"stream", {{"chunk", 64}, {"seconds", 0}}},
                             {"chat", {{{"content", {fine}}}, {{"error", "모델이 멈췄다"}}}}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({reconciletest::mainModel}, script));
    auto run = makeRun("sales-ppe", server.baseURL(), [](InspectConfig& config) {
        config.fields = {siteField("people", "사람 수", Type::integer),
                         siteField("helmet_missing", "안전모 미착용", Type::integer),
                         siteField("vest_missing", "조끼 미착용", Type::integer),
                         siteField("verdict", "판정", Type::text), siteField("action", "조치", Type::text)};
        config.samples = {
            {"site/a.png", "정상", JSONValue::fromJSON(nlohmann::json{{"helmetMissing", 0}}), {}},
            {"site/b.png", "안전모 없음", JSONValue::fromJSON(nlohmann::json{{"helmetMissing", 1}}), {}}};
    });
    auto fast = fastRunOf(*run, server.baseURL());
    EXPECT_FALSE(fast->runAll());
    const auto checked = fast->checked().get();
    ASSERT_EQ(checked.size(), 1u) << fast->state().statusOf(0).error << " | "
                                  << fast->state().statusOf(1).error << " | "
                                  << fast->state().statusOf(2).error;
    EXPECT_TRUE(checked[0].passed);
    const auto verdict = fast->verify();
    EXPECT_FALSE(verdict.passed);
    // The first line counts checked samples only, and 1 of 1 looks complete. The second line
    // compares with the 2 configured samples, and that shortfall is what fails the check.
    EXPECT_EQ(verdict.lines[0], "샘플 1장 중 기대 판정과 같음 1장");
    EXPECT_EQ(verdict.lines[1], "샘플 2장 중 1장만 확인함");
}

// The site record's counts are numbers of people: a count below zero or not whole is refused like a value
// outside its kind, and no record is kept or saved from it.
TEST_F(InspectFixture, ASiteRecordCountsOnlyWholePeople) {
    using Type = quarn::FieldSpec::FieldType;
    writeSample("site/a.png");
    // -1 is whole but below zero, 2.5 is above zero but not whole, so each value breaks one rule
    // alone. Each round has its own server and run.
    for (const auto& [people, problem] :
         {std::pair<nlohmann::json, std::string>{-1, "people: 0 이상이어야 한다 (-1)"},
          std::pair<nlohmann::json, std::string>{2.5, "people: 정수여야 한다 (2.5)"}}) {
        const std::string answer = nlohmann::json{
            {"people", people},
            {"helmet_missing", 0},
            {"vest_missing", 0},
            {"verdict", "적합"},
            {"action", "작업 계속"}}.dump();
        nlohmann::json script = {{"stream", {{"chunk", 64}, {"seconds", 0}}},
                                 {"chat", {{{"content", {answer}}}}}};
        fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({reconciletest::mainModel}, script));
        auto run = makeRun("sales-ppe", server.baseURL(), [](InspectConfig& config) {
            config.fields = {siteField("people", "사람 수", Type::integer),
                             siteField("helmet_missing", "안전모 미착용", Type::integer),
                             siteField("vest_missing", "조끼 미착용", Type::integer),
                             siteField("verdict", "판정", Type::text),
                             siteField("action", "조치", Type::text)};
            config.samples = {
                {"site/a.png", "정상", JSONValue::fromJSON(nlohmann::json{{"helmetMissing", 0}}), {}}};
        });
        auto fast = fastRunOf(*run, server.baseURL());
        // Capturing starts right before the run and ends right after it. gtest allows one stderr
        // capture at a time, so it must be ended before the next round starts another.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(fast->runAll());
        const std::string log = testing::internal::GetCapturedStderr();
        const std::string error = fast->state().statusOf(1).error;
        EXPECT_NE(error.find("의 답이 양식과 달라요 — 다시 해 보세요"), std::string::npos) << error;
        // The field and its value are the log's; the presenter reads what happened.
        EXPECT_NE(log.find("양식과 다른 항목: " + problem), std::string::npos) << log;
        // The refusal comes before the record is taken, so neither a result nor a checked entry is
        // left behind.
        EXPECT_FALSE(fast->result().get().has_value());
        EXPECT_TRUE(fast->checked().get().empty());
    }
}

} // namespace

namespace {

TEST_F(InspectFixture, AProductFormBecomesPromotionalTexts) {
    const nlohmann::json form = {
        {"name", "유자 에이드"}, {"color", "노랑"}, {"garnish", "민트"}, {"mood", "상큼함"}};
    // Three replies in the order of use: the form read from the photo, the post, then the menu
    // line.
    nlohmann::json script = {{"stream", {{"chunk", 64}, {"seconds", 0}}},
                             {"chat",
                              {{{"content", {form.dump()}}},
                               {{"content", {"상큼한 유자 에이드가 나왔어요.\n민트 한 잎을 올렸습니다."}}},
                               {{"content", {"민트를 올린 상큼한 유자 에이드"}}}}}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({reconciletest::mainModel}, script));
    writeSample("cafe/latte.png");
    auto run = makeRun("cafe-product", server.baseURL());

    // Without a form step 2 fails and writes nothing, and the check fails.
    run->run(2);
    EXPECT_EQ(run->state().statusOf(2).kind, vel::StepStatus::Kind::failed);
    // The direct call above is checked for failing only. This helper runs step 2 again, and the
    // error then names the missing product form.
    quarntest::runAsIfAfter(*run, 2);
    EXPECT_EQ(run->state().statusOf(2).error, "홍보 글을 쓸 상품 정보가 없다 — 먼저 사진을 읽으세요");
    EXPECT_TRUE(run->state().outputs().get().empty());
    EXPECT_FALSE(run->verify().passed);

    ASSERT_TRUE(run->runAll()) << run->state().statusOf(1).error << run->state().statusOf(2).error;
    ASSERT_TRUE(run->result().get());
    // outputs() holds the written texts by key, while state().outputs() further down lists the
    // saved files.
    const auto written = run->outputs().get();
    EXPECT_EQ(written.at("post"), "상큼한 유자 에이드가 나왔어요.\n민트 한 잎을 올렸습니다.");
    EXPECT_EQ(written.at("menuLine"), "민트를 올린 상큼한 유자 에이드");
    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed);
    // The post has two lines; in the check it is flattened to one with a space in place of the
    // break, while the text itself keeps it.
    EXPECT_EQ(verdict.lines, (std::vector<std::string>{
                                 "상품: 유자 에이드",
                                 "인스타그램 글: 상큼한 유자 에이드가 나왔어요. 민트 한 잎을 올렸습니다.",
                                 "메뉴판 한 줄: 민트를 올린 상큼한 유자 에이드"}));
    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1u);
    const std::string text = fileText(outputs[0]);
    EXPECT_TRUE(text.starts_with("# 유자 에이드\n\n")) << text;
    EXPECT_TRUE(text.ends_with("\n\n## 메뉴판 한 줄\n\n민트를 올린 상큼한 유자 에이드")) << text;
    const auto requests = server.requests("/api/chat");
    // Form, post and menu line: the failed attempts at step 2 asked the server nothing, or the
    // replies would have run out of step.
    ASSERT_EQ(requests.size(), 3u);
}

} // namespace

namespace {

// Real people detection on real pictures: the people fixture and the catalog's site pictures.
class InspectDetection : public InspectFixture {
  protected:
    // The stand-in's verdicts: every close-up a worker with a hard hat and no vest, every site one line.
    static nlohmann::json siteScript() {
        // Replies are chosen by the fields a request asks for, not by order, so one entry serves
        // all close-ups however many there are. Tests overwrite entries by index, so the person
        // must stay at 0 and the site at 1.
        return {{"stream", {{"chunk", 64}, {"seconds", 0}}},
                {"answers",
                 {{{"id", "person"},
                   {"when", {{"fields", {"head_visible", "helmet", "vest"}}}},
                   {"content",
                    {{"head_visible", true}, {"helmet", true}, {"vest", false}, {"note", "조끼 없음"}}}},
                  {{"id", "site"},
                   {"when", {{"fields", {"people", "helmet_missing", "vest_missing", "verdict", "action"}}}},
                   {"content",
                    {{"people", 1},
                     {"helmet_missing", 0},
                     {"vest_missing", 1},
                     {"verdict", "부적합"},
                     {"action", "조끼를 입는다."}}}}}}};
    }

    static std::vector<std::string> detections(const vel::RunState& state) {
        std::vector<std::string> found;
        for (const auto& call : state.calls().get()) {
            // Keeps the people-finding entries and leaves out the model calls logged beside them.
            if (call.label.id == "apple.vision.people") found.push_back(call.what);
        }
        return found;
    }
};

// Nine people: the fixture's first three, side by side three times.
quarn::Image nineWorkers() {
    const auto street = quarn::OCREngine::loadImage(std::filesystem::path(QUARN_SOURCE_DIR) / "tests" /
                                                    "fixtures" / "people" / "street.png");
    constexpr int strip = 484; // the fourth person starts further right
    // Three strips of 484 pixels make 1452, at the height of the source picture.
    quarn::Image picture = *quarn::Image::filled(strip * 3, street.height);
    for (int copy = 0; copy < 3; ++copy) {
        // Copied row by row, since a source row is longer than the strip and one block would take
        // in the rest of the street. Four bytes per pixel make 1936 bytes a row; the copies start
        // at x = 0, 484 and 968. The source must be at least 484 pixels wide.
        for (int y = 0; y < street.height; ++y)
            std::memcpy(picture.pixel(copy * strip, y), street.pixel(0, y), static_cast<size_t>(strip) * 4);
    }
    return picture;
}

TEST_F(InspectDetection, NinePeopleFoundAndTheFirstSixJudged) {
    fakeollama::FakeOllama server(
        fakeollama::FakeOllama::withModels({reconciletest::mainModel}, siteScript()));
    auto run = makeRun("sales-ppe", server.baseURL());
    run->setCustom(std::make_shared<const quarn::Image>(nineWorkers()));
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(1).error << run->state().statusOf(2).error;

    EXPECT_EQ(detections(run->state()), std::vector<std::string>{"사람 9명 찾기"});
    // Nine are found but six are judged. The limit keeps the model calls at seven, and people
    // beyond it are left out of the summary's count.
    ASSERT_EQ(run->people().get().size(), 6u);
    EXPECT_EQ(server.requests("/api/chat").size(), 7u) << "six close-ups and the whole site";
    EXPECT_EQ(run->helmetMissing(), 0);
    // The site reply says one vest is missing; the six close-ups say six, and the people win.
    EXPECT_EQ(run->vestMissing(), 6);
    EXPECT_EQ(run->summary(), "사람 6 · 안전모 미착용 0 · 조끼 미착용 6 · 판정 부적합");
    EXPECT_TRUE(run->checked().get().empty()) << "a presenter's photo is checked alone";
}

// Every close-up answered "head not visible" (as text, "아니요"): the model's "적합" becomes "판단 불가" on
// the screen's result and in the saved document, naming who could not be judged.
TEST_F(InspectDetection, NobodyJudgedIsNoFitSite) {
    auto script = siteScript();
    // Entry 0 is the close-up. `helmet` is false and yet not counted as missing, as the head is
    // not visible; with the vest on, nothing is known to be missing.
    script["answers"][0]["content"] = {
        {"head_visible", "아니요"}, {"helmet", false}, {"vest", true}, {"note", "뒤돌아 있음"}};
    script["answers"][1]["content"] = {{"people", 3},
                                       {"helmet_missing", 0},
                                       {"vest_missing", 0},
                                       {"verdict", "적합"},
                                       {"action", "지금처럼 작업한다"}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({reconciletest::mainModel}, script));
    auto run = makeRun("sales-ppe", server.baseURL());
    run->setCustom(std::make_shared<const quarn::Image>(nineWorkers()));
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(1).error << run->state().statusOf(2).error;
    ASSERT_EQ(run->unclearPeople(), 6);
    const std::string verdict = "판단 불가 (1번·2번·3번·4번·5번·6번 머리가 안 보임)";
    EXPECT_EQ((*run->result().get())["verdict"]->text(), verdict);
    EXPECT_TRUE(run->summary().ends_with(" · 판단 불가 6 · 판정 " + verdict)) << run->summary();
    // The site is asked last, after the close-ups, so back() is its request. dump() leaves Korean
    // text unescaped, so it can be searched for directly.
    const auto site = server.requests("/api/chat").back().json().dump();
    EXPECT_NE(site.find("verdict는 적합이 아니다"), std::string::npos);
    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1u);
    const std::string text = fileText(outputs[0]);
    // This rules out "부적합" too, which contains the same letters: neither decision may appear in
    // the saved text.
    EXPECT_EQ(text.find("적합"), std::string::npos) << text;
    EXPECT_NE(text.find(verdict), std::string::npos) << text;
}

TEST_F(InspectDetection, TheSweepFindsEveryWorkerOfTheSitePictures) {
    for (const char* file : {"site/rack-ok.png", "site/rack-nohelmet.png", "site/ladder.png"}) {
        const auto target = home.path() / "catalog" / "images" / file;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(std::filesystem::path(QUARN_SOURCE_DIR) / "catalog" / "images" / file,
                                   target);
    }
    fakeollama::FakeOllama server(
        fakeollama::FakeOllama::withModels({reconciletest::mainModel}, siteScript()));
    reconciletest::ensureMainQueue();
    const vel::Scenario scenario = inspectScenario("sales-ppe");
    vel::RunContext context;
    context.hub = reconciletest::hubAt(server.baseURL());
    context.catalog = std::make_shared<vel::Catalog>(home.path() / "catalog");
    // Built by hand and not through makeRun, which sets live pace; the sweep needs fast. The
    // shipped config is used as it is.
    context.pace = vel::Pace::fast;
    auto run =
        std::make_shared<InspectRun>(scenario, std::get<InspectConfig>(scenario.config.storage()), context);
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(1).error << run->state().statusOf(2).error;

    std::vector<std::string> expected;
    for (const auto& sample : run->config().samples) {
        ASSERT_TRUE(sample.expect);
        // A `people` value that is no integer becomes -1, which no detection text can match, so
        // the comparison below fails.
        expected.push_back("사람 " + std::to_string((*sample.expect)["people"]->intValue().value_or(-1)) +
                           "명 찾기");
    }
    EXPECT_EQ(detections(run->state()), expected);
    EXPECT_EQ(run->people().get().size(), 1u) << "the last sample stays on show";
    const auto checked = run->checked().get();
    ASSERT_EQ(checked.size(), 3u);
    EXPECT_EQ(checked[0].verdict, "사람 2 · 안전모 미착용 0 · 조끼 미착용 2 · 판정 부적합");
    // Every worker wore a hard hat and no vest, as the stand-in says: the site expected fit is not.
    EXPECT_EQ(std::vector<bool>({checked[0].passed, checked[1].passed, checked[2].passed}),
              std::vector<bool>({false, false, false}));

    // Swept again: the entries of this sweep only.
    run->run(1);
    ASSERT_TRUE(run->state().statusOf(1).isDone()) << run->state().statusOf(1).error;
    // Three and not six: the step starts its list anew.
    EXPECT_EQ(run->checked().get().size(), 3u);
    run->run(2);
    const auto outputs = run->state().outputs().get();
    ASSERT_EQ(outputs.size(), 1u);
    const std::string text = fileText(outputs[0]);
    EXPECT_NE(text.find("\n## 샘플 전체\n\n- ✗ 랙 설치 — 모두 착용: 사람 2"), std::string::npos) << text;
}

// Every close-up answered "head not visible" with the vest on: nothing is known to be missing, and the
// sweep finds "판단 불가" no match for the pictures expected fit or unfit.
TEST_F(InspectDetection, ASweepWithNoHeadInViewMatchesNoVerdict) {
    // The real site pictures are needed, since people have to be found before their close-ups can
    // be answered.
    for (const char* file : {"site/rack-ok.png", "site/rack-nohelmet.png", "site/ladder.png"}) {
        const auto target = home.path() / "catalog" / "images" / file;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(std::filesystem::path(QUARN_SOURCE_DIR) / "catalog" / "images" / file,
                                   target);
    }
    auto script = siteScript();
    script["answers"][0]["content"] = {
        {"head_visible", false}, {"helmet", false}, {"vest", true}, {"note", "뒤돌아 있음"}};
    // The site reply claims a fit site with nothing missing, so the undecided verdict below comes
    // from the people alone.
    script["answers"][1]["content"] = {{"people", 2},
                                       {"helmet_missing", 0},
                                       {"vest_missing", 0},
                                       {"verdict", "적합"},
                                       {"action", "지금처럼 작업한다"}};
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({reconciletest::mainModel}, script));
    reconciletest::ensureMainQueue();
    const vel::Scenario scenario = inspectScenario("sales-ppe");
    vel::RunContext context;
    context.hub = reconciletest::hubAt(server.baseURL());
    context.catalog = std::make_shared<vel::Catalog>(home.path() / "catalog");
    context.pace = vel::Pace::fast;
    auto run =
        std::make_shared<InspectRun>(scenario, std::get<InspectConfig>(scenario.config.storage()), context);
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(1).error << run->state().statusOf(2).error;
    const auto checked = run->checked().get();
    ASSERT_EQ(checked.size(), 3u);
    // Two heads hidden and both vests on: no item counts as missing, two are unclear, and the
    // model's "적합" gives way to a verdict naming both workers.
    EXPECT_EQ(
        checked[0].verdict,
        "사람 2 · 안전모 미착용 0 · 조끼 미착용 0 · 판단 불가 2 · 판정 판단 불가 (1번·2번 머리가 안 보임)");
    EXPECT_FALSE(checked[0].passed) << "판단 불가 is not the expected 적합";
    EXPECT_FALSE(run->verify().passed);
}

} // namespace
