#include "QuarnAI/Engines/AnswerText.h"

#include <array>

namespace quarn::AnswerText {

namespace {

bool isControl(unsigned char byte) {
    if (byte == '\t' || byte == '\n' || byte == '\r') return false;
    return byte < 0x20 || byte == 0x7F;
}

// U+0080..U+009F in UTF-8: 0xC2 followed by 0x80..0x9F.
bool isC1(unsigned char lead, unsigned char next) {
    return lead == 0xC2 && next >= 0x80 && next <= 0x9F;
}

} // namespace

bool isBlank(std::string_view text) {
    // U+00A0, U+2000..U+200B, U+202F, U+205F, U+3000, U+FEFF in UTF-8.
    static constexpr std::array<std::string_view, 17> spaces{
        "\xC2\xA0",     "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
        "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\x8B", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF"};
    while (!text.empty()) {
        const auto first = static_cast<unsigned char>(text.front());
        if (first == ' ' || first < 0x20 || first == 0x7F) {
            text.remove_prefix(1);
            continue;
        }
        if (text.size() >= 2 && isC1(first, static_cast<unsigned char>(text[1]))) {
            text.remove_prefix(2);
            continue;
        }
        bool matched = false;
        for (auto space : spaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                matched = true;
                break;
            }
        }
        if (!matched) return false;
    }
    return true;
}

void appendWithoutControls(std::string& text, std::string& carry, std::string_view piece) {
    std::string joined;
    if (!carry.empty()) {
        joined = carry + std::string(piece);
        carry.clear();
        piece = joined;
    }
    for (size_t index = 0; index < piece.size(); ++index) {
        const auto byte = static_cast<unsigned char>(piece[index]);
        if (isControl(byte)) continue;
        if (byte == 0xC2) {
            if (index + 1 == piece.size()) {
                carry.push_back(piece[index]);
                return;
            }
            if (isC1(byte, static_cast<unsigned char>(piece[index + 1]))) {
                ++index;
                continue;
            }
        }
        text.push_back(piece[index]);
    }
}

std::string withoutControls(std::string_view text) {
    std::string clean;
    std::string carry;
    clean.reserve(text.size());
    appendWithoutControls(clean, carry, text);
    // A lead byte at the very end is kept as it came: it is not a control.
    return clean + carry;
}

} // namespace quarn::AnswerText
