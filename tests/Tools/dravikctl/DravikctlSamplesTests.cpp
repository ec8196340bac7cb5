/*
 * Runs the built dravikctl binary's samples commands as child processes and compares their exit
 * codes, their two output streams and the files they leave. Calls go through samplesTool, which
 * hands back the finished process's result; the build and version tests also need a catalog, which
 * CatalogWithData lays out in a temporary folder. The tests share no state: each makes its own
 * folders. Exit code 2 stands for arguments that cannot be used, and 1 for well-formed requests
 * the tool refuses, such as an unknown generator or a value out of range.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

using nlohmann::json;

// Puts the word "samples" before the given arguments, so callers write only what follows it. The
// environment entries go to the child; the tests that build use them to point DRAVIK_HOME at a
// temporary folder.
quarntest::ProgramResult samplesTool(const std::vector<std::string>& arguments,
                                     const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> full{"samples"};
    full.insert(full.end(), arguments.begin(), arguments.end());
    return quarntest::runProgram(
        std::filesystem::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl", full, environment);
}

// The minimal catalog with data sets added.
class CatalogWithData {
  public:
    CatalogWithData() {
        // The target does not exist yet, so the copy makes it; without the recursive option the
        // fixture's subfolders would stay behind.
        std::filesystem::copy(std::filesystem::path(QUARN_SOURCE_DIR) / "tests/fixtures/catalog-min", path(),
                              std::filesystem::copy_options::recursive);
        // The first id holds a slash and a colon, neither of which reaches the folder name. The
        // second set names its generator with a capital C, which no generator answers to, so
        // building it fails.
        quarntest::writeFile(path() / "samples" / "data.json", R"([
            {"id": "clinic/2026:a", "kind": "dataset", "title": "치과 운영", "generator": "clinic"},
            {"id": "broken", "kind": "dataset", "title": "없는 생성기", "generator": "Clinic"}
        ])");
    }
    std::filesystem::path path() const { return dir_.path() / "catalog"; }
    // Not made here: a build has to create it, along with the samples folder inside.
    std::filesystem::path home() const { return dir_.path() / "home"; }

  private:
    // Holds both the catalog and the home, so one object's lifetime covers everything a test
    // writes through this class.
    quarntest::TempDir dir_;
};

// Fixes the exact numbers for given labels. A change to the seeding or to the bounding changes
// these strings, and with them whatever is generated from a label.
TEST(DravikctlSamples, RandPrintsTheSeededDraws) {
    auto bounded = samplesTool({"rand", "--label", "abc", "--below", "10", "-n", "5"});
    EXPECT_EQ(bounded.exitCode, 0) << bounded.standardError;
    EXPECT_EQ(bounded.standardOutput, "0 7 5 8 7\n");
    // Without --below the draw is printed unbounded, as 0x and 16 hexadecimal digits, and without
    // -n there is one draw.
    auto raw = samplesTool({"rand", "--label", ""});
    EXPECT_EQ(raw.standardOutput, "0xC5C5C0F336982D7A\n");
    // In turn: no label, a bound of zero, which leaves no number to draw, and a count that is not
    // a number.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"rand"}, {"rand", "--label", "a", "--below", "0"}, {"rand", "--label", "a", "-n", "x"}}) {
        EXPECT_EQ(samplesTool(bad).exitCode, 2) << bad.back();
    }
}

TEST(DravikctlSamples, DataWritesOneGeneratorsFile) {
    quarntest::TempDir folder;
    // Neither "out" nor "s" exists, so the command has to create both levels.
    const auto out = folder.path() / "out" / "s";
    auto result = samplesTool({"data", "clinic", "--label", "test", "--out", out.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, (out / "clinic.json").string() + "\n");
    EXPECT_EQ(json::parse(quarntest::readFile(out / "clinic.json"))["days"].size(), 395u);

    // The generator's name is matched whole: the name of the file it writes is not accepted in its
    // place.
    auto unknown = samplesTool({"data", "clinic.json", "--label", "test", "--out", out.string()});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.standardError, "dravikctl: 모르는 데이터 생성기: clinic.json\n");
}

TEST(DravikctlSamples, BuildAndVersionWorkOnACatalogsSet) {
    CatalogWithData catalog;
    const std::map<std::string, std::string> environment{{"DRAVIK_HOME", catalog.home().string()}};
    auto version =
        samplesTool({"version", "--catalog", catalog.path().string(), "--set", "clinic/2026:a"}, environment);
    ASSERT_EQ(version.exitCode, 0) << version.standardError;
    // Sixteen characters of version and the newline.
    ASSERT_EQ(version.standardOutput.size(), 17u);

    auto built =
        samplesTool({"build", "--catalog", catalog.path().string(), "--set", "clinic/2026:a"}, environment);
    ASSERT_EQ(built.exitCode, 0) << built.standardError;
    // Progress goes to standard error, with the number padded to three places, which leaves
    // standard output holding just the folder for a script to read.
    EXPECT_EQ(built.standardError, " 10% 데이터 만들기\n100% 완료\n");
    // The slash and the colon of the id each become a hyphen: "clinic/2026:a" gives
    // "clinic-2026-a", one folder and not two nested ones.
    const auto folder = catalog.home() / "samples" / "clinic-2026-a";
    // Appending an empty path adds the trailing separator that the tool prints.
    EXPECT_EQ(built.standardOutput, (folder / "").string() + "\n");
    const auto manifest = json::parse(quarntest::readFile(folder / "manifest.json"));
    EXPECT_EQ(manifest["set"], "clinic/2026:a");
    // The version command foretells what a build records. The manifest's string has no newline, so
    // one is added before comparing.
    EXPECT_EQ(manifest["version"].get<std::string>() + "\n", version.standardOutput);
    EXPECT_TRUE(std::filesystem::exists(folder / "clinic.json"));

    // The first progress line appears before the error, so the generator's name is looked up once
    // the build is under way.
    auto broken =
        samplesTool({"build", "--catalog", catalog.path().string(), "--set", "broken"}, environment);
    EXPECT_EQ(broken.exitCode, 1);
    EXPECT_EQ(broken.standardError, " 10% 데이터 만들기\ndravikctl: 모르는 데이터 생성기: Clinic\n");
    auto missing =
        samplesTool({"version", "--catalog", catalog.path().string(), "--set", "없는세트"}, environment);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.standardError,
              "dravikctl: " + catalog.path().string() + ": 샘플 세트 없는세트가 카탈로그에 없다\n");
}

TEST(DravikctlSamples, ScansDrawsOneSetIntoAFolder) {
    quarntest::TempDir folder;
    const auto out = folder.path() / "out" / "i";
    auto result = samplesTool(
        {"scans", "insurance", "--label", "demo", "--params", R"({"pages":3})", "--out", out.string()});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    // The plain auto copies the array out of the parsed document; a reference would dangle, since
    // that document is a temporary.
    const auto pages = json::parse(quarntest::readFile(out / "scans.json"))["pages"];
    ASSERT_EQ(pages.size(), 3u);
    std::string expected;
    // One line per page, path and title parted by a tab, in the order of scans.json; the path of
    // scans.json itself comes last.
    for (const auto& page : pages)
        expected +=
            (out / page["file"].get<std::string>()).string() + "\t" + page["title"].get<std::string>() + "\n";
    EXPECT_EQ(result.standardOutput, expected + (out / "scans.json").string() + "\n");
    EXPECT_EQ(pages[2]["title"], "3쪽 · 흐림");
    EXPECT_TRUE(std::filesystem::is_regular_file(out / "page-03.jpg"));

    // Broken JSON in --params and a missing generator are both bad arguments. The second word
    // labels a failure: "insurance" or "--label".
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"scans", "insurance", "--label", "demo", "--params", "{pages", "--out", out.string()},
             {"scans", "--label", "demo", "--out", out.string()}}) {
        EXPECT_EQ(samplesTool(bad).exitCode, 2) << bad[1];
    }
    // Here the JSON is sound and only the value is out of range, so the exit code is 1 and not 2.
    auto refused = samplesTool({"scans", "insurance", "--label", "demo", "--params", R"({"pages":-1})",
                                "--out", (folder / "r").string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.standardError, "dravikctl: 스캔 세트의 pages 값은 0부터 25까지여야 한다: -1\n");
    // is_empty throws for a path that does not exist, so this expects the folder to be made before
    // the refusal, with nothing written into it.
    EXPECT_TRUE(std::filesystem::is_empty(folder / "r"));
    auto unknown = samplesTool({"scans", "Receipts", "--label", "demo", "--out", (folder / "u").string()});
    EXPECT_EQ(unknown.standardError, "dravikctl: 모르는 문서 생성기: Receipts\n");
}

TEST(DravikctlSamples, BuildDrawsScanSets) {
    CatalogWithData catalog;
    // A further file next to data.json: sets are found in either one. The broken set is still in
    // the catalog and does not stop this build, which concerns only the set it names.
    quarntest::writeFile(catalog.path() / "samples" / "scans.json", R"([
        {"id": "claims", "kind": "scans", "title": "보험 통보서", "generator": "insurance", "params": {"pages": 1}}
    ])");
    const std::map<std::string, std::string> environment{{"DRAVIK_HOME", catalog.home().string()}};
    auto built = samplesTool({"build", "--catalog", catalog.path().string(), "--set", "claims"}, environment);
    ASSERT_EQ(built.exitCode, 0) << built.standardError;
    EXPECT_EQ(built.standardError, "  5% 문서 그리기\n100% 완료\n");
    const auto manifest =
        json::parse(quarntest::readFile(catalog.home() / "samples" / "claims" / "manifest.json"));
    // Asserted first because the next line indexes the array. The count of one also shows that
    // scans.json, though written to the folder, is not listed as an item.
    ASSERT_EQ(manifest["items"].size(), 1u);
    EXPECT_EQ(manifest["items"][0]["file"], "page-01.jpg");
    EXPECT_TRUE(std::filesystem::is_regular_file(catalog.home() / "samples" / "claims" / "scans.json"));
}

TEST(DravikctlSamples, ScansDrawsTheOtherDocumentSets) {
    struct Case {
        std::string generator;
        std::string params;
        std::vector<std::string> files;
    };
    // The count parameter sets how many numbered files come out; ocrDocs gets an empty object and
    // writes two files with fixed names.
    const Case cases[] = {
        {"taxInvoice", R"({"count":2})", {"invoice-01.jpg", "invoice-02.jpg"}},
        {"receipts",
         R"({"count":4})",
         {"receipt-01.jpg", "receipt-02.jpg", "receipt-03.jpg", "receipt-04.jpg"}},
        {"ocrDocs", "{}", {"quote.jpg", "notice.jpg"}},
    };
    quarntest::TempDir folder;
    for (const auto& test : cases) {
        const auto out = folder.path() / test.generator;
        auto result = samplesTool(
            {"scans", test.generator, "--label", "demo", "--params", test.params, "--out", out.string()});
        ASSERT_EQ(result.exitCode, 0) << test.generator << ": " << result.standardError;
        const auto scans = json::parse(quarntest::readFile(out / "scans.json"));
        std::vector<std::string> files;
        for (const auto& page : scans["pages"]) {
            files.push_back(page["file"].get<std::string>());
            EXPECT_NE(result.standardOutput.find((out / files.back()).string() + "\t"), std::string::npos);
            EXPECT_TRUE(std::filesystem::is_regular_file(out / files.back()));
        }
        // Comparing whole vectors checks the number and the order of the pages as well as their
        // names.
        EXPECT_EQ(files, test.files) << test.generator;
    }
    // One above the largest count allowed.
    auto refused = samplesTool({"scans", "receipts", "--label", "demo", "--params", R"({"count":100})",
                                "--out", (folder / "r").string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.standardError, "dravikctl: 스캔 세트의 count 값은 0부터 99까지여야 한다: 100\n");
}

TEST(DravikctlSamples, AnswersHelp) {
    auto help = samplesTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.standardOutput.find("samples rand --label L"), std::string::npos);
}

} // namespace
