/*
 * Assembles a PNG in memory from signature, header, data and end chunks, where the size in the
 * header is independent of the 64 bytes of pixel data that are compressed.
 */
#include "common/ClaimingPNG.h"

#include <zlib.h>

namespace quarntest {

namespace {

std::string bigEndian(uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The length counts the data alone while the CRC covers type and data: an empty IEND has length 0
// but a CRC over four bytes.
std::string chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = static_cast<uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return bigEndian(static_cast<uint32_t>(data.size())) + body + bigEndian(crc);
}

} // namespace

std::string claimingPNG(uint32_t width, uint32_t height) {
    // The explicit length keeps the zero bytes that would otherwise end the literal.
    const std::string header = bigEndian(width) + bigEndian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    std::string raw(64, '\0');
    uLongf size = compressBound(raw.size());
    std::string compressed(size, '\0');
    ::compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
               raw.size());
    // compress has replaced the upper bound in `size` with the bytes really written.
    compressed.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", compressed) +
           chunk("IEND", "");
}

} // namespace quarntest
