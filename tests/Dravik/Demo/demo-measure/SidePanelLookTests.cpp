/*
 * Checks the figures and decisions behind the side panel without building a widget: memory and
 * swap lines, names of loaded models, and whether an output file is opened or only revealed. Most
 * tests are tables, with one row per boundary or special case. The file test works on real files
 * and links in a temporary folder, since the answer depends on what is on disk. The last test
 * covers how the chosen grouping is stored and read back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Dravik/Model/Demo/MeasureGrouping.h"
#include "Dravik/Model/Demo/SidePanelLook.h"
#include "Dravik/Model/App/UserDefaults.h"
#include "QuarnAI/Catalog/ModelCatalog.h"
#include "common/TempDir.h"

namespace look = dravik::SidePanelLook;
namespace fs = std::filesystem;

namespace {

// The shift is done in 64 bits because the multiples used below, such as 64 * gib = 2^36, do not
// fit in 32.
constexpr int64_t gib = int64_t{1} << 30;

// An empty physical size means that the total is unknown, and an empty line means that no text is
// shown at all.
struct MemoryCase {
    std::optional<int64_t> physical;
    int64_t used;
    std::optional<std::string> line;
    double fraction;
};

} // namespace

TEST(SidePanelLook, UsedMemoryAndItsBar) {
    // Whole gibibytes are shown, so 23.4 reads 23 and 16.5 reads 17, while the bar uses the exact
    // ratio. It stops at 1.0 when 20 of 16 are used, and a total of 0 gives a full bar and not a
    // division by zero. Without a total there is no line and the bar is 0.
    const MemoryCase cases[] = {
        {64 * gib, static_cast<int64_t>(23.4 * gib), "사용 중 23 GB / 64 GB", 23.4 / 64},
        // Halves of the total go away from zero.
        {static_cast<int64_t>(16.5 * gib), 8 * gib, "사용 중 8 GB / 17 GB", 8 / 16.5},
        {16 * gib, 8 * gib, "사용 중 8 GB / 16 GB", 0.5},
        {16 * gib, 20 * gib, "사용 중 20 GB / 16 GB", 1.0},
        {0, 2 * gib, "사용 중 2 GB / 0 GB", 1.0},
        {std::nullopt, 2 * gib, std::nullopt, 0},
    };
    for (const auto& item : cases) {
        look::MemoryFigures figures;
        figures.physicalBytes = item.physical;
        figures.used = item.used;
        const auto memory = look::memory(figures);
        EXPECT_EQ(memory.usedLine, item.line);
        // The cast drops part of a byte from 23.4 * gib, so the fraction can differ slightly from
        // 23.4 / 64.
        EXPECT_NEAR(memory.usedFraction, item.fraction, 1e-9);
    }
}

TEST(SidePanelLook, SwapWarnsFromTwoGibibytesOn) {
    // The first two rows are one byte apart at 2^31. Both read "2.0 GB", but only the second
    // warns, so the decision rests on the bytes and not on the rounded text.
    const struct {
        int64_t swap;
        std::string line;
        bool warning;
    } cases[] = {
        {2'147'483'647, "스왑 2.0 GB", false},
        {2'147'483'648, "⚠ 스왑 2.0 GB", true},
        {0, "스왑 0.0 GB", false},
        {5 * gib + gib / 2, "⚠ 스왑 5.5 GB", true},
    };
    for (const auto& item : cases) {
        look::MemoryFigures figures;
        figures.swap = item.swap;
        const auto memory = look::memory(figures);
        EXPECT_EQ(memory.swapLine, item.line);
        EXPECT_EQ(memory.swapWarning, item.warning);
    }
}

TEST(SidePanelLook, LoadedModelsByCatalogTitleOrServerName) {
    quarn::ModelCatalog catalog;
    // Model sizes are shown in billions of bytes, unlike the memory line: 6'400'000'000 reads 6.4
    // GB, where gibibytes would give about 6.0.
    catalog.models.push_back(quarn::ModelInfo::ollama("qwen3.5:9b", "Qwen3.5 9B", "qwen", 6'400'000'000,
                                                      "Apache-2.0", std::nullopt, false, false, false));
    look::MemoryFigures figures;
    // The second model is not in the catalog, so it keeps the server's name. Its size of 12 has no
    // decimal, while 6.4 keeps one.
    figures.loaded = {{"qwen3.5:9b", 6'400'000'000}, {"mystery:1b", 12'000'000'000}};
    figures.models = &catalog;
    EXPECT_EQ(look::memory(figures).loadedLines,
              (std::vector<std::string>{"Qwen3.5 9B: 6.4 GB", "mystery:1b: 12 GB"}));
    // Without a session the server's names stand.
    figures.models = nullptr;
    EXPECT_EQ(look::memory(figures).loadedLines,
              (std::vector<std::string>{"qwen3.5:9b: 6.4 GB", "mystery:1b: 12 GB"}));
    figures.loaded.clear();
    EXPECT_TRUE(look::memory(figures).loadedLines.empty());
}

TEST(SidePanelLook, OnlyPlainSavedFilesInsideTheRunFolderOpen) {
    quarntest::TempDir temp;
    // The run folder lies two levels below the temporary one, so going up twice from it reaches
    // outside.md.
    const fs::path folder = temp / "outputs" / "20260101-090000";
    fs::create_directories(folder / "pages");
    auto write = [](const fs::path& file) { std::ofstream(file) << "x"; };
    write(folder / "report.md");
    // The capital extension checks that the case of the letters does not matter.
    write(folder / "pages" / "scan.PNG");
    write(folder / "x.desktop");
    write(folder / "run.sh");
    write(temp / "outside.md");
    // The link has a name that would open, but its target lies outside the run folder.
    fs::create_symlink(temp / "outside.md", folder / "link.md");
    // Through this link a path can begin with the run folder and still end outside it.
    fs::create_directory_symlink(temp.path(), folder / "up");

    // Only the first two rows open. The others are a link leading out, a path through a linked
    // folder, two file types that are not opened, a path that climbs out with "..", a missing file
    // and a folder.
    const struct {
        fs::path file;
        look::OutputAction action;
    } cases[] = {
        {folder / "report.md", look::OutputAction::open},
        {folder / "pages" / "scan.PNG", look::OutputAction::open},
        {folder / "link.md", look::OutputAction::reveal},
        {folder / "up" / "outside.md", look::OutputAction::reveal},
        {folder / "x.desktop", look::OutputAction::reveal},
        {folder / "run.sh", look::OutputAction::reveal},
        {folder / ".." / ".." / "outside.md", look::OutputAction::reveal},
        {folder / "gone.md", look::OutputAction::reveal},
        {folder / "pages", look::OutputAction::reveal},
    };
    for (const auto& item : cases)
        EXPECT_EQ(look::outputAction(item.file, folder), item.action) << item.file;
    // Before the run has a folder nothing opens.
    EXPECT_EQ(look::outputAction(folder / "report.md", std::nullopt), look::OutputAction::reveal);
}

TEST(MeasureGroupingSetting, ReadsTheRawValueAndStepForAnythingElse) {
    dravik::UserDefaults defaults({}, quarn::KeyValueStore::inMemory());
    EXPECT_EQ(dravik::MeasureGrouping::read(defaults), vel::CallGrouping::step);
    defaults.set("measureGrouping", "foo");
    EXPECT_EQ(dravik::MeasureGrouping::read(defaults), vel::CallGrouping::step);
    // A stored value of another type also reads as the step grouping.
    defaults.set("measureGrouping", 3);
    EXPECT_EQ(dravik::MeasureGrouping::read(defaults), vel::CallGrouping::step);
    // Counting starts after the earlier sets, so only the write below is heard, once and by the
    // time it returns.
    int heard = 0;
    auto subscription = defaults.observe("measureGrouping", [&] { ++heard; });
    dravik::MeasureGrouping::write(defaults, vel::CallGrouping::stepEngine);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(defaults.string("measureGrouping"), "stepEngine");
    EXPECT_EQ(dravik::MeasureGrouping::read(defaults), vel::CallGrouping::stepEngine);
}
