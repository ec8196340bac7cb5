/*
 * Checks that windows are saved as PNG files, directly and on a timer, and that the gallery
 * program writes its pictures. The direct test calls snapshotWindows on live labels; the timed
 * ones pass arguments to LaunchAutomation::start and advance a manual queue, so no real time
 * passes. The gallery runs as a separate process and is judged by its exit code, output and files.
 * Each test writes into a temporary folder of its own.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "AppTestSupport.h"
#include "Dravik/UI/Shell/LaunchAutomation.h"
#include "QuarnSupport/KeyValueStore.h"
#include "QuarnSupport/MainQueue.h"
#include "common/RunProgram.h"
#include "common/TempDir.h"

namespace {

class SnapshotTest : public ::testing::Test {
  protected:
    void SetUp() override { apptest::application(); }
};

// Directory iteration has no defined order, so the names are sorted before being compared. A
// folder that doesn't exist makes the iterator throw, so callers must expect it to be there.
std::vector<std::string> pngNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(SnapshotTest, VisibleWindowsAreWrittenByTitle) {
    quarntest::TempDir folder;
    QLabel titled("발표");
    titled.setWindowTitle("진료/예약");
    titled.show();
    QLabel untitled("제목 없음");
    untitled.show();
    // Never shown, so it must not be counted among the two written pictures despite having a
    // title.
    QLabel hidden("숨김");
    hidden.setWindowTitle("hidden");
    // Neither level exists yet, so the snapshot code has to create the parent folder too.
    auto target = folder / "new" / "shots";
    int written = dravik::LaunchAutomation::snapshotWindows("008s", target);
    EXPECT_EQ(written, 2);
    auto names = pngNames(target);
    ASSERT_EQ(names.size(), 2u);
    // The untitled window sorts first because "w" is a lower byte than the first UTF-8 byte of the
    // Hangul title.
    EXPECT_EQ(names[0], "008s window-" + std::to_string(static_cast<long long>(untitled.winId())) + ".png");
    EXPECT_EQ(names[1], "008s 진료·예약.png");
    QImage picture(QString::fromStdString((target / names[1]).string()));
    EXPECT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), titled.size());
}

TEST_F(SnapshotTest, TimedPicturesOnTheQueueClock) {
    quarntest::TempDir folder;
    QLabel window("화면");
    window.setWindowTitle("main");
    window.show();
    dravik::UserDefaults defaults({"-snapshot", (folder / "out").string(), "-snapshotAt", "3, 12.4,3"},
                                  quarn::KeyValueStore::inMemory());
    quarn::ManualMainQueue queue;
    dravik::LaunchAutomation::start(defaults, queue, [] {});
    queue.advance(2.9);
    // The output folder appears with the first picture, not when the automation starts.
    EXPECT_FALSE(std::filesystem::exists(folder / "out"));
    queue.advance(0.1);
    EXPECT_EQ(pngNames(folder / "out"), std::vector<std::string>{"003s main.png"});
    queue.advance(10);
    // The clock now stands at 13, past 12.4. The repeated 3 leaves no additional file, as its name
    // would be the same "003s main.png".
    EXPECT_EQ(pngNames(folder / "out"), (std::vector<std::string>{"003s main.png", "012s main.png"}));
}

TEST_F(SnapshotTest, NoFolderNoPictures) {
    quarntest::TempDir folder;
    QLabel window("화면");
    window.show();
    dravik::UserDefaults defaults({"-snapshotAt", "1"}, quarn::KeyValueStore::inMemory());
    quarn::ManualMainQueue queue;
    dravik::LaunchAutomation::start(defaults, queue, [] {});
    // A time without a folder schedules nothing at all, rather than timers that would run without
    // writing.
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(GalleryTest, WritesEveryPieceAsPNG) {
    quarntest::TempDir folder;
    auto gallery = std::filesystem::path(QUARN_BINARY_DIR) / "Dravik" / "dravik-gallery";
    ASSERT_TRUE(std::filesystem::exists(gallery));
    // The offscreen platform lets the child run without a display, and the fixed scale keeps its
    // pictures independent of the environment.
    auto result = quarntest::runProgram(gallery, {"--out", (folder / "gallery").string()},
                                        {{"QT_QPA_PLATFORM", "offscreen"}, {"QT_SCALE_FACTOR", "1"}});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    auto names = pngNames(folder / "gallery");
    for (const char* piece :
         {"pill.png", "readiness-chip.png", "card-narrow-content.png", "section-title.png",
          "symbol-label.png", "unavailable-view.png", "spinner.png", "adaptive-grid-613.png",
          "adaptive-grid-614.png", "flow-layout-210.png", "symbols-flows.png", "symbols-engines.png",
          "tint-colors.png", "text-styles.png", "app-icon.png"})
        EXPECT_NE(std::find(names.begin(), names.end(), piece), names.end()) << piece;

    auto help = quarntest::runProgram(gallery, {"--help"}, {{"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.standardOutput.find("--out"), std::string::npos);
    auto missing = quarntest::runProgram(gallery, {}, {{"QT_QPA_PLATFORM", "offscreen"}});
    // Leaving out the folder is a usage error: exit code 2 with the option named on standard
    // error, whereas help goes to standard output with 0.
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.standardError.find("--out"), std::string::npos);
}
