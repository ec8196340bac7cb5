// Frames as a capture device hands them over, turned into pictures.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Dravik/UI/Camera/CameraFrames.h"
#include "QuarnAI/Image/ImageCodec.h"

namespace {

namespace CameraFrames = dravik::CameraFrames;

// Checks the conversion of raw camera bytes into pictures, for packed YUYV rows and for MJPEG
// frames. The YUYV cases build small byte arrays by hand and compare single pixels through a
// shared reading helper, while the MJPEG cases encode a flat picture first and then decode it
// whole or damaged. Results are tested for presence before they are dereferenced, because a
// refused frame comes back empty instead of as a partial picture.
std::array<uint8_t, 3> rgbAt(const quarn::Image& image, int x, int y) {
    const uint8_t* pixel = image.pixel(x, y);
    // Alpha is checked with each colour read, so a pixel that is right in RGB but not opaque still
    // fails. ASSERT can't be used here, since it needs a function returning void.
    EXPECT_EQ(pixel[3], 255);
    return {pixel[0], pixel[1], pixel[2]};
}

TEST(CameraFrames, YUYVGivesTheStudioRangeColoursExactly) {
    // Three rows of two pixel pairs (Y0 U Y1 V), each row padded to 12 bytes as drivers align lines.
    const std::vector<uint8_t> frame = {
        16,  128, 235, 128, /**/ 81, 90,  81,  240, /**/ 0xEE, 0xEE, 0xEE, 0xEE,
        126, 128, 126, 128, /**/ 41, 240, 41,  110, /**/ 0xEE, 0xEE, 0xEE, 0xEE,
        145, 54,  145, 34,  /**/ 60, 90,  200, 240, /**/ 0xEE, 0xEE, 0xEE, 0xEE,
    };
    // A row holds 4 pixels × 2 bytes = 8 bytes, and the stride of 12 skips the 0xEE padding. A
    // converter stepping by 8 would read padding as the start of the second row.
    const auto image = CameraFrames::fromYUYV(frame, 4, 3, 12);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 4);
    ASSERT_EQ(image->height, 3);
    struct Case {
        int x, y;
        std::array<uint8_t, 3> rgb;
    };
    // Green shows the rounding: Y 145, U 54, V 34 gives blue (298·129 − 516·74 + 128) >> 8 = 386
    // >> 8 = 1 with the common BT.601 integer weights. In the last pair Y is 60 and 200 under one
    // U and V, so red is 230 on the left and clamps to 255 on the right.
    const Case cases[] = {
        {0, 0, {0, 0, 0}},       {1, 0, {255, 255, 255}}, // black and white
        {2, 0, {255, 0, 0}},     {3, 0, {255, 0, 0}},     // red
        {0, 1, {128, 128, 128}}, {1, 1, {128, 128, 128}}, // mid grey
        {2, 1, {0, 0, 255}},     {3, 1, {0, 0, 255}},     // blue
        {0, 2, {0, 255, 1}},     {1, 2, {0, 255, 1}},     // green, as the fixed-point formula rounds it
        {2, 2, {230, 0, 0}},     {3, 2, {255, 138, 138}}, // one red shared by a dark and a light pixel
    };
    for (const Case& test : cases)
        EXPECT_EQ(rgbAt(*image, test.x, test.y), test.rgb) << test.x << "," << test.y;
}

TEST(CameraFrames, YUYVThatDoesNotFillTheFrameIsRefused) {
    // Three rows of 8 bytes need 24, so 23 must fail and exactly 24 must pass.
    const std::vector<uint8_t> rows(8 * 3 - 1, 128);
    EXPECT_FALSE(CameraFrames::fromYUYV(rows, 4, 3, 8)) << "one byte short";
    EXPECT_TRUE(CameraFrames::fromYUYV(std::vector<uint8_t>(8 * 3, 128), 4, 3, 8));
    // 64 bytes would cover three lines of 6, so the refusal has to come from the stride being
    // below the 8 bytes that 4 pixels take.
    EXPECT_FALSE(CameraFrames::fromYUYV(std::vector<uint8_t>(64, 128), 4, 3, 6))
        << "lines shorter than a row";
    EXPECT_FALSE(CameraFrames::fromYUYV(std::vector<uint8_t>(64, 128), 0, 3, 8));
    EXPECT_FALSE(CameraFrames::fromYUYV(std::vector<uint8_t>(64, 128), 40'000, 1, 80'000)) << "too wide";
}

TEST(CameraFrames, AnOddWidthTakesItsLastPixelFromAWholePair) {
    // Width 3 still occupies two pairs, 8 bytes. Pixel 2 is the first luma of the second pair, 16
    // (black); the 235 after it belongs to no pixel, and taking it by mistake would give white.
    const std::vector<uint8_t> row = {235, 128, 235, 128, 16, 128, 235, 128};
    const auto image = CameraFrames::fromYUYV(row, 3, 1, 8);
    ASSERT_TRUE(image);
    EXPECT_EQ(rgbAt(*image, 2, 0), (std::array<uint8_t, 3>{0, 0, 0}));
}

TEST(CameraFrames, AWholeMJPEGFrameDecodes) {
    const auto picture = quarn::Image::filled(64, 48, 0x2060a0ff);
    const auto jpeg = quarn::ImageCodec::encodeJPEG(*picture, 0.9);
    ASSERT_TRUE(jpeg);
    const std::vector<uint8_t> bytes(jpeg->begin(), jpeg->end());
    const auto image = CameraFrames::decode({CameraFrames::PixelFormat::mjpeg, 64, 48, 0}, bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 48);
}

TEST(CameraFrames, BrokenMJPEGFramesAreDropped) {
    const auto jpeg = quarn::ImageCodec::encodeJPEG(*quarn::Image::filled(64, 48, 0x2060a0ff), 0.9);
    ASSERT_TRUE(jpeg);
    const std::vector<uint8_t> whole(jpeg->begin(), jpeg->end());
    std::vector<uint8_t> scrambled = whole;
    // The last two bytes stay intact, so the data still ends with its end marker and the damage
    // has to be noticed in the compressed part itself.
    for (size_t at = scrambled.size() / 2; at < scrambled.size() - 2; ++at)
        scrambled[at] ^= 0x5a;
    std::vector<uint8_t> headerOnly(whole.begin(), whole.begin() + 20);
    std::vector<uint8_t> hugeClaim = whole;
    // The frame header (SOF0) claims 65535 × 65535 pixels.
    for (size_t at = 0; at + 8 < hugeClaim.size(); ++at) {
        // After the two marker bytes come a two-byte length and one precision byte, which puts
        // height at offsets 5–6 and width at 7–8. The loop bound keeps these writes inside the
        // vector.
        if (hugeClaim[at] == 0xFF && hugeClaim[at + 1] == 0xC0) {
            hugeClaim[at + 5] = hugeClaim[at + 6] = hugeClaim[at + 7] = hugeClaim[at + 8] = 0xFF;
            break;
        }
    }
    const std::vector<std::vector<uint8_t>> broken = {
        {},
        {0xFF, 0xD8},
        std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)),
        scrambled,
        headerOnly,
        hugeClaim,
        std::vector<uint8_t>(4096, 0xFF),
    };
    for (size_t index = 0; index < broken.size(); ++index)
        EXPECT_FALSE(CameraFrames::fromMJPEG(broken[index])) << "case " << index;
}

} // namespace
