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
// that holds EUC-KR). CP949 reads as Korean when its Hangul is mostly syllables of the 2,350 that KS X 1001
// holds (everyday writing keeps to them; a wrong guess gives the rest), Hangul makes most of its letters
// beyond ASCII, and ICU's charset detector finds the bytes no likelier in another language's multi-byte
// encoding; UTF-8 is judged the same way where it holds Hangul. None when no reading reads as text. `whole`
// is false for the start of a longer file.
std::optional<std::string> decoded(std::string_view bytes, bool whole);

} // namespace TextEncoding

} // namespace dravik
