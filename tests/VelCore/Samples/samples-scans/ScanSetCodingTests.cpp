/*
 * Covers the parts of a scan set that need no drawing: the plan of blur levels, the column lists
 * and the JSON form of the whole set. The coding tests start from the small set built by smallSet,
 * write it to a temporary scans.json and read it through ScanSet::load. One test expects the same
 * set back; the other damages one field at a time and expects an error that names the file and the
 * field.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../SamplesTestSupport.h"
#include "QuarnSupport/QuarnError.h"
#include "VelCore/Samples/SampleJSON.h"
#include "VelCore/Samples/ScanSet.h"
#include "common/TempDir.h"

namespace {

using nlohmann::json;
using quarn::JSONValue;
using vel::ScanLevel;
using vel::ScanSet;

TEST(ScanLevels, PlanDrawsOnlyForPagesThatAreNotThirds) {
    struct Case {
        size_t count;
        int64_t draws;
    };
    // Every third page is blurry without a draw, so 5 pages take 4 draws and 12 pages take 8.
    // Drawing for those pages too would shift whatever is drawn next from the same generator.
    for (const Case test : {Case{0, 0}, Case{3, 2}, Case{5, 4}, Case{12, 8}}) {
        vel::SeededRandom rng("levels");
        const vel::SeededRandom before = rng;
        const auto levels = ScanSet::levels(test.count, rng);
        // Stops here on a wrong size, before the loop pairs indexes with levels.
        ASSERT_EQ(levels.size(), test.count);
        EXPECT_EQ(samplestest::rawDrawsBetween(before, rng), test.draws) << test.count;
        for (size_t index = 0; index < levels.size(); ++index) {
            if (index % 3 == 2)
                EXPECT_EQ(levels[index], ScanLevel::blurry) << index;
            else
                EXPECT_NE(levels[index], ScanLevel::blurry) << index;
        }
    }
    // The draws are chances of a half, in page order.
    vel::SeededRandom rng("levels");
    // A second generator with the same seed repeats the same chances, so the expected levels are
    // worked out alongside the real ones. The two checks must stay in page order, since each one
    // uses up a draw.
    vel::SeededRandom replay("levels");
    const auto levels = ScanSet::levels(2, rng);
    EXPECT_EQ(levels[0], replay.chance(0.5) ? ScanLevel::mild : ScanLevel::clean);
    EXPECT_EQ(levels[1], replay.chance(0.5) ? ScanLevel::mild : ScanLevel::clean);
}

TEST(ScanLevels, LabelsAndRawValues) {
    EXPECT_EQ(vel::ScanLevels::label(ScanLevel::clean), "깨끗함");
    EXPECT_EQ(vel::ScanLevels::label(ScanLevel::mild), "약간 흐림");
    EXPECT_EQ(vel::ScanLevels::label(ScanLevel::blurry), "흐림");
    EXPECT_EQ(vel::ScanLevels::named("mild"), ScanLevel::mild);
    // Names must match exactly. An unknown or empty name gives no level, not a default one.
    EXPECT_FALSE(vel::ScanLevels::named("Clean"));
    EXPECT_FALSE(vel::ScanLevels::named(""));
}

TEST(ScanSetColumns, ListsAndTheirCoding) {
    ASSERT_EQ(ScanSet::insuranceColumns().size(), 6u);
    ASSERT_EQ(ScanSet::taxInvoiceColumns().size(), 7u);
    ASSERT_EQ(ScanSet::receiptColumns().size(), 6u);
    // Compared as JSON values, so key order doesn't matter here. The claim column further down has
    // no description, and its key has to be left out instead of written as null or empty text.
    EXPECT_EQ(json(ScanSet::insuranceColumns()[1]),
              json::parse(R"({"name":"date","title":"진료일","type":"text","description":"YYYY-MM-DD"})"));
    EXPECT_EQ(json(ScanSet::insuranceColumns()[3]),
              json::parse(R"({"name":"claim","title":"청구금액","type":"int"})"));
    EXPECT_EQ(ScanSet::receiptColumns()[0].description,
              "상호. 문서 제목('영수증', '카드 매출 전표')이 아니다");
    EXPECT_EQ(ScanSet::taxInvoiceColumns()[6].name, "total");
    // Built once and shared.
    EXPECT_EQ(&ScanSet::receiptColumns(), &ScanSet::receiptColumns());
}

// The smallest set that fills each list. The same row serves as document and record, and it holds
// three of the six columns, so coding must not demand a value for each column. The slash in the
// name is there for the escaping check.
ScanSet smallSet() {
    ScanSet set;
    set.templateName = "insurance";
    set.columns = ScanSet::insuranceColumns();
    set.keyFields = {"date", "code", "claim", "name"};
    vel::DocRow row;
    row.values = {{"claim", JSONValue(48500)}, {"date", JSONValue("2026-09-03")}, {"name", JSONValue("a/b")}};
    set.pages.push_back({"page-01.jpg", ScanLevel::mild, "1쪽 · 약간 흐림", {row}});
    set.records = {row};
    set.mismatches.push_back({ScanSet::claimKey(row), "amount", "기록 51,500원 · 서류 48,500원"});
    return set;
}

TEST(ScanSetCoding, WritesIntegersAsIntegersAndReadsBack) {
    const std::string text = vel::SampleJSON::dataText(json(smallSet()));
    // An amount has to stay an integer in the text, not become 48500.0.
    EXPECT_NE(text.find("\"claim\": 48500"), std::string::npos) << text;
    // The slash is written as it is, not as \/.
    EXPECT_NE(text.find("\"a/b\""), std::string::npos);
    EXPECT_NE(text.find("\"level\": \"mild\""), std::string::npos);
    // Keys come out in alphabetical order, as nlohmann::json stores them, although smallSet fills
    // in the template first.
    EXPECT_LT(text.find("\"columns\""), text.find("\"template\""));

    quarntest::TempDir folder;
    quarntest::writeFile(folder / "scans.json", text);
    const ScanSet read = ScanSet::load(folder / "scans.json");
    EXPECT_EQ(json(read), json(smallSet()));
    // Comparing the JSON alone would miss a value that the writer leaves out, so pages and
    // mismatches are compared as objects too.
    EXPECT_EQ(read.pages, smallSet().pages);
    EXPECT_EQ(read.mismatches, smallSet().mismatches);
}

TEST(ScanSetCoding, RefusesWhatIsNotAScanSet) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        const char* field;
    };
    // Each change breaks one spot in an otherwise valid set, and the last member is the name the
    // error must contain. An unknown column type is expected under "columns", the list that holds
    // it.
    const Case cases[] = {
        {"a level spelt with a capital", [](json& value) { value["pages"][0]["level"] = "Clean"; }, "level"},
        {"no mismatches", [](json& value) { value.erase("mismatches"); }, "mismatches"},
        {"no template", [](json& value) { value.erase("template"); }, "template"},
        {"keyFields of numbers", [](json& value) { value["keyFields"] = json::array({1}); }, "keyFields"},
        {"a row without values", [](json& value) { value["records"][0].erase("values"); }, "values"},
        {"values that are a list", [](json& value) { value["records"][0]["values"] = json::array(); },
         "values"},
        {"a column of an unknown type", [](json& value) { value["columns"][0]["type"] = "money"; },
         "columns"},
        {"a page without rows", [](json& value) { value["pages"][0].erase("rows"); }, "rows"},
    };
    for (const auto& test : cases) {
        // Starts from a fresh valid set, so the damage of one case doesn't carry over to the next.
        json value = smallSet();
        test.change(value);
        quarntest::TempDir folder;
        quarntest::writeFile(folder / "scans.json", value.dump());
        try {
            ScanSet::load(folder / "scans.json");
            ADD_FAILURE() << test.what;
        } catch (const quarn::QuarnError& error) {
            // The full path has to be in the message, so that a reader can tell which file was
            // refused.
            EXPECT_NE(error.message.find((folder / "scans.json").string()), std::string::npos)
                << error.message;
            EXPECT_NE(error.message.find(test.field), std::string::npos)
                << test.what << ": " << error.message;
        }
    }
    quarntest::TempDir folder;
    // Text cut off in the middle, a missing file and a folder in place of a file must all surface
    // as QuarnError, so callers need not catch the JSON library's own exceptions.
    quarntest::writeFile(folder / "scans.json", "{\"template\": ");
    EXPECT_THROW(ScanSet::load(folder / "scans.json"), quarn::QuarnError);
    EXPECT_THROW(ScanSet::load(folder / "missing.json"), quarn::QuarnError);
    EXPECT_THROW(ScanSet::load(folder.path()), quarn::QuarnError);
}

} // namespace
