/*
 * Checks how OCREngine crops, scales, encodes, writes and loads pictures, and that ImageCodec's
 * PNG form loses nothing. The crop tests use a picture whose colours encode each pixel's position,
 * so they can tell which source pixels came out and not just how many. Crop, scale and jpegData
 * report a refusal as an empty result, while the file functions throw, and the tests compare the
 * error texts. File tests work in a temporary folder of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "QuarnAI/Image/ImageCodec.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

using namespace quarn;

namespace {

// Every pixel tells where it is: red and green hold x and y (mod 256), blue the high bits of both.
Image coordinateImage(int width, int height) {
    // Width is widened to size_t before the multiplication, so the byte count isn't computed in
    // int.
    Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = image.pixel(x, y);
            pixel[0] = static_cast<uint8_t>(x);
            pixel[1] = static_cast<uint8_t>(y);
            // Blue keeps bits 8 to 11 of x in its low half and those of y in its high half, so
            // positions below 4096 stay distinct. For (900, 420) red is 132, green is 164 and blue
            // is 3 | (1 << 4) = 0x13.
            pixel[2] = static_cast<uint8_t>((x >> 8) | ((y >> 8) << 4));
            pixel[3] = 255;
        }
    }
    return image;
}

// Reverses coordinateImage: red 132 with a low blue half of 3 gives 132 | (3 << 8) = 900. This
// works just for pixels copied unchanged, since resampling or JPEG loss would mix the bits.
std::pair<int, int> coordinateAt(const Image& image, int x, int y) {
    const uint8_t* pixel = image.pixel(x, y);
    return {pixel[0] | ((pixel[2] & 0x0f) << 8), pixel[1] | ((pixel[2] >> 4) << 8)};
}

// The table fixes the order of the steps. A 100 x 100 cut at (500, 500) with margin 0.5 grows by
// 50 on each side to 200 x 200 at (450, 450); headroom 0.15 is then taken from the grown height,
// 30 pixels, giving 200 x 230 with its top at 420.
TEST(ImageCrop, Table) {
    struct Case {
        const char* what;
        NormalizedRect rect;
        double margin;
        double headroom;
        // With 1 no row is enlarged. With 160 the shorter side is brought up to 160, so 40 x 100
        // becomes 160 x 400, while 250 x 375 already passes and stays as cut.
        int minimumSide;
        // Expected size, and the source pixel at the crop's top-left corner (before any enlargement).
        int width;
        int height;
        int left;
        int top;
    };
    // Edges round outward: a span from 100.5 to 110.4 covers pixels 100 up to 111, which makes 11
    // columns. Parts beyond the picture are dropped, not padded, so a rectangle from -50 to 50
    // gives 50 columns.
    const Case cases[] = {
        {"only the part inside the image", {0.9, 0.9, 0.2, 0.2}, 0, 0, 1, 100, 100, 900, 900},
        {"margin on every side", {0.4, 0.4, 0.1, 0.1}, 0.2, 0, 1, 140, 140, 380, 380},
        {"headroom adds room above only", {0.5, 0.5, 0.1, 0.2}, 0, 0.15, 1, 100, 230, 500, 470},
        {"margin then headroom of the grown height", {0.5, 0.5, 0.1, 0.1}, 0.5, 0.15, 1, 200, 230, 450, 420},
        {"outward to whole pixels", {0.1005, 0.2005, 0.0099, 0.0099}, 0, 0, 1, 11, 11, 100, 200},
        {"clipped at the top-left", {-0.05, -0.05, 0.1, 0.1}, 0, 0, 1, 50, 50, 0, 0},
        {"a 40 x 100 crop enlarged by 4", {0.1, 0.1, 0.04, 0.1}, 0, 0, 160, 160, 400, 100, 100},
        {"already large enough", {0.125, 0.125, 0.25, 0.375}, 0, 0, 160, 250, 375, 125, 125},
    };
    // A side of 1000 turns fractions straight into pixels: 0.4 is column 400.
    const Image image = coordinateImage(1000, 1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto part = OCREngine::crop(image, c.rect, c.margin, c.headroom, c.minimumSide);
        ASSERT_TRUE(part);
        EXPECT_EQ(part->width, c.width);
        EXPECT_EQ(part->height, c.height);
        // Enlarged rows are skipped because resampled colours no longer spell out a source
        // position. Checking both the first and the last pixel shows that the cut is neither
        // shifted nor stretched.
        if (c.minimumSide == 1) {
            EXPECT_EQ(coordinateAt(*part, 0, 0), std::make_pair(c.left, c.top));
            EXPECT_EQ(coordinateAt(*part, part->width - 1, part->height - 1),
                      std::make_pair(c.left + c.width - 1, c.top + c.height - 1));
        }
    }
}

TEST(ImageCrop, NothingToCut) {
    const Image image = coordinateImage(200, 100);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The rectangles lie wholly outside the picture, have no width or no height, or carry NaN in a
    // position or a size.
    const NormalizedRect rects[] = {
        {1.2, 0.1, 0.2, 0.2}, {0.1, -0.5, 0.2, 0.2}, {0.3, 0.3, 0, 0.2},   {0.3, 0.3, 0.2, 0},
        {0.3, 0.3, 0, 0},     {nan, 0.1, 0.2, 0.2},  {0.1, 0.1, nan, 0.2},
    };
    for (const auto& rect : rects) {
        SCOPED_TRACE(testing::Message()
                     << rect.x << "," << rect.y << "," << rect.width << "," << rect.height);
        EXPECT_FALSE(OCREngine::crop(image, rect, 0, 0, 1));
        // Margin and headroom must not bring an empty cut to life. They are shares of the
        // rectangle's size, so zero stays zero, and the one starting at 1.2 moves left by just 0.2
        // * 0.2 = 0.04, still outside.
        EXPECT_FALSE(OCREngine::crop(image, rect, 0.2, 0.15, 384));
    }
    EXPECT_FALSE(OCREngine::crop(Image{}, {0, 0, 1, 1}, 0, 0, 1));
}

TEST(ImageCrop, EnlargementThatWouldBeTooLargeKeepsTheCut) {
    // Raising the short side from 2 to 20,000 would take a factor of 10,000 and a width of 300
    // million. Crop then hands back the cut at its own size, where scale on its own would give
    // nothing.
    const Image image = coordinateImage(30'000, 2);
    auto part = OCREngine::crop(image, {0, 0, 1, 1}, 0, 0, 20'000);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width, 30'000);
    EXPECT_EQ(part->height, 2);
}

// No side falls below one pixel: 3 * 0.1 is 0.3 and still gives 1, and so do a zero and a negative
// factor. For 33 x 70 the height is 70 * 160 / 33 = 339.4, which becomes 339.
TEST(ImageScale, Sizes) {
    struct Case {
        int width;
        int height;
        double factor;
        int scaledWidth;
        int scaledHeight;
    };
    const Case cases[] = {
        {3, 3, 0.1, 1, 1}, {100, 50, 0.5, 50, 25}, {40, 100, 4, 160, 400}, {33, 70, 160.0 / 33, 160, 339},
        {10, 10, 0, 1, 1}, {10, 10, -3, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " by " << c.factor);
        auto scaled = OCREngine::scale(*Image::filled(c.width, c.height), c.factor);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->width, c.scaledWidth);
        EXPECT_EQ(scaled->height, c.scaledHeight);
        EXPECT_TRUE(scaled->isValid());
    }
}

// Oversized and non-finite factors are refused, while the zero and negative ones in the table
// above are clamped to 1 x 1.
TEST(ImageScale, RefusesSizesThatCannotBeMade) {
    const Image image = *Image::filled(3, 3);
    for (double factor :
         {1e6, 1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(factor);
        EXPECT_FALSE(OCREngine::scale(image, factor));
    }
}

TEST(ImageScale, KeepsColoursAndTransparency) {
    // The packed colour reads red, green, blue, alpha from the highest byte down, as the four
    // bytes expected below show.
    Image image = *Image::filled(64, 64, 0x2050a0ff);
    auto halved = OCREngine::scale(image, 0.5);
    ASSERT_TRUE(halved);
    EXPECT_EQ(std::vector<uint8_t>(halved->pixel(10, 10), halved->pixel(10, 10) + 4),
              (std::vector<uint8_t>{0x20, 0x50, 0xa0, 0xff}));
    // A transparent picture with one opaque half: the opaque colour survives next to the transparent part.
    Image half = *Image::filled(64, 64, 0x00000000);
    // The left 32 columns become opaque red and the rest keep zero in all channels.
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 32; ++x) {
            uint8_t* pixel = half.pixel(x, y);
            pixel[0] = 200;
            pixel[3] = 255;
        }
    }
    auto doubled = OCREngine::scale(half, 2);
    ASSERT_TRUE(doubled);
    // Column 60 of the doubled picture comes from about column 30, close to the edge at 32. Its
    // red must stay exactly 200 and not be darkened by the zero colour of the transparent side;
    // column 100 lies well inside that side.
    EXPECT_EQ(doubled->pixel(60, 60)[0], 200);
    EXPECT_EQ(doubled->pixel(100, 60)[3], 0);
}

// The longer side is fitted to the limit and the other follows: 4000 x 3000 at 1280 is a factor of
// 0.32 and gives 1280 x 960. Pictures already within the limit keep their size.
TEST(ImageJPEG, LongestSideAndNeverEnlarged) {
    struct Case {
        int width;
        int height;
        int maxSide;
        int encodedWidth;
        int encodedHeight;
    };
    const Case cases[] = {
        {4000, 3000, 1280, 1280, 960},
        {800, 600, 1280, 800, 600},
        {3000, 4000, 1800, 1350, 1800},
        {1280, 20, 1280, 1280, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        auto bytes = OCREngine::jpegData(*Image::filled(c.width, c.height, 0x336699ff), c.maxSide, 0.85);
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(ImageCodec::looksLikeJPEG(*bytes));
        auto decoded = OCREngine::imageFrom(*bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, c.encodedWidth);
        EXPECT_EQ(decoded->height, c.encodedHeight);
        // The picture has one flat colour, so its centre can be compared; the tolerance of 3
        // allows for JPEG's loss.
        const uint8_t* pixel = decoded->pixel(decoded->width / 2, decoded->height / 2);
        EXPECT_NEAR(pixel[0], 0x33, 3);
        EXPECT_NEAR(pixel[1], 0x66, 3);
        EXPECT_NEAR(pixel[2], 0x99, 3);
    }
}

TEST(ImageJPEG, QualityChangesTheSize) {
    // A picture with changing colours gives the quality setting something to save on, and the
    // limit of 4000 is above both sides, so the byte counts differ by quality alone.
    const Image image = coordinateImage(300, 200);
    auto low = OCREngine::jpegData(image, 4000, 0.35);
    auto high = OCREngine::jpegData(image, 4000, 0.95);
    ASSERT_TRUE(low && high);
    EXPECT_LT(low->size(), high->size());
    EXPECT_FALSE(OCREngine::jpegData(image, 4000, std::numeric_limits<double>::quiet_NaN()));
}

TEST(ImagePNG, RoundTripKeepsEveryPixel) {
    Image opaque = coordinateImage(300, 70);
    Image transparent = opaque;
    // This pixel becomes fully transparent but keeps red 5 and green 5. The comparison of whole
    // images below therefore also demands that colour hidden under zero alpha survives.
    transparent.pixel(5, 5)[3] = 0;
    transparent.pixel(6, 5)[3] = 128;
    for (const Image* image : {&opaque, &transparent}) {
        auto bytes = ImageCodec::encodePNG(*image);
        ASSERT_TRUE(bytes);
        EXPECT_TRUE(ImageCodec::looksLikePNG(*bytes));
        auto decoded = OCREngine::imageFrom(*bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, *image);
    }
}

TEST(ImageFiles, WritersCreateTheFolderAndReplaceAtomically) {
    quarntest::TempDir temp;
    const Image red = *Image::filled(20, 10, 0xff0000ff);
    const Image blue = *Image::filled(7, 3, 0x0000ffff);
    // Two folder levels are missing here and one for the JPEG, so the writers have to create the
    // parents themselves.
    const auto png = temp / "new/folder/picture.png";
    const auto jpeg = temp / "other/scan.jpg";
    OCREngine::writePNG(red, png);
    OCREngine::writeJPEG(red, jpeg, 0.85);
    EXPECT_EQ(OCREngine::loadImage(png), red);
    EXPECT_EQ(OCREngine::loadImage(jpeg).width, 20);

    // The second round writes to the same paths with a smaller picture. The PNG must come back
    // identical; the JPEG is compared by size alone because its colours are lossy.
    OCREngine::writePNG(blue, png);
    OCREngine::writeJPEG(blue, jpeg, 0.5);
    EXPECT_EQ(OCREngine::loadImage(png), blue);
    EXPECT_EQ(OCREngine::loadImage(jpeg).height, 3);
    // Nothing but the pictures is left beside them.
    for (const auto& folder : {png.parent_path(), jpeg.parent_path()})
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(ImageFiles, WriterFailures) {
    quarntest::TempDir temp;
    const Image image = *Image::filled(4, 4);
    // A regular file stands where a folder would be needed, so creating plain/sub fails.
    quarntest::writeFile(temp / "plain", "x");
    // A folder that cannot be made is the file system's own error.
    EXPECT_THROW(OCREngine::writePNG(image, temp / "plain/sub/a.png"), std::filesystem::filesystem_error);
    EXPECT_THROW(OCREngine::writeJPEG(image, temp / "plain/sub/a.jpg", 0.8),
                 std::filesystem::filesystem_error);
    // A destination that cannot be written, or a picture that cannot be encoded.
    std::filesystem::create_directories(temp / "taken.png");
    // Folders now occupy both picture names, so encoding can succeed but the destination can't be
    // replaced.
    std::filesystem::create_directories(temp / "taken.jpg");
    struct Case {
        std::function<void()> write;
        std::string message;
    };
    const Case cases[] = {
        {[&] { OCREngine::writePNG(image, temp / "taken.png"); },
         "PNG를 쓰지 못했다: " + (temp / "taken.png").string() + "는 일반 파일이 아니다 (폴더)"},
        {[&] { OCREngine::writeJPEG(image, temp / "taken.jpg", 0.8); },
         "JPEG를 쓰지 못했다: " + (temp / "taken.jpg").string() + "는 일반 파일이 아니다 (폴더)"},
        {[&] { OCREngine::writePNG(Image{}, temp / "empty.png"); }, "PNG를 쓰지 못했다"},
        {[&] {
             // Three bytes stand where a 5 x 5 picture needs 5 * 5 * 4 = 100, so the encoder has
             // to notice the mismatch instead of reading past them.
             OCREngine::writeJPEG(Image{5, 5, {1, 2, 3}}, temp / "short.jpg", 0.8);
         },
         "JPEG를 쓰지 못했다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            c.write();
            ADD_FAILURE() << "no error";
        } catch (const QuarnError& error) {
            EXPECT_EQ(error, QuarnError(c.message));
        }
    }
    // A picture that fails to encode must not leave an empty file at the destination.
    EXPECT_FALSE(std::filesystem::exists(temp / "empty.png"));
}

// A missing file, one that is no picture, a folder, an oversized file and a device give the same
// message, which ends in the bare file name and not the full path.
TEST(ImageFiles, LoadFailuresNameTheFile) {
    quarntest::TempDir temp;
    quarntest::writeFile(temp / "notes.png", "not a picture at all");
    std::filesystem::create_directories(temp / "folder.jpg");
    // A sparse file larger than any picture read whole: refused by its size before a byte is read.
    quarntest::writeFile(temp / "huge.png", std::string("\x89PNG\r\n\x1a\n", 8));
    // The file begins with a genuine PNG signature, so its kind isn't an obvious reason to refuse
    // it.
    std::filesystem::resize_file(temp / "huge.png", 300ull * 1024 * 1024);
    // Reading /dev/zero never reaches an end, so a loader that read until end of file would hang
    // on the last case.
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {temp / "scan-01.jpg", "scan-01.jpg"},
        {temp / "notes.png", "notes.png"},
        {temp / "folder.jpg", "folder.jpg"},
        {temp / "huge.png", "huge.png"},
        {"/dev/zero", "zero"},
    };
    for (const auto& [file, name] : cases) {
        SCOPED_TRACE(file);
        try {
            OCREngine::loadImage(file);
            ADD_FAILURE() << "no error";
        } catch (const QuarnError& error) {
            EXPECT_EQ(error.message, "이미지를 열지 못했다: " + name);
            EXPECT_FALSE(error.isRefusal);
        }
    }
}

} // namespace
