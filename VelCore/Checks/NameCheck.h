#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// The jamo indexes of a precomposed Hangul syllable: initial 0–18, medial 0–20, final 0–27 (0: none).
struct Jamo {
    int initial = 0;
    int medial = 0;
    int final = 0;
    bool operator==(const Jamo&) const = default;
};

struct NameFix {
    std::string text;
    // The replaced spellings, in text order.
    std::vector<std::string> fixes;
    // Occurrences of the name spelled exactly.
    int exact = 0;
};

// The jamo of one syllable (for choosing a particle) and the repair of near-miss spellings of a known name.
namespace NameCheck {

// The jamo of a text that is exactly one precomposed Hangul syllable; nothing otherwise (a decomposed
// syllable included).
std::optional<Jamo> finalJamo(std::string_view character);
// The text with every spelling of `name` (three characters or more) that differs in one syllable sharing
// a jamo with the name's replaced by the name.
NameFix fix(std::string_view text, std::string_view name);

} // namespace NameCheck
} // namespace vel
