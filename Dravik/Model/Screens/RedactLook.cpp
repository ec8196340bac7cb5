/*
 * Finds the stretches of a text to highlight and counts spans by finder. highlights works in two
 * passes: it first notes for each byte which span owns it, then walks the bytes once and turns
 * equal neighbours into runs. Searching is in UTF-8 bytes but the runs are in UTF-16 units, so the
 * second pass converts as it goes.
 */
#include "Dravik/Model/Screens/RedactLook.h"

#include <algorithm>
#include <cstdint>

namespace dravik {

namespace {

// Marks a byte that no span covers; span indexes must stay below it.
constexpr uint32_t unowned = UINT32_MAX;

// UTF-16 units of the UTF-8 sequence that starts with `lead`: two for four-byte sequences, none for
// continuation bytes.
size_t utf16Units(unsigned char lead) {
    // Counting a character at its lead byte alone lets a sum over all bytes give the UTF-16
    // length: a three-byte Hangul syllable adds 1 + 0 + 0.
    if ((lead & 0xC0) == 0x80) return 0;
    return lead >= 0xF0 ? 2 : 1;
}

} // namespace

std::vector<HighlightRun> RedactLook::highlights(std::string_view text,
                                                 const std::vector<vel::PIISpan>& spans) {
    std::vector<uint32_t> owner(text.size(), unowned);
    bool any = false;
    for (size_t index = 0; index < spans.size(); ++index) {
        const std::string& needle = spans[index].text;
        // An empty needle is found at the same position again and again, so the search below would
        // never end.
        if (needle.empty()) continue;
        for (size_t found = text.find(needle); found != std::string_view::npos;
             found = text.find(needle, found + needle.size())) {
            // Overwriting earlier owners is what gives an overlap to the later span.
            std::fill(owner.begin() + static_cast<std::ptrdiff_t>(found),
                      owner.begin() + static_cast<std::ptrdiff_t>(found + needle.size()),
                      static_cast<uint32_t>(index));
            any = true;
        }
    }
    std::vector<HighlightRun> runs;
    if (!any) return runs;
    size_t units = 0;
    for (size_t byte = 0; byte < text.size(); ++byte) {
        const uint32_t current = owner[byte];
        if (current != unowned) {
            // A continuation byte lands here with zero units, as its lead byte already moved both
            // `end` and `units`. Adjacent occurrences of one span merge: "ab" in "abab" gives the
            // single run 0 to 4.
            if (!runs.empty() && runs.back().end == units && runs.back().span == current) {
                runs.back().end += utf16Units(static_cast<unsigned char>(text[byte]));
            } else if (utf16Units(static_cast<unsigned char>(text[byte])) > 0) {
                runs.push_back({units, units + utf16Units(static_cast<unsigned char>(text[byte])), current});
            }
        }
        units += utf16Units(static_cast<unsigned char>(text[byte]));
    }
    return runs;
}

int RedactLook::countBy(const std::vector<vel::PIISpan>& spans, std::string_view by) {
    return static_cast<int>(
        std::count_if(spans.begin(), spans.end(), [by](const vel::PIISpan& span) { return span.by == by; }));
}

} // namespace dravik
