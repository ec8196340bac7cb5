#pragma once

#include <string>
#include <string_view>

namespace quarn::SpeechText {

// The text without white space and line breaks (Unicode White_Space) at both ends.
std::string trimmed(std::string_view text);
// A fresh random (version 4) UUID in its upper-case standard string form.
std::string randomUUID();

} // namespace quarn::SpeechText
