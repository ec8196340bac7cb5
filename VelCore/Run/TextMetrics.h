#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vel {

// How well speech was recognised: character error rates between a known text and what was heard.
class TextMetrics {
  public:
    TextMetrics() = delete;

    // Korean hour words before "시" as digits ("열한 시" → "11시", "두시" → "2시"), so that a spoken and a
    // written hour compare equal. Words are not matched as whole words.
    static std::string digitsForComparison(std::string_view text);
    // The lower-cased text's characters without white space, punctuation and symbols.
    static std::vector<std::string> comparableCharacters(std::string_view text);
    // Edit distance over comparable characters divided by the truth's count; canonically equivalent
    // characters are equal. 0 for a match; above 1 when far more was heard than said.
    static double cer(std::string_view truth, std::string_view got);
};

} // namespace vel
