// The poster's layout (sizes, baselines, centring, shrinking) and its picture, against goldens kept beside
// this file. POSTER_GOLDENS=write rewrites them (then look at the PNGs it leaves in the build folder).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QuarnAI/Image/ImageHelpers.h"
#include "VelCore/Drawing/PosterRenderer.h"
#include "common/SourcePaths.h"

namespace {

namespace fs = std::filesystem;
namespace poster = vel::PosterRenderer;
using Copy = vel::ImageGenConfig::Poster;

// The advance is 1.25 times the chosen size, as in 92 to 115 or 18 to 22.5, and the room for a
// line is 984. Each kind has its own starting size and floor.
TEST(PosterFit, ShrinksTwoPointsAtATimeDownToTheFloor) {
    struct Case {
        const poster::LineKind* kind;
        double perPoint; // width of the line per point of size
        double size;
        double advance;
    } cases[] = {
        {&poster::headline, 10.0, 92, 115}, // fits at once
        {&poster::headline, 11.0, 88, 110}, // 1012 and 990 too wide, 968 fits
        {&poster::headline, 100.0, 40, 50}, // never fits: the smallest size
        {&poster::subline, 100.0, 18, 22.5},   {&poster::footer, 100.0, 14, 17.5},
        {&poster::footer, 984.0 / 32, 32, 40}, // exactly the room fits
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.kind->name) + " " + std::to_string(each.perPoint));
        const auto fitted = poster::fit([&](double size) { return size * each.perPoint; }, *each.kind);
        // Exact comparison works because sizes move in whole steps of two and the width is the
        // same product as in the measuring function; 32 × 30.75 is exactly 984.
        EXPECT_EQ(fitted.size, each.size);
        EXPECT_EQ(fitted.advance, each.advance);
        EXPECT_EQ(fitted.width, each.size * each.perPoint);
    }
}

TEST(PosterLines, BackslashNBreaksAndEmptyLinesGo) {
    EXPECT_EQ(poster::lines("봄\n딸기"), (std::vector<std::string>{"봄", "딸기"}));
    // Here the text holds a backslash and the letter n as two characters, which must break the
    // line like a real newline.
    EXPECT_EQ(poster::lines("봄\\n딸기"), (std::vector<std::string>{"봄", "딸기"}));
    // The carriage return goes and U+2028 breaks a line too, but the blanks around the first word
    // stay.
    EXPECT_EQ(poster::lines("\n\n 봄 \r\n\u2028라떼\n"), (std::vector<std::string>{" 봄 ", "라떼"}));
    EXPECT_TRUE(poster::lines("").empty());
}

TEST(PosterLayout, BaselinesCountTheLinesOfBothBlocks) {
    // Two headline lines, no subline: the first baseline still counts one subline line, no 6-pixel gap.
    auto placed = poster::layout(Copy{"봄\n딸기", "", "카페 온도"});
    ASSERT_EQ(placed.size(), 3u);
    // Baselines count upward from the bottom edge, so the first line has the larger value: 115 +
    // 55 + 240 = 410, and the second lies one headline advance lower at 295.
    EXPECT_EQ(placed[0].baseline, 115 + 55 + 240);
    EXPECT_EQ(placed[1].baseline, 55 + 240);
    EXPECT_EQ(placed[1].kind, "headline");
    EXPECT_EQ(placed[2].kind, "footer");
    EXPECT_EQ(placed[2].baseline, 110);
    for (const auto& line : placed) {
        SCOPED_TRACE(line.text);
        // Each line is centred by its own measured width on the 1080-pixel poster.
        EXPECT_DOUBLE_EQ(line.x, (1080 - line.width) / 2);
        EXPECT_GT(line.width, 0);
    }

    // A subline follows the headline 6 pixels lower; two footer lines run downward from 110.
    placed = poster::layout(Copy{"봄 라떼", "새로 나왔어요\n5월 한정", "카페 온도\n서울 마포구"});
    // The expected numbers hold only while these texts fit at their starting sizes; a longer text
    // would shrink and bring a smaller advance with it.
    ASSERT_EQ(placed.size(), 5u);
    EXPECT_EQ(placed[0].baseline, 2 * 55 + 240);
    // 2 × 55 + 240 = 350 for the headline, then 350 − 115 − 6 = 229 and 229 − 55 = 174 for the two
    // sublines.
    EXPECT_EQ(placed[1].baseline, 2 * 55 + 240 - 115 - 6);
    EXPECT_EQ(placed[2].baseline, 2 * 55 + 240 - 115 - 6 - 55);
    EXPECT_EQ(placed[3].baseline, 110);
    // One footer advance below the first line: 110 − 40 = 70.
    EXPECT_EQ(placed[4].baseline, 70);
}

TEST(PosterLayout, AHeadlineTooWideAtTheSmallestSizeOverflowsCentred) {
    const std::string wide(60, 'W');
    const auto placed = poster::layout(Copy{"딸기 라떼가 새로 나왔어요 " + wide, "", ""});
    // Lines are not wrapped, so the long text stays a single line despite its blanks.
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].size, 40);
    EXPECT_GT(placed[0].width, poster::lineRoom);
    EXPECT_LT(placed[0].x, 0);
    EXPECT_DOUBLE_EQ(placed[0].x, (1080 - placed[0].width) / 2);
    // Drawing has to cope with a line that starts left of the picture, and a 64 × 64 source still
    // gives a poster of full size.
    const auto drawn = poster::render(*quarn::Image::filled(64, 64), Copy{"x" + wide + wide, "", ""});
    EXPECT_EQ(drawn.image.width, 1080);
}

TEST(PosterLayout, MeasuredWidthsShrinkWithTheSize) {
    const double at92 = poster::lineWidth("가을엔 밤 라테", 92, true);
    const double at46 = poster::lineWidth("가을엔 밤 라테", 46, true);
    // Width grows in step with size, so half the size gives half the width, with one pixel allowed
    // for rounding.
    EXPECT_NEAR(at46 * 2, at92, 1.0);
    // Hangul is one em wide in every weight; Latin letters show the heavy face.
    EXPECT_GT(poster::lineWidth("Latte 2025", 92, true), poster::lineWidth("Latte 2025", 92, false) + 5);
}

// A picture with structure: quarters of colour and a diagonal band, so cropping and scaling show.
quarn::Image fixedPicture(int width, int height) {
    quarn::Image picture = *quarn::Image::filled(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = picture.pixel(x, y);
            const bool right = x >= width / 2;
            const bool lower = y >= height / 2;
            // Red changes from left to right, green from top to bottom and blue along the
            // diagonal, so a shift in either direction changes some cells.
            pixel[0] = right ? 220 : 40;
            pixel[1] = lower ? 180 : 90;
            pixel[2] = std::abs(x - y) < 60 ? 255 : 60;
            pixel[3] = 255;
        }
    }
    return picture;
}

// Mean brightness of a 12 × 15 grid of cells: a hash that survives small rasterising differences.
std::vector<int> cellHash(const quarn::Image& image) {
    std::vector<int> cells;
    const int columns = 12;
    // On a 1080 × 1350 poster this makes square cells of 90 × 90 pixels, listed row by row: cell
    // 37 is row 3, column 1.
    const int rows = 15;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            double sum = 0;
            int count = 0;
            // Multiplying before dividing makes neighbouring cells meet without gaps even if the
            // size does not divide evenly. Taking every second pixel both ways leaves 45 × 45
            // samples in a 90 × 90 cell.
            for (int y = row * image.height / rows; y < (row + 1) * image.height / rows; y += 2) {
                for (int x = column * image.width / columns; x < (column + 1) * image.width / columns;
                     x += 2) {
                    const uint8_t* pixel = image.pixel(x, y);
                    // The three weights add up to 1, so the mean stays within 0–255.
                    sum += 0.299 * pixel[0] + 0.587 * pixel[1] + 0.114 * pixel[2];
                    ++count;
                }
            }
            cells.push_back(static_cast<int>(std::lround(sum / count)));
        }
    }
    return cells;
}

// A file that cannot be opened gives empty text, so a missing golden fails the comparison.
std::string readGolden(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The parameter is the width and height of the source picture, which also name the golden files.
class PosterGolden : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(PosterGolden, LayoutExactlyAndPictureWithinTolerance) {
    const auto [width, height] = GetParam();
    const Copy copy{"가을엔 밤 라테", "직접 구운 밤으로 만든\n시즌 한정 라테", "카페 온도 · 11월 30일까지"};
    const auto drawn = poster::render(fixedPicture(width, height), copy);
    ASSERT_EQ(drawn.image.width, 1080);
    ASSERT_EQ(drawn.image.height, 1350);

    const std::string name = "poster-" + std::to_string(width) + "x" + std::to_string(height);
    const fs::path folder = fs::path(quarntest::sourceDir()) / "tests/VelCore/Drawing/poster";
    const std::string layout = poster::layoutText(drawn.lines);
    const auto hash = cellHash(drawn.image);
    std::string hashText;
    for (int value : hash)
        hashText += std::to_string(value) + "\n";
    // Writing does not end the test: the checks below read the new files back and so pass. Only a
    // run without the variable compares against earlier goldens.
    if (const char* mode = std::getenv("POSTER_GOLDENS"); mode && std::string(mode) == "write") {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is read below.
        std::ofstream(folder / (name + ".layout")) << layout;
        std::ofstream(folder / (name + ".hash")) << hashText;
        quarn::OCREngine::writePNG(drawn.image, fs::current_path() / (name + ".png"));
    }
    EXPECT_EQ(layout, readGolden(folder / (name + ".layout")));
    std::istringstream golden(readGolden(folder / (name + ".hash")));
    std::vector<int> expected;
    for (int value = 0; golden >> value;)
        expected.push_back(value);
    // The sizes must agree before the loop indexes both lists; a missing or cut-off golden stops
    // here.
    ASSERT_EQ(expected.size(), hash.size());
    for (size_t index = 0; index < hash.size(); ++index)
        EXPECT_NEAR(hash[index], expected[index], 4) << "cell " << index;
}

// Neither source has the poster's 4:5 shape, so both must be cropped. Another pair needs its
// goldens written first.
INSTANTIATE_TEST_SUITE_P(Pictures, PosterGolden,
                         ::testing::Values(std::make_pair(1024, 1024), std::make_pair(1024, 768)));

} // namespace
