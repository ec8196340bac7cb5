/*
 * Trims the answer, cuts it at its first blank line and drops the part before the cut only if that
 * part is short and matches fixed Korean phrases. The helpers pass views into the caller's text,
 * and only the result is copied.
 */
#include "QuarnAI/Engines/Preamble.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "QuarnSupport/Unicode.h"

namespace quarn::Preamble {

namespace {

// White space and line breaks: tab to carriage return, NEL, and every space or line/paragraph separator.
bool isSpaceOrBreak(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string_view trimmed(std::string_view text) {
    int32_t length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // Malformed UTF-8 gives a negative `c`; trimming stops there, so the broken bytes stay in
        // the text.
        if (c < 0 || !isSpaceOrBreak(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(bytes, start, previous, c);
        if (c < 0 || !isSpaceOrBreak(c)) break;
        end = previous;
    }
    return text.substr(start, end - start);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool isPreamble(std::string_view head) {
    for (std::string_view marker :
         {"요청하신", "작성해 보았", "작성했습니다", "써 보았", "만들어 보았", "정리해 보았"}) {
        if (contains(head, marker)) return true;
    }
    // A greeting alone is not enough: all three signs must be present, so a letter that merely
    // opens with "안녕하세요" keeps its first paragraph.
    return head.starts_with("안녕하세요") && contains(head, "저는") && head.ends_with("입니다.");
}

} // namespace

std::string strip(std::string_view answer) {
    std::string_view whole = trimmed(answer);
    auto split = whole.find("\n\n");
    if (split == std::string_view::npos) return std::string(whole);
    std::string_view head = whole.substr(0, split);
    // Never empty: `whole` ends in a character that is not white space, so something always
    // follows the blank line.
    std::string_view rest = trimmed(whole.substr(split + 2));
    if (Unicode::graphemeCount(head) > 200) return std::string(whole);
    return std::string(isPreamble(head) ? rest : whole);
}

} // namespace quarn::Preamble
