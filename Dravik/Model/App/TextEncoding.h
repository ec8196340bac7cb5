#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravik {

// How the bytes of a plain-text file a Korean office drops become text. An encoding the file declares (a
// byte order mark) is taken; bytes that are valid UTF-8 are UTF-8; another encoding is guessed only for
// bytes that are not, and only when what it gives reads as text of its script. Thread-safe.
namespace TextEncoding {

// `bytes` as UTF-8, composed (NFC): UTF-16 in the order its byte order mark says (what Windows Notepad saves
// as "유니코드"); valid UTF-8, with or without its mark, in whatever normalisation it was saved (macOS
// decomposes Hangul); else CP949 (the Korean Windows code page: EUC-KR and the syllables it adds) when that
// reading reads as Korean: its Hangul mostly syllables of the 2,350 that KS X 1001 holds (everyday writing
// keeps to them; Shift-JIS read as CP949 falls outside them), Korean letters (Hangul and Hanja) most of its
// letters beyond ASCII, and ICU's charset detector, given the part EUC-KR holds, no likelier of another
// language's multi-byte encoding. None when no reading reads as text. `whole` is false for the start of a
// longer file.
std::optional<std::string> decoded(std::string_view bytes, bool whole);

} // namespace TextEncoding

} // namespace dravik
