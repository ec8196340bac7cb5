#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dravik {

// How the bytes of a plain-text file a Korean office drops become text. An encoding the file declares (a
// byte order mark) is taken; an encoding guessed from the bytes only when what it gives reads as text of
// its script. Thread-safe.
namespace TextEncoding {

// `bytes` as UTF-8: UTF-16 in the order its byte order mark says (what Windows Notepad saves as "유니코드");
// UTF-8 with its mark; else the reading that reads as text: UTF-8, or CP949 (the Korean Windows code page
// that holds EUC-KR). None when no reading does. `whole` is false for the start of a longer file.
std::optional<std::string> decoded(std::string_view bytes, bool whole);

// Whether `text` reads as Korean: Hangul, mostly syllables of the 2,350 that KS X 1001 holds (everyday
// writing keeps to them; a wrong guess gives the rest), makes most of its letters beyond ASCII, and ICU's
// charset detector finds `bytes` no likelier in another language's multi-byte encoding.
bool readsAsKorean(std::string_view text, std::string_view bytes);

} // namespace TextEncoding

} // namespace dravik
