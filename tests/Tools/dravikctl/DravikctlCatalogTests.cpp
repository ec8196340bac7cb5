/*
 * Runs the built dravikctl as a child process and compares its exit status, standard output and
 * standard error, first for the catalog check and list commands, then for help and wrong usage. A
 * test reads the fixture catalog in place or, when it needs a broken one, edits a CatalogCopy and
 * passes that folder to the program. Status 1 means a catalog that loaded but has problems, and 2
 * means one that could not be loaded or a command line that was not understood.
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

std::filesystem::path dravikctlPath() {
    return std::filesystem::path(QUARN_BINARY_DIR) / "tools" / "dravikctl" / "dravikctl";
}

quarntest::ProgramResult dravikctl(const std::vector<std::string>& arguments) {
    return quarntest::runProgram(dravikctlPath(), arguments);
}

// This folder lies in the source tree and is shared, so a test that changes files must work on a
// CatalogCopy.
std::string minimalCatalog() {
    return (std::filesystem::path(QUARN_SOURCE_DIR) / "tests/fixtures/catalog-min").string();
}

// A copy of the minimal catalog to break.
class CatalogCopy {
  public:
    CatalogCopy() {
        // Without the recursive option the files in subfolders such as scenarios and
        // content/corpora would be left out of the copy.
        std::filesystem::copy(minimalCatalog(), dir_.path() / "catalog",
                              std::filesystem::copy_options::recursive);
    }
    std::filesystem::path path() const { return dir_.path() / "catalog"; }
    std::filesystem::path operator/(const std::string& relative) const { return path() / relative; }

  private:
    quarntest::TempDir dir_;
};

TEST(DravikctlCatalog, TheMinimalCatalogChecksClean) {
    auto result = dravikctl({"catalog", "check", minimalCatalog()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    EXPECT_EQ(result.standardOutput, "");
    // The summary (1 package, 4 scenarios, 0 problems) goes to standard error, which leaves
    // standard output to the problem lines alone.
    EXPECT_EQ(result.standardError, "패키지 1개, 시나리오 4개, 문제 0개\n");
}

TEST(DravikctlCatalog, ProblemsArePrintedOnePerLine) {
    CatalogCopy catalog;
    json packages = json::parse(quarntest::readFile(catalog / "packages.json"));
    // Two separate faults: the package now names a scenario that does not exist, and below a
    // scenario loses its corpus file. The exact comparison also fixes their order, package problem
    // first.
    packages[0]["scenarios"].push_back("clinic-gone");
    quarntest::writeFile(catalog / "packages.json", packages.dump());
    std::filesystem::remove(catalog / "content/corpora/clinic-manual.json");

    auto result = dravikctl({"catalog", "check", catalog.path().string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "패키지 clinic가 없는 시나리오 clinic-gone를 가리킨다\n"
                                     "시나리오 clinic-manual의 코퍼스 clinic-manual가 없다\n");
}

TEST(DravikctlCatalog, ACatalogThatDoesNotLoadExitsWithTwo) {
    CatalogCopy catalog;
    // Valid JSON whose entry 0 has no title, so loading itself fails, and the message gives the
    // place as [0].title.
    quarntest::writeFile(catalog / "scenarios/clinic.json", "[{\"id\": \"x\"}]");
    auto result = dravikctl({"catalog", "check", catalog.path().string()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError,
              "dravikctl: 카탈로그 scenarios/clinic.json를 읽지 못했다: [0].title 없음\n");

    // The scenario file is still broken here, so the expected text also shows that a missing
    // packages.json is reported ahead of it.
    std::filesystem::remove(catalog / "packages.json");
    result = dravikctl({"catalog", "check", catalog.path().string()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.standardError, "dravikctl: " + (catalog / "packages.json").string() + " 파일이 없다\n");
}

TEST(DravikctlCatalog, ListShowsPackagesWithTheirScenarios) {
    auto result = dravikctl({"catalog", "list", minimalCatalog()});
    EXPECT_EQ(result.exitCode, 0) << result.standardError;
    // One string spans both lines, so the scenario must come directly under its package.
    EXPECT_NE(
        result.standardOutput.find("package clinic\t치과\n  clinic-call\tcall\t5 steps\t예약 전화 받기\n"),
        std::string::npos)
        << result.standardOutput;
    EXPECT_NE(result.standardOutput.find("corpus clinic-manual\t2 docs\t진료 안내서\n"), std::string::npos);
}

TEST(Dravikctl, HelpAndUsage) {
    auto help = dravikctl({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.standardOutput.find("dravikctl catalog check DIR"), std::string::npos);
    EXPECT_EQ(dravikctl({}).exitCode, 2);

    auto usage = dravikctl({"catalog", "check", "--help"});
    EXPECT_EQ(usage.exitCode, 0);
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(usage.standardOutput.rfind("usage: dravikctl catalog check DIR", 0), 0u);

    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::string usageLine =
        "dravikctl: usage: catalog check DIR | catalog list DIR | catalog keygen --key K | publish --src DIR "
        "--version V --min-app N --track T --key K --out DIST | install --dist DIST [--track T] [--data DIR] "
        "[--trust PUB] | open [--data DIR] [--trust PUB] | serve --dist DIST --port P | sync --server URL "
        "--track T [--data DIR] [--trust PUB]\n";
    // After a known first word, a missing or unknown subcommand or an extra argument gets the
    // whole usage line; an unknown first word is named instead.
    const std::vector<Case> cases{
        {{"catalog"}, usageLine},
        {{"catalog", "fix", "x"}, usageLine},
        {{"catalog", "check", "a", "b"}, usageLine},
        {{"nonsense"}, "dravikctl: unknown command 'nonsense' (see dravikctl --help)\n"},
    };
    for (const auto& check : cases) {
        auto result = dravikctl(check.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.standardError, check.error);
    }
}

} // namespace
