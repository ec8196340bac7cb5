#pragma once

#include <string>
#include <string_view>

// Models like to open a free-text answer with a paragraph about the answer itself; these helpers ask
// for the body only and drop such a paragraph.
namespace quarn::Preamble {

// Appended to a system text; begins with a space so it can follow a sentence directly.
inline constexpr std::string_view bodyOnly = " 인사·자기소개·작성 설명 없이 본문만 쓴다.";

// The answer trimmed, without its first paragraph when that paragraph (at most 200 characters) talks
// about the answer or introduces the writer.
std::string strip(std::string_view answer);

} // namespace quarn::Preamble
