#pragma once

#include <string>
#include <string_view>

namespace quarn {

// What counts as an answer: the one rule every engine call goes through before a flow saves, shows or
// speaks a model's text.
namespace AnswerText {

// True when `text` holds nothing but white space (ASCII, no-break, ideographic and zero-width spaces) and
// control characters.
bool isBlank(std::string_view text);

// `text` without control characters (C0, DEL, C1), but for tab and line breaks: a model's stray NUL or
// terminal escape never reaches a file, a screen or a voice.
std::string withoutControls(std::string_view text);

// Appends `piece` to `text` without its control characters. A C1 control is two bytes that a stream may
// split between pieces: a lead byte left at the end of a piece waits in `carry` for the next one.
void appendWithoutControls(std::string& text, std::string& carry, std::string_view piece);

} // namespace AnswerText
} // namespace quarn
