#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarntest {

// What a presenter reads is Korean sentences. They may name things by their own names (a model "Qwen3.5
// 9B", a product "Apple silicon", "PDF", "HTTP 500": Latin words that start with a capital or a digit and
// hold only letters, digits and the marks of such names, a lower-case word only right after one of them)
// and files by their paths ("/home/…"). Nothing else in Latin letters is a presenter's word: not an
// English sentence (lower-case words), not a field's path ("items[0].section", "reply") and not a
// variable's name ("DRAVIK_HOME"). Returns the first word that is not a presenter's, "(한국어 없음)" when
// the message holds no Korean at all, or none.
std::optional<std::string> notPresenterWord(std::string_view message);

} // namespace quarntest
