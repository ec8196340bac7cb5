/*
 * Converts bytes to unpadded base64url text and back. Decoding screens the text for the URL
 * alphabet, maps it to the standard one, completes the padding and then decodes strictly; a text
 * that fails gives no value. Encoding works in the standard alphabet and swaps the two differing
 * characters at the end.
 */
#include "VelCore/Catalog/Store/Base64URL.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vel::Base64URL {

namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Letters, digits, "-" and "_", then at most two "=".
bool passesScreen(std::string_view text) {
    size_t end = text.size();
    size_t padding = 0;
    // Strips two "=" at most; a third stays in the checked range and fails there.
    while (end > 0 && text[end - 1] == '=' && padding < 2) {
        --end;
        ++padding;
    }
    for (size_t i = 0; i < end; ++i) {
        char c = text[i];
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

// Strict standard base64 of a text whose length is a multiple of 4: "=" only as the last one or two
// characters of the last group.
std::optional<std::string> decodeStandard(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t group = 0; group < text.size(); group += 4) {
        bool last = group + 4 == text.size();
        std::array<int, 4> values{};
        size_t padding = 0;
        for (size_t i = 0; i < 4; ++i) {
            char c = text[group + i];
            if (c == '=') {
                // A group needs two characters to yield one byte, so "=" may not stand in its
                // first two places.
                if (!last || i < 2) return std::nullopt;
                ++padding;
                values[i] = 0;
                continue;
            }
            if (padding > 0) return std::nullopt;
            values[i] = sextet(c);
            if (values[i] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits: "TQ==" gives 19 and 16, so 0x4D0000, and two paddings
        // leave the single byte 0x4D, "M".
        uint32_t triple =
            static_cast<uint32_t>(values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3]);
        bytes.push_back(static_cast<char>(triple >> 16 & 0xff));
        if (padding < 2) bytes.push_back(static_cast<char>(triple >> 8 & 0xff));
        if (padding < 1) bytes.push_back(static_cast<char>(triple & 0xff));
    }
    return bytes;
}

} // namespace

std::optional<std::string> decode(std::string_view text) {
    // Screened before the mapping, because afterwards a "+" or "/" from the input could not be
    // told from a mapped "-" or "_".
    if (text.empty() || !passesScreen(text)) return std::nullopt;
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    // A lone leftover character becomes "A===", which the strict decoder rejects.
    while (standard.size() % 4 != 0)
        standard.push_back('=');
    return decodeStandard(standard);
}

std::string encode(std::string_view bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t count = std::min<size_t>(3, bytes.size() - i);
        uint32_t triple = 0;
        // Missing bytes count as zero. The unsigned cast keeps bytes from 0x80 up from being
        // sign-extended over their neighbours.
        for (size_t j = 0; j < 3; ++j)
            triple = triple << 8 | (j < count ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // One character more than there are bytes: the single byte "M" gives "TQ", without
        // padding.
        for (size_t j = 0; j < count + 1; ++j)
            text.push_back(kStandardAlphabet[triple >> (18 - 6 * j) & 0x3f]);
    }
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

} // namespace vel::Base64URL
