// The three generated scan sets read for real by Tesseract; only the pages the parser cannot read go to
// the stand-in model server, which answers with their printed rows.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "FakeOllama.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnAI/Recognition/OCREngine.h"
#include "VelCore/Flows/DocParsers.h"
#include "VelCore/Flows/flow-reconcile/ReconcileTestSupport.h"

namespace {

using nlohmann::json;
using reconciletest::DataHome;
using vel::PageRead;
using vel::ScanSet;

// One row of the parameter table. The scenario id, the sample folder name and the generator have
// to belong together: the generator fills the folder that the scenario's run later reads its pages
// from. The insurance generator, for example, fills dental-insurance-scans for the scenario
// dental-insurance.
struct SetCase {
    std::string scenario;
    std::string set;
    std::string generator;
    json params;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// SetCase. Without it a failing case prints the struct's raw bytes.
void PrintTo(const SetCase& test, std::ostream* os) {
    *os << test.scenario;
}

json rowJSON(const vel::DocRow& row) {
    return quarn::JSONValue(row.values).toJSON();
}

// Each case builds its own data folder and server inside the test body, so the fixture holds no
// state.
class ReconcileScans : public testing::TestWithParam<SetCase> {};

TEST_P(ReconcileScans, ReadsEveryPageAndSendsOnlyUnparsedPagesToTheModel) {
    const SetCase& test = GetParam();
    DataHome home;
    // The set has to be on disk before the run is made, and the DataHome has to exist before that,
    // because it points DRAVIK_HOME at the folder being filled.
    ScanSet::build(test.generator, quarn::JSONValue::fromJSON(test.params), "test",
                   home.sampleFolder(test.set));
    const ScanSet scans = ScanSet::load(home.sampleFolder(test.set) / "scans.json");
    // Insurance pages hold several rows and are answered as an object with a "rows" array. Pages
    // of the other templates hold one row, answered as a bare object.
    const bool single = scans.templateName != "insurance";

    // Which pages the parser reads, as Tesseract sees them; the others get their printed rows from the model.
    std::vector<bool> parses;
    // One turn for each unparsed page, in page order. If the order differed from the order the run
    // asks in, a page would receive another page's rows.
    json turns = json::array();
    for (const auto& page : scans.pages) {
        const auto lines = quarn::OCREngine::recognizeText(
            quarn::OCREngine::loadImage(home.sampleFolder(test.set) / page.file));
        // The test makes the same recognition and parse the run makes, so the expected split
        // between parser and model follows what Tesseract reads here instead of a fixed list of
        // pages.
        parses.push_back(vel::DocParsers::parse(lines, scans.templateName).valid);
        if (parses.back()) continue;
        json answer;
        if (single) {
            // Needs a page with at least one printed row, since front() on an empty list is
            // undefined.
            answer = rowJSON(page.rows.front());
        } else {
            answer = {{"rows", json::array()}};
            for (const auto& row : page.rows)
                answer["rows"].push_back(rowJSON(row));
        }
        // A model answers in text, so the JSON is dumped to a string and nested inside the turn.
        turns.push_back({{"content", json::array({answer.dump()})}});
    }
    // Declared before the run, so it is destroyed after it and still answers while the run is
    // alive.
    fakeollama::FakeOllama server(
        fakeollama::FakeOllama::withModels({reconciletest::mainModel}, {{"chat", turns}}));

    auto run = reconciletest::makeRun(test.scenario, server.baseURL());
    // Everything below reads results of finished steps, so a failure stops here and prints the
    // errors of reading and matching.
    ASSERT_TRUE(run->runAll()) << run->state().statusOf(1).error << run->state().statusOf(2).error;

    const auto pages = run->pages().get();
    ASSERT_EQ(pages.size(), scans.pages.size());
    size_t unparsed = 0;
    for (size_t index = 0; index < pages.size(); ++index) {
        SCOPED_TRACE(scans.pages[index].file);
        // The method records who supplied the final rows: vision when the parser accepted the
        // page, ai when the model read it again.
        EXPECT_EQ(pages[index].method, parses[index] ? PageRead::Method::vision : PageRead::Method::ai);
        if (!parses[index]) ++unparsed;
        if (parses[index]) {
            // A parsed page keeps the parser's rows unchanged; the model has no part in them.
            EXPECT_EQ(pages[index].rows, pages[index].visionRows);
        }
        // Only clean invoices are required to parse. Other levels may go either way, and the
        // counts below adapt to that.
        if (scans.templateName == "taxInvoice" && scans.pages[index].level == vel::ScanLevel::clean) {
            ASSERT_TRUE(parses[index]) << "a clean invoice parses";
            for (const char* amount : {"supply", "tax", "total"}) {
                EXPECT_EQ(pages[index].rows.at(0).intValue(amount),
                          scans.pages[index].rows.at(0).intValue(amount));
            }
        }
    }
    // Exactly one chat request for each unparsed page: a parsed page sends none, and no page is
    // asked about twice.
    EXPECT_EQ(server.requests("/api/chat").size(), unparsed);
    if (scans.templateName != "taxInvoice") {
        // For the other two templates the parser is expected to accept no page at all, so the
        // model path is covered for the whole set.
        EXPECT_EQ(unparsed, pages.size()) << "Tesseract's reading of the scans";
    }

    // One recognition call a page, one model call for each page read again.
    size_t recognitions = 0;
    size_t rereads = 0;
    for (const auto& call : run->state().calls().get()) {
        // The page number is dereferenced without a test, so each recorded call has to carry one.
        // For page 3 the two texts are "3쪽 읽기" and "3쪽 다시 읽기(흐림)".
        if (call.what == std::to_string(*call.page) + "쪽 읽기") {
            EXPECT_EQ(call.label, quarn::EngineLabel::vision());
            ++recognitions;
        } else if (call.what == std::to_string(*call.page) + "쪽 다시 읽기(흐림)") {
            ++rereads;
        }
    }
    EXPECT_EQ(recognitions, pages.size());
    EXPECT_EQ(rereads, unparsed);

    EXPECT_EQ(run->finalAccuracy().get(), 1.0);
    EXPECT_EQ(run->plantedCaught().get(), static_cast<int>(scans.mismatches.size()));
    EXPECT_EQ(run->falseConfirmations().get(), 0);
    const auto verdict = run->verify();
    EXPECT_TRUE(verdict.passed) << testing::PrintToString(verdict.lines);
    EXPECT_EQ(run->state().outputs().get().size(), 1u);
}

// The suffix comes from the generator because GoogleTest allows only letters, digits and
// underscores in parameter names, and the scenario ids contain hyphens.
INSTANTIATE_TEST_SUITE_P(
    Sets, ReconcileScans,
    testing::Values(SetCase{"dental-insurance", "dental-insurance-scans", "insurance", {{"pages", 6}}},
                    SetCase{"dental-tax-invoices", "dental-tax-invoices", "taxInvoice", {{"count", 10}}},
                    SetCase{"sales-receipts", "sales-card-receipts", "receipts", {{"count", 12}}}),
    [](const testing::TestParamInfo<SetCase>& info) { return info.param.generator; });

TEST(ReconcileCancel, CancellingEndsTheReadingWithinOnePage) {
    DataHome home;
    ScanSet::build("taxInvoice", quarn::JSONValue::fromJSON(json{{"count", 4}}), "test",
                   home.sampleFolder("dental-tax-invoices"));
    // No chat turns are given: the test is about stopping the reading, not about any answer.
    fakeollama::FakeOllama server(fakeollama::FakeOllama::withModels({reconciletest::mainModel}));
    auto run = reconciletest::makeRun("dental-tax-invoices", server.baseURL());
    // Step 0 is marked done rather than run, so the reading step can be started directly.
    run->state().markDone(0);
    auto work = run->startWork(1, [] { return false; });
    // Cancel as soon as the first page is being read.
    while (!run->current().get())
        std::this_thread::yield();
    run->cancelAll();
    work.wait();
    EXPECT_EQ(run->state().statusOf(1).error, "멈췄어요");
    // The worker may pass one more page boundary before it notices the cancellation, so 1 is
    // accepted, but not a later page of the four.
    EXPECT_LE(*run->current().get(), 1);
}

} // namespace

namespace {

// A page read again into no usable rows (a bare JSON array, an object without "rows") is a problem of its
// own, never a page whose claims have no documents; matching after a failed reading is refused.
TEST(ReconcileUnread, APageWithoutRowsIsListedForReviewAndMatchingWaitsForTheReading) {
    DataHome home;
    ScanSet::build("insurance", quarn::JSONValue::fromJSON(json{{"pages", 2}}), "test",
                   home.sampleFolder("dental-insurance-scans"));
    const ScanSet scans = ScanSet::load(home.sampleFolder("dental-insurance-scans") / "scans.json");
    ASSERT_EQ(scans.pages.size(), 2u);
    // Both answers are valid JSON of the wrong shape: page 1 gets a correct row in a bare array,
    // page 2 an object with only a page number. The first shows that good data outside "rows" is
    // not picked up.
    json turns =
        json::array({{{"content", json::array({json::array({rowJSON(scans.pages[0].rows.at(0))}).dump()})}},
                     {{"content", json::array({json{{"page", 2}}.dump()})}}});
    fakeollama::FakeOllama server(
        fakeollama::FakeOllama::withModels({reconciletest::mainModel}, {{"chat", turns}}));
    auto run = reconciletest::makeRun("dental-insurance", server.baseURL());
    run->run(0);
    run->run(1);
    // The reading step still counts as done; the trouble is noted on the pages, which lets
    // matching go on.
    ASSERT_TRUE(run->state().statusOf(1).isDone()) << run->state().statusOf(1).error;
    for (const auto& page : run->pages().get()) {
        EXPECT_TRUE(page.rows.empty());
        EXPECT_NE(std::find(page.problems.begin(), page.problems.end(), "읽은 행이 없음"),
                  page.problems.end());
    }
    run->run(2);
    ASSERT_TRUE(run->state().statusOf(2).isDone()) << run->state().statusOf(2).error;
    const auto matches = run->matches().get();
    // One entry for each unread page, giving the missing rows as its reason, instead of one for
    // each claim on it.
    ASSERT_EQ(matches.size(), 2u);
    for (const auto& match : matches)
        EXPECT_EQ(match.status.reason, "읽은 행이 없음");
    const std::string text = run->markdown();
    // Each table row is page, an empty cell, then the reason. Both rows are searched as one
    // string, which also fixes their order.
    EXPECT_NE(text.find("| 1 |  | 읽은 행이 없음 |\n| 2 |  | 읽은 행이 없음 |\n"), std::string::npos) << text;
    EXPECT_NE(text.find("> 1쪽, 2쪽에서 읽은 행이 없음: "), std::string::npos) << text;
    EXPECT_FALSE(run->verify().passed);

    // A reading that failed (as under --all, which goes on): matching says why and writes nothing.
    fakeollama::FakeOllama failing(fakeollama::FakeOllama::withModels(
        {reconciletest::mainModel}, {{"chat", json::array({{{"error", "model crashed"}}})}}));
    auto broken = reconciletest::makeRun("dental-insurance", failing.baseURL());
    broken->run(0);
    broken->run(1);
    ASSERT_EQ(broken->state().statusOf(1).kind, vel::StepStatus::Kind::failed);
    broken->run(2);
    EXPECT_EQ(broken->state().statusOf(2).kind, vel::StepStatus::Kind::failed);
    // A position of 0 means the message starts with this text, which goes on to name the step
    // before.
    EXPECT_EQ(broken->state().statusOf(2).error.find("앞 단계 '"), 0u) << broken->state().statusOf(2).error;
    // The refusal carries on: step 3 fails as well, after a matching step that did not finish.
    broken->run(3);
    EXPECT_EQ(broken->state().statusOf(3).kind, vel::StepStatus::Kind::failed);
    EXPECT_TRUE(broken->state().outputs().get().empty());
    EXPECT_TRUE(broken->matches().get().empty());
    EXPECT_TRUE(broken->orphans().get().empty());
}

} // namespace
