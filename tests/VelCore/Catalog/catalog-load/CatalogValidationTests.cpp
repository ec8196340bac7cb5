/*
 * Checks which problem lines a catalog reports and in which order, by writing small JSON folders,
 * loading them and comparing the whole list from problems(). The builders at the top produce
 * packages, sample sets, speakers and scenarios that raise no lines of their own, so a test
 * changes one thing and sees what that change adds. Most per-flow tests go through flowScenario,
 * which builds the scenario, and scenarioProblems, which writes, loads and checks it in a fresh
 * folder. Because lists are compared as vectors, a changed order or an extra line fails a test
 * just as a missing line does. The last tests cover the path rules that keep picture names and ids
 * inside their parent folder.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CatalogFolder.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/SampleFactory.h"

namespace {

using catalogtest::CatalogFolder;
using catalogtest::flowConfig;
using catalogtest::json;
using catalogtest::scenarioJSON;
using Lines = std::vector<std::string>;

// The promise "약속" written here is the key that the promiseScenarios test refers to, so changing
// it changes which promises count as known there.
json packageOf(const std::string& id, const std::vector<std::string>& scenarios) {
    return {{"id", id},         {"title", id},       {"icon", "star"},       {"color", "teal"},
            {"pitch", "한 줄"}, {"pains", {"고민"}}, {"promises", {"약속"}}, {"scenarios", scenarios}};
}

// update() copies the keys of `extra` over the base object, so an extra key with the same name
// wins. Left at its default, `extra` gives a set with no scripts, items or generator, which is
// what the missing-field cases rely on.
json sampleSetOf(const std::string& id, const std::string& kind, json extra = json::object()) {
    json set{{"id", id}, {"kind", kind}, {"title", id + " 샘플"}};
    set.update(extra);
    return set;
}

json speakerOf(const std::string& name) {
    return {{"name", name}, {"side", "left"}, {"voice", "staff"}};
}

// A catalog folder with the given scenarios (all listed by one package "p") and whatever `more` writes.
vel::Catalog catalogOf(const CatalogFolder& folder, const json& scenarios) {
    // The package has to list every scenario id, since a scenario that no package lists gets a
    // line of its own and would disturb each expected list.
    std::vector<std::string> ids;
    for (const auto& scenario : scenarios)
        ids.push_back(scenario["id"].get<std::string>());
    folder.write("packages.json", {packageOf("p", ids)});
    folder.write("scenarios/a.json", scenarios);
    return folder.load();
}

// The problems of a catalog that holds `scenario` alone, with the sample sets, scripts and documents
// `prepare` writes.
Lines scenarioProblems(const json& scenario, const std::function<void(const CatalogFolder&)>& prepare = {}) {
    // A new folder for each call keeps files of one case out of the next, which matters for the
    // tests that call this in a loop.
    CatalogFolder folder;
    // This has to run before catalogOf, which loads the folder as soon as it has written its own
    // two files; content written later would not be part of the load. It should leave
    // packages.json and scenarios/a.json to catalogOf, which writes both.
    if (prepare) prepare(folder);
    // json::array makes the list explicit, so a single scenario object is written as an array of
    // one. knownSets() supplies the generator names that sample sets are checked against.
    return catalogOf(folder, json::array({scenario})).problems(vel::SampleFactory::knownSets());
}

// A scenario of `flow` with its fixture configuration, the right number of steps and the given uses.
json flowScenario(const std::string& flow, json uses = json::array(), json config = nullptr) {
    // A null config means "take the fixture"; a test that wants a changed configuration passes the
    // whole object, not just the differing keys.
    json base = config.is_null() ? flowConfig(flow) : config;
    // The result is dereferenced directly, so `flow` has to be a raw value that FlowKind knows.
    int steps = vel::FlowKind::fromRawValue(flow)->stepCount();
    // A rag scenario that lets users bring documents runs in two steps instead of three. The flow
    // is tested first on purpose: operator[] on a mutable json object inserts a null for a missing
    // key, and the short circuit keeps that from adding allowUserDocs to the configuration of
    // other flows.
    if (flow == "rag" && base["allowUserDocs"] == true) steps = 2;
    // The flow name doubles as id, which is why the expected lines below read "시나리오 call", "시나리오
    // rag" and so on.
    json scenario = scenarioJSON(flow, flow, steps, base);
    scenario["uses"] = std::move(uses);
    return scenario;
}

// The writing flow needs no entries in uses, so the default empty array is enough for an empty
// result. The second check holds the shared fixture catalog to the same standard.
TEST(CatalogValidation, ACleanCatalogHasNoProblems) {
    EXPECT_EQ(scenarioProblems(flowScenario("writing")), Lines{});
    EXPECT_EQ(vel::Catalog::load(catalogtest::minimalFixture()).problems(vel::SampleFactory::knownSets()),
              Lines{});
}

// Each copy after the first gives one line: three packages "p" give two lines, two scenarios "s"
// give one, three sets "d" give two.
TEST(CatalogValidation, RepeatedIDsArePackagesThenScenariosThenSampleSets) {
    CatalogFolder folder;
    // The second "p" and the last one are separated by "q", so repeats are found even when they
    // are not neighbours. All four packages list "s", which shows that sharing a scenario between
    // packages is no problem in itself.
    folder.write("packages.json", {packageOf("p", {"s"}), packageOf("p", {"s"}), packageOf("q", {"s"}),
                                   packageOf("p", {"s"})});
    json scenario = flowScenario("writing");
    scenario["id"] = "s";
    folder.write("scenarios/a.json", {scenario, scenario});
    // A generator that knownSets() contains keeps the kind check quiet, leaving the repeated id as
    // the sole complaint about these sets.
    json dataset = sampleSetOf("d", "dataset", {{"generator", "clinic"}});
    folder.write("samples/a.json", {dataset, dataset, dataset});
    EXPECT_EQ(folder.load().problems(vel::SampleFactory::knownSets()),
              (Lines{"패키지 id가 겹친다: p", "패키지 id가 겹친다: p", "시나리오 id가 겹친다: s",
                     "샘플 세트 id가 겹친다: d", "샘플 세트 id가 겹친다: d"}));
}

// Package lines follow the order of the packages and their lists, and unlisted scenarios come
// last. "s1" stands twice in package "p" without a line, so a repeated entry in a package's list
// is accepted.
TEST(CatalogValidation, PackagesAndTheScenariosTheyList) {
    CatalogFolder folder;
    folder.write("packages.json",
                 {packageOf("empty", {}), packageOf("p", {"s1", "gone", "s1", "also-gone"})});
    json s1 = flowScenario("writing");
    s1["id"] = "s1";
    json loose = flowScenario("writing");
    loose["id"] = "loose";
    folder.write("scenarios/a.json", {s1, loose});
    EXPECT_EQ(
        folder.load().problems({}),
        (Lines{"패키지 empty에 시나리오가 없다", "패키지 p가 없는 시나리오 gone를 가리킨다",
               "패키지 p가 없는 시나리오 also-gone를 가리킨다", "시나리오 loose가 어느 패키지에도 없다"}));
}

// A promise rests on scenarios of its own package, and only the package's promises rest on any.
TEST(CatalogValidation, PromisesRestOnTheirPackagesScenarios) {
    CatalogFolder folder;
    // Package "p" holds s1 alone, so "elsewhere" is reported even though the catalog has that
    // scenario: belonging to package "q" does not count. The promise "없는 약속" points at a valid
    // scenario, so its one line comes from the key missing in promises.
    json package = packageOf("p", {"s1"});
    package["promiseScenarios"] = {{"약속", {"s1", "elsewhere"}}, {"없는 약속", {"s1"}}};
    json other = packageOf("q", {"elsewhere"});
    // A known promise mapped to an empty list is a problem of its own, different from a promise
    // that is left out of promiseScenarios, which no other package here is reported for.
    other["promiseScenarios"] = {{"약속", json::array()}};
    folder.write("packages.json", {package, other});
    json s1 = flowScenario("writing");
    s1["id"] = "s1";
    json elsewhere = flowScenario("writing");
    elsewhere["id"] = "elsewhere";
    folder.write("scenarios/a.json", {s1, elsewhere});
    EXPECT_EQ(folder.load().problems({}),
              (Lines{"패키지 p의 promiseScenarios가 패키지에 없는 시나리오 elsewhere를 가리킨다",
                     "패키지 p의 promiseScenarios에 promises에 없는 약속이 있다: 없는 약속",
                     "패키지 q의 promiseScenarios에서 시나리오가 없는 약속: 약속"}));
}

// A missing list and an empty one are treated alike: a0 and a1 give the same text, as do j0 and
// j1. A set with several unknown scripts gives one line for each, so a2 gives two. Generator names
// are matched by case, so "Clinic" is unknown while "clinic" in d1 passes.
TEST(CatalogValidation, SampleSetsNeedWhatTheirKindUses) {
    CatalogFolder folder;
    folder.write(
        "samples/a.json",
        {sampleSetOf("a0", "audio"), sampleSetOf("a1", "audio", {{"scripts", json::array()}}),
         sampleSetOf("a2", "audio", {{"scripts", {"known", "x", "y"}}}), sampleSetOf("j0", "judge"),
         sampleSetOf("j1", "judge", {{"items", json::array()}}),
         sampleSetOf("j2", "judge", {{"items", {{{"id", "i"}, {"title", "t"}, {"transcript", "…"}}}}}),
         sampleSetOf("s0", "scans"), sampleSetOf("s1", "scans", {{"generator", "ocrDocs"}}),
         sampleSetOf("d0", "dataset", {{"generator", "Clinic"}}),
         sampleSetOf("d1", "dataset", {{"generator", "clinic"}, {"params", {{"days", 3}}}})});
    // This script is complete, with one turn by a declared speaker, so that it adds no script
    // lines and "known" in a2 resolves.
    folder.write("content/scripts/a.json", {{{"id", "known"},
                                             {"title", "t"},
                                             {"layout", "mono"},
                                             {"speakers", {{"a", speakerOf("직원")}}},
                                             {"turns", {{{"who", "a"}, {"text", "네"}}}}}});
    EXPECT_EQ(folder.load().problems(vel::SampleFactory::knownSets()),
              (Lines{"샘플 a0에 스크립트가 없다", "샘플 a1에 스크립트가 없다",
                     "샘플 a2가 없는 스크립트 x를 가리킨다", "샘플 a2가 없는 스크립트 y를 가리킨다",
                     "판정 세트 j0가 비어 있다", "판정 세트 j1가 비어 있다", "샘플 s0에 generator가 없다",
                     "샘플 d0의 generator Clinic를 모른다"}));
}

// The bounds are inclusive: 25 passes and -1 fails. i0 leaves pages out and passes. i2 holds the
// text "26", so it gets the integer message with the quoted value and not the range message. i4
// shows that a count of -1 draws no line from this generator.
TEST(CatalogValidation, ScanSetPageCountsMustFitTheirDrawer) {
    CatalogFolder folder;
    folder.write("samples/a.json",
                 {sampleSetOf("i0", "scans", {{"generator", "insurance"}}),
                  sampleSetOf("i1", "scans", {{"generator", "insurance"}, {"params", {{"pages", -1}}}}),
                  sampleSetOf("i2", "scans", {{"generator", "insurance"}, {"params", {{"pages", "26"}}}}),
                  sampleSetOf("i3", "scans", {{"generator", "insurance"}, {"params", {{"pages", 25}}}}),
                  sampleSetOf("i4", "scans", {{"generator", "insurance"}, {"params", {{"count", -1}}}})});
    EXPECT_EQ(folder.load().problems(vel::SampleFactory::knownSets()),
              (Lines{"샘플 i1의 pages 값은 0부터 25까지여야 한다: -1",
                     "샘플 i2의 params.pages 값은 정수여야 한다: \"26\""}));
}

// The speaker check works per turn and does not merge repeats: "guest" speaks turns 1 and 3 of
// "talk", so the same line is expected twice. Likewise each unknown document in an eval's expect
// list gets a line, while "hours" resolves and stays silent.
TEST(CatalogValidation, ScriptsAndCorporaCheckTheirOwnReferences) {
    CatalogFolder folder;
    json speakers{{"staff", speakerOf("직원")}};
    folder.write("content/scripts/a.json", {{{"id", "quiet"},
                                             {"title", "t"},
                                             {"layout", "mono"},
                                             {"speakers", speakers},
                                             {"turns", json::array()}},
                                            {{"id", "talk"},
                                             {"title", "t"},
                                             {"layout", "stereo"},
                                             {"speakers", speakers},
                                             {"turns",
                                              {{{"who", "guest"}, {"text", "1"}},
                                               {{"who", "staff"}, {"text", "2"}},
                                               {{"who", "guest"}, {"text", "3"}}}}}});
    // The explicit json{...} makes the corpus file a single object, whereas the scripts file above
    // is an array of objects.
    folder.write(
        "content/corpora/c.json",
        json{
            {"id", "manual"},
            {"title", "안내"},
            {"docs", {{{"id", "hours"}, {"title", "t"}, {"kind", "k"}, {"text", "…"}}}},
            {"evals", {{{"q", "1"}, {"expect", {"hours", "parking"}}}, {{"q", "2"}, {"expect", {"menu"}}}}}});
    EXPECT_EQ(folder.load().problems({}),
              (Lines{"스크립트 quiet가 비어 있다", "스크립트 talk의 화자 guest가 speakers에 없다",
                     "스크립트 talk의 화자 guest가 speakers에 없다",
                     "코퍼스 manual 시험 질문이 없는 문서 parking를 가리킨다",
                     "코퍼스 manual 시험 질문이 없는 문서 menu를 가리킨다"}));
}

TEST(CatalogValidation, ModelTiersAndTheEmbeddingModelMustBeListed) {
    CatalogFolder folder;
    // The changes below are made on the loaded catalog in memory, so problems() has to work from
    // the current fields of `models` and not from a result prepared while loading.
    vel::Catalog catalog = folder.load();
    // front() on an empty vector is undefined, so the test has to stop here if there are no tiers.
    ASSERT_FALSE(catalog.models.tiers.empty());
    // Taken as a copy, because the push_back calls below may move the vector's elements and leave
    // a reference dangling.
    std::string known = catalog.models.tiers.front().main;
    quarn::ModelTier tier;
    tier.id = "t9";
    tier.main = "ghost:1b";
    tier.second = "ghost:2b";
    catalog.models.tiers.push_back(tier);
    // push_back copied the first tier, so the same object can be reused. `second` still holds
    // "ghost:2b", so t10 is reported for its second model alone, its main being a listed one.
    tier.id = "t10";
    tier.main = known;
    catalog.models.tiers.push_back(tier);
    catalog.models.embed = "ghost-embed";
    EXPECT_EQ(
        catalog.problems({}),
        (Lines{"등급 t9의 main ghost:1b이 models에 없다", "등급 t9의 second ghost:2b가 models에 없다",
               "등급 t10의 second ghost:2b가 models에 없다", "embed 모델 ghost-embed이 models에 없다"}));
}

// Sample-set lines come before scenario lines, and within the scenario the order is step count,
// notes, then sample references.
TEST(CatalogValidation, StepCountNotesAndSampleReferences) {
    json call = flowScenario("call", {"speech", "llm"});
    // Four steps where the call flow needs five; the notes are still checked on the steps that are
    // there.
    call["steps"] = catalogtest::stepsJSON(4);
    // Step numbers in the lines start at 1, so index 0 is reported as step 1. A note of just a
    // tab, or of ideographic and no-break spaces, counts as blank, but a lone newline in the
    // second step does not, so no line for step 2 is expected.
    call["steps"][0]["note"] = "\t";
    call["steps"][1]["note"] = "\n";
    call["steps"][2]["note"] = "\u3000 \u00a0";
    call["samples"] = {"clinic-calls", "nowhere"};
    // The set names two scripts that have no content file, which gives two lines for the set.
    // There is still no line about the call's recordings, because those are looked up in the set's
    // script list and not among the scripts themselves.
    auto prepare = [](const CatalogFolder& folder) {
        folder.write("samples/a.json",
                     {sampleSetOf("clinic-calls", "audio", {{"scripts", {"call-booking", "call-pain"}}})});
    };
    EXPECT_EQ(scenarioProblems(call, prepare),
              (Lines{"샘플 clinic-calls가 없는 스크립트 call-booking를 가리킨다",
                     "샘플 clinic-calls가 없는 스크립트 call-pain를 가리킨다",
                     "시나리오 call의 단계 수가 4개다 (call는 5개)",
                     "시나리오 call 단계 1의 발표자 노트가 비어 있다",
                     "시나리오 call 단계 3의 발표자 노트가 비어 있다",
                     "시나리오 call가 없는 샘플 nowhere를 가리킨다"}));

    json rag = flowScenario("rag", {"embed", "llm"});
    // Confirms that the fixture allows user documents, since the rest of the test depends on
    // starting from two steps.
    ASSERT_EQ(rag["steps"].size(), 2u);
    EXPECT_EQ(scenarioProblems(rag), Lines{"시나리오 rag의 코퍼스 clinic-manual가 없다"});
    // Changing the flag alone, without adding a step, turns the same two steps into a wrong count,
    // because rag without user documents needs three.
    rag["config"]["allowUserDocs"] = false;
    EXPECT_EQ(scenarioProblems(rag), (Lines{"시나리오 rag의 단계 수가 2개다 (rag는 3개)",
                                            "시나리오 rag의 코퍼스 clinic-manual가 없다"}));
}

// Each flow's configuration from the fixtures, in a catalog without any content and without uses.
TEST(CatalogValidation, EveryFlowsRulesOnAnEmptyCatalog) {
    // `lines` holds only what follows the scenario's name; the loop puts "시나리오 " and the flow in
    // front. Entries therefore begin with a particle such as "의" or with a space.
    struct Case {
        std::string flow;
        Lines lines;
    };
    // The needs are specific: judge wants both llm and llm.second, agent wants llm.tools and no
    // plain llm, and consent wants translate plus one translate entry for each target language.
    // Flows with an empty list have no required uses and point at no content.
    const std::vector<Case> cases{
        {"call",
         {"의 샘플 clinic-calls가 없다", "의 녹음 call-booking가 샘플 clinic-calls에 없다",
          "의 녹음 call-pain가 샘플 clinic-calls에 없다", "의 uses에 speech가 없다", "의 uses에 llm가 없다"}},
        {"conversation",
         {"의 샘플 consult-audio가 없다", "의 녹음 consult-1가 샘플 consult-audio에 없다",
          "의 uses에 speech가 없다", "의 uses에 llm가 없다"}},
        {"reconcile", {"의 샘플 receipt-scans가 없다", "의 uses에 ocr가 없다", "의 uses에 vlm가 없다"}},
        {"rag", {"의 코퍼스 clinic-manual가 없다", "의 uses에 embed가 없다", "의 uses에 llm가 없다"}},
        {"announce", {"의 uses에 tts가 없다"}},
        {"inspect", {"의 uses에 vlm가 없다", "의 사진 latte.jpg이 없다", "의 사진 cake.jpg이 없다"}},
        {"voice", {"의 uses에 speech가 없다", "의 uses에 tts가 없다"}},
        {"live", {"의 uses에 speech가 없다"}},
        {"ocr", {"의 샘플 scan-docs가 없다", "의 uses에 ocr가 없다"}},
        {"translate", {}},
        {"compare", {}},
        {"imagegen", {"의 uses에 image가 없다"}},
        {"report", {"의 샘플 clinic-data가 없다", "의 uses에 llm가 없다"}},
        {"judge", {"의 샘플 judge-calls가 없다", "의 uses에 llm가 없다", "의 uses에 llm.second가 없다"}},
        {"briefing", {"의 uses에 llm가 없다"}},
        {"consent",
         {"의 문서 implant-consent가 없다", "의 uses에 translate가 없다", "의 uses에 translate:en가 없다",
          "의 uses에 translate:zh가 없다"}},
        {"agent", {"의 샘플 ledger-data가 없다", "의 uses에 llm.tools가 없다"}},
        {"compose", {"의 uses에 llm가 없다"}},
        {"crew", {"의 uses에 llm가 없다"}},
        {"review", {"의 문서 lease-contract가 없다", "의 uses에 llm가 없다"}},
        {"redact", {"의 문서 patient-chart가 없다", "의 uses에 llm가 없다"}},
        {"writing", {}},
    };
    // A flow added to FlowKind fails here until it gets a row, so its rules cannot go unnoticed.
    // The comparison covers the number of rows, not whether they name different flows.
    ASSERT_EQ(cases.size(), vel::FlowKind::caseCount);
    for (const auto& check : cases) {
        SCOPED_TRACE(check.flow);
        Lines expected;
        for (const auto& line : check.lines)
            expected.push_back("시나리오 " + check.flow + line);
        EXPECT_EQ(scenarioProblems(flowScenario(check.flow)), expected);
    }
}

// A change to a flow's configuration and the lines it gives with the uses the flow needs in place.
TEST(CatalogValidation, FlowRulesOnTheirOwnFields) {
    struct Case {
        std::string flow;
        json uses;
        std::function<void(json&)> change;
        Lines lines;
    };
    // Rows run in their own catalog without content, so a missing sample set or document still
    // shows up next to the line the change is meant to cause.
    const std::vector<Case> cases{
        {"call",
         {"speech?", "llm", "translate:en"},
         [](json& c) {
             // With no calls left there is nothing to look up, so the two recording lines of the
             // unchanged fixture disappear while the line for the missing set stays. The uses of
             // this row also show that "speech?" satisfies the need for speech and that an
             // additional "translate:en" is accepted.
             c["fields"] = json::array();
             c["searchExamples"] = json::array();
             c["calls"] = json::array();
         },
         {"의 샘플 clinic-calls가 없다", " fields가 비어 있다", " searchExamples가 비어 있다"}},
        // A live guide's purpose is compared with the note's purpose, so it must be one of its options.
        {"call",
         {"speech", "llm"},
         [](json& c) {
             c["fields"] = json::array({{{"name", "purpose"},
                                         {"title", "용건"},
                                         {"type", "enum"},
                                         {"options", {"예약 변경", "기타"}}}});
             // The first guide's purpose is one of the two options and gives no line; the second
             // one's is not and gives one. Empty steps and empty knowledge pass without a line.
             c["live"] = {{"greeting", "네"},
                          {"persona", "접수 직원"},
                          {"knowledge", ""},
                          {"guides",
                           {{{"id", "ok"},
                             {"title", "변경"},
                             {"situation", "s"},
                             {"purpose", "예약 변경"},
                             {"voice", "woman"},
                             {"steps", json::array()}},
                            {{"id", "free"},
                             {"title", "변경"},
                             {"situation", "s"},
                             {"purpose", "저녁으로 옮기기"},
                             {"voice", "woman"},
                             {"steps", json::array()}}}}};
         },
         {"의 샘플 clinic-calls가 없다", "의 녹음 call-booking가 샘플 clinic-calls에 없다",
          "의 녹음 call-pain가 샘플 clinic-calls에 없다",
          "의 가이드 free 목적 \"저녁으로 옮기기\"이 purpose의 선택지가 아니다"}},
        {"conversation",
         {"speech", "llm"},
         [](json& c) {
             // An empty template is reported, but an empty recordings list is not; it merely
             // removes the recording line.
             c["template"] = json::array();
             c["recordings"] = json::array();
         },
         {"의 샘플 consult-audio가 없다", " template가 비어 있다"}},
        {"inspect", {"vlm"}, [](json& c) { c["samples"] = json::array(); }, {" 사진이 없다"}},
        {"translate", {}, [](json& c) { c["items"] = json::array(); }, {" 번역할 것이 없다"}},
        {"translate",
         {},
         [](json& c) {
             // Emptying targets as well adds nothing: the expected list is the same as in the row
             // above, where items alone is empty.
             c["items"] = json::array();
             c["targets"] = json::array();
         },
         {" 번역할 것이 없다"}},
        {"compare", {}, [](json& c) { c["prompts"] = json::array(); }, {" 질문이 없다"}},
        {"imagegen", {"image"}, [](json& c) { c["presets"] = json::array(); }, {" 프리셋이 없다"}},
        {"report",
         {"llm"},
         [](json& c) {
             // The reader is required because the fixture holds more than one diagnosis.
             c.erase("reader");
             c["sampleSet"] = "clinic-data";
         },
         {"의 샘플 clinic-data가 없다", " 진단이 여럿인데 reader가 없다"}},
        {"briefing", {"llm"}, [](json& c) { c["task"] = ""; }, {" 작업 내용이 없다"}},
        {"briefing", {"llm"}, [](json& c) { c.erase("task"); }, {" 작업 내용이 없다"}},
        {"briefing", {"llm"}, [](json& c) { c["mode"] = "schedule"; }, {" 예약 데이터가 없다"}},
        {"briefing",
         {"llm"},
         [](json& c) {
             // In schedule mode the data comes from a sample set. Without one the row above
             // expects the line about missing appointment data; once a set is named, that line
             // gives way to the check that the set exists.
             c["mode"] = "schedule";
             c["sampleSet"] = "week";
         },
         {"의 샘플 week가 없다"}},
        {"compose",
         {"llm"},
         [](json& c) {
             // Missing outputs are a problem only when there is no batch either. The next row
             // empties outputs but keeps the fixture's batch and expects no lines.
             c["outputs"] = json::array();
             c.erase("batch");
         },
         {" 출력이 없다"}},
        {"compose", {"llm"}, [](json& c) { c["outputs"] = json::array(); }, {}},
        {"crew",
         {"llm"},
         [](json& c) { c["roles"] = json::array({c["roles"][0]}); },
         {" 역할이 둘 미만이다"}},
        {"crew",
         {"llm"},
         [](json& c) { c["roles"] = json::array(); },
         {" 에이전트 역할이 없어요 — 카탈로그의 roles를 채우세요"}},
        {"redact",
         {"llm"},
         [](json& c) {
             // Each listed document is looked up separately, so two unknown ids give two lines.
             c["documents"] = {"a", "b"};
         },
         {"의 문서 a가 없다", "의 문서 b가 없다"}},
        {"writing", {}, [](json& c) { c["actions"] = json::array(); }, {" 글이나 동작이 없다"}},
        {"writing", {}, [](json& c) { c["samples"] = json::array(); }, {" 글이나 동작이 없다"}},
    };
    for (const auto& check : cases) {
        // Each row starts from a fresh fixture, since `change` edits the object in place.
        json config = flowConfig(check.flow);
        check.change(config);
        // Set after the change, so a failure prints the configuration that was actually checked.
        SCOPED_TRACE(check.flow + " " + config.dump());
        Lines expected;
        for (const auto& line : check.lines)
            expected.push_back("시나리오 " + check.flow + line);
        EXPECT_EQ(scenarioProblems(flowScenario(check.flow, check.uses, config)), expected);
    }
}

TEST(CatalogValidation, TheChecksOfAnnouncementAndCrewSettingsArePassedOn) {
    json announce = flowConfig("announce");
    announce["caller"] = "nobody";
    // The expected lines are not spelled out but taken from the configuration's own problems(), so
    // this test pins the passing on, in order and with the scenario's name in front, and leaves
    // the wording to that type.
    auto announceLines = vel::coding::decodeValue<vel::AnnounceConfig>(announce).problems();
    // With an empty list the comparison below would hold even if nothing were passed on.
    ASSERT_FALSE(announceLines.empty());
    Lines expected;
    for (const auto& line : announceLines)
        expected.push_back("시나리오 announce " + line);
    EXPECT_EQ(scenarioProblems(flowScenario("announce", {"tts"}, announce)), expected);

    json crew = flowConfig("crew");
    crew["expect"]["schedule"] = {{{"days", {"월", "월", "Mon"}}, {"time", "09:10"}}};
    auto crewLines = vel::coding::decodeValue<vel::CrewConfig>(crew).problems();
    // At least two lines are needed to show that the whole list is passed on and not just its
    // first entry.
    ASSERT_GE(crewLines.size(), 2u);
    // The vector still holds the announcement lines from above.
    expected.clear();
    for (const auto& line : crewLines)
        expected.push_back("시나리오 crew " + line);
    EXPECT_EQ(scenarioProblems(flowScenario("crew", {"llm"}, crew)), expected);
}

TEST(CatalogValidation, SampleSetRuleChecksKindAndTheScenariosSamples) {
    // Missing set: no kind or samples line, and every recording is missing.
    json call = flowScenario("call", {"speech", "llm"});
    // The rule's lines build on each other: the set has to exist before its kind and its listing
    // in samples can be checked, but the recordings are looked up in either case.
    EXPECT_EQ(scenarioProblems(call), (Lines{"시나리오 call의 샘플 clinic-calls가 없다",
                                             "시나리오 call의 녹음 call-booking가 샘플 clinic-calls에 없다",
                                             "시나리오 call의 녹음 call-pain가 샘플 clinic-calls에 없다"}));

    // A dataset where an audio set belongs, not listed in samples.
    auto dataset = [](const CatalogFolder& folder) {
        folder.write("samples/a.json", {sampleSetOf("clinic-calls", "dataset", {{"generator", "clinic"}})});
    };
    EXPECT_EQ(scenarioProblems(call, dataset),
              (Lines{"시나리오 call의 샘플 clinic-calls는 audio가 아니다",
                     "시나리오 call가 쓰는 샘플 clinic-calls가 samples에 없다",
                     "시나리오 call의 녹음 call-booking가 샘플 clinic-calls에 없다",
                     "시나리오 call의 녹음 call-pain가 샘플 clinic-calls에 없다"}));

    // The right set, listed, recording one of the two calls.
    call["samples"] = {"clinic-calls"};
    // The set lists call-pain and not call-booking, so exactly one recording is missing. The
    // script file is needed too, or the set itself would be reported for an unknown script.
    auto audio = [](const CatalogFolder& folder) {
        folder.write("samples/a.json", {sampleSetOf("clinic-calls", "audio", {{"scripts", {"call-pain"}}})});
        folder.write("content/scripts/a.json", {{{"id", "call-pain"},
                                                 {"title", "t"},
                                                 {"layout", "mono"},
                                                 {"speakers", {{"a", speakerOf("직원")}}},
                                                 {"turns", {{{"who", "a"}, {"text", "네"}}}}}});
    };
    EXPECT_EQ(scenarioProblems(call, audio),
              Lines{"시나리오 call의 녹음 call-booking가 샘플 clinic-calls에 없다"});
}

TEST(CatalogValidation, ConsentTargets) {
    struct Case {
        json uses;
        std::function<void(json&)> change;
        Lines lines;
    };
    // Without targets, the single target decides which translate entry is needed, and an empty
    // targets list behaves the same way, as the last row shows with "zh". A specific entry such as
    // "translate:en" also covers the plain translate need, so rows that have one get no line for
    // it.
    const std::vector<Case> cases{
        {json::array(),
         [](json& c) { c.erase("targets"); },
         {"의 uses에 translate가 없다", "의 uses에 translate:en가 없다"}},
        {{"translate:en", "translate:ja?"},
         [](json& c) {
             // The target must equal the first entry of targets, here "en", and "en" appears a
             // second time, so two lines are expected. The optional form "translate:ja?" covers
             // Japanese.
             c["targets"] = {"en", "ja", "en"};
             c["target"] = "ja";
         },
         {"의 target ja이 targets의 첫 값 en과 다르다", "의 targets에 en이 두 번 있다"}},
        {{"translate:ko"},
         [](json& c) {
             // Three equal entries give two repeat lines, one for each copy after the first, but
             // the remark that the source text is already Korean comes once. The target matches
             // the first entry, so there is no mismatch line.
             c["targets"] = {"ko", "ko", "ko"};
             c["target"] = "ko";
         },
         {"의 targets에 ko이 두 번 있다", "의 targets에 ko이 두 번 있다",
          "의 targets에 ko가 있다 — 원문이 한국어다"}},
        {{"translate:zh"},
         [](json& c) {
             c["targets"] = json::array();
             c["target"] = "zh";
         },
         {}},
    };
    for (const auto& check : cases) {
        json config = flowConfig("consent");
        check.change(config);
        SCOPED_TRACE(config.dump());
        Lines expected;
        for (const auto& line : check.lines)
            expected.push_back("시나리오 consent" + line);
        // Supplies the document the fixture names, so that its absence does not add a line; an
        // empty sections list is accepted.
        auto document = [](const CatalogFolder& folder) {
            folder.write("content/documents/a.json", {{{"id", "implant-consent"},
                                                       {"title", "동의서"},
                                                       {"kind", "동의서"},
                                                       {"sections", json::array()}}});
        };
        EXPECT_EQ(scenarioProblems(flowScenario("consent", check.uses, config), document), expected);
    }
}

TEST(CatalogValidation, PicturesMustBeFilesInsideTheImagesFolder) {
    json config = flowConfig("inspect");
    // The first two entries are the valid ones, a plain file and a file in a subfolder. The other
    // five have to be refused for where they lead or what they are.
    config["samples"] = {{{"file", "latte.jpg"}, {"title", "t"}},
                         {{"file", "menu/cake.jpg"}, {"title", "t"}},
                         {{"file", "../outside.jpg"}, {"title", "t"}},
                         {{"file", "folder"}, {"title", "t"}},
                         {{"file", ""}, {"title", "t"}},
                         {{"file", "linked.jpg"}, {"title", "t"}},
                         {{"file", "through/cake.jpg"}, {"title", "t"}}};
    // Apart from the empty name, each refused entry leads to something that exists on disk, so a
    // plain existence test would let it through.
    auto pictures = [](const CatalogFolder& folder) {
        folder.writeText("images/latte.jpg", "jpeg");
        folder.writeText("images/menu/cake.jpg", "jpeg");
        folder.writeText("outside.jpg", "jpeg");
        std::filesystem::create_directories(folder / "images/folder");
        // Links, which publishing refuses: one out of the catalog, one through a linked folder.
        std::filesystem::create_symlink("../outside.jpg", folder / "images/linked.jpg");
        // The link's target is relative to the images folder and stays inside it, and
        // through/cake.jpg would open a real picture. It is refused all the same, because the path
        // passes through a link.
        std::filesystem::create_directory_symlink("menu", folder / "images/through");
    };
    EXPECT_EQ(scenarioProblems(flowScenario("inspect", {"vlm"}, config), pictures),
              (Lines{"시나리오 inspect의 사진 ../outside.jpg이 없다", "시나리오 inspect의 사진 folder이 없다",
                     "시나리오 inspect의 사진 이 없다", "시나리오 inspect의 사진 linked.jpg이 없다",
                     "시나리오 inspect의 사진 through/cake.jpg이 없다"}));
}

TEST(CatalogValidation, ImageURLStaysInsideTheImagesFolder) {
    // Built from a path without loading anything, so the results below follow from the names and
    // not from files on disk.
    vel::Catalog catalog("/srv/catalog");
    EXPECT_EQ(catalog.imageURL("latte.jpg"), std::filesystem::path("/srv/catalog/images/latte.jpg"));
    EXPECT_EQ(catalog.imageURL("menu/cake.jpg"), std::filesystem::path("/srv/catalog/images/menu/cake.jpg"));
    // Two dots inside a file name are not a parent step, so "a..b.jpg" is accepted. Path equality
    // compares element by element, so this also pins that the leading "./" is kept and not
    // normalised away.
    EXPECT_EQ(catalog.imageURL("./a..b.jpg"), std::filesystem::path("/srv/catalog/images/./a..b.jpg"));
    // "menu/../../x.jpg" goes down one level and up two, ending beside the images folder. An
    // absolute name would replace the base when joined with operator/. The last string needs its
    // explicit length of 3, since otherwise it would stop at the null character and become the
    // acceptable name "a".
    for (const std::string& name : std::vector<std::string>{"../x.jpg", "menu/../../x.jpg", "..",
                                                            "/etc/passwd", "", std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(catalog.imageURL(name));
    }
}

TEST(CatalogValidation, IDsThatCannotNameAFolderAreReported) {
    CatalogFolder folder;
    json dots = flowScenario("writing");
    dots["id"] = "..";
    json empty = flowScenario("writing");
    empty["id"] = "";
    json fine = flowScenario("writing");
    // Slashes and colons are allowed in an id because safeName replaces them, so this scenario is
    // not expected among the folder-name lines.
    fine["id"] = "clinic/call:live";
    folder.write("samples/a.json",
                 {sampleSetOf(".", "dataset", {{"generator", "clinic"}}),
                  sampleSetOf(std::string("a\0b", 3), "dataset", {{"generator", "clinic"}})});
    Lines problems =
        catalogOf(folder, json::array({dots, empty, fine})).problems(vel::SampleFactory::knownSets());
    // The iterator range below reaches four elements in, which would be undefined on a shorter
    // list.
    ASSERT_GE(problems.size(), 4u);
    // The folder-name lines come first in the list, scenarios before sample sets. Lines after the
    // fourth are left open here.
    EXPECT_EQ(Lines(problems.begin(), problems.begin() + 4),
              (Lines{"시나리오 id를 폴더 이름으로 쓸 수 없다: \"..\"",
                     "시나리오 id를 폴더 이름으로 쓸 수 없다: \"\"",
                     "샘플 세트 id를 폴더 이름으로 쓸 수 없다: \".\"",
                     "샘플 세트 id를 폴더 이름으로 쓸 수 없다: \"" + std::string("a\0b", 3) + "\""}));
}

// Slash and colon each become a hyphen, while spaces, dots and non-ASCII letters stay. "..." is
// kept because, unlike "." and "..", it has no special meaning as a path element.
TEST(SafeName, ReplacesSeparatorsAndKeepsEveryIDInsideItsParent) {
    EXPECT_EQ(vel::AppPaths::safeName("clinic/call:live"), "clinic-call-live");
    EXPECT_EQ(vel::AppPaths::safeName("rag:clinic/main"), "rag-clinic-main");
    EXPECT_EQ(vel::AppPaths::safeName("Café 1.2"), "Café 1.2");
    EXPECT_EQ(vel::AppPaths::safeName("..."), "...");

    quarntest::TempDir parent;
    // These ids are empty, made of dots and separators, or contain a null character. Strings with
    // a null are built with a length, so that "..\0x" arrives with all four characters and not as
    // "..".
    for (const std::string& id :
         std::vector<std::string>{"", ".", "..", "/", "../..", "./", "/..", ":", "..:..",
                                  std::string("\0", 1), std::string("..\0x", 4), std::string(".\0", 2)}) {
        SCOPED_TRACE(id);
        std::string name = vel::AppPaths::safeName(id);
        std::filesystem::path folder = parent.path() / name;
        // Holds for a name that is a single path element; a remaining separator would add a level.
        EXPECT_EQ(folder.parent_path(), parent.path());
        // Normalising first resolves dot elements: a name of ".." still passes the line above, but
        // here it would yield the parent's own parent. A name of "." passes both, which is why it
        // is also compared directly below.
        EXPECT_EQ(folder.lexically_normal().parent_path(), parent.path());
        // File system calls end a path at the first null character, so a name that kept one would
        // be a different name on disk.
        EXPECT_EQ(name.find('\0'), std::string::npos);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        // create_directory returns false for a folder that already exists, so this also catches an
        // empty name, which would point at the parent itself and pass all the comparisons above.
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        // Different ids can map to the same name, such as "/" and ":", so the folder has to go
        // before the next round or create_directory would return false.
        std::filesystem::remove(folder);
    }
    EXPECT_TRUE(std::filesystem::is_empty(parent.path()));
}

} // namespace
