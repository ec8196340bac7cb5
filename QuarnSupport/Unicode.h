#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Unicode text helpers over ICU. Input is UTF-8; invalid bytes count as U+FFFD.
namespace quarn::Unicode {

// User-perceived characters (extended grapheme clusters): "안녕하세요" is 5.
size_t graphemeCount(std::string_view text);
// Canonical composition (NFC).
std::string nfc(std::string_view text);
// True when both texts are canonically equivalent (equal after NFC).
bool canonicallyEqual(std::string_view a, std::string_view b);
// Full Unicode lower-casing, locale-independent ("ẞ" → "ß", "İ" → "i̇").
std::string lowercased(std::string_view text);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string repairUTF8(std::string_view bytes);
// The last `count` user-perceived characters (extended grapheme clusters) of `bytes`, invalid sequences
// repaired first, never cutting one in half: the tail of a program's output quoted in a message.
std::string lastCharacters(std::string_view bytes, size_t count);
// The length in bytes of the longest start of `text` that ends between user-perceived characters and holds
// at most `limit` bytes: a cut to a byte budget that never splits an emoji or a syllable.
size_t wholeCharactersWithin(std::string_view text, size_t limit);
// True when the bytes are valid UTF-8.
bool isValidUTF8(std::string_view bytes);
// True when the text holds a control character: C0 (U+0000–U+001F, line breaks and tabs included), DEL or
// C1 (U+0080–U+009F).
bool hasControlCharacters(std::string_view text);
// True when the text holds a character that draws nothing and is no space (Zs): a control (general
// category Cc, line breaks included), a format character (Cf: U+200B, U+202E, U+FEFF), a line or paragraph
// separator (Zl, Zp), a default-ignorable code point (U+3164 Hangul filler) or a braille cell with no dot
// raised (U+2800). Invalid bytes count as U+FFFD, which is seen.
bool hasHiddenCharacters(std::string_view text);
// The text without the white space (the White_Space property: U+0020, U+3000, tabs, line breaks, …) at
// either end.
std::string trimmed(std::string_view text);
// The text as white space reads: none at either end, and each run of it inside (any White_Space: U+00A0,
// U+3000, tabs, line breaks, …) one plain space. "중1\u00A0A반" and "중1  A반" are "중1 A반".
std::string singleSpaced(std::string_view text);
// A value as a message shows it, on one line and as it is: invalid bytes repaired, every character that
// `hasHiddenCharacters` finds written as its escape ("\n", "\r", "\t", else "\u001B", "\u200B"), and cut
// to at most `limit` bytes between user-perceived characters, with "…" after a cut.
std::string shownValue(std::string_view value, size_t limit);
// How far past its limit `shownValue` reads a value: nothing beyond `limit` + `shownLookahead` bytes of it
// changes what is shown.
inline constexpr size_t shownLookahead = 64;
// Length of `bytes` without a multi-byte sequence cut off at the end, whose rest may still follow.
size_t completeUTF8Length(std::string_view bytes);
// `bytes` in the character set `charset` (an ICU converter name: "UTF-16LE", "windows-949") as UTF-8; none
// when a sequence is invalid or stands for no character, or the converter is unknown. With `complete`
// false the bytes are the start of a longer text, and a sequence cut off at their end is left out.
std::optional<std::string> decoded(std::string_view bytes, const char* charset, bool complete = true);

} // namespace quarn::Unicode
