/*
 * Runs the gallery program as a user would and checks that it exits cleanly, writes a readable
 * picture for the listed pieces, and gives one of them its exact size.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "common/RunProgram.h"
#include "common/TempDir.h"

TEST(ComponentsGalleryTest, DrawsEveryComponent) {
    quarntest::TempDir folder;
    const auto gallery = std::filesystem::path(QUARN_BINARY_DIR) / "Dravik" / "dravik-gallery";
    // The offscreen platform needs no display. The scale factor of 1 makes a point one pixel, on
    // which the size check at the end relies: 800 + 2 × 16 = 832 and 300 + 2 × 16 = 332.
    auto result = quarntest::runProgram(gallery, {"--out", (folder / "gallery").string()},
                                        {{"QT_QPA_PLATFORM", "offscreen"}, {"QT_SCALE_FACTOR", "1"}});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    for (const char* piece : {"stream-text", "stream-text-placeholder", "stream-text-streaming",
                              "line-spinner", "transcript-bubbles", "transcript-bubbles-mono",
                              "field-cards-3-columns", "field-cards-no-value", "field-cards-0-columns",
                              "boxed-image-800x300", "boxed-image-300x300", "start-hint", "playback-bar"}) {
        const auto file = folder / "gallery" / (std::string(piece) + ".png");
        // QImage is null for a missing file as well as for one it cannot decode, so one check
        // covers both.
        QImage picture(QString::fromStdString(file.string()));
        EXPECT_FALSE(picture.isNull()) << piece;
    }
    // The page around the picture is 16 points on each side.
    EXPECT_EQ(
        QImage(QString::fromStdString((folder / "gallery" / "boxed-image-800x300.png").string())).size(),
        QSize(832, 332));
}
