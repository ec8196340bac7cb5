/*
 * Loads catalogs from temporary folders written file by file and checks what ends up in the
 * catalog or which message the load fails with. The first tests follow valid data: which files are
 * read, in which order, and how lookups by id answer. Later ones break the JSON text, its shape,
 * the file type, the size or the number of files and compare the message. The folder helper starts
 * out with an empty packages.json, so a test need only add the files it is about.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "CatalogFolder.h"

namespace {

using catalogtest::CatalogFolder;
using catalogtest::json;
using catalogtest::scenarioJSON;

std::vector<std::string> scenarioIDs(const std::vector<vel::Scenario>& scenarios) {
    std::vector<std::string> ids;
    for (const auto& scenario : scenarios)
        ids.push_back(scenario.id);
    return ids;
}

// A braced list of one string becomes a JSON array with one entry, so pains and promises are
// arrays. The scenario ids need not exist; one test relies on that.
json packageJSON(const std::string& id, std::vector<std::string> scenarios) {
    return {{"id", id},         {"title", id},       {"icon", "star"},       {"color", "teal"},
            {"pitch", "한 줄"}, {"pains", {"고민"}}, {"promises", {"약속"}}, {"scenarios", scenarios}};
}

// speakers turns into an object with the key a, which the turn refers to by who; turns has a
// further pair of braces and becomes a list of one object.
json scriptJSON(const std::string& id, const std::string& title) {
    return {{"id", id},
            {"title", title},
            {"layout", "mono"},
            {"speakers", {{"a", {{"name", "직원"}, {"side", "center"}, {"voice", "staff"}}}}},
            {"turns", {{{"who", "a"}, {"text", "안녕하세요"}}}}};
}

// Returns a single object because a corpus file holds one corpus, while the files of scenarios,
// samples, scripts and documents hold lists.
json corpusJSON(const std::string& id) {
    return {{"id", id},
            {"title", id + " 자료"},
            {"docs", {{{"id", "d1"}, {"title", "문서"}, {"kind", "안내"}, {"text", "본문"}}}},
            {"evals", {{{"q", "질문"}, {"expect", {"d1"}}}}}};
}

TEST(CatalogLoad, OnlyPackagesGivesAnEmptyCatalogWithModels) {
    CatalogFolder folder;
    vel::Catalog catalog = folder.load();
    EXPECT_TRUE(catalog.packages.empty());
    EXPECT_TRUE(catalog.scenarios.empty());
    EXPECT_TRUE(catalog.sampleSets.empty());
    EXPECT_TRUE(catalog.scripts.empty());
    EXPECT_TRUE(catalog.corpora.empty());
    EXPECT_TRUE(catalog.documents.empty());
    // The models do not come from the folder, which holds nothing but packages.json.
    EXPECT_FALSE(catalog.models.models.empty());
    EXPECT_FALSE(catalog.models.embed.empty());
    EXPECT_EQ(catalog.root(), folder.path());
    EXPECT_TRUE(catalog.validate().empty());
}

TEST(CatalogLoad, MissingPackagesIsTheFileError) {
    CatalogFolder folder;
    std::filesystem::remove(folder / "packages.json");
    std::string failure = folder.failure();
    // The message comes through as it is, without the prefix that failures inside a file get.
    EXPECT_EQ(failure, (folder / "packages.json").string() + " 파일이 없다");
    EXPECT_NE(failure.rfind("카탈로그 ", 0), 0u);
}

TEST(CatalogLoad, FilesAreReadInNameOrderAndOnlyJSON) {
    CatalogFolder folder;
    // b.json is written before a.json to show that the names decide the order and not the time of
    // writing.
    folder.write("scenarios/b.json", {scenarioJSON("b1", "writing", 2), scenarioJSON("b2", "writing", 2)});
    folder.write("scenarios/a.json", {scenarioJSON("a1", "writing", 2)});
    // Neither this text nor the one in D.JSON is a list of scenarios, so reading either would fail
    // the load. The extension has to be .json in lower case.
    folder.write("scenarios/c.txt", "not even json");
    folder.writeText("scenarios/D.JSON", "not even json");
    folder.write("scenarios/.hidden.json", {scenarioJSON("h", "writing", 2)});
    folder.write("scenarios/sub/z.json", {scenarioJSON("z", "writing", 2)});
    vel::Catalog catalog = folder.load();
    // "." sorts before letters; files in subfolders are not read.
    EXPECT_EQ(scenarioIDs(catalog.scenarios), (std::vector<std::string>{"h", "a1", "b1", "b2"}));
}

TEST(CatalogLoad, EveryFolderIsReadIntoItsPlace) {
    CatalogFolder folder;
    folder.write("packages.json", {packageJSON("p", {"s2", "s1", "missing"}), packageJSON("q", {"s1"})});
    folder.write("scenarios/x.json", {scenarioJSON("s1", "writing", 2), scenarioJSON("s2", "writing", 2)});
    folder.write("samples/a.json",
                 {{{"id", "set"}, {"kind", "dataset"}, {"title", "자료"}, {"generator", "clinic"}}});
    folder.write("content/scripts/a.json", {scriptJSON("call", "a의 통화")});
    folder.write("content/scripts/b.json",
                 {scriptJSON("call", "b의 통화"), scriptJSON("other", "다른 통화")});
    folder.write("content/documents/a.json",
                 {{{"id", "doc"}, {"title", "동의서"}, {"kind", "동의서"}, {"sections", json::array()}}});
    folder.write("content/corpora/manual.json", corpusJSON("manual"));
    // A second file with the id manual. again.json sorts first, so its corpus is kept and the
    // other is dropped without an error, as the count of 1 below shows.
    folder.write("content/corpora/again.json", corpusJSON("manual"));
    vel::Catalog catalog = folder.load();

    ASSERT_EQ(catalog.packages.size(), 2u);
    // The scenarios come in the package's order, not in that of their file, and the unknown id
    // missing is passed over.
    EXPECT_EQ(scenarioIDs(catalog.scenariosIn(catalog.packages[0])), (std::vector<std::string>{"s2", "s1"}));
    vel::VelPackage twice = catalog.packages[1];
    twice.scenarios = {"s1", "s1"};
    EXPECT_EQ(scenarioIDs(catalog.scenariosIn(twice)), (std::vector<std::string>{"s1", "s1"}));
    EXPECT_EQ(catalog.packagesContaining("s1").size(), 2u);
    EXPECT_EQ(catalog.packagesContaining("s2").size(), 1u);
    // Upper and lower case count as different in ids, and an unknown id gives an empty result here
    // instead of an exception.
    EXPECT_TRUE(catalog.packagesContaining("S2").empty());
    EXPECT_EQ(catalog.package("q")->scenarios, std::vector<std::string>{"s1"});
    EXPECT_FALSE(catalog.package("P"));
    EXPECT_EQ(catalog.scenario("s2")->id, "s2");
    EXPECT_FALSE(catalog.scenario("s3"));
    EXPECT_EQ(catalog.sampleSet("set")->generator, "clinic");
    EXPECT_FALSE(catalog.sampleSet("sets"));

    // The first of two with one id wins, also across files.
    EXPECT_EQ(catalog.scripts.size(), 2u);
    EXPECT_EQ(catalog.script("call").title, "a의 통화");
    EXPECT_EQ(catalog.corpora.size(), 1u);
    EXPECT_EQ(catalog.corpus("manual").id, "manual");
    EXPECT_EQ(catalog.document("doc").title, "동의서");
}

TEST(CatalogLoad, ThrowingLookupsNameWhatIsMissing) {
    CatalogFolder folder;
    vel::Catalog catalog = folder.load();
    // Both returns must deduce one type, hence the explicit std::string around found. An exception
    // of another type would pass through and fail the test.
    auto message = [](auto lookup) {
        try {
            lookup();
        } catch (const quarn::QuarnError& error) {
            EXPECT_FALSE(error.isRefusal);
            return error.message;
        }
        return std::string("found");
    };
    // Unlike package(), scenario() and sampleSet(), these three lookups throw for an unknown id.
    EXPECT_EQ(message([&] { catalog.script("call-1"); }), "스크립트 call-1가 카탈로그에 없다");
    EXPECT_EQ(message([&] { catalog.document("d"); }), "문서 d가 카탈로그에 없다");
    EXPECT_EQ(message([&] { catalog.corpus("manual"); }), "코퍼스 manual가 카탈로그에 없다");
}

TEST(CatalogLoad, DecodingFailuresNameTheFileAndPath) {
    struct Case {
        std::string file;
        std::string text;
        std::string failure; // the message, or its beginning when it ends in "— "
    };
    // Valid but for one member. It goes into second place below, so the reported path must begin
    // with [1].
    json second = scenarioJSON("s2", "writing", 2);
    second.erase("subtitle");
    json thirdNote = scenarioJSON("s1", "call", 5);
    thirdNote["steps"][2]["note"] = 7;
    json corpusWithoutID = corpusJSON("c");
    corpusWithoutID.erase("id");
    // A text refused by the parser has no path, so a blank stands where the path would be. The
    // brackets are balanced, 301 open and 301 closed, and are refused for their depth. The text
    // with the NUL needs the explicit length 3, or the string would end after the first bracket.
    const std::vector<Case> cases{
        {"scenarios/a.json", json{scenarioJSON("s1", "writing", 2), second}.dump(),
         "카탈로그 scenarios/a.json를 읽지 못했다: [1].subtitle 없음"},
        {"scenarios/a.json", json::array({thirdNote}).dump(),
         "카탈로그 scenarios/a.json를 읽지 못했다: [0].steps.[2].note 형식이 다름 — "},
        {"content/corpora/b.json", json::array({corpusJSON("c")}).dump(),
         "카탈로그 content/corpora/b.json를 읽지 못했다:  형식이 다름 — 객체여야 한다 (배열이다)"},
        {"content/corpora/b.json", corpusWithoutID.dump(),
         "카탈로그 content/corpora/b.json를 읽지 못했다: .id 없음"},
        {"samples/s.json", "{ not json", "카탈로그 samples/s.json를 읽지 못했다:  — "},
        {"packages.json", "[", "카탈로그 packages.json를 읽지 못했다:  — "},
        {"packages.json", "{}",
         "카탈로그 packages.json를 읽지 못했다:  형식이 다름 — 배열이어야 한다 (객체다)"},
        {"content/scripts/a.json", "[" + std::string(300, '[') + std::string(301, ']'),
         "카탈로그 content/scripts/a.json를 읽지 못했다:  — "},
        {"content/documents/a.json", std::string("[\0]", 3),
         "카탈로그 content/documents/a.json를 읽지 못했다:  — "},
    };
    for (const auto& check : cases) {
        SCOPED_TRACE(check.file + ": " + check.text.substr(0, 60));
        // A fresh folder for each case keeps an earlier broken file from failing the load first.
        CatalogFolder folder;
        folder.writeText(check.file, check.text);
        std::string failure = folder.failure();
        if (check.failure.ends_with("— ")) {
            EXPECT_EQ(failure.rfind(check.failure, 0), 0u) << failure;
            // Something has to follow the dash, whatever its wording.
            EXPECT_GT(failure.size(), check.failure.size());
        } else {
            EXPECT_EQ(failure, check.failure);
        }
    }
}

TEST(CatalogLoad, ScenarioWithoutConfigOrWithAnotherFlowsConfigFailsTheLoad) {
    CatalogFolder folder;
    json scenario = scenarioJSON("s", "rag", 3);
    scenario.erase("config");
    folder.write("scenarios/a.json", {scenario});
    EXPECT_EQ(folder.failure(), "카탈로그 scenarios/a.json를 읽지 못했다: [0].config 값 없음");
    // Replaces the file from before. The configuration fits writing, but flow says rag, and the
    // flow decides how it is decoded.
    folder.write("scenarios/a.json", {scenarioJSON("s", "rag", 3, catalogtest::flowConfig("writing"))});
    EXPECT_EQ(folder.failure(), "카탈로그 scenarios/a.json를 읽지 못했다: [0].config.corpus 없음");
}

TEST(CatalogLoad, OnlyRegularFilesAreRead) {
    {
        // A folder named like a catalog file.
        CatalogFolder folder;
        std::filesystem::create_directories(folder / "scenarios/x.json");
        EXPECT_EQ(folder.failure(), (folder / "scenarios/x.json").string() + "은 일반 파일이 아니다");
    }
    {
        // A FIFO would block a reader that opened it.
        CatalogFolder folder;
        std::filesystem::create_directories(folder / "samples");
        ASSERT_EQ(::mkfifo((folder / "samples/pipe.json").c_str(), 0600), 0);
        EXPECT_EQ(folder.failure(), (folder / "samples/pipe.json").string() + "은 일반 파일이 아니다");
    }
    {
        // A link could reach any file of the machine.
        CatalogFolder folder;
        // The target is a valid empty list, so it is the link that gets refused and not what it
        // leads to.
        folder.write("elsewhere.json", json::array());
        std::filesystem::create_directories(folder / "content/scripts");
        std::filesystem::create_symlink(folder / "elsewhere.json", folder / "content/scripts/a.json");
        EXPECT_EQ(folder.failure(), (folder / "content/scripts/a.json").string() + "은 일반 파일이 아니다");
        // The link in content/scripts is still there, so the message below also shows that
        // packages.json is checked before that folder.
        std::filesystem::remove(folder / "packages.json");
        std::filesystem::create_symlink(folder / "elsewhere.json", folder / "packages.json");
        EXPECT_EQ(folder.failure(), (folder / "packages.json").string() + "은 일반 파일이 아니다");
    }
    {
        // A content folder that is a file holds nothing.
        CatalogFolder folder;
        folder.writeText("scenarios", "[]");
        EXPECT_EQ(folder.failure(), "loaded");
    }
}

TEST(CatalogLoad, SizeAndCountAreCapped) {
    {
        CatalogFolder folder;
        // Blanks between the brackets keep the JSON valid, so the size is the one fault: with the
        // brackets the file is 2 bytes over the cap of one file.
        folder.writeText("content/documents/big.json",
                         "[" + std::string(quarn::FileLimit::catalog, ' ') + "]");
        std::string failure = folder.failure();
        EXPECT_NE(failure.find("big.json 파일이 너무 크다"), std::string::npos) << failure;
    }
    {
        CatalogFolder folder;
        // The bound is inclusive, so one file more than allowed is written: 4,097 against 4,096.
        for (size_t index = 0; index <= vel::Catalog::maxFilesPerFolder; ++index)
            folder.writeText("samples/" + std::to_string(index) + ".json", "[]");
        EXPECT_EQ(folder.failure(), "카탈로그 samples 폴더에 .json 파일이 너무 많다 (최대 4,096개)");
    }
    {
        // Four files at the cap of one file fill the cap of the whole catalog; the next one is refused.
        static_assert(vel::Catalog::maxTotalBytes == 4 * quarn::FileLimit::catalog);
        CatalogFolder folder;
        // With "packages.json" ("[]"), the four large files stay 2 bytes under the cap.
        std::string large = "[" + std::string(quarn::FileLimit::catalog - 3, ' ') + "]";
        // Each file has 1 + (cap - 3) + 1 = cap - 1 bytes, which keeps it under the cap of one
        // file, so that the total is what gets tested.
        for (int index = 0; index < 4; ++index)
            folder.writeText("content/scripts/" + std::to_string(index) + ".json", large);
        // These 3 bytes take the total from 2 under the cap to 1 over it. Files are read in name
        // order, so 4.json is the one refused. Without the 2 bytes of packages.json the total
        // would still fit, so that file has to be counted too.
        folder.writeText("content/scripts/4.json", "[ ]");
        EXPECT_EQ(
            folder.failure(),
            "카탈로그 content/scripts/4.json를 읽지 않았다: 카탈로그 파일이 모두 67,108,864바이트를 넘는다");
    }
}

TEST(CatalogLoad, TheMinimalFixtureLoadsWithoutProblems) {
    vel::Catalog catalog = vel::Catalog::load(catalogtest::minimalFixture());
    EXPECT_EQ(catalog.packages.size(), 1u);
    EXPECT_EQ(catalog.scenarios.size(), 4u);
    EXPECT_EQ(catalog.scripts.size(), 2u);
    EXPECT_EQ(catalog.corpora.size(), 1u);
    EXPECT_EQ(catalog.documents.size(), 1u);
    EXPECT_EQ(catalog.scenariosIn(catalog.packages[0]).size(), 4u);
    // Comparing with an empty list makes a failure print the problems found, which a check of
    // empty() would not.
    EXPECT_EQ(catalog.validate(), std::vector<std::string>{});
}

} // namespace
