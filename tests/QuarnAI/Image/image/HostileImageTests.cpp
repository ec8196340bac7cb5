/*
 * Feeds cut, falsified and corrupted PNG and JPEG bytes to OCREngine::imageFrom and loadImage, and
 * checks that unusable input ends in an empty result or a QuarnError. The starting pictures come
 * from stripes and are encoded by ImageCodec. The two claiming helpers forge headers whose size
 * fields don't match the little picture data behind them. Each test first builds its bytes in
 * memory; just the size test also goes through a file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QuarnAI/Image/ImageCodec.h"
#include "QuarnAI/Image/ImageHelpers.h"
#include "QuarnSupport/QuarnError.h"
#include "common/TempDir.h"

using namespace quarn;

namespace {

// Red follows both coordinates, so rows and columns differ: pixel (10, 20) gets 10 * 7 + 20 * 3 =
// 130. The mask wraps larger sums into one byte.
Image stripes(int width, int height) {
    Image image = *Image::filled(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.pixel(x, y)[0] = static_cast<uint8_t>((x * 7 + y * 3) & 0xff);
    }
    return image;
}

// Bitwise CRC-32 with the low bit first, as PNG chunks use it. The term 0u - (crc & 1u) is all
// ones when the low bit is set and zero otherwise, so the polynomial is mixed in just for set
// bits, without a branch.
uint32_t pngChunkCrc(const std::string& bytes) {
    uint32_t crc = 0xffffffff;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores its integers with the most significant byte first, so 13 becomes 00 00 00 0d whatever
// the byte order of the machine.
std::string bigEndian(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// A PNG that claims the given size in a well-formed header, followed by a few bytes of nothing.
std::string pngClaiming(uint32_t width, uint32_t height) {
    // The explicit length 5 matters: the literal holds zero bytes, and a string built from the
    // bare pointer would stop after two characters.
    std::string header =
        "IHDR" + bigEndian(width) + bigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    // 13 counts the two 4-byte sizes and the 5 bytes after them. The chunk's type name is left out
    // of the length but goes into the checksum, which is why header starts with it.
    bytes += bigEndian(13) + header + bigEndian(pngChunkCrc(header));
    std::string data = "IDAT" + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    bytes += bigEndian(8) + data + bigEndian(pngChunkCrc(data));
    return bytes;
}

// A real JPEG whose frame header is changed to claim another size.
std::string jpegClaiming(uint16_t width, uint16_t height) {
    std::string bytes = *ImageCodec::encodeJPEG(stripes(16, 16), 0.9);
    // The bound keeps the furthest write, at + 8, inside the string. After the two marker bytes
    // come a 2-byte segment length and a 1-byte precision, so the height starts at offset 5 and
    // the width at 7; JPEG puts the height first.
    for (size_t at = 0; at + 9 < bytes.size(); ++at) {
        if (static_cast<uint8_t>(bytes[at]) == 0xff && static_cast<uint8_t>(bytes[at + 1]) == 0xc0) {
            bytes[at + 5] = static_cast<char>(height >> 8);
            bytes[at + 6] = static_cast<char>(height);
            bytes[at + 7] = static_cast<char>(width >> 8);
            bytes[at + 8] = static_cast<char>(width);
            return bytes;
        }
    }
    // A function that returns a value can't use ASSERT, so the failure is recorded and the
    // unchanged bytes go back to the caller.
    ADD_FAILURE() << "no frame header";
    return bytes;
}

TEST(HostileImages, TruncatedFilesGiveNothing) {
    const Image image = stripes(120, 90);
    const std::string png = *ImageCodec::encodePNG(image);
    const std::string jpeg = *ImageCodec::encodeJPEG(image, 0.9);
    // Both whole files have to decode first; otherwise the cut versions could fail for a reason
    // unrelated to the cut.
    ASSERT_TRUE(OCREngine::imageFrom(png));
    ASSERT_TRUE(OCREngine::imageFrom(jpeg));
    for (const auto* whole : {&png, &jpeg}) {
        for (double share : {0.0, 0.01, 0.1, 0.3, 0.5, 0.8, 0.95}) {
            // The product is rounded down, and a share of 0.0 gives an empty view, so empty input
            // is covered too.
            const size_t length = static_cast<size_t>(whole->size() * share);
            SCOPED_TRACE(testing::Message() << (whole == &png ? "png " : "jpeg ") << length);
            EXPECT_FALSE(OCREngine::imageFrom(std::string_view(*whole).substr(0, length)));
        }
        // The last bytes only (JPEG's end marker, PNG's IEND chunk) may go missing without harm to the
        // pixels, so the cut above stops short of them.
    }
}

TEST(HostileImages, HugeDimensionsAreRefusedBeforeDecoding) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The sizes vary one long side (30,001 x 1), a large area with shorter sides (9,000 x 9,000 is
    // 81 million pixels) and a width of zero.
    const Case cases[] = {
        {"png 100000 x 100000", pngClaiming(100'000, 100'000)},
        {"png 2^31 x 1", pngClaiming(0x7fffffff, 1)},
        {"png 30001 x 1", pngClaiming(30'001, 1)},
        {"png 9000 x 9000", pngClaiming(9'000, 9'000)},
        {"jpeg 65535 x 65535", jpegClaiming(65'535, 65'535)},
        {"jpeg 30001 x 8", jpegClaiming(30'001, 8)},
        {"jpeg 0 x 16", jpegClaiming(0, 16)},
    };
    quarntest::TempDir temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same bytes take both routes: from memory a refusal is an empty result, from a file
        // it is an exception.
        EXPECT_FALSE(OCREngine::imageFrom(c.bytes));
        quarntest::writeFile(temp / "huge.img", c.bytes);
        EXPECT_THROW(OCREngine::loadImage(temp / "huge.img"), QuarnError);
    }
}

TEST(HostileImages, DamagedBytesNeverCrash) {
    const Image image = stripes(64, 48);
    const std::string wholes[] = {*ImageCodec::encodePNG(image), *ImageCodec::encodeJPEG(image, 0.8)};
    // Flip bytes all through both files; each result is either nothing or a picture of a sane size.
    for (const auto& whole : wholes) {
        // Every seventh byte is damaged in turn, each time in a fresh copy, so one decode meets
        // one wrong byte. The XOR mask isn't zero, so the chosen byte is sure to change.
        for (size_t at = 0; at < whole.size(); at += 7) {
            std::string damaged = whole;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
            if (auto decoded = OCREngine::imageFrom(damaged)) {
                EXPECT_TRUE(decoded->isValid());
            }
        }
    }
    // Unlike the damaged files above, these inputs hold no picture at all, so an empty result is
    // the one accepted answer. The explicit length 1000 builds a string of real zero bytes, not an
    // empty one.
    for (const std::string& junk :
         {std::string(), std::string("\xff\xd8\xff", 3), std::string("\x89PNG\r\n\x1a\n", 8),
          std::string(1000, '\0'), std::string("GIF89a")}) {
        EXPECT_FALSE(OCREngine::imageFrom(junk));
    }
}

} // namespace
