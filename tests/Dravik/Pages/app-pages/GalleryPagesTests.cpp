/*
 * Runs the gallery program as a separate process and checks that it exits with 0, writes a PNG for
 * each listed piece and draws one sheet at the expected width.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "common/RunProgram.h"
#include "common/TempDir.h"

TEST(GalleryPages, DrawsTheCardsTheSheetsAndTheMachineCards) {
    quarntest::TempDir folder;
    auto gallery = std::filesystem::path(QUARN_BINARY_DIR) / "Dravik" / "dravik-gallery";
    // The offscreen platform needs no display, and scale factor 1 keeps the pixel width below
    // independent of the machine's settings.
    auto result = quarntest::runProgram(gallery, {"--out", (folder / "gallery").string()},
                                        {{"QT_QPA_PLATFORM", "offscreen"}, {"QT_SCALE_FACTOR", "1"}});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    for (const char* piece :
         {"home-package-cards", "scenario-cards", "scenario-sheet-needs", "scenario-sheet-ready",
          "scenario-sheet-no-session", "mac-card-on-device", "mac-card-no-gpu-count"}) {
        auto file = folder / "gallery" / (std::string(piece) + ".png");
        EXPECT_TRUE(std::filesystem::exists(file)) << piece;
    }
    // An image that fails to load has width 0, so this also catches an unreadable file.
    QImage sheet(QString::fromStdString((folder / "gallery" / "scenario-sheet-needs.png").string()));
    EXPECT_EQ(sheet.width(), 760);
}
