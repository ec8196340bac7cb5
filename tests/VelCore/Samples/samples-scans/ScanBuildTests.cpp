/*
 * Exercises the scan set builder from raw parameters to finished folder. A generator name and
 * optional JSON parameters are turned into a count, the count is checked, and the build then
 * leaves page images and a scans.json that ScanSet::load reads back. Random choices come from a
 * SeededRandom seeded by a label, so the tests compare whole folders between runs and count draws.
 * The InsuranceSet tests share one default build and treat it as read-only, while the
 * PlantDifferences tests feed hand-made rows straight to the step that makes records disagree with
 * documents.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../SamplesTestSupport.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Samples/InsuranceNotices.h"
#include "VelCore/Samples/SampleJSON.h"
#include "VelCore/Samples/ScanDrawer.h"
#include "VelCore/Samples/ScanSet.h"
#include "common/TempDir.h"

namespace {

using nlohmann::json;
using quarn::JSONValue;
using vel::DocRow;
using vel::ScanLevel;
using vel::ScanSet;

// Gives a present value even for the text "null", which is different from passing no params at
// all. The case tables use a null pointer for the latter and turn it into std::nullopt themselves.
std::optional<JSONValue> paramsOf(const char* text) {
    return JSONValue::parse(text);
}

// pageCount reads leniently: 12.6 rounds to 13 and the string "8" counts as 8. What it can't turn
// into a count, such as "x", null, 1e30 or a params value that is a list, falls back to the
// default of 12. It does not check the range, so -1 comes back unchanged and is left for
// countProblem to refuse.
TEST(ScanSetBuild, ReadsThePageCountOfEachDrawer) {
    struct Case {
        const char* params;
        std::optional<int64_t> pages;
    };
    const Case cases[] = {
        {nullptr, 12},
        {R"({"pages": 12.6})", 13},
        {R"({"pages": "8"})", 8},
        {R"({"pages": "x"})", 12},
        {R"({"pages": null})", 12},
        {R"({"pages": 1e30})", 12},
        {R"({"count": 3})", 12},
        {R"([3])", 12},
        {R"({"pages": -1})", -1},
    };
    for (const auto& test : cases) {
        const auto params = test.params ? paramsOf(test.params) : std::nullopt;
        EXPECT_EQ(ScanSet::pageCount("insurance", params), test.pages)
            << (test.params ? test.params : "none");
    }
    // Generator names are case-sensitive, and an unknown one has no count at all instead of a
    // default.
    EXPECT_FALSE(ScanSet::pageCount("Insurance", std::nullopt));
}

TEST(ScanSetBuild, RefusesUnknownGeneratorsAndCountsOutOfRangeBeforeWriting) {
    struct Case {
        std::string generator;
        const char* params;
        std::string message;
    };
    // The generator name is judged first and quoted as given, even when empty. The limits 0 and 25
    // are both allowed, so -1 and 26 are the nearest refused values. 1e9 is shown in the message
    // as a plain integer.
    const Case cases[] = {
        {"Receipts", nullptr, "모르는 문서 생성기: Receipts"},
        {"", nullptr, "모르는 문서 생성기: "},
        {"insurance", R"({"pages": -1})", "스캔 세트의 pages 값은 0부터 25까지여야 한다: -1"},
        {"insurance", R"({"pages": 26})", "스캔 세트의 pages 값은 0부터 25까지여야 한다: 26"},
        {"insurance", R"({"pages": 1e9})", "스캔 세트의 pages 값은 0부터 25까지여야 한다: 1000000000"},
    };
    for (const auto& test : cases) {
        // A new folder per case, so that a file left by one build can't affect the emptiness check
        // of the next.
        quarntest::TempDir folder;
        const auto params = test.params ? paramsOf(test.params) : std::nullopt;
        try {
            ScanSet::build(test.generator, params, "scans-test", folder.path());
            ADD_FAILURE() << test.message;
        } catch (const quarn::QuarnError& error) {
            EXPECT_EQ(error.message, test.message);
        }
        // An empty folder shows that the refusal came before the first page or scans.json was
        // written.
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << test.message;
    }
    // Only whole JSON numbers count; params of another kind are refused by name.
    EXPECT_EQ(ScanSet::countProblem("insurance", paramsOf(R"({"pages": "-3"})")),
              "params.pages 값은 정수여야 한다: \"-3\"");
    // countProblem is stricter than pageCount: a fraction is refused here, although pageCount
    // would round it, as it does 12.6 to 13.
    EXPECT_EQ(ScanSet::countProblem("insurance", paramsOf(R"({"pages": 6.5})")),
              "params.pages 값은 정수여야 한다: 6.5");
    EXPECT_EQ(ScanSet::countProblem("insurance", paramsOf("[]")), "params는 객체여야 한다: []");
    // The shape of params is checked even for ocrDocs, which takes no count from them.
    EXPECT_EQ(ScanSet::countProblem("ocrDocs", paramsOf("null")), "params는 객체여야 한다: null");
    EXPECT_FALSE(ScanSet::countProblem("insurance", paramsOf(R"({"pages": 25})")));
    // An unknown generator is no count problem. build reports it with its own message, so a caller
    // of countProblem alone must check the name separately.
    EXPECT_FALSE(ScanSet::countProblem("nothing", paramsOf(R"({"pages": -1})")));
    vel::SeededRandom rng("direct");
    // Calling the drawer directly skips build, and a negative count still has to throw.
    EXPECT_THROW(ScanSet::insurance(rng, -1, "/nonexistent"), quarn::QuarnError);
}

// Runs both readings of the same params side by side: the count that pageCount returns and the
// problem that countProblem reports. They may disagree, as for "4", which reads as 4 but is
// refused because it is a string.
TEST(ScanSetBuild, CountsOfTheOtherDrawers) {
    struct Case {
        std::string generator;
        const char* params;
        std::optional<int64_t> count;
        std::optional<std::string> problem;
    };
    // The two invoice and receipt drawers read "count" and ignore "pages", and accept 0 to 99.
    // 9.3e18 is above the int64 maximum of about 9.22e18, so the count falls back to 12 while the
    // message still quotes the number given. ocrDocs stays at 0 whatever the numbers say.
    const Case cases[] = {
        {"taxInvoice", nullptr, 10, std::nullopt},
        {"taxInvoice", R"({"pages": 3})", 10, std::nullopt},
        {"taxInvoice", R"({"count": "4"})", 4, "params.count 값은 정수여야 한다: \"4\""},
        {"taxInvoice", R"({"count": 99})", 99, std::nullopt},
        {"taxInvoice", R"({"count": 100})", 100, "count 값은 0부터 99까지여야 한다: 100"},
        {"receipts", nullptr, 12, std::nullopt},
        {"receipts", R"({"count": 0})", 0, std::nullopt},
        {"receipts", R"({"count": -1})", -1, "count 값은 0부터 99까지여야 한다: -1"},
        {"receipts", R"({"count": 9.3e18})", 12, "count 값은 0부터 99까지여야 한다: 9.3e+18"},
        {"ocrDocs", nullptr, 0, std::nullopt},
        {"ocrDocs", R"({"count": -5, "pages": 1000})", 0, std::nullopt},
    };
    for (const auto& test : cases) {
        const auto params = test.params ? paramsOf(test.params) : std::nullopt;
        const std::string label = test.generator + " " + (test.params ? test.params : "none");
        EXPECT_EQ(ScanSet::pageCount(test.generator, params), test.count) << label;
        EXPECT_EQ(ScanSet::countProblem(test.generator, params), test.problem) << label;
        // Cases without a problem stop here, so no images are drawn for them; the rest must also
        // be refused by build.
        if (!test.problem) continue;
        quarntest::TempDir folder;
        try {
            ScanSet::build(test.generator, params, "scans-test", folder.path());
            ADD_FAILURE() << label;
        } catch (const quarn::QuarnError& error) {
            // build puts its own prefix before the text from countProblem, so changing either
            // wording changes this message.
            EXPECT_EQ(error.message, "스캔 세트의 " + *test.problem);
        }
        EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << label;
    }
    std::vector<std::string> generators;
    for (const auto& drawer : ScanSet::drawers())
        generators.emplace_back(drawer.generator);
    // The order of the list is part of the expectation, not just its members.
    EXPECT_EQ(generators, (std::vector<std::string>{"insurance", "taxInvoice", "receipts", "ocrDocs"}));
}

// Builds three times per generator: twice with one label, which must match file by file, and once
// with another label, which must change scans.json.
TEST(ScanSetBuild, SameLabelAndCountGiveTheSameFiles) {
    for (const std::string generator : {"taxInvoice", "receipts"}) {
        quarntest::TempDir first;
        quarntest::TempDir second;
        quarntest::TempDir other;
        const auto params = paramsOf(R"({"count": 3})");
        const auto items = ScanSet::build(generator, params, "same-label", first.path());
        ScanSet::build(generator, params, "same-label", second.path());
        ScanSet::build(generator, params, "other-label", other.path());
        EXPECT_EQ(samplestest::tree(first.path()), samplestest::tree(second.path())) << generator;
        EXPECT_NE(quarntest::readFile(first / "scans.json"), quarntest::readFile(other / "scans.json"));
        const ScanSet set = ScanSet::load(first / "scans.json");
        ASSERT_EQ(items.size(), 3u);
        // File names use a singular stem that differs from the generator name: receipts gives
        // receipt-01.jpg and taxInvoice gives invoice-01.jpg. The literal "-0" below works because
        // three items need just one digit.
        const std::string stem = generator == "receipts" ? "receipt" : "invoice";
        for (size_t index = 0; index < items.size(); ++index) {
            EXPECT_EQ(items[index].id, stem + "-0" + std::to_string(index + 1) + ".jpg");
            EXPECT_EQ(items[index].file, items[index].id);
            EXPECT_EQ(items[index].title, set.pages[index].title);
        }
        // Loading and writing again must reproduce the file byte for byte, which shows that the
        // reader drops nothing the writer put there.
        EXPECT_EQ(quarntest::readFile(first / "scans.json"), vel::SampleJSON::dataText(json(set)));
    }
}

// Zero is a valid count, not a request for the default: the build succeeds, draws no page and
// still describes the columns and key fields.
TEST(ScanSetBuild, ZeroPagesGiveEmptyListsAndOnlyTheDescription) {
    quarntest::TempDir folder;
    const auto items = ScanSet::build("insurance", paramsOf(R"({"pages": 0})"), "scans-test", folder.path());
    EXPECT_TRUE(items.empty());
    const auto files = samplestest::tree(folder.path());
    // The one file is scans.json, so files.begin() further down is that file.
    ASSERT_EQ(files.size(), 1u);
    const ScanSet set = ScanSet::load(folder / "scans.json");
    EXPECT_EQ(set.templateName, "insurance");
    EXPECT_EQ(set.columns, ScanSet::insuranceColumns());
    EXPECT_EQ(set.keyFields, (std::vector<std::string>{"date", "code", "claim", "name"}));
    EXPECT_TRUE(set.pages.empty());
    EXPECT_TRUE(set.records.empty());
    EXPECT_TRUE(set.mismatches.empty());
    // The empty list has to be written as [] and not left out, since load refuses a set without
    // the mismatches field.
    EXPECT_EQ(json::parse(files.begin()->second)["mismatches"], json::array());
}

TEST(ScanSetBuild, TwoBuildsAreIdenticalAndTheLabelChangesThem) {
    quarntest::TempDir first;
    quarntest::TempDir second;
    quarntest::TempDir other;
    const auto params = paramsOf(R"({"pages": 3})");
    const auto items = ScanSet::build("insurance", params, "same-label", first.path());
    ScanSet::build("insurance", params, "same-label", second.path());
    ScanSet::build("insurance", params, "other-label", other.path());
    // Compares the complete folders, so the images have to repeat as well as scans.json.
    EXPECT_EQ(samplestest::tree(first.path()), samplestest::tree(second.path()));
    EXPECT_NE(quarntest::readFile(first / "scans.json"), quarntest::readFile(other / "scans.json"));

    ASSERT_EQ(items.size(), 3u);
    const ScanSet set = ScanSet::load(first / "scans.json");
    for (size_t index = 0; index < items.size(); ++index) {
        EXPECT_EQ(items[index].id, set.pages[index].file);
        EXPECT_EQ(items[index].file, set.pages[index].file);
        EXPECT_EQ(items[index].title, set.pages[index].title);
        // Manifest items for scans leave seconds and channels unset.
        EXPECT_FALSE(items[index].seconds);
        EXPECT_FALSE(items[index].channels);
    }
    EXPECT_EQ(items[2].file, "page-03.jpg");
    // The third page is index 2, and index % 3 == 2 makes it blurry, which the title repeats.
    EXPECT_EQ(items[2].title, "3쪽 · 흐림");
    const auto page = quarn::OCREngine::loadImage(first / "page-03.jpg");
    // The size is checked on a blurry page, so the blurring must not change the dimensions.
    EXPECT_EQ(page.width, 1700);
    EXPECT_EQ(page.height, 1150);
}

// The default set, built once for the tests below.
class InsuranceSet : public ::testing::Test {
  protected:
    // googletest runs this once before the first test of the fixture. The build has to come before
    // the load, because it is what writes scans.json into the folder.
    static void SetUpTestSuite() {
        folder_ = new quarntest::TempDir;
        items_ = new std::vector<vel::SampleManifest::Item>(
            ScanSet::build("insurance", std::nullopt, "insurance-test", folder_->path()));
        set_ = new ScanSet(ScanSet::load(*folder_ / "scans.json"));
    }
    // Frees in reverse order of creation. Deleting a null pointer does nothing, so this also works
    // if the setup stopped part way.
    static void TearDownTestSuite() {
        delete set_;
        delete items_;
        delete folder_;
    }

    // Joins the rows in page order, so an index here is a row's position in the whole document.
    // With nine rows a page, index 20 is the third row of page 3 (2 * 9 + 2). The planting test
    // relies on these positions.
    static std::vector<DocRow> documentRows() {
        std::vector<DocRow> rows;
        for (const auto& page : set_->pages)
            rows.insert(rows.end(), page.rows.begin(), page.rows.end());
        return rows;
    }

    // Static because googletest creates a new fixture object for each test, while the build is
    // shared. A test that changed these would affect the ones that run after it.
    static inline quarntest::TempDir* folder_ = nullptr;
    static inline std::vector<vel::SampleManifest::Item>* items_ = nullptr;
    static inline ScanSet* set_ = nullptr;
};

TEST_F(InsuranceSet, TwelvePagesOfNineClaimsInDateOrder) {
    ASSERT_EQ(set_->pages.size(), 12u);
    EXPECT_EQ(items_->size(), 12u);
    // 12 pages of 9 claims make 108 rows.
    EXPECT_EQ(documentRows().size(), 108u);
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_->path()))
        files.insert(entry.path().filename().string());
    // Twelve page images and scans.json.
    EXPECT_EQ(files.size(), 13u);
    for (size_t index = 0; index < set_->pages.size(); ++index) {
        const auto& page = set_->pages[index];
        const std::string file = ScanSet::pageFileName("page", static_cast<int64_t>(index + 1));
        EXPECT_EQ(page.file, file);
        EXPECT_TRUE(files.contains(file));
        EXPECT_EQ(page.title,
                  std::to_string(index + 1) + "쪽 · " + std::string(vel::ScanLevels::label(page.level)));
        EXPECT_EQ(page.level == ScanLevel::blurry, index % 3 == 2) << index;
        ASSERT_EQ(page.rows.size(), 9u);
        // Dates are written as YYYY-MM-DD, so comparing them as text gives calendar order. Equal
        // dates next to each other are accepted.
        EXPECT_TRUE(std::is_sorted(page.rows.begin(), page.rows.end(), [](const DocRow& a, const DocRow& b) {
            return a.text("date") < b.text("date");
        }));
    }
    EXPECT_EQ(set_->pages[2].title, "3쪽 · 흐림");
}

TEST_F(InsuranceSet, NamesRepeatAfterNinety) {
    auto namesOf = [](const ScanSet::Page& page) {
        // A multiset ignores row order, which is needed because each page is sorted by date and
        // the same names can stand in different rows. It still notices a name that occurs twice.
        std::multiset<std::string> names;
        for (const auto& row : page.rows)
            names.insert(row.text("name"));
        return names;
    };
    // Page 11 holds claims 91 to 99, named like claims 1 to 9 of page 1.
    EXPECT_EQ(namesOf(set_->pages[10]), namesOf(set_->pages[0]));
    // Page 12 holds claims 100 to 108, named like claims 10 to 18 of page 2.
    EXPECT_EQ(namesOf(set_->pages[11]), namesOf(set_->pages[1]));
    std::set<std::string> firstNinety;
    for (size_t index = 0; index < 10; ++index) {
        for (const auto& name : namesOf(set_->pages[index]))
            firstNinety.insert(name);
    }
    // Ten pages of nine rows with 90 distinct names, so nothing repeats before claim 91.
    EXPECT_EQ(firstNinety.size(), 90u);
}

TEST_F(InsuranceSet, ClaimsFollowTheirRules) {
    const std::set<std::string> sundays{"2026-09-06", "2026-09-13", "2026-09-20", "2026-09-27"};
    // Base amount for each code. A claim is its base plus 0, 2,400 or 5,100, so U2233 can be
    // claimed at 48,500, 50,900 or 53,600.
    const std::map<std::string, int64_t> bases{{"U2233", 48500}, {"U2410", 96000},  {"U3411", 27300},
                                               {"U1010", 15800}, {"U4520", 210400}, {"U2251", 61200},
                                               {"U3302", 33900}, {"U4108", 128700}, {"U1204", 19600}};
    int adjusted = 0;
    for (const auto& row : documentRows()) {
        EXPECT_EQ(row.values.size(), 6u);
        const std::string date = row.text("date");
        EXPECT_EQ(date.substr(0, 8), "2026-09-");
        EXPECT_FALSE(sundays.contains(date)) << date;
        // Has to stop the test on an unknown code, since bases.at below would throw.
        ASSERT_TRUE(bases.contains(row.text("code")));
        const int64_t supplement = row.intValue("claim") - bases.at(row.text("code"));
        EXPECT_TRUE(supplement == 0 || supplement == 2400 || supplement == 5100) << supplement;
        EXPECT_EQ(row.value("claim")->kind(), JSONValue::Kind::number);
        const std::string reason = row.text("reason");
        const int64_t claim = row.intValue("claim");
        const int64_t paid = row.intValue("paid");
        // A row without a reason is paid in full. The reverse holds too: any adjusted row must
        // carry a reason.
        if (reason.empty()) {
            EXPECT_EQ(paid, claim);
            continue;
        }
        ++adjusted;
        // This reason means that nothing is paid, so the percentage limits below don't apply.
        if (reason == "자격 상실") {
            EXPECT_EQ(paid, 0);
            continue;
        }
        EXPECT_EQ(paid % 100, 0);
        // Other reasons pay 60 to 92 percent, rounded down to a whole hundred by the integer
        // divisions. For a claim of 48,500 the limits are 29,100 and 44,600, the latter from
        // 44,620.
        EXPECT_GE(paid, claim * 60 / 100 / 100 * 100);
        EXPECT_LE(paid, claim * 92 / 100 / 100 * 100);
    }
    // The number of adjusted rows depends on the draws, so the test accepts 6 to 39 of the 108.
    EXPECT_GT(adjusted, 5);
    EXPECT_LT(adjusted, 40);
}

TEST_F(InsuranceSet, DifferencesArePlantedAtTheirPositions) {
    const auto rows = documentRows();
    std::map<std::string, size_t> positions;
    // emplace keeps the first row for a key, so the size check below fails if two rows share a
    // claim key. Mismatches refer to rows by that key alone and would otherwise be ambiguous.
    for (size_t index = 0; index < rows.size(); ++index)
        positions.emplace(ScanSet::claimKey(rows[index]), index);
    ASSERT_EQ(positions.size(), rows.size());
    std::map<std::string, int> kinds;
    for (const auto& mismatch : set_->mismatches) {
        ASSERT_TRUE(positions.contains(mismatch.key)) << mismatch.key;
        const size_t index = positions.at(mismatch.key);
        ++kinds[mismatch.kind];
        // Each kind has its own place in a cycle of 11 rows: amount at 4, 15, 26, missingRecord at
        // 8, 19, 30, reason at 9, 20, 31. No row can therefore receive two differences.
        if (mismatch.kind == "missingRecord") {
            EXPECT_EQ(index % 11, 8u) << index;
        }
        if (mismatch.kind == "amount") {
            EXPECT_EQ(index % 11, 4u) << index;
        }
        if (mismatch.kind == "reason") {
            EXPECT_EQ(index % 11, 9u) << index;
        }
    }
    // Reading an absent kind from the map gives 0. No minimum is set for "reason", because that
    // position may hold a claim without a reason, and then there is nothing to blank.
    EXPECT_GT(kinds["missingRecord"], 0);
    EXPECT_GT(kinds["amount"], 0);
    // Just missingRecord removes a row from the records; the other kinds change a value and keep
    // the row.
    EXPECT_EQ(set_->records.size(), rows.size() - static_cast<size_t>(kinds["missingRecord"]));
    EXPECT_TRUE(
        std::is_sorted(set_->records.begin(), set_->records.end(),
                       [](const DocRow& a, const DocRow& b) { return a.text("date") < b.text("date"); }));
    // Mismatches come in the order of the document rows.
    std::vector<size_t> order;
    // Turns keys back into row positions, so that sorted positions mean document order.
    for (const auto& mismatch : set_->mismatches)
        order.push_back(positions.at(mismatch.key));
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST_F(InsuranceSet, ScansFileIsWhatTheBuilderReturned) {
    const std::string text = quarntest::readFile(*folder_ / "scans.json");
    // The set here was itself loaded from this file, so equal text means that reading and writing
    // again changes nothing.
    EXPECT_EQ(text, vel::SampleJSON::dataText(json(*set_)));
    for (const auto& page : set_->pages) {
        const auto image = quarn::OCREngine::loadImage(*folder_ / page.file);
        EXPECT_EQ(image.width, 1700);
        EXPECT_EQ(image.height, 1150);
    }
}

// The argument is a zero-based page index that moves the dates and the number forward together.
// Index 11 turns 10-06 into 10-17, 0917 into 0928 and 0042 into 0053. Index 24 belongs to the last
// of the 25 allowed pages.
TEST(InsuranceNotices, HeaderLines) {
    const std::string first = vel::InsuranceNotices::headerLine(0);
    EXPECT_EQ(first,
              "요양기관: rarir의원 (기관기호 12345678)    지급일: 2026-10-06    접수번호: 2026-0917-0042");
    const std::string twelfth = vel::InsuranceNotices::headerLine(11);
    EXPECT_NE(twelfth.find("지급일: 2026-10-17"), std::string::npos);
    EXPECT_NE(twelfth.find("접수번호: 2026-0928-0053"), std::string::npos);
    EXPECT_NE(vel::InsuranceNotices::headerLine(24).find("지급일: 2026-10-30"), std::string::npos);
}

// Rows that differ in name, which keeps their claim keys apart, and in reason: even positions have
// none, odd ones have one. The constant paid amount of 48,500 lets a test read a planted raise by
// subtraction.
std::vector<DocRow> plantingRows(size_t count) {
    std::vector<DocRow> rows;
    for (size_t index = 0; index < count; ++index) {
        DocRow row;
        row.values = {{"name", JSONValue("환자" + std::to_string(index))},
                      {"date", JSONValue("2026-09-03")},
                      {"code", JSONValue("U2233")},
                      {"claim", JSONValue(48500)},
                      {"paid", JSONValue(48500)},
                      {"reason", JSONValue(index % 2 == 0 ? "" : "산정 착오")}};
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(PlantDifferences, AmountNoteNamesBothAmounts) {
    const auto rows = plantingRows(11);
    bool found = false;
    // Whether position 4 is changed, and by how much, depends on the seed. The loop tries up to
    // 200 seeds until one raises the amount by 3,000, from 48,500 to 51,500.
    for (int attempt = 0; attempt < 200 && !found; ++attempt) {
        vel::SeededRandom rng("plant-" + std::to_string(attempt));
        const auto planted = ScanSet::plantDifferences(rows, rng, "paid", "reason");
        for (const auto& mismatch : planted.mismatches) {
            if (mismatch.kind != "amount" || mismatch.note.find("51,500") == std::string::npos) continue;
            EXPECT_EQ(mismatch.note, "기록 51,500원 · 서류 48,500원");
            // Of 11 rows, position 4 is the one place for an amount difference. The note gives the
            // record's amount first, then the document's.
            EXPECT_EQ(mismatch.key, ScanSet::claimKey(rows[4]));
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST(PlantDifferences, ReasonCandidatesWithoutReasonDrawNothing) {
    // Position 9 has a reason (odd), so it is blanked without a draw; rows 0…3 and 5…7 and 10 never draw.
    const auto rows = plantingRows(11);
    vel::SeededRandom rng("reason");
    // A copy of the generator's state before planting; comparing it with the state afterwards
    // gives the number of draws. An extra draw would shift every later random choice made from the
    // same generator.
    const vel::SeededRandom before = rng;
    const auto planted = ScanSet::plantDifferences(rows, rng, "paid", "reason");
    const int64_t draws = samplestest::rawDrawsBetween(before, rng);
    // Position 8 draws one chance; position 4 one chance and, when it plants, one pick.
    EXPECT_GE(draws, 2);
    EXPECT_LE(draws, 3);
    const auto reason =
        std::find_if(planted.mismatches.begin(), planted.mismatches.end(),
                     [](const ScanSet::Mismatch& mismatch) { return mismatch.kind == "reason"; });
    // Must stop the test if nothing was found, because the iterator is dereferenced next.
    ASSERT_NE(reason, planted.mismatches.end());
    EXPECT_EQ(reason->note, "서류의 조정사유 '산정 착오'가 기록에 없음");
    EXPECT_EQ(reason->key, ScanSet::claimKey(rows[9]));

    // Without a reason column, or with an empty reason at position 9, nothing is drawn there either.
    auto withoutReasons = plantingRows(10);
    // Position 9 is odd and starts with a reason, so it is cleared by hand.
    withoutReasons[9].values["reason"] = JSONValue("");
    vel::SeededRandom quiet("reason");
    const auto unchanged = ScanSet::plantDifferences(withoutReasons, quiet, "paid", std::nullopt);
    for (const auto& mismatch : unchanged.mismatches)
        EXPECT_NE(mismatch.kind, "reason");
    // Position 9 is last of the ten rows, so it stays at the back even when position 8 is dropped.
    EXPECT_EQ(unchanged.records.back(), withoutReasons.back());
}

TEST(PlantDifferences, MissingRecordsAndHigherAmounts) {
    // 22 rows cover two cycles: positions 4 and 19 are among the candidates, with 15 and 8 as
    // their counterparts.
    const auto rows = plantingRows(22);
    for (int attempt = 0; attempt < 20; ++attempt) {
        vel::SeededRandom rng("plant-" + std::to_string(attempt));
        const auto planted = ScanSet::plantDifferences(rows, rng, "paid", std::nullopt);
        size_t missing = 0;
        for (const auto& mismatch : planted.mismatches) {
            if (mismatch.kind == "missingRecord") {
                ++missing;
                EXPECT_EQ(mismatch.note, "서류에는 있는데 기록에 없음");
            }
        }
        EXPECT_EQ(planted.records.size(), rows.size() - missing);
        for (const auto& record : planted.records) {
            const int64_t raised = record.intValue("paid") - 48500;
            // A planted amount is one of four raises and never a reduction; 0 covers the rows left
            // as they were. Passing no reason column keeps reason differences out of this test.
            EXPECT_TRUE(raised == 0 || raised == 2400 || raised == 3000 || raised == 5100 || raised == 12000)
                << raised;
        }
    }
}

} // namespace
