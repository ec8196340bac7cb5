/*
 * Checks that building sample sets leaves the data folder in a consistent state and that failures
 * say why. One test calls the factory in process, with DRAVIK_HOME pointing at a temporary folder;
 * the others run the dravikctl tool with variables passed to the child alone. Most checks compare
 * a folder's complete sorted listing, so a stray half-built folder or leftover page fails the test
 * as surely as a missing file. The order of runs matters where one test builds or draws repeatedly
 * into the same folder, since each run has to cope with what the previous one left.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "QuarnSupport/QuarnError.h"
#include "VelCore/Catalog/Catalog.h"
#include "VelCore/Run/AppPaths.h"
#include "VelCore/Samples/SampleFactory.h"
#include "VelCore/Samples/ScanSet.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Runs the tool from the build tree. The map holds the variables a test wants to set for the
// child, and this process's own environment is not changed.
quarntest::ProgramResult dravikctl(const std::vector<std::string>& arguments,
                                   std::map<std::string, std::string> environment = {}) {
    return quarntest::runProgram(fs::path(QUARN_BINARY_DIR) / "tools/dravikctl/dravikctl", arguments,
                                 environment);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no fixed order, so they are sorted before tests compare
    // them with a literal list. Names starting with a dot are included, which is what lets the
    // leftovers tests see hidden folders. A missing folder throws.
    std::sort(names.begin(), names.end());
    return names;
}

// Points DRAVIK_HOME at a temporary folder for the length of one test, because the factory runs
// inside this process and not in a child with its own environment.
class SampleLeftovers : public ::testing::Test {
  protected:
    SampleLeftovers() { ::setenv("DRAVIK_HOME", home.path().c_str(), 1); }
    ~SampleLeftovers() override { ::unsetenv("DRAVIK_HOME"); }

    fs::path samples() const { return home / "samples"; }

    quarntest::TempDir home;
};

// What a crash or a set that left the catalog leaves: its half-built folder, and its last good folder
// moved aside with nothing in its place.
TEST_F(SampleLeftovers, TheFactoryClearsEverySetsLeftoversWhenItStarts) {
    // Three situations are laid out. "old" is half built and has to be deleted. "gone" exists only
    // as a copy moved aside, so that copy has to be moved back. "kept" has both a live folder and
    // an older copy, so the live one stays and the copy is deleted.
    quarntest::writeFile(samples() / ".building:old/weekly.json", "half");
    quarntest::writeFile(samples() / ".replaced:gone/manifest.json", "the last good set");
    quarntest::writeFile(samples() / ".replaced:kept/manifest.json", "older copy");
    quarntest::writeFile(samples() / "kept/manifest.json", "live copy");

    vel::SampleSet set;
    set.id = "data";
    set.kind = vel::SampleSet::Kind::dataset;
    set.title = "데이터";
    set.generator = "weekly";
    // The set being made is "data", which has no leftovers, so the cleaning cannot be limited to
    // the set at hand.
    vel::SampleFactory().make(set, vel::Catalog(home / "catalog"), {});

    // The listing would also show the .building: and .replaced: folders, so equality proves that
    // they are gone as well as that the three sets are there.
    EXPECT_EQ(namesIn(samples()), (std::vector<std::string>{"data", "gone", "kept"}));
    EXPECT_EQ(quarntest::readFile(samples() / "gone/manifest.json"), "the last good set");
    EXPECT_EQ(quarntest::readFile(samples() / "kept/manifest.json"), "live copy");
}

TEST(SampleFonts, WithoutAHangulFontTheSetFailsAndIsNotReady) {
    quarntest::TempDir dir;
    quarntest::writeFile(dir / "catalog/packages.json", "[]");
    // A catalog with a single set of one scan keeps the test quick, and the same catalog serves
    // the successful build at the end.
    quarntest::writeFile(dir / "catalog/samples/sets.json",
                         R"([{"id": "receipts", "kind": "scans", "title": "영수증", "generator": "receipts",)"
                         R"( "params": {"count": 1}}])");
    // Fontconfig that knows only a Latin font.
    quarntest::writeFile(dir / "fonts.conf",
                         "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                         "<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir>"
                         "<cachedir>" +
                             (dir / "font-cache").string() + "</cachedir></fontconfig>\n");
    const std::map<std::string, std::string> latinOnly{{"DRAVIK_HOME", (dir / "home").string()},
                                                       {"FONTCONFIG_FILE", (dir / "fonts.conf").string()}};
    auto built = dravikctl({"samples", "build", "--catalog", (dir / "catalog").string(), "--set", "receipts"},
                           latinOnly);
    EXPECT_NE(built.exitCode, 0);
    EXPECT_NE(built.standardError.find("한글 글꼴이 없어 문서를 그릴 수 없다: Noto Sans CJK KR"),
              std::string::npos)
        << built.standardError;
    EXPECT_FALSE(fs::exists(dir / "home/samples/receipts"));
    // The failed build may or may not have created the samples folder itself. If it did, the
    // folder has to be empty, with no half-built set in it.
    if (fs::exists(dir / "home/samples")) {
        EXPECT_EQ(namesIn(dir / "home/samples"), std::vector<std::string>{});
    }

    auto drawn = dravikctl({"samples", "scans", "receipts", "--label", "x", "--out", (dir / "out").string()},
                           latinOnly);
    EXPECT_NE(drawn.exitCode, 0);
    EXPECT_NE(drawn.standardError.find("한글 글꼴이 없어"), std::string::npos) << drawn.standardError;

    // A PDF is refused the same way instead of being written as empty boxes.
    auto pdf = dravikctl({"render", "pdf-sample", (dir / "sample.pdf").string()}, latinOnly);
    EXPECT_NE(pdf.exitCode, 0);
    EXPECT_NE(pdf.standardError.find("한글 글꼴이 없어 문서를 그릴 수 없다: Noto Sans CJK KR"),
              std::string::npos)
        << pdf.standardError;
    EXPECT_FALSE(fs::exists(dir / "sample.pdf"));

    // With the machine's fonts the same set is drawn and recorded.
    built = dravikctl({"samples", "build", "--catalog", (dir / "catalog").string(), "--set", "receipts"},
                      {{"DRAVIK_HOME", (dir / "home").string()}});
    EXPECT_EQ(built.exitCode, 0) << built.standardError;
    EXPECT_TRUE(fs::exists(dir / "home/samples/receipts/manifest.json"));
}

// A data folder that cannot be one names why, not "already there": a link loop, or a file named by
// DRAVIK_HOME, by XDG_DATA_HOME (DRAVIK_HOME unset) or by HOME (both unset).
TEST(SampleBuild, ADataFolderThatCannotBeOneSaysWhy) {
    struct Case {
        const char* name;
        // The variables that place the data folder in `dir`, after laying it out.
        std::function<std::map<std::string, std::string>(const fs::path& dir)> layOut;
        std::string said;
    };
    // Makes a layout function for one variable. file("HOME") creates an empty file and returns
    // DRAVIK_HOME and XDG_DATA_HOME as empty strings with HOME naming that file;
    // file("DRAVIK_HOME") replaces the empty entry with the path.
    const auto file = [](const char* variable) {
        return [variable](const fs::path& dir) {
            quarntest::writeFile(dir / "afile", "");
            // The variables before it unset: they would place the folder first.
            std::map<std::string, std::string> variables{{"DRAVIK_HOME", ""}, {"XDG_DATA_HOME", ""}};
            variables[variable] = (dir / "afile").string();
            return variables;
        };
    };
    const std::vector<Case> cases{
        {"a link loop",
         [](const fs::path& dir) {
             // A link may be created before its target exists, so it can name itself. Resolving it
             // never reaches a real file or folder.
             fs::create_symlink(dir / "loop", dir / "loop");
             return std::map<std::string, std::string>{{"DRAVIK_HOME", (dir / "loop").string()}};
         },
         "loop: 심볼릭 링크가 너무 많이 이어진다"},
        {"DRAVIK_HOME", file("DRAVIK_HOME"), "afile: 폴더가 아니다"},
        {"XDG_DATA_HOME", file("XDG_DATA_HOME"), "afile: 폴더가 아니다"},
        {"HOME", file("HOME"), "afile: 폴더가 아니다"},
    };
    for (const auto& each : cases) {
        quarntest::TempDir dir;
        const auto built =
            dravikctl({"samples", "build", "--catalog", (fs::path(QUARN_SOURCE_DIR) / "catalog").string(),
                       "--set", "dental-clinic-data"},
                      each.layOut(dir.path()));
        EXPECT_EQ(built.exitCode, 1) << each.name;
        // The message has to hold the full path of the offending entry, directly followed by the
        // reason, so dir is joined to each expected text here.
        EXPECT_NE(built.standardError.find(dir.path().string() + "/" + each.said), std::string::npos)
            << each.name << ": " << built.standardError;
    }
}

TEST(SampleScansOut, AShorterRunRemovesOnlyTheEarlierRunsPages) {
    quarntest::TempDir dir;
    const fs::path out = dir / "out";
    quarntest::writeFile(out / "notes.txt", "mine");
    // Draws into the same folder each time, so a run meets the pages and the scans.json that the
    // run before it wrote.
    auto draw = [&](int count) {
        auto result = dravikctl({"samples", "scans", "receipts", "--label", "L", "--params",
                                 "{\"count\": " + std::to_string(count) + "}", "--out", out.string()});
        EXPECT_EQ(result.exitCode, 0) << result.standardError;
    };
    draw(12);
    // Twelve pages, scans.json and the user's own notes.txt make 14 names.
    EXPECT_EQ(namesIn(out).size(), 14u);
    draw(2);
    // The second run has to remove receipt-03.jpg to receipt-12.jpg, which the earlier list names,
    // and leave notes.txt, which it does not.
    EXPECT_EQ(namesIn(out),
              (std::vector<std::string>{"notes.txt", "receipt-01.jpg", "receipt-02.jpg", "scans.json"}));
    EXPECT_EQ(vel::ScanSet::load(out / "scans.json").pages.size(), 2u);

    // A list naming files outside the folder, or the folder itself, removes none of them.
    quarntest::writeFile(dir / "precious", "keep");
    // Kept as the starting text for each edit, because every draw writes scans.json anew.
    auto list = quarntest::readFile(out / "scans.json");
    for (const std::string& hostile :
         {std::string("../precious"), std::string("."), std::string("notes.txt")}) {
        auto edited = list;
        // "receipt-01.jpg" is 14 characters long, so exactly the first listed page name is
        // swapped. The next draw then reads the edited list as the record of the earlier run's
        // pages.
        edited.replace(edited.find("receipt-01.jpg"), 14, hostile);
        quarntest::writeFile(out / "scans.json", edited);
        draw(2);
        EXPECT_TRUE(fs::exists(dir / "precious")) << hostile;
    }
    // notes.txt was listed as a page by the last edit, so that run removed it; nothing else went.
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"receipt-01.jpg", "receipt-02.jpg", "scans.json"}));
}

} // namespace
